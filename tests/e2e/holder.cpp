// Plays an on-access scanner for the hold tests: opens files as the tool writes them, or a named
// file whenever a folder changes, holds them for a while, and logs what it held. Runs until killed.
//   holder LOG new   FOLDER        read|all MS|forever   each new file below FOLDER
//   holder LOG touch FOLDER TARGET read|all MS|forever [once]
//                                                        TARGET (a file or a folder) on each change below FOLDER,
//                                                        or on the first one only
// "read" shares reading only; "all" shares reading, writing and deleting, as a polite scanner does.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace {

// Long enough to outlast the tool's own hold of a file it writes; a file gone meanwhile ends it.
constexpr ULONGLONG kTryForMs = 30000;
// Racing threads: a file the tool closes and renames at once is free for a few microseconds only.
constexpr int kRacers = 8;

HANDLE logFile = INVALID_HANDLE_VALUE;
std::mutex logLock;
const ULONGLONG started = GetTickCount64();

void Log(const wchar_t* what, const std::wstring& path, DWORD value = 0) {
    char line[1200];
    const int n = std::snprintf(line, sizeof line, "%llu %ls %ls %lu\r\n", GetTickCount64() - started, what, path.c_str(),
                                static_cast<unsigned long>(value));
    std::lock_guard<std::mutex> lock(logLock);
    DWORD written = 0;
    WriteFile(logFile, line, static_cast<DWORD>(n > 0 && n < static_cast<int>(sizeof line) ? n : 0), &written, nullptr);
}

struct Entry {
    ULONGLONG size;
    FILETIME written;
    bool operator==(const Entry& o) const {
        return size == o.size && CompareFileTime(&written, &o.written) == 0;
    }
};
using Snapshot = std::map<std::wstring, Entry>;

// Files and folders below folder; a folder that vanishes meanwhile just lists less.
void List(const std::wstring& folder, Snapshot& out) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        const bool isFolder = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        out[path + (isFolder ? L"\\" : L"")] = {(ULONGLONG{found.nFileSizeHigh} << 32) | found.nFileSizeLow,
                                                found.ftLastWriteTime};
        if (isFolder) List(path, out);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

struct Settings {
    DWORD share = FILE_SHARE_READ;
    bool forever = false;
    DWORD holdMs = 0;
};

// Opens path as soon as it can, holds it, closes it. Several threads race for it; the first keeps it.
void HoldOnce(const std::wstring& path, const Settings& s) {
    std::atomic<bool> done{false};
    std::atomic<HANDLE> held{INVALID_HANDLE_VALUE};
    const ULONGLONG until = GetTickCount64() + kTryForMs;
    const auto race = [&] {
        while (!done.load()) {
            // A folder too, as a backup agent's walk holds one.
            const HANDLE h =
                CreateFileW(path.c_str(), GENERIC_READ, s.share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                HANDLE none = INVALID_HANDLE_VALUE;
                if (!held.compare_exchange_strong(none, h)) CloseHandle(h);
                done = true;
                return;
            }
            const DWORD code = GetLastError();
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || GetTickCount64() > until) {
                if (!done.exchange(true)) Log(L"missed", path, code);
                return;
            }
        }
    };
    std::thread racers[kRacers];
    for (std::thread& t : racers) t = std::thread(race);
    for (std::thread& t : racers) t.join();
    const HANDLE h = held.load();
    if (h == INVALID_HANDLE_VALUE) return;
    Log(L"held", path);
    if (s.forever) Sleep(INFINITE);
    Sleep(s.holdMs);
    CloseHandle(h);
    Log(L"released", path, s.holdMs);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 6) return 2;
    const bool touch = std::wcscmp(argv[2], L"touch") == 0;
    if (!touch && std::wcscmp(argv[2], L"new") != 0) return 2;
    const bool once = touch && argc == 8 && std::wcscmp(argv[7], L"once") == 0;
    if (argc != (touch ? 7 : 6) + (once ? 1 : 0)) return 2;
    const std::wstring folder = argv[3];
    const std::wstring target = touch ? argv[4] : L"";
    const wchar_t* const* rest = argv + (touch ? 5 : 4);
    Settings s;
    s.share = std::wcscmp(rest[0], L"all") == 0 ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : FILE_SHARE_READ;
    s.forever = std::wcscmp(rest[1], L"forever") == 0;
    s.holdMs = s.forever ? 0 : static_cast<DWORD>(std::wcstoul(rest[1], nullptr, 10));
    logFile = CreateFileW(argv[1], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (logFile == INVALID_HANDLE_VALUE) return 1;

    Snapshot before;
    List(folder, before);
    Log(L"ready", folder);
    std::atomic<bool> touching{false};
    for (;;) {
        Sleep(1);
        Snapshot now;
        List(folder, now);
        if (now == before) continue;
        if (touch) {
            // A change while the target is held is part of the same touch.
            if (!touching.exchange(true)) std::thread([&, s] { HoldOnce(target, s); touching = once; }).detach();
        } else {
            for (const auto& [path, entry] : now)
                if (!path.ends_with(L"\\") && !before.contains(path)) std::thread(HoldOnce, path, s).detach();
        }
        before = std::move(now);
    }
}
