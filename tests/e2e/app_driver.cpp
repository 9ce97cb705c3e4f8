/*
 * Starts the exe as a separate process, finds its main window by process id and class name, and
 * then works it through window messages and injected input. App holds the process handles and the
 * main window; construction waits for that window, so controls can be looked up right after it,
 * and destruction ends a process still running. Lookups enumerate windows anew on each call, so no
 * control handle is cached. Failures to start are reported as test failures rather than thrown,
 * which leaves an App without a window or without a process.
 */
#include "app_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "old_system.h"

namespace e2e {

// The bare name is left to CreateProcessW's search, which begins in the folder of the test program
// itself.
std::wstring ExePath() {
    const std::wstring path = PathFromEnv("FIX_EXE");
    return path.empty() ? L"KordavoFix.exe" : path;
}

std::wstring WindowText(HWND hwnd) {
    // WM_GETTEXT is marshalled across processes; GetWindowText is not for other processes' controls.
    // Bounded: a tool that stopped answering fails the test instead of stalling the whole set.
    constexpr UINT kAnswerMs = 60000;
    DWORD_PTR len = 0, got = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, kAnswerMs, &len))
        return L"<the window did not answer within 60 s>";
    // WM_GETTEXTLENGTH leaves out the terminating zero, while the size given to WM_GETTEXT
    // includes it: for "OK" the length is 2, the buffer 3 and the count copied 2.
    std::wstring text(static_cast<size_t>(len) + 1, L'\0');
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL,
                             kAnswerMs, &got))
        return L"<the window did not answer within 60 s>";
    // Cuts off the terminator, and also the rest when the text became shorter between the two
    // messages.
    text.resize(static_cast<size_t>(got));
    return text;
}

// A class name has at most 256 characters. A window that is already gone gives 0 characters and so
// an empty name, which matches no class looked for here.
std::wstring ClassOf(HWND hwnd) {
    wchar_t name[256];
    int n = GetClassNameW(hwnd, name, 256);
    return std::wstring(name, static_cast<size_t>(n));
}

