// Presses "Napraw program" in a running KordavoFix.exe under Xvfb, prints the log and the closing
// message, saves a screenshot, then closes the tool. Used by the demonstration when no display is given.
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/utf8.h"
#include "e2e/app_driver.h"
#include "e2e/screenshot.h"
#include "ufix.h"

namespace {

void PrintUtf8(const std::wstring& text) {
    const std::string s = fixtest::Utf8(text);
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
    e2e::App app;
    if (!app.MainWindow()) return 1;
    app.ClickControl(idBtDalej);
    int boxes = 0;
    for (HWND box; (box = app.WaitForDialog(120000)) != nullptr; ++boxes) {
        std::vector<std::wstring> texts = app.DialogTexts(box);
        PrintUtf8(L"--- message box \"" + texts.at(0) + L"\":\n");
        for (size_t i = 1; i < texts.size(); ++i) PrintUtf8(texts[i] + L"\n");
        e2e::SaveScreenshot(app.MainWindow(), "demo-window");
        e2e::SaveScreenshot(box, "demo-message");
        app.PressDialogButton(box);
        Sleep(300);
        // The run ends with one closing message; an error box may come before it.
        if (!texts.empty() && texts.size() > 1 && texts[1].rfind(L"Operacja", 0) == 0) break;
        if (app.WaitForDialog(1500) == nullptr) break;
    }
    PrintUtf8(L"--- log:\n" + e2e::WindowText(app.Control(idMLog)));
    e2e::SaveScreenshot(app.MainWindow(), "demo-window");
    app.ClickControl(idBtAnuluj);
    return app.WaitForExit(10000) && boxes > 0 ? 0 : 1;
}
