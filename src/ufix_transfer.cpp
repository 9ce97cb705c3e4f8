// The window's transfers: the download of a fix archive and the progress of both transfers.
#include "ufix.h"
#include "core/archive_keys.h"
#include "ui/application.h"
#include "win/archive_signature.h"
#include "win/download.h"

#include <vector>

namespace {
const wchar_t kUnpackingCaption[] = L"Rozpakowywanie plików: ";

// A DER ECDSA P-256 signature is at most 72 bytes; anything much longer is not one.
constexpr DWORD kSignatureSizeLimit = 256;

std::vector<uint8_t> ReadSignatureFile(const std::wstring& path) {
    const fix::win::UniqueFile file(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::vector<uint8_t> bytes(kSignatureSizeLimit + 1);
    DWORD got = 0;
    if (!file || !ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
        got > kSignatureSizeLimit)
        return {};
    bytes.resize(got);
    return bytes;
}

// Gives the file the name target through its own handle, which denies everyone else writing,
// renaming and deleting it.
bool RenameHeld(HANDLE file, const std::wstring& target) {
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), info->FileName);
    return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
}
}  // namespace

void TFfix::DownloadFile(const std::wstring& address, const std::wstring& fileName) {
    pbDownload.SetValue(0);
    verifiedArchive.reset();
    const std::span<const fix::sig::PublicKey> keys = fix::sig::BuiltInArchiveKeys();
    // With a key built in, the archive lands under a name the unpacking never opens and takes its
    // own only once its signature verified.
    const std::wstring landing = keys.empty() ? fileName : fileName + L".unverified";
    fix::win::DownloadResult result = fix::win::DownloadUrlToFile(
        address, landing,
        [this](uint32_t progress, uint32_t progressMax, uint32_t statusCode, const std::wstring& statusText,
               bool& cancel) { DownloadProgress(nullptr, progress, progressMax, statusCode, statusText, cancel); });
    // A failed download is shown here and not passed on: the unpacking that follows reports
    // the missing or incomplete archive and ends the run.
    if (!result.ok) return ui::ShowErrorBox(result.errorText);
    if (keys.empty()) return;

    const std::wstring signatureFile = fileName + L".sig";
    const bool signatureArrived = fix::win::DownloadUrlToFile(address + L".sig", signatureFile, {}).ok;
    // Held until the unpacking has read it: nobody writes, renames or deletes it in between.
    fix::win::UniqueFile archive(CreateFileW(landing.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const bool verified = signatureArrived && archive &&
                          fix::win::VerifyArchiveSignature(archive.get(), fix::sig::ServerPathOf(address),
                                                           ReadSignatureFile(signatureFile), keys) &&
                          RenameHeld(archive.get(), fileName);
    if (!verified) return ui::ShowErrorBox(fix::sig::kSignatureErrorText + address);
    verifiedArchive = std::move(archive);
}

void TFfix::DownloadProgress(void*, uint32_t progress, uint32_t progressMax, uint32_t, const std::wstring&,
                             bool&) {
    pbDownload.SetMax(static_cast<int32_t>(progressMax));
    pbDownload.SetValue(static_cast<int32_t>(progress));
}

void TFfix::UnzipProgress(const fix::zip::ProgressReport& report) {
    labProgress.SetCaption(kUnpackingCaption + report.fileName);
    pbDownload.SetMax(report.headerUncompressedSize);
    // The bar holds 32-bit values: the position keeps its low 32 bits, wrapping past 4 GiB as a
    // 32-bit count would rather than sticking at a maximum.
    pbDownload.SetValue(static_cast<int32_t>(static_cast<uint32_t>(report.position)));
}
