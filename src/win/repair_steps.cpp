#include "win/repair_steps.h"

#include "core/archive_signature.h"
#include "core/error.h"
#include "core/path_safety.h"
#include "win/archive_signature.h"
#include "win/hold_retry.h"
#include "win/system_error.h"

namespace fix::win {
namespace {

Unexpected<FetchFailure> Failed(FetchFailure failure) { return {std::move(failure)}; }

// A step on the landed archive that failed, with the system's words (from the last error) and the
// file's path, as the unpacking reports the files it opens and creates.
Unexpected<FetchFailure> ArchiveFileFailed(ErrorKind kind, const std::wstring& path) {
    const DWORD code = GetLastError();
    return Failed(Error(kind, path, SystemMessage(code)));
}

}  // namespace

FetchResult FetchArchive(const std::wstring& address, const FolderRef& folder, const std::wstring& name,
                         const DownloadProgressHandler& onProgress, std::span<const sig::PublicKey> keys,
                         uint64_t maxBytes, const InternetService& service) {
    if (keys.empty()) {
        const DownloadResult result = DownloadUrlToFile(address, folder, name, onProgress, service, maxBytes);
        if (!result) return Failed(result.error());
        return FetchedArchive{};
    }
    if (!RetryWhileHeld([&] { return DeleteFileBelow(folder.handle, name); })) return Failed(DownloadFailure::kTarget);
    const std::wstring landing = name + std::wstring(kUnverifiedSuffix);
    const DownloadResult result = DownloadUrlToFile(address, folder, landing, onProgress, service, maxBytes);
    if (!result) return Failed(result.error());
    // Opened once: what is checked is what gets renamed and unpacked.
    base::UniqueFile archive;
    RetryWhileHeld([&] {
        archive = OpenFileBelow(folder.handle, landing, GENERIC_READ | DELETE, FILE_SHARE_READ);
        return static_cast<bool>(archive);
    });
    if (!archive) return ArchiveFileFailed(ErrorKind::CannotOpen, folder.path + landing);
    const std::optional<sig::SignedLayout> layout =
        VerifyEmbeddedSignature(archive.get(), sig::ServerPathOf(address), keys);
    if (!layout) return Failed(SignatureRefused{});
    if (!RetryWhileHeld([&] { return RenameBelow(archive.get(), folder.handle, name); }, {.targetHeld = true}))
        return ArchiveFileFailed(ErrorKind::CannotCreate, folder.path + name);
    return FetchedArchive{HeldArchive{std::move(archive), *layout}};
}

}  // namespace fix::win
