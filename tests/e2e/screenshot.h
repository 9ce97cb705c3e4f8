#pragma once
#include <windows.h>

#include <string>

namespace e2e {
// Saves what the screen shows of the window as a BMP in FIX_SCREENSHOT_DIR (a Unix folder), if set.
void SaveScreenshot(HWND window, const std::string& name);
}
