#pragma once
#include <windows.h>

#include <string>

namespace ui {

class Form;

// The process-wide application object: COM and common controls, the main window and the loop.
class Application {
public:
    void Initialize();
    bool mainFormOnTaskBar = false;
    void CreateForm(Form& form);  // the first form created becomes the main window
    void Run();
    Form* MainForm() const { return mainForm_; }
    void ForgetMainForm() { mainForm_ = nullptr; }  // its window is going

private:
    Form* mainForm_ = nullptr;
};

extern Application application;

// Title of our message boxes, derived from the exe's file name.
std::wstring ApplicationTitle();

// The window our boxes belong to: the active one, or the main window when the user is in another
// program, so that a box always disables the form while it waits.
HWND BoxOwner();

// The top-level error box: error icon, OK, owned by BoxOwner(), final full stop added.
void ShowErrorBox(const std::wstring& text);

// The simple message dialog: a task dialog with the application title, no icon, one OK button.
void ShowMessage(const std::wstring& text);

}  // namespace ui
