#pragma once
#include <windows.h>
#include <urlmon.h>

#include <cstdint>
#include <functional>
#include <string>

namespace fix::win {

// Called on the calling thread, inside the download, for every report of the service.
// progressMax is 0 while the total is unknown. Setting cancel stops the download (a failure).
using DownloadProgressHandler =
    std::function<void(uint32_t progress, uint32_t progressMax, uint32_t statusCode,
                       const std::wstring& statusText, bool& cancel)>;

struct DownloadResult {
    bool ok = false;
    std::wstring errorText;  // for the error box when !ok
    HRESULT serviceResult = S_OK;  // what URLDownloadToFileW returned
    uint32_t httpStatus = 0;       // 0 when no HTTP response arrived
};

using UrlDownloadToFileFn = HRESULT(WINAPI*)(IUnknown*, const wchar_t*, const wchar_t*, DWORD,
                                             IBindStatusCallback*);

// URLDownloadToFileW of urlmon.dll, loaded on first use and kept until the process ends;
// nullptr when the library or the function cannot be loaded.
UrlDownloadToFileFn UrlmonDownloadFunction();

std::wstring PartialFileName(const std::wstring& fileName);

// Downloads address into fileName. COM must be initialised on this thread by the caller.
// A failure (service error, HTTP status 400 or above, body shorter than announced, a redirect
// to anything but https, a file that is missing or not of the length received, cancel) is
// reported in the result, never thrown; an exception thrown by onProgress ends the download
// and is rethrown here once the service has returned. The body is written to
// PartialFileName(fileName) and takes fileName only when the download succeeded; after a
// failure whatever the service wrote stays under the partial name.
// `service` is the entry point to call; tests pass their own.
DownloadResult DownloadUrlToFile(const std::wstring& address, const std::wstring& fileName,
                                 const DownloadProgressHandler& onProgress,
                                 UrlDownloadToFileFn service = UrlmonDownloadFunction());

}  // namespace fix::win
