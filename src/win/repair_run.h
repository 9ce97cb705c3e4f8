#pragma once
#include <windows.h>

#include <optional>
#include <span>
#include <string>

#include "base/handle.h"
#include "core/archive_signature.h"
#include "core/zip_reader.h"
#include "win/archive_signature.h"
#include "win/download.h"
#include "win/file_identity.h"
#include "win/repair_steps.h"
#include "win/work_folder.h"

namespace fix::win {

// One repair run: its work folder, made where only SYSTEM and Administrators may touch it and held
// from its making to the run's end, and the files its unpacking wrote. The window, the tests and the
// benchmark all repair through one.
class RepairRun {
public:
    // The work folder at path (ending in a backslash), made and held; nullopt, with nothing of it left,
    // when it cannot be made or its volume does not protect its files (a network drive, no ACLs):
    // judged by the path before, by the held folder after.
    static std::optional<RepairRun> Begin(const std::wstring& path);

    const std::wstring& Path() const { return path_; }
    FolderRef Folder() const { return {folder_.get(), path_}; }

    // FetchArchive into the work folder, as name there.
    FetchResult Fetch(const std::wstring& address, const std::wstring& name, const DownloadProgressHandler& onProgress,
                      std::span<const sig::PublicKey> keys, uint64_t maxBytes,
                      const InternetService& service = SystemInternetService()) const;

    // Unpacks the archive archiveName (through verified, and only what its signature covers, when
    // given) into the work folder; returns the unpacked exeName, held from its writing (invalid when
    // none was written). The copy of the installed program that Replace keeps there counts in the
    // unpacking's room check.
    base::UniqueFile Unpack(const std::wstring& archiveName, const std::optional<HeldArchive>& verified,
                            const std::wstring& exeName, const zip::ProgressFn& onProgress,
                            const std::wstring& installed = {});
    // Puts the unpacked exeName in place of the installed program: only a file this run's unpacking
    // wrote, and only a Windows x86/x64 program; the installed program is first kept below the work
    // folder as keptName. heldExe is what Unpack returned.
    void Replace(const std::wstring& exeName, const base::UniqueFile& heldExe, const std::wstring& installed,
                 const std::wstring& keptName) const;
    // Both, as an edition's repair does. Each throws fix::Error of the step that failed, which ends the run.
    void UnpackAndReplace(const std::wstring& archiveName, const std::optional<HeldArchive>& verified,
                          const std::wstring& exeName, const std::wstring& installed, const std::wstring& keptName,
                          const zip::ProgressFn& onProgress);

    const FileIdentities& Unpacked() const { return unpacked_; }

private:
    RepairRun(base::UniqueFile folder, std::wstring path) : folder_(std::move(folder)), path_(std::move(path)) {}

    base::UniqueFile folder_;
    std::wstring path_;
    FileIdentities unpacked_;
};

}  // namespace fix::win
