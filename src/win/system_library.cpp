#include "win/system_library.h"

#include "core/text.h"

#include <delayimp.h>

namespace fix::win {
namespace {

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

// Present on Windows 8 and later, and on 7 with its update KB2533623; where it is, so are the
// LOAD_LIBRARY_SEARCH_* flags.
SetDefaultDllDirectoriesFn SetDefaultDllDirectoriesFunction() {
    static const auto fn =
        FunctionFrom<SetDefaultDllDirectoriesFn>(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
    return fn;
}

// The exe imports only known DLLs; the rest are delay-loaded and come through here.
FARPROC WINAPI DelayLoadHook(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary || !info || !info->szDll) return nullptr;
    return reinterpret_cast<FARPROC>(LoadSystemLibrary(fix::WidenAscii(info->szDll).c_str()));
}

}  // namespace

void RestrictDllSearchToSystemFolder() {
    if (const auto setDefault = SetDefaultDllDirectoriesFunction())
        setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
    else
        SetDllDirectoryW(L"");
    // What the window's drawing brings in.
    PreloadSystemLibraries({L"uxtheme.dll", L"msimg32.dll"});
}

void PreloadSystemLibraries(std::initializer_list<const wchar_t*> names) {
    for (const wchar_t* name : names) LoadSystemLibrary(name);  // kept until the process ends
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
    if (SetDefaultDllDirectoriesFunction()) return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Older systems: the full path, and its dependencies searched from its own folder first.
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    const std::wstring path = std::wstring(folder, length) + L"\\" + name;
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace fix::win

extern "C" {
// Replaces the runtime's empty hook; linked in with RestrictDllSearchToSystemFolder.
PfnDliHook __pfnDliNotifyHook2 = fix::win::DelayLoadHook;
}
