#pragma once
#include <windows.h>

namespace ui {

class Form;

// The process-wide application object: common controls, the main window and the loop. COM is the
// caller's, for as long as the windows live (fix::base::ComApartment).
class Application {
public:
    void Initialize();
    bool mainFormOnTaskBar = false;
    void CreateForm(Form& form);  // the first form created becomes the main window
    void Run();
    Form* MainForm() const { return mainForm_; }

private:
    Form* mainForm_ = nullptr;
};

extern Application application;

}  // namespace ui
