// The window's transfers: the download of a fix archive and the progress of both transfers.
#include "ufix.h"
#include "core/archive_keys.h"
#include "core/error.h"
#include "ui/dialogs.h"
#include "win/archive_signature.h"
#include "win/download.h"

#include <vector>

namespace {
const wchar_t kUnpackingCaption[] = L"Rozpakowywanie plików: ";

// A DER ECDSA P-256 signature is at most 72 bytes; anything much longer is not one.
constexpr size_t kSignatureSizeLimit = 256;

}  // namespace

void TFfix::DownloadFile(const std::wstring& address, const std::wstring& fileName) {
    pbDownload.SetValue(0);
    verifiedArchive.reset();
    // In a run the work folder is reached through the handle the run holds, never by path; a file
    // anywhere else through its folder, opened here.
    fix::win::FolderOfFile target;
    if (heldTmp && !dirTmp.empty() && fileName.starts_with(dirTmp)) {
        target.folder = {heldTmp.get(), dirTmp};
        target.name = fileName.substr(dirTmp.size());
    } else {
        target = fix::win::OpenFolderOf(fileName);
    }
    const fix::win::HeldFolder& folder = target.folder;
    const std::wstring& name = target.name;
    const auto progress = [this](uint32_t progress, uint32_t progressMax, uint32_t statusCode,
                                 const std::wstring& statusText, bool& cancel) {
        DownloadProgress(nullptr, progress, progressMax, statusCode, statusText, cancel);
    };
    const std::span<const fix::sig::PublicKey> keys = fix::sig::BuiltInArchiveKeys();
    const auto& service = fix::win::SystemInternetService();
    // Bounded: an endless body would fill the drive that holds TMP.
    if (keys.empty()) {
        const fix::win::DownloadResult result =
            fix::win::DownloadUrlToFile(address, folder, name, progress, service, fix::sig::MostArchiveBytes());
        // A failed download is shown here and not passed on: the unpacking that follows reports
        // the missing or incomplete archive and ends the run.
        if (!result.ok) ui::ShowErrorBox(result.errorText);
        return;
    }

    // With a key built in, whatever has the archive's name must not be unpacked if this fails.
    if (!fix::win::DeleteFileBelow(folder.handle, name)) return ui::ShowErrorBox(fix::win::DownloadErrorText(address));
    // The signature comes first, into memory: a body longer than any signature is refused at once,
    // with nothing of it written and no archive fetched.
    std::vector<uint8_t> signature;
    const fix::win::DownloadResult signatureResult =
        fix::win::DownloadUrlToMemory(address + L".sig", kSignatureSizeLimit, signature, service);
    if (signatureResult.failure == fix::win::DownloadFailure::kTooLarge)
        return ui::ShowErrorBox(fix::ErrorText(fix::ErrorKind::Signature, address));

    // The archive lands under a name the unpacking never opens and takes its own only once its
    // signature verified.
    const std::wstring landing = name + L".unverified";
    const fix::win::DownloadResult result =
        fix::win::DownloadUrlToFile(address, folder, landing, progress, service, fix::sig::MostArchiveBytes());
    if (!result.ok) return ui::ShowErrorBox(result.errorText);

    // Held until the unpacking has read it: nobody writes, renames or deletes it in between.
    fix::win::UniqueFile archive = fix::win::OpenFileBelow(folder.handle, landing, GENERIC_READ | DELETE, FILE_SHARE_READ);
    const bool verified = signatureResult.ok && archive &&
                          fix::win::VerifyArchiveSignature(archive.get(), fix::sig::ServerPathOf(address), signature,
                                                           keys) &&
                          fix::win::RenameBelow(archive.get(), folder.handle, name);
    if (!verified) return ui::ShowErrorBox(fix::ErrorText(fix::ErrorKind::Signature, address));
    verifiedArchive = std::move(archive);
}

void TFfix::DownloadProgress(void*, uint32_t progress, uint32_t progressMax, uint32_t, const std::wstring&,
                             bool&) {
    pbDownload.SetMax(static_cast<int32_t>(progressMax));
    pbDownload.SetValue(static_cast<int32_t>(progress));
}

void TFfix::UnzipProgress(const fix::zip::ProgressReport& report) {
    labProgress.SetText(kUnpackingCaption + report.fileName);
    pbDownload.SetMax(report.headerUncompressedSize);
    // The bar holds 32-bit values: the position keeps its low 32 bits, wrapping past 4 GiB as a
    // 32-bit count would rather than sticking at a maximum.
    pbDownload.SetValue(static_cast<int32_t>(static_cast<uint32_t>(report.position)));
}
