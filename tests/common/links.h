#pragma once
// Links as another program of the user makes them, for the tests that show what the tool leaves alone.
// Wine 8 makes none of its own (CreateSymbolicLinkW reports success and makes nothing, and
// FSCTL_SET_REPARSE_POINT is refused), but it follows a Unix symbolic link as Windows follows a
// symbolic link or junction: there the link is made from the Linux side, by the Linux system call,
// since Windows code runs in a Linux process under Wine.
#include <windows.h>

#include <string>

namespace fixtest {

inline bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

namespace links_detail {

// The Unix path Wine maps a Windows path to.
inline std::string UnixPath(const std::wstring& path) {
    using Fn = char*(CDECL*)(const wchar_t*);
    const auto unixName = reinterpret_cast<Fn>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    char* name = unixName ? unixName(path.c_str()) : nullptr;
    if (!name) return {};
    std::string out(name);
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

inline long LinuxCall(long number, const char* a, const char* b = nullptr) {
#if defined(__x86_64__)
    long result;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b) : "rcx", "r11", "memory");
    return result;
#else
    return -1;
#endif
}

}  // namespace links_detail

// A symbolic link at link to target (a file, or with folder a folder); false when none could be made.
inline bool MakeSymbolicLink(const std::wstring& link, const std::wstring& target, bool folder) {
    if (!UnderWine()) {
        const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
        return CreateSymbolicLinkW(link.c_str(), target.c_str(), flags);
    }
    const std::string from = links_detail::UnixPath(target), at = links_detail::UnixPath(link);
    constexpr long kSymlink = 88;
    return !from.empty() && !at.empty() && links_detail::LinuxCall(kSymlink, from.c_str(), at.c_str()) == 0;
}

// Removes the link itself, never what it leads to.
inline void RemoveSymbolicLink(const std::wstring& link, bool folder) {
    if (!UnderWine()) {
        folder ? RemoveDirectoryW(link.c_str()) : DeleteFileW(link.c_str());
        return;
    }
    constexpr long kUnlink = 87;
    const std::string at = links_detail::UnixPath(link);
    if (!at.empty()) links_detail::LinuxCall(kUnlink, at.c_str());
}

}  // namespace fixtest
