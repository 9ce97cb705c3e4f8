#pragma once
#include <windows.h>

#include <string>

namespace ui {

// Title of our message boxes, derived from the exe's file name.
std::wstring ApplicationTitle();

// The main window, which owns a box whenever no window of ours is active; nullptr when it is gone.
void SetMainWindow(HWND window);

// The window our boxes belong to: the active one, or the main window when the user is in another
// program, so that a box always disables the form while it waits.
HWND BoxOwner();

// The top-level error box: error icon, OK, owned by BoxOwner(), final full stop added.
void ShowErrorBox(const std::wstring& text);

// The simple message dialog: a task dialog with the application title, no icon, one OK button.
void ShowMessage(const std::wstring& text);

}  // namespace ui
