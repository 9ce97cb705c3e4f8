#include "ui/dialogs.h"

#include <commctrl.h>

#include "base/system_library.h"
#include "core/text.h"

namespace ui {

namespace {
HWND mainWindow = nullptr;
}  // namespace

std::wstring ApplicationTitle() {
    wchar_t path[MAX_PATH * 4];
    // A path too long for the buffer is cut and the buffer's size returned, so the view below
    // stays inside the array.
    DWORD len = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return fix::ApplicationTitle(std::wstring_view(path, len));
}

void SetMainWindow(HWND window) { mainWindow = window; }

HWND BoxOwner() {
    if (HWND active = GetActiveWindow()) return active;
    // The handle may outlive its window; a null owner still gives a box, just an unowned one.
    return mainWindow && IsWindow(mainWindow) ? mainWindow : nullptr;
}

void ShowErrorBox(const std::wstring& text) {
    MessageBoxW(BoxOwner(), fix::WithFinalFullStop(text).c_str(), ApplicationTitle().c_str(),
                MB_OK | MB_ICONERROR);
}

void ShowMessage(const std::wstring& text) {
    std::wstring title = ApplicationTitle();
    using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
    // Only version 6 of the common controls has task dialogs; without it a plain box serves.
    auto taskDialog =
        fix::base::FunctionFrom<TaskDialogIndirectFn>(fix::base::LoadSystemLibrary(L"comctl32.dll"), "TaskDialogIndirect");
    if (taskDialog) {
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof(config);
        config.hwndParent = BoxOwner();
        config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
        config.dwCommonButtons = TDCBF_OK_BUTTON;
        config.pszWindowTitle = title.c_str();
        config.pszContent = text.c_str();
        int button = 0;
        if (SUCCEEDED(taskDialog(&config, &button, nullptr, nullptr))) return;
    }
    MessageBoxW(BoxOwner(), text.c_str(), title.c_str(), MB_OK);
}

}  // namespace ui
