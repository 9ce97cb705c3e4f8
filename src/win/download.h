#pragma once
#include <windows.h>
#include <wincrypt.h>
#include <wininet.h>

#include "core/expected.h"
#include "win/work_folder.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fix::win {

// What a progress report stands for; the values urlmon gave the same reports.
enum DownloadStatus : uint32_t {
    kStatusRedirecting = 1,  // the status text is the address followed next
    kStatusBeginData = 4,
    kStatusData = 5,
    kStatusEndData = 6,
};

// Where a download stands, reported to its caller on the calling thread, inside the download: once
// before the body, as the body arrives (whenever the reading has taken all that had arrived, and every
// few tens of milliseconds while more is waiting), once at its end, and at each redirect. The caller
// maps it onto whatever shows it.
struct DownloadProgressReport {
    uint64_t received = 0;           // bytes of the body so far
    std::optional<uint64_t> total;   // the announced length, when one was announced
    DownloadStatus status = kStatusBeginData;
    std::wstring redirectedTo;       // with kStatusRedirecting: the address followed next
};
// Setting cancel stops the download (a failure).
using DownloadProgressHandler = std::function<void(const DownloadProgressReport& report, bool& cancel)>;

// Why a download failed; the user sees one text for all but kServiceUnavailable, which the window
// makes from it (the layer that shows a text makes it).
enum class DownloadFailure {
    kServiceUnavailable,  // a DLL or a function of the service cannot be loaded
    kTarget,              // the name could not be cleared, or the file not written or renamed
    kConnection,          // no answer: refused, unreachable, a certificate the service itself refused
    kCertificate,         // the server's chain does not lead to a root of the machine, or not for its host
    kRedirect,            // to anything but https, without a Location, or too many
    kStatus,              // anything but a 2xx status, or none that could be read
    kBody,                // a read error, a cut body, a body longer or shorter than announced
    kTooLarge,            // a body, or an announced length, past the caller's limit
    kNoRoom,              // an announced length the target's volume cannot take, keeping the system's reserve
    kCancelled,
};

// A download that failed says why; one that succeeded holds nothing more.
using DownloadResult = Expected<void, DownloadFailure>;

// The functions of the system's HTTP service (WinINet) and certificate chain engine (crypt32) that a
// download uses. Tests pass their own.
struct InternetService {
    const wchar_t* missing = nullptr;  // the DLL that could not be loaded; nullptr when all is there
    decltype(&InternetOpenW) open = nullptr;
    decltype(&InternetOpenUrlW) openUrl = nullptr;
    decltype(&HttpQueryInfoW) queryInfo = nullptr;
    decltype(&InternetQueryOptionW) queryOption = nullptr;
    decltype(&InternetReadFile) read = nullptr;
    decltype(&InternetQueryDataAvailable) queryData = nullptr;
    decltype(&InternetCombineUrlW) combineUrl = nullptr;
    decltype(&InternetCloseHandle) close = nullptr;
    decltype(&CertGetCertificateChain) getChain = nullptr;
    decltype(&CertVerifyCertificateChainPolicy) verifyChainPolicy = nullptr;
    decltype(&CertFreeCertificateChain) freeChain = nullptr;
};

// wininet.dll and crypt32.dll from the system folder, loaded on first use and kept until the
// process ends, with what HTTPS loads behind them.
const InternetService& SystemInternetService();

// The flags of every request: nothing of the body goes through the user's cache, never a copy from
// it, no cookies, no dialogs, redirects left to the caller.
constexpr DWORD kRequestFlags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD | INTERNET_FLAG_PRAGMA_NOCACHE |
                                INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI;

// Redirects followed before a download counts as failed.
constexpr int kMaxRedirects = 10;

// The name, below the same folder, under which the body of a download into name is written.
std::wstring PartialFileName(const std::wstring& name);

// Downloads address into the file name below folder over HTTPS, with the system's proxy settings.
// Anything at name (and at the partial name) is removed first. The body is written to
// PartialFileName(name), by this function alone, and takes name only when the download
// succeeded: every response (redirects included) came from a server whose certificate chain leads
// to a root of the machine's own store (never a root only the user's store holds) and is valid for
// its host; redirects, at most kMaxRedirects, lead to https addresses; the last status is 2xx; the
// body was read to its end without error and, when a length was announced, is of that length.
// A failure is reported in the result, never thrown; an exception thrown by onProgress ends the
// download and comes out of here. After a failure nothing of the body is left: the partial file is
// removed on close until it takes fileName, and each piece is written only while the volume keeps
// kSystemReserveBytes after it.
// The body, its partial name and its renaming are reached through the folder's handle, never by path.
// A body longer than maxBytes, or a length announced above it, fails as kTooLarge: an announced one
// before anything is written, a longer body before a byte past the limit is written. An announced
// length that would leave less than kSystemReserveBytes free on the folder's volume fails as kNoRoom
// before anything is written. Another program's brief hold on the file is waited out (RetryWhileHeld).
DownloadResult DownloadUrlToFile(const std::wstring& address, const FolderRef& folder, const std::wstring& name,
                                 const DownloadProgressHandler& onProgress,
                                 const InternetService& service = SystemInternetService(),
                                 uint64_t maxBytes = UINT64_MAX);

}  // namespace fix::win
