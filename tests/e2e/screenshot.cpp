/*
 * Copies the pixels the screen shows at a window's place and can write them to disk as a BMP.
 * SaveScreenshot takes its picture from PictureOf, whose rows already have the layout a BMP needs,
 * so it just puts the two headers before them.
 */
#include "screenshot.h"

#include <cstdio>
#include <cstdlib>

namespace e2e {

WindowPicture PictureOf(HWND window) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(500);
    RECT rc;
    GetWindowRect(window, &rc);
    WindowPicture picture{rc.right - rc.left, rc.bottom - rc.top, {}};
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    // The negative height asks for rows from the top down; SaveScreenshot repeats it so that the
    // file reads the same way up.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), picture.width, -picture.height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bmp) {
        HGDIOBJ old = SelectObject(mem, bmp);
        BitBlt(mem, 0, 0, picture.width, picture.height, screen, rc.left, rc.top, SRCCOPY);
        SelectObject(mem, old);
        // Rounds a row up to 4 bytes: width 5 gives 15 + 3 = 18, then 16.
        const size_t stride = (static_cast<size_t>(picture.width) * 3 + 3) & ~size_t{3};
        const auto* first = static_cast<const unsigned char*>(bits);
        // Copied before DeleteObject, which frees the memory behind bits.
        picture.rows.assign(first, first + stride * static_cast<size_t>(picture.height));
        DeleteObject(bmp);
    }
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return picture;
}

void SaveScreenshot(HWND window, const std::string& name) {
    const char* dir = std::getenv("FIX_SCREENSHOT_DIR");
    if (!dir) return;
    const WindowPicture picture = PictureOf(window);
    const BITMAPINFOHEADER info{sizeof(BITMAPINFOHEADER), picture.width, -picture.height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    const DWORD offset = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    const BITMAPFILEHEADER fh{0x4D42, static_cast<DWORD>(offset + picture.rows.size()), 0, 0, offset};
    std::string path = "Z:" + std::string(dir) + "/" + name + ".bmp";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(&fh, sizeof fh, 1, f);
        std::fwrite(&info, sizeof info, 1, f);
        std::fwrite(picture.rows.data(), picture.rows.size(), 1, f);
        std::fclose(f);
    }
}

}  // namespace e2e
