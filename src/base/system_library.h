#pragma once
#include <windows.h>

#include <span>
#include <type_traits>

namespace fix::base {

// The process runs elevated but usually starts from the user's Downloads folder, where any
// program of the user can put a DLL. Called first thing: from then on the loader, for us and for
// every system DLL that loads another, searches the system folder only. Where the system lacks
// SetDefaultDllDirectories, at least the current folder leaves the search.
void RestrictDllSearchToSystemFolder();

// The system folder's copy of a DLL, loaded on first use and never from anywhere else;
// nullptr (with the last error set) when it cannot be loaded. Allocates nothing.
HMODULE LoadSystemLibrary(const wchar_t* name) noexcept;

// Loads from the system folder, ahead of need, the DLLs that system DLLs load by name on demand.
// Some loaders (Wine's, for its own DLLs' delay-loaded imports) search beside the exe for them
// whatever the default DLL directories say; a DLL already loaded is never searched for again.
void PreloadSystemLibraries(std::span<const wchar_t* const> names);

// The function name of module, as the pointer type Fn; nullptr when there is no module or it lacks
// the function. Through void*: FARPROC is one fixed function type, and a direct cast warns.
template <typename Fn>
Fn FunctionFrom(HMODULE module, const char* name) {
    static_assert(std::is_function_v<std::remove_pointer_t<Fn>>, "Fn is a function pointer type");
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// The same from ntdll, which is in every process already: nothing is loaded.
template <typename Fn>
Fn NtdllFunction(const char* name) {
    return FunctionFrom<Fn>(GetModuleHandleW(L"ntdll.dll"), name);
}

}  // namespace fix::base
