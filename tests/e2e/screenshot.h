#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace e2e {

// What the screen shows of a window: 24-bit rows from the top, each padded to 4 bytes.
struct WindowPicture {
    LONG width = 0, height = 0;
    std::vector<unsigned char> rows;
    bool operator==(const WindowPicture&) const = default;
};
WindowPicture PictureOf(HWND window);

// Saves what the screen shows of the window as a BMP in FIX_SCREENSHOT_DIR (a Unix folder), if set.
void SaveScreenshot(HWND window, const std::string& name);
}
