// The window's transfers: the download of a fix archive and the progress of both transfers.
#include "ufix.h"
#include "core/archive_keys.h"
#include "core/error.h"
#include "ui/dialogs.h"
#include "win/repair_steps.h"

namespace {
const wchar_t kUnpackingCaption[] = L"Rozpakowywanie plików: ";

// The bar and its handler take 32-bit counts, as the download service of old reported them; an
// unknown total is 0.
uint32_t Clamp32(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); }

}  // namespace

std::optional<fix::win::HeldArchive> TFfix::DownloadFile(const std::wstring& address, const std::wstring& fileName) {
    pbDownload.SetValue(0);
    const auto progress = [this](const fix::win::DownloadProgressReport& report, bool& cancel) {
        DownloadProgress(nullptr, Clamp32(report.received), report.total ? Clamp32(*report.total) : 0, report.status,
                         report.redirectedTo, cancel);
    };
    if (!run) throw fix::Error(fix::ErrorKind::WorkFolder);
    // Bounded: an endless body would fill the drive that holds TMP.
    fix::win::FetchResult fetched =
        run->Fetch(address, fileName, progress, fix::sig::BuiltInArchiveKeys(), fix::sig::MostArchiveBytes());
    if (fetched) return std::move(fetched->verified);
    // Shown here and not passed on: the unpacking that follows reports the missing archive and ends the run.
    ui::ShowErrorBox(FetchFailureText(fetched.error(), address, fix::win::SystemInternetService().missing));
    return std::nullopt;
}

std::wstring FetchFailureText(const fix::win::FetchFailure& failure, const std::wstring& address,
                              const wchar_t* missingLibrary) {
    if (std::holds_alternative<fix::win::SignatureRefused>(failure))
        return fix::ErrorText(fix::ErrorKind::Signature, address);
    if (const fix::Error* archiveFile = std::get_if<fix::Error>(&failure)) return archiveFile->message();
    if (std::get<fix::win::DownloadFailure>(failure) == fix::win::DownloadFailure::kServiceUnavailable && missingLibrary)
        return fix::ErrorText(fix::ErrorKind::ServiceMissing, missingLibrary);
    return fix::ErrorText(fix::ErrorKind::Download, address);
}

void TFfix::DownloadProgress(void*, uint32_t progress, uint32_t progressMax, uint32_t, const std::wstring&,
                             bool&) {
    pbDownload.Set(static_cast<int32_t>(progressMax), static_cast<int32_t>(progress));
}

void TFfix::UnzipProgress(const fix::zip::ProgressReport& report) {
    // Made and compared with what the label shows only when the entry changes: most reports are
    // of the same entry, and reading the label's text back costs two system calls.
    if (report.fileName != captionEntry_) {
        captionEntry_ = report.fileName;
        labProgress.SetText(kUnpackingCaption + captionEntry_);
    }
    // The bar holds 32-bit values: the position keeps its low 32 bits, wrapping past 4 GiB as a
    // 32-bit count would rather than sticking at a maximum.
    pbDownload.Set(report.headerUncompressedSize, static_cast<int32_t>(static_cast<uint32_t>(report.position)));
}
