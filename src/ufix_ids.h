#pragma once

// Control identifiers, so that tools and tests outside the process can find each control.
enum FfixControlId : int {
    idScPFoter = 101,
    idBtAnuluj,
    idScImage10,
    idLEndInstall,
    idScPanel6,
    idLabel5,
    idLPageDirInfo2,
    idScImage7,
    idBtDalej,
    idMLog,
    idPbDownload,
    idLabProgress,
    idScLabel1,
};
