#include "win/repair_steps.h"

#include "core/archive_signature.h"
#include "core/error.h"
#include "win/archive_signature.h"
#include "win/file_copy.h"
#include "win/hold_retry.h"
#include "win/zip_extract.h"

namespace fix::win {
namespace {

FetchedArchive Failed(FetchedArchive::Outcome outcome, std::wstring text) {
    FetchedArchive out;
    out.outcome = outcome;
    out.errorText = std::move(text);
    return out;
}

}  // namespace

FetchedArchive FetchArchive(const std::wstring& address, const FolderRef& folder, const std::wstring& name,
                            const DownloadProgressHandler& onProgress, std::span<const sig::PublicKey> keys,
                            uint64_t maxBytes, const InternetService& service) {
    using enum FetchedArchive::Outcome;
    if (keys.empty()) {
        DownloadResult result = DownloadUrlToFile(address, folder, name, onProgress, service, maxBytes);
        if (!result.ok) return Failed(kDownloadFailed, std::move(result.errorText));
        return {kFetched, {}, {}};
    }
    if (!RetryWhileHeld([&] { return DeleteFileBelow(folder.handle, name); })) return Failed(kDownloadFailed, DownloadErrorText(address));
    const std::wstring landing = name + L".unverified";
    DownloadResult result = DownloadUrlToFile(address, folder, landing, onProgress, service, maxBytes);
    if (!result.ok) return Failed(kDownloadFailed, std::move(result.errorText));
    // Opened once: what is checked is what gets renamed and unpacked.
    UniqueFile archive;
    RetryWhileHeld([&] {
        archive = OpenFileBelow(folder.handle, landing, GENERIC_READ | DELETE, FILE_SHARE_READ);
        return static_cast<bool>(archive);
    });
    std::optional<sig::EmbeddedSignature> layout;
    if (archive) layout = VerifyEmbeddedSignature(archive.get(), sig::ServerPathOf(address), keys);
    if (!layout || !RetryWhileHeld([&] { return RenameBelow(archive.get(), folder.handle, name); }, {.targetHeld = true}))
        return Failed(kSignatureRefused, ErrorText(ErrorKind::Signature, address));
    return {kFetched, {}, HeldArchive{std::move(archive), *layout}};
}

void UnpackAndReplace(const FolderRef& work, const std::wstring& archiveName, const HeldArchive* verified,
                      const std::wstring& exeName, const std::wstring& installed, const std::wstring& keptName,
                      const zip::ProgressFn& onProgress, FileIdentities& unpacked) {
    // The fixed exe stays held from its writing until the copy has read it: on any volume, nobody
    // rewrites it in between.
    HeldOutput fixedExe{exeName, {}};
    const std::optional<VerifiedArchive> covered = verified ? std::optional(verified->Verified()) : std::nullopt;
    ExtractZipFile(work, archiveName, onProgress, &unpacked, covered ? &*covered : nullptr, &fixedExe);
    const CopySource source = OpenCopySource(work, exeName, installed, &unpacked, fixedExe.file ? fixedExe.file.get() : nullptr);
    // Copied over the installed program, anything else would leave the user without one.
    if (!IsWindowsProgram(source)) Fail(ErrorKind::NotAWindowsProgram, source.path);
    const KeptCopy keep{&work, keptName};
    CopyOver(source, installed, &keep);
}

}  // namespace fix::win
