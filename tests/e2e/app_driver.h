#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "common/env_path.h"

// Drives a running KordavoFix.exe from outside, as a user would: finds its windows,
// reads their text and presses keys and buttons with real input.
namespace e2e {

using fixtest::PathFromEnv;
std::wstring ExePath();  // the exe under test (FIX_EXE)
std::wstring WindowText(HWND hwnd);
std::wstring ClassOf(HWND hwnd);

// Bounds relative to the parent's client area.
RECT BoundsInParent(HWND hwnd);

// A run as on an older system: the newer functions hidden from the exe and the file where the
// hook writes what it hid (old_system.h).
struct OldSystem {
    std::wstring hide;
    std::wstring log;
};
// The hook's log of a run: its lines as written.
std::string OldSystemLog(const OldSystem& old);
// Whether the Wine prefix reports Windows 7, where the runs as on older systems belong.
bool ReportsWindows7();

class App {
public:
    explicit App(const std::wstring& exePath = ExePath());
    App(const std::wstring& exePath, const OldSystem& old);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    HWND MainWindow() const { return main_; }
    HWND Control(int id) const;
    HANDLE Process() const { return pi_.hProcess; }

    void ClickControl(int id);            // a real mouse click at the control's centre
    void PressKey(WORD vk);               // a real key press to the foreground window
    // Waits for a top-level dialog (#32770) of the process; returns its texts (title, then static texts).
    HWND WaitForDialog(DWORD timeoutMs = 20000) const;
    std::vector<std::wstring> DialogTexts(HWND dialog) const;
    void PressDialogButton(HWND dialog, const std::wstring& caption = L"OK");
    bool WaitForExit(DWORD timeoutMs);

private:
    void WaitForMainWindow();

    PROCESS_INFORMATION pi_{};
    HWND main_ = nullptr;
};

}  // namespace e2e
