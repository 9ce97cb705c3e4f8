// The window's transfers: the download of a fix archive and the progress of both transfers.
#include "ufix.h"
#include "ui/application.h"
#include "win/download.h"

namespace {
const wchar_t kUnpackingCaption[] = L"Rozpakowywanie plików: ";
}

void TFfix::DownloadFile(const std::wstring& address, const std::wstring& fileName) {
    pbDownload.SetValue(0);
    fix::win::DownloadResult result = fix::win::DownloadUrlToFile(
        address, fileName,
        [this](uint32_t progress, uint32_t progressMax, uint32_t statusCode, const std::wstring& statusText,
               bool& cancel) { DownloadProgress(nullptr, progress, progressMax, statusCode, statusText, cancel); });
    // A failed download is shown here and not passed on: the unpacking that follows reports
    // the missing or incomplete archive and ends the run.
    if (!result.ok) ui::ShowErrorBox(result.errorText);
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
