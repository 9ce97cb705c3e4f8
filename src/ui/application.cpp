/*
 * Registers the common controls, takes the first form created as the main window, and pumps
 * messages until that window is destroyed; CreateForm has to come before Run, which returns at
 * once without a main form.
 */
#include "ui/application.h"

#include <commctrl.h>

#include "ui/dialogs.h"
#include "ui/form.h"

namespace ui {

Application application;

void Application::Initialize() {
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&icc);
}

void Application::CreateForm(Form& form) {
    form.CreateCentred();
    if (mainForm_) return;
    mainForm_ = &form;
    SetMainWindow(form.hwnd());
    // The main window's end ends the loop.
    form.OnDestroy = [this] {
        mainForm_ = nullptr;
        SetMainWindow(nullptr);
        PostQuitMessage(0);
    };
}

void Application::Run() {
    if (!mainForm_) return;
    mainForm_->Show();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Dispatching can run OnDestroy, which clears mainForm_ before WM_QUIT is taken from the
        // queue, hence the test.
        if (mainForm_ && mainForm_->PreTranslate(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace ui
