#include "base/system_library.h"

#include "base/system_dlls.h"

#include <delayimp.h>

#include <cwchar>
#include <iterator>

namespace fix::base {
namespace {

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

// Present on Windows 8 and later, and on 7 with its update KB2533623; where it is, so are the
// LOAD_LIBRARY_SEARCH_* flags.
SetDefaultDllDirectoriesFn SetDefaultDllDirectoriesFunction() {
    static const auto fn =
        FunctionFrom<SetDefaultDllDirectoriesFn>(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
    return fn;
}

// The exe imports only known DLLs; the rest are delay-loaded and come through here, at any call of
// theirs, out of memory too: nothing here allocates or throws.
FARPROC WINAPI DelayLoadHook(unsigned notification, PDelayLoadInfo info) noexcept {
    if (notification != dliNotePreLoadLibrary || !info || !info->szDll) return nullptr;
    wchar_t name[MAX_PATH];
    size_t i = 0;
    for (; info->szDll[i]; ++i) {
        if (i + 1 == std::size(name)) return nullptr;
        name[i] = static_cast<unsigned char>(info->szDll[i]);  // import names are ASCII
    }
    name[i] = L'\0';
    return reinterpret_cast<FARPROC>(LoadSystemLibrary(name));
}

}  // namespace

void RestrictDllSearchToSystemFolder() {
    if (const auto setDefault = SetDefaultDllDirectoriesFunction())
        setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
    else
        SetDllDirectoryW(L"");
    // What the window's drawing brings in.
    PreloadSystemLibraries(kDrawingDlls);
}

void PreloadSystemLibraries(std::span<const wchar_t* const> names) {
    for (const wchar_t* name : names) LoadSystemLibrary(name);  // kept until the process ends
}

HMODULE LoadSystemLibrary(const wchar_t* name) noexcept {
    if (SetDefaultDllDirectoriesFunction()) return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Older systems: the full path, and its dependencies searched from its own folder first. Built in
    // place: the delay-load hook comes here.
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    const size_t nameLength = wcslen(name);
    if (length == 0) return nullptr;
    if (length + 1 + nameLength >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    path[length] = L'\\';
    wmemcpy(path + length + 1, name, nameLength + 1);
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace fix::base

extern "C" {
// Replaces the runtime's empty hook; linked in with RestrictDllSearchToSystemFolder.
PfnDliHook __pfnDliNotifyHook2 = fix::base::DelayLoadHook;
}
