// Loaded into the exe before it runs (old_system.cpp), it makes the newer functions named in
// FIX_HIDE (comma-separated) missing, as they are on Windows 7 without its updates, or on XP for the
// task dialog: the exe's own imports of GetProcAddress, GetFileInformationByHandleEx and
// LoadLibraryExW are pointed here and answer as those systems do. Each answer that hid something
// is a line of FIX_HIDE_LOG, for the test to see that the fallback ran.
//
// Imports kernel32 and the C runtime alone (tests check it): a DLL that imports user32 would bring
// in, from beside the exe, the very DLLs the planted-DLL tests plant.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

wchar_t hidden[1024];  // ",Name,Name,": the names to hide, each between commas
HANDLE logFile = INVALID_HANDLE_VALUE;

bool Hides(const char* name) {
    wchar_t key[130];
    const int n = std::swprintf(key, std::size(key), L",%hs,", name);
    return n > 0 && std::wcsstr(hidden, key) != nullptr;
}

void Log(const char* format, ...) {
    char line[1200];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    DWORD written = 0;
    // One write per line on a file opened for appending: lines of two threads never interleave.
    if (n > 0 && logFile != INVALID_HANDLE_VALUE)
        WriteFile(logFile, line, static_cast<DWORD>(n < static_cast<int>(sizeof line) ? n : sizeof line - 1), &written,
                  nullptr);
}

template <typename Fn>
Fn Original(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

FARPROC WINAPI HiddenGetProcAddress(HMODULE module, LPCSTR name) {
    // An ordinal is a pointer value below 64 KiB.
    if (reinterpret_cast<ULONG_PTR>(name) >= 0x10000 && Hides(name)) {
        Log("hidden: GetProcAddress %s\n", name);
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    static const auto original = Original<FARPROC(WINAPI*)(HMODULE, LPCSTR)>("GetProcAddress");
    return original(module, name);
}

BOOL WINAPI HiddenGetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID out, DWORD size) {
    // Windows 8 brought the class; before it the call refuses it as an unknown one.
    if (kind == FileIdInfo && Hides("FileIdInfo")) {
        Log("hidden: GetFileInformationByHandleEx FileIdInfo\n");
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    static const auto original =
        Original<BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD)>("GetFileInformationByHandleEx");
    return original(file, kind, out, size);
}

HMODULE WINAPI HiddenLoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
    // The LOAD_LIBRARY_SEARCH_* flags came with SetDefaultDllDirectories: without it they are invalid.
    constexpr DWORD kSearchFlags = 0xFF00;
    if ((flags & kSearchFlags) && Hides("SetDefaultDllDirectories")) {
        Log("refused: LoadLibraryExW %ls flags 0x%lx\n", name, flags);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Log("loaded: LoadLibraryExW %ls flags 0x%lx\n", name, flags);
    static const auto original = Original<HMODULE(WINAPI*)(LPCWSTR, HANDLE, DWORD)>("LoadLibraryExW");
    return original(name, file, flags);
}

struct Hook {
    const char* name;
    void* replacement;
};
const Hook kHooks[] = {
    {"GetProcAddress", reinterpret_cast<void*>(HiddenGetProcAddress)},
    {"GetFileInformationByHandleEx", reinterpret_cast<void*>(HiddenGetFileInformationByHandleEx)},
    {"LoadLibraryExW", reinterpret_cast<void*>(HiddenLoadLibraryExW)},
};

// Points the exe's kernel32 imports of kHooks here.
void HookImports(HMODULE exe) {
    auto* base = reinterpret_cast<BYTE*>(exe);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); dll->Name; ++dll) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + dll->Name), "kernel32.dll") != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const char* name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
            for (const Hook& hook : kHooks) {
                if (std::strcmp(name, hook.name) != 0) continue;
                DWORD was = 0;
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &was);
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(hook.replacement);
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, was, &was);
                Log("hooked: %s\n", name);
            }
        }
    }
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t names[1000], log[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"FIX_HIDE", names, std::size(names));
    const DWORD m = GetEnvironmentVariableW(L"FIX_HIDE_LOG", log, std::size(log));
    if (n == 0 || n >= std::size(names) || m == 0 || m >= std::size(log)) return FALSE;
    std::swprintf(hidden, std::size(hidden), L",%ls,", names);
    logFile = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (logFile == INVALID_HANDLE_VALUE) return FALSE;
    HookImports(GetModuleHandleW(nullptr));
    return TRUE;
}
