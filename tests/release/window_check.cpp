// Starts the exe named by FIX_EXE, waits for its main window, then closes it with its "Koniec" button.
// Exit status 0 when the window appeared and the process ended.
#include <windows.h>

#include "e2e/app_driver.h"

int main() {
    constexpr int kKoniec = 102;
    e2e::App app;
    if (!app.MainWindow() || !app.Control(kKoniec)) return 1;
    app.ClickControl(kKoniec);
    return app.WaitForExit(10000) ? 0 : 1;
}
