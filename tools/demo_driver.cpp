// Presses "Napraw program" in a running KordavoFix.exe under Xvfb, prints every message box and the log,
// saves screenshots, then closes the tool. Used by the demonstration when no display is given, and by
// tools/try.sh.
//
//   demo_driver [--wait SECONDS]      the exe is FIX_EXE (a Unix path); screenshots go to FIX_SCREENSHOT_DIR
//
// --wait: the longest wait for the next message box of the run (default 300 s: a run over a slow line
// downloads an edition's archives between two boxes).
//
// Exit status:
//   0  the run ended with "Operacja zakończona sukcesem" and no error box before it, and the tool closed
//   1  the tool showed an error box (the run stopped on an error; the boxes are printed)
//   2  bad arguments
//   3  the run ended with the message that no edition was found
//   4  the tool did not start, or ended without its closing message
//   5  no message box within the wait, or the tool did not close after "Koniec"
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>

#include "common/utf8.h"
#include "e2e/app_driver.h"
#include "e2e/screenshot.h"
#include "ufix_ids.h"

namespace {

enum Status { kRepaired = 0, kErrorBox = 1, kBadArguments = 2, kNothingFound = 3, kNoRun = 4, kTimedOut = 5 };

const wchar_t kUsage[] =
    L"usage: demo_driver [--wait SECONDS]\n"
    L"Starts FIX_EXE, presses \"Napraw program\", prints the message boxes and the log, closes the tool.\n"
    L"  --wait SECONDS  longest wait for the next message box (default 300)\n"
    L"Exit status: 0 repaired (closing message of success, no error box), 1 an error box was shown,\n"
    L"2 bad arguments, 3 no edition found, 4 the tool did not start or ended without its closing message,\n"
    L"5 no message box within the wait, or the tool did not close after \"Koniec\".\n";

void PrintUtf8(const std::wstring& text) {
    const std::string s = fixtest::Utf8(text);
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

// The next message box of the tool; null when the wait ran out or the tool ended first.
HWND NextBox(e2e::App& app, DWORD waitMs, bool& ended) {
    for (DWORD waited = 0;; waited += 100) {
        if (HWND box = app.WaitForDialog(100)) return box;
        if (app.WaitForExit(0)) {
            ended = true;
            return nullptr;
        }
        if (waited >= waitMs) return nullptr;
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    DWORD waitMs = 300'000;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--help" || arg == L"-h") {
            PrintUtf8(kUsage);
            return kRepaired;
        }
        if (arg == L"--wait" && i + 1 < argc) {
            wchar_t* end = nullptr;
            const unsigned long seconds = std::wcstoul(argv[++i], &end, 10);
            if (*argv[i] != L'\0' && *end == L'\0' && seconds > 0 && seconds <= 86'400) {
                waitMs = static_cast<DWORD>(seconds) * 1000;
                continue;
            }
        }
        PrintUtf8(L"demo_driver: bad argument \"" + arg + L"\"\n" + kUsage);
        return kBadArguments;
    }

    e2e::App app;
    if (!app.MainWindow()) {
        PrintUtf8(L"--- the tool did not start or showed no window\n");
        return kNoRun;
    }
    app.ClickControl(idBtDalej);
    int errorBoxes = 0;
    Status status = kTimedOut;
    for (;;) {
        bool ended = false;
        HWND box = NextBox(app, waitMs, ended);
        if (!box) {
            // An error box ends the run without a closing message; nothing more comes after it.
            if (errorBoxes > 0 && !ended) status = kErrorBox;
            else if (ended) status = kNoRun;
            break;
        }
        const std::vector<std::wstring> texts = app.DialogTexts(box);
        PrintUtf8(L"--- message box \"" + texts.at(0) + L"\":\n");
        bool closing = false, success = false;
        for (size_t i = 1; i < texts.size(); ++i) {
            PrintUtf8(texts[i] + L"\n");
            closing = closing || texts[i].starts_with(L"Operacja zakończona");
            success = success || texts[i].starts_with(L"Operacja zakończona sukcesem");
        }
        e2e::SaveScreenshot(app.MainWindow(), "demo-window");
        e2e::SaveScreenshot(box, "demo-message");
        app.PressDialogButton(box);
        for (int i = 0; i < 100 && IsWindow(box) && IsWindowVisible(box); ++i) Sleep(50);
        if (closing) {
            status = errorBoxes > 0 ? kErrorBox : success ? kRepaired : kNothingFound;
            break;
        }
        ++errorBoxes;
        // An error ends the run: at most the unpacking that misses the archive follows a failed download,
        // at once, so a short wait tells the last box.
        waitMs = std::min<DWORD>(waitMs, 5000);
    }
    PrintUtf8(L"--- log:\n" + e2e::WindowText(app.Control(idMLog)) + L"\n");
    e2e::SaveScreenshot(app.MainWindow(), "demo-window");
    if (app.WaitForExit(0)) return status == kTimedOut ? kNoRun : status;
    app.ClickControl(idBtAnuluj);
    if (!app.WaitForExit(10000)) {
        PrintUtf8(L"--- the tool did not close after \"Koniec\"\n");
        return kTimedOut;
    }
    return status;
}
