#include <windows.h>

#include "base/com.h"
#include "base/system_library.h"
#include "ufix.h"
#include "ui/application.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Before anything can load a DLL.
    fix::base::RestrictDllSearchToSystemFolder();
    // A long unpacking keeps the loop away from its messages; the window must stay itself, with
    // its bar and caption drawing, not turn into a frozen ghost.
    DisableProcessWindowsGhosting();
    // Apartment-threaded, for the pictures' decoder and assistive technology; undone after the
    // window is gone. Without it the window still works, without its pictures.
    const fix::base::ComApartment com;
    ui::application.Initialize();
    ui::application.mainFormOnTaskBar = true;
    TFfix form;
    Ffix = &form;
    ui::Guarded([&] { ui::application.CreateForm(form); });
    ui::application.Run();
    Ffix = nullptr;
    return 0;
}
