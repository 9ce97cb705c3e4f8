/*
 * Copies the window's rectangle off the screen into a 24-bit bitmap in memory and writes it out by
 * hand as a BMP file: file header, info header, then the pixel rows. With no FIX_SCREENSHOT_DIR it
 * returns before touching the window.
 */
#include "screenshot.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace e2e {

void SaveScreenshot(HWND window, const std::string& name) {
    const char* dir = std::getenv("FIX_SCREENSHOT_DIR");
    if (!dir) return;
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(500);
    RECT rc;
    GetWindowRect(window, &rc);
    int w = rc.right - rc.left, h = rc.bottom - rc.top;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    // The negative height makes row 0 the top one.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, screen, rc.left, rc.top, SRCCOPY);
    SelectObject(mem, old);
    // BMP rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, so the stride is 16.
    int stride = (w * 3 + 3) & ~3;
    std::string path = "Z:" + std::string(dir) + "/" + name + ".bmp";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        BITMAPFILEHEADER fh{0x4D42, static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + stride * h),
                            0, 0, sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
        std::fwrite(&fh, sizeof fh, 1, f);
        std::fwrite(&bi.bmiHeader, sizeof(BITMAPINFOHEADER), 1, f);
        std::fwrite(bits, static_cast<size_t>(stride) * h, 1, f);
        std::fclose(f);
    }
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
}

}  // namespace e2e
