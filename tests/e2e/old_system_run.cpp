// Runs a program as an older system would: old_system_run HOOK_DLL HIDE LOG PROGRAM [ARGUMENTS...]
// (see old_system.h); ends with the program's exit code, 255 when it could not be started so.
#include <windows.h>

#include <cstdio>
#include <string>

#include "old_system.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 5) {
        std::fputs("usage: old_system_run HOOK_DLL HIDE LOG PROGRAM [ARGUMENTS...]\n", stderr);
        return 255;
    }
    std::wstring command;
    for (int i = 4; i < argc; ++i) command += (i > 4 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
    PROCESS_INFORMATION pi{};
    if (!e2e::StartAsOldSystem(command, argv[1], argv[2], argv[3], pi)) {
        std::fprintf(stderr, "old_system_run: cannot start the program with the hook (error %lu)\n", GetLastError());
        return 255;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 255;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}
