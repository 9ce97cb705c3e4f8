#include "win/repair_steps.h"

#include "core/archive_signature.h"
#include "core/error.h"
#include "core/path_safety.h"
#include "win/archive_signature.h"
#include "win/hold_retry.h"
#include "win/zip_extract.h"

namespace fix::win {
namespace {

FetchedArchive Failed(FetchedArchive::Outcome outcome, DownloadFailure failure = DownloadFailure::kNone) {
    FetchedArchive out;
    out.outcome = outcome;
    out.failure = failure;
    return out;
}

}  // namespace

FetchedArchive FetchArchive(const std::wstring& address, const FolderRef& folder, const std::wstring& name,
                            const DownloadProgressHandler& onProgress, std::span<const sig::PublicKey> keys,
                            uint64_t maxBytes, const InternetService& service) {
    using enum FetchedArchive::Outcome;
    if (keys.empty()) {
        DownloadResult result = DownloadUrlToFile(address, folder, name, onProgress, service, maxBytes);
        if (!result.ok()) return Failed(kDownloadFailed, result.failure);
        return {kFetched, {}, {}};
    }
    if (!RetryWhileHeld([&] { return DeleteFileBelow(folder.handle, name); })) return Failed(kDownloadFailed, DownloadFailure::kTarget);
    const std::wstring landing = name + std::wstring(kUnverifiedSuffix);
    DownloadResult result = DownloadUrlToFile(address, folder, landing, onProgress, service, maxBytes);
    if (!result.ok()) return Failed(kDownloadFailed, result.failure);
    // Opened once: what is checked is what gets renamed and unpacked.
    UniqueFile archive;
    RetryWhileHeld([&] {
        archive = OpenFileBelow(folder.handle, landing, GENERIC_READ | DELETE, FILE_SHARE_READ);
        return static_cast<bool>(archive);
    });
    std::optional<sig::EmbeddedSignature> layout;
    if (archive) layout = VerifyEmbeddedSignature(archive.get(), sig::ServerPathOf(address), keys);
    if (!layout || !RetryWhileHeld([&] { return RenameBelow(archive.get(), folder.handle, name); }, {.targetHeld = true}))
        return Failed(kSignatureRefused);
    return {kFetched, {}, HeldArchive{std::move(archive), *layout}};
}

}  // namespace fix::win
