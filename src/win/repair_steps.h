#pragma once
#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/handle.h"
#include "core/archive_signature.h"
#include "core/error.h"
#include "core/zip_reader.h"
#include "win/download.h"
#include "win/file_identity.h"
#include "win/work_folder.h"
#include "win/zip_extract.h"

namespace fix::win {

// A signed archive whose signature verified, under its own name, held (nobody may write, rename or
// delete it) until the unpacking has read it, with where its verified parts lie.
struct HeldArchive {
    UniqueFile file;
    sig::EmbeddedSignature layout;
    VerifiedArchive Verified() const { return {file.get(), layout}; }
};

// How fetching an edition's fix archive ended; the window makes the text of a failure.
struct FetchedArchive {
    // kArchiveFile: the landed archive could not be opened or take its name (another program's hold
    // past the wait, or any other refusal of the system); its signature was never judged.
    enum class Outcome { kFetched, kDownloadFailed, kSignatureRefused, kArchiveFile };
    Outcome outcome = Outcome::kDownloadFailed;
    DownloadFailure failure = DownloadFailure::kNone;  // why the download failed, with kDownloadFailed
    std::optional<Error> archiveFile;                   // with kArchiveFile: the system's words and the path
    std::optional<HeldArchive> verified;                // with keys, when fetched
};

// Downloads address into name below folder, at most maxBytes. With keys, the archive lands under
// another name and takes its own only once one of the keys verified its embedded signature for its
// server path; whatever had the name before is removed first either way, so a failure never leaves
// something there to unpack. One object per edition: no cache or publication can pair an archive
// with another's signature.
FetchedArchive FetchArchive(const std::wstring& address, const FolderRef& folder, const std::wstring& name,
                            const DownloadProgressHandler& onProgress, std::span<const sig::PublicKey> keys,
                            uint64_t maxBytes, const InternetService& service = SystemInternetService());

}  // namespace fix::win
