#include "ui/panel.h"

namespace ui {

Panel::Panel() { RegisterClass(L"FixPanel"); }

LRESULT Panel::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd_, &ps);
        RECT rc;
        GetClientRect(hwnd_, &rc);
        PaintBackground(dc, rc);
        if (shadow_) {
            RECT line{rc.left, rc.bottom - 1, rc.right, rc.bottom};
            fix::win::UniqueBrush brush(CreateSolidBrush(*shadow_));
            FillRect(dc, &line, brush.get());
        }
        EndPaint(hwnd_, &ps);
        return 0;
    }
    }
    return Control::HandleMessage(msg, wp, lp);
}

}  // namespace ui
