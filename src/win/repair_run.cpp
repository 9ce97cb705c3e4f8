#include "win/repair_run.h"

#include "core/error.h"
#include "win/file_copy.h"
#include "win/hold_retry.h"
#include "win/volume.h"
#include "win/zip_extract.h"

namespace fix::win {

std::optional<RepairRun> RepairRun::Begin(const std::wstring& path) {
    if (!ProtectsItsFiles(VolumeOfPath(path))) return std::nullopt;
    BeginRunWaiting();
    base::UniqueFile folder = CreateHeldAdminOnlyFolder(path);
    if (!folder) return std::nullopt;
    if (!ProtectsItsFiles(VolumeOfHandle(folder.get()))) {
        folder.reset();
        // Still empty: removed by its path, whatever now lies there is empty too.
        RemoveDirectoryW(path.c_str());
        return std::nullopt;
    }
    return RepairRun(std::move(folder), path);
}

FetchResult RepairRun::Fetch(const std::wstring& address, const std::wstring& name,
                                const DownloadProgressHandler& onProgress, std::span<const sig::PublicKey> keys,
                                uint64_t maxBytes, const InternetService& service) const {
    return FetchArchive(address, Folder(), name, onProgress, keys, maxBytes, service);
}

namespace {

// The installed program's size: what keeping it writes; 0 when there is none to keep.
uint64_t SizeAt(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

}  // namespace

base::UniqueFile RepairRun::Unpack(const std::wstring& archiveName, const std::optional<HeldArchive>& verified,
                                   const std::wstring& exeName, const zip::ProgressFn& onProgress,
                                   const std::wstring& installed) {
    // The fixed exe stays held from its writing until the copy has read it: on any volume, nobody
    // rewrites it in between.
    HeldOutput fixedExe{exeName, {}};
    ExtractZipFile(Folder(), archiveName, onProgress,
                   {.unpacked = &unpacked_,
                    .verified = verified ? std::optional(verified->View()) : std::nullopt,
                    .held = &fixedExe,
                    .writtenAfter = SizeAt(installed)});
    return std::move(fixedExe.file);
}

void RepairRun::Replace(const std::wstring& exeName, const base::UniqueFile& heldExe, const std::wstring& installed,
                        const std::wstring& keptName) const {
    const FolderRef work = Folder();
    const CopySource source = OpenCopySource(work, exeName, installed, &unpacked_, heldExe);
    // Copied over the installed program, anything else would leave the user without one.
    if (!IsWindowsProgram(source)) Fail(ErrorKind::NotAWindowsProgram, source.path);
    const KeptCopy keep{&work, keptName};
    CopyOver(source, installed, &keep);
}

void RepairRun::UnpackAndReplace(const std::wstring& archiveName, const std::optional<HeldArchive>& verified,
                                 const std::wstring& exeName, const std::wstring& installed,
                                 const std::wstring& keptName, const zip::ProgressFn& onProgress) {
    const base::UniqueFile fixedExe = Unpack(archiveName, verified, exeName, onProgress, installed);
    Replace(exeName, fixedExe, installed, keptName);
}

}  // namespace fix::win
