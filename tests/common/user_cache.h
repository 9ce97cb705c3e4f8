#pragma once
// What a program of the user can reach of a download: the user's cache, and the system's web
// services as they are without the tool's own checks. For the attacks on the download and their controls.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/system_library.h"
#include "win/download.h"

namespace fixtest {

// Files under the user's local profile (where the cache lives) whose name holds stem, but for those
// below skip.
inline std::vector<std::wstring> UserFilesNamed(const std::wstring& stem, const std::wstring& skip = {}) {
    namespace fs = std::filesystem;
    std::vector<std::wstring> found;
    wchar_t local[MAX_PATH];
    if (!GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH)) return found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(local, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::wstring path = it->path().wstring();
        if (!skip.empty() && path.starts_with(skip)) continue;
        if (it->path().filename().wstring().find(stem) != std::wstring::npos) found.push_back(path);
    }
    return found;
}

// urlmon's download, which the tool used before and which passes the body through the user's cache.
inline HRESULT DownloadThroughUrlmon(const std::wstring& address, const std::wstring& file) {
    using Fn = HRESULT(WINAPI*)(void*, const wchar_t*, const wchar_t*, DWORD, void*);
    const auto download =
        fix::base::FunctionFrom<Fn>(LoadLibraryExW(L"urlmon.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), "URLDownloadToFileW");
    return download ? download(nullptr, address.c_str(), file.c_str(), 0, nullptr) : E_NOTIMPL;
}

// WinINet alone, as the download was before the machine's roots were asked: the body, or the error
// code when the request fails.
struct BareFetch {
    DWORD error = 0;
    std::string body;
};
inline BareFetch FetchWithTheServiceAlone(const std::wstring& address) {
    const auto& s = fix::win::SystemInternetService();
    BareFetch out;
    HINTERNET session = s.open(L"test", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET request = s.openUrl(session, address.c_str(), nullptr, 0, fix::win::kRequestFlags, 0);
    if (!request) out.error = GetLastError();
    char buffer[65536];
    DWORD got = 0;
    while (request && s.read(request, buffer, sizeof buffer, &got) && got) out.body.append(buffer, got);
    if (request) s.close(request);
    if (session) s.close(session);
    return out;
}

}  // namespace fixtest
