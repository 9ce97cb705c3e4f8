#include "win/repair_steps.h"

#include "core/archive_signature.h"
#include "core/error.h"
#include "win/archive_signature.h"
#include "win/file_copy.h"
#include "win/hold_retry.h"
#include "win/zip_extract.h"

#include <vector>

namespace fix::win {
namespace {

// A DER ECDSA P-256 signature is at most 72 bytes; anything much longer is not one.
constexpr size_t kSignatureSizeLimit = 256;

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
    // A body longer than any signature is refused at once: nothing of it written, no archive fetched.
    std::vector<uint8_t> signature;
    const DownloadResult signatureResult = DownloadUrlToMemory(address + L".sig", kSignatureSizeLimit, signature, service);
    const std::wstring refused = ErrorText(ErrorKind::Signature, address);
    if (signatureResult.failure == DownloadFailure::kTooLarge) return Failed(kSignatureRefused, refused);

    const std::wstring landing = name + L".unverified";
    DownloadResult result = DownloadUrlToFile(address, folder, landing, onProgress, service, maxBytes);
    if (!result.ok) return Failed(kDownloadFailed, std::move(result.errorText));
    // Opened once: what is checked is what gets renamed and unpacked.
    UniqueFile archive;
    RetryWhileHeld([&] {
        archive = OpenFileBelow(folder.handle, landing, GENERIC_READ | DELETE, FILE_SHARE_READ);
        return static_cast<bool>(archive);
    });
    const bool verified =
        signatureResult.ok && archive &&
        VerifyArchiveSignature(archive.get(), sig::ServerPathOf(address), signature, keys) &&
        RetryWhileHeld([&] { return RenameBelow(archive.get(), folder.handle, name); }, {.targetHeld = true});
    if (!verified) return Failed(kSignatureRefused, refused);
    return {kFetched, {}, std::move(archive)};
}

void UnpackAndReplace(const FolderRef& work, const std::wstring& archiveName, HANDLE verified,
                      const std::wstring& exeName, const std::wstring& installed, const std::wstring& keptName,
                      const zip::ProgressFn& onProgress, FileIdentities& unpacked) {
    // The fixed exe stays held from its writing until the copy has read it: on any volume, nobody
    // rewrites it in between.
    HeldOutput fixedExe{exeName, {}};
    ExtractZipFile(work, archiveName, onProgress, &unpacked, verified, &fixedExe);
    const CopySource source = OpenCopySource(work, exeName, installed, &unpacked, fixedExe.file ? fixedExe.file.get() : nullptr);
    // Copied over the installed program, anything else would leave the user without one.
    if (!IsWindowsProgram(source)) Fail(ErrorKind::NotAWindowsProgram, source.path);
    const KeptCopy keep{&work, keptName};
    CopyOver(source, installed, &keep);
}

}  // namespace fix::win
