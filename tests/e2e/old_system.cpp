#include "old_system.h"

#include "common/child_setting.h"

namespace e2e {
namespace {

// Loads dll in the suspended process: a thread of its own runs LoadLibraryW, after the loader has
// set the process up and before the exe's entry point. The hook patches the exe's imports there.
bool LoadInto(HANDLE process, const std::wstring& dll) {
    const SIZE_T bytes = (dll.size() + 1) * sizeof(wchar_t);
    void* remote = VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!remote || !WriteProcessMemory(process, remote, dll.c_str(), bytes, nullptr)) return false;
    // kernel32 is at the same address in every process of a boot.
    const auto loadLibrary = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW")));
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, loadLibrary, remote, 0, nullptr);
    if (!thread) return false;
    DWORD loaded = 0;
    const bool ended = WaitForSingleObject(thread, 30000) == WAIT_OBJECT_0 && GetExitCodeThread(thread, &loaded);
    CloseHandle(thread);
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    return ended && loaded != 0;
}

}  // namespace

bool StartAsOldSystem(std::wstring commandLine, const std::wstring& hookDll, const std::wstring& hide,
                      const std::wstring& log, PROCESS_INFORMATION& started) {
    const fixtest::ChildSetting hiding(L"FIX_HIDE", hide), logging(L"FIX_HIDE_LOG", log);
    STARTUPINFOW si{sizeof si};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si,
                        &started))
        return false;
    if (LoadInto(started.hProcess, hookDll) && ResumeThread(started.hThread) != static_cast<DWORD>(-1)) return true;
    const DWORD error = GetLastError();
    TerminateProcess(started.hProcess, 1);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    started = {};
    SetLastError(error);
    return false;
}

}  // namespace e2e
