// Stands in for a DLL that a program of the user puts beside an elevated exe: when any process
// loads it, it leaves a marker named after itself in FIX_PLANT_MARKERS.
#include <windows.h>

#include <cwchar>
#include <iterator>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t folder[MAX_PATH], module[MAX_PATH], marker[2 * MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"FIX_PLANT_MARKERS", folder, MAX_PATH);
    const DWORD m = GetModuleFileNameW(self, module, MAX_PATH);
    if (n == 0 || n >= MAX_PATH || m == 0 || m >= MAX_PATH) return TRUE;
    const wchar_t* base = std::wcsrchr(module, L'\\');
    std::swprintf(marker, std::size(marker), L"%ls\\%ls.loaded", folder, base ? base + 1 : module);
    HANDLE h = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return TRUE;
}