RECT BoundsInParent(HWND hwnd) {
    RECT rc;
    GetWindowRect(hwnd, &rc);
    // The rectangle is passed as two points, its top left and bottom right corners, both moved
    // from screen to parent coordinates.
    MapWindowPoints(HWND_DESKTOP, GetParent(hwnd), reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

// Gives an empty text when the hook wrote no log. Binary mode keeps the line ends as they are in
// the file.
std::string OldSystemLog(const OldSystem& old) {
    std::ifstream in(std::filesystem::path(old.log), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Windows 7 is version 6.1. RtlGetVersion is asked because GetVersionEx answers according to the
// calling program's manifest.
bool ReportsWindows7() {
    OSVERSIONINFOW version{sizeof version};
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    return rtlGetVersion && rtlGetVersion(&version) == 0 && version.dwMajorVersion == 6 && version.dwMinorVersion == 1;
}

// A visible top-level window of the process with the class name.
static HWND VisibleWindowOf(DWORD pid, const wchar_t* cls) {
    // The callback cannot capture, so the search terms and the result travel through LPARAM. The
    // struct may live on the stack because EnumWindows returns only after its last callback.
    struct Find { DWORD pid; const wchar_t* cls; HWND found; } find{pid, cls, nullptr};
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            auto* f = reinterpret_cast<Find*>(lp);
            DWORD owner = 0;
            GetWindowThreadProcessId(h, &owner);
            if (owner == f->pid && ClassOf(h) == f->cls && IsWindowVisible(h)) {
                f->found = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.found;
}

App::App(const std::wstring& exePath) {
    std::wstring cmd = L"\"" + exePath + L"\"";
    STARTUPINFOW si{sizeof(si)};
    // CreateProcessW may write into the command line, so it gets a modifiable buffer. When it
    // fails, pi_ stays zeroed, which the destructor and WaitForExit take as no process.
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_)) {
        ADD_FAILURE() << "cannot start " << std::string(cmd.begin(), cmd.end()) << " error " << GetLastError();
        return;
    }
    WaitForMainWindow();
}

App::App(const std::wstring& exePath, const OldSystem& old) {
    const std::wstring hook = PathFromEnv("FIX_OLD_SYSTEM_HOOK");
    // The hook is tested first, so nothing is started without one. On success pi_ belongs to this
    // object just as after a plain start.
    if (hook.empty() || !StartAsOldSystem(L"\"" + exePath + L"\"", hook, old.hide, old.log, pi_)) {
        ADD_FAILURE() << "cannot start the exe with the hook (FIX_OLD_SYSTEM_HOOK), error " << GetLastError();
        return;
    }
    WaitForMainWindow();
}

void App::WaitForMainWindow() {
    // Idle input does not mean that the window is visible yet, so up to 300 looks 50 ms apart
    // follow, about 15 s more.
    WaitForInputIdle(pi_.hProcess, 15000);
    for (int i = 0; i < 300 && !main_; ++i) {
        main_ = VisibleWindowOf(pi_.dwProcessId, L"TFfix");
        if (!main_) Sleep(50);
    }
    if (!main_) ADD_FAILURE() << "main window did not appear";
}

App::~App() {
    if (pi_.hProcess) {
        if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(pi_.hProcess, 1);
            // TerminateProcess only begins the end. The wait lets the process release its files
            // before the test's cleanup goes on.
            WaitForSingleObject(pi_.hProcess, 5000);
        }
        CloseHandle(pi_.hThread);
        CloseHandle(pi_.hProcess);
    }
}

HWND App::Control(int id) const {
    struct Find { int id; HWND found; } find{id, nullptr};
    // Visits nested children too, which GetDlgItem would not, so controls inside panels are found.
    // The first match in enumeration order wins; null when the id is absent.
    EnumChildWindows(
        main_,
        [](HWND h, LPARAM lp) -> BOOL {
            auto* f = reinterpret_cast<Find*>(lp);
            if (GetDlgCtrlID(h) == f->id) {
                f->found = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.found;
}

void App::ClickControl(int id) {
    HWND h = Control(id);
    RECT rc;
    GetWindowRect(h, &rc);
    // Injected input goes to whatever lies at that point of the screen, so the tool has to be in
    // front and the control uncovered.
    SetForegroundWindow(main_);
    int x = (rc.left + rc.right) / 2, y = (rc.top + rc.bottom) / 2;
    // Absolute mouse positions run from 0 to 65535 across the primary screen, hence the last pixel
    // as divisor: on a screen 1920 wide, x = 960 becomes 960 * 65535 / 1919 = 32784, and x = 1919
    // becomes 65535.
    int sw = GetSystemMetrics(SM_CXSCREEN) - 1, sh = GetSystemMetrics(SM_CYSCREEN) - 1;
    INPUT in[3] = {};
    for (INPUT& i : in) i.type = INPUT_MOUSE;
    in[0].mi = {x * 65535 / sw, y * 65535 / sh, 0, MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 0, 0};
    in[1].mi = {x * 65535 / sw, y * 65535 / sh, 0, MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE, 0, 0};
    in[2].mi = {x * 65535 / sw, y * 65535 / sh, 0, MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE, 0, 0};
    SendInput(3, in, sizeof(INPUT));
}

void App::PressKey(WORD vk) {
    SetForegroundWindow(main_);
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = vk;
    // Without the release the key would stay down for the whole desktop and affect later input.
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
}

HWND App::WaitForDialog(DWORD timeoutMs) const {
    for (DWORD waited = 0; waited < timeoutMs; waited += 50) {
        // Looks before it sleeps, so a dialog already open is returned at once. Null after the
        // timeout; callers have to check.
        if (HWND box = VisibleWindowOf(pi_.dwProcessId, L"#32770")) return box;
        Sleep(50);
    }
    return nullptr;
}

std::vector<std::wstring> App::DialogTexts(HWND dialog) const {
    std::vector<std::wstring> texts{WindowText(dialog)};
    EnumChildWindows(
        dialog,
        [](HWND h, LPARAM lp) -> BOOL {
            // Message boxes keep their text in Static controls, task dialogs draw theirs in a
            // DirectUIHWND window. Controls without text, such as an icon, are left out below.
            if (ClassOf(h) == L"Static" || ClassOf(h) == L"DirectUIHWND") {
                std::wstring t = WindowText(h);
                if (!t.empty()) reinterpret_cast<std::vector<std::wstring>*>(lp)->push_back(t);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

void App::PressDialogButton(HWND dialog, const std::wstring& caption) {
    struct Find { std::wstring caption; HWND found; } find{caption, nullptr};
    EnumChildWindows(
        dialog,
        [](HWND h, LPARAM lp) -> BOOL {
            auto* f = reinterpret_cast<Find*>(lp);
            // The caption must match exactly, including any & that marks an access key.
            if (ClassOf(h) == L"Button" && WindowText(h) == f->caption) {
                f->found = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&find));
    // Leaves only this function on failure; the calling test continues.
    ASSERT_NE(find.found, nullptr) << "no button";
    // Posted, not sent: a sent click would block here until the button's handler returns, which
    // may open another box first.
    PostMessageW(find.found, BM_CLICK, 0, 0);
}

// False both when time runs out and when the process was never started.
bool App::WaitForExit(DWORD timeoutMs) {
    return pi_.hProcess && WaitForSingleObject(pi_.hProcess, timeoutMs) == WAIT_OBJECT_0;
}

}  // namespace e2e
