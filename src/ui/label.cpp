#include "ui/label.h"

namespace ui {

Label::Label() { RegisterClass(L"FixLabel"); }

void Label::RedrawNow() {
    if (!IsWindowVisible(hwnd_)) return;
    HDC dc = GetDC(hwnd_);
    Paint(dc);
    ReleaseDC(hwnd_, dc);
    ValidateRect(hwnd_, nullptr);
}

void Label::Paint(HDC dc) {
    RECT rc;
    GetClientRect(hwnd_, &rc);
    PaintBackground(dc, rc);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    HGDIOBJ old = SelectObject(dc, Font());
    std::wstring text = Text();
    // No prefix processing: file paths in the caption may hold '&'.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc,
              DT_LEFT | DT_TOP | DT_NOPREFIX | (wordWrap_ ? DT_WORDBREAK : DT_SINGLELINE | DT_END_ELLIPSIS));
    SelectObject(dc, old);
}

LRESULT Label::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCHITTEST) return HTTRANSPARENT;
    if (msg == WM_WINDOWPOSCHANGING && autoSize_ && !(reinterpret_cast<WINDOWPOS*>(lp)->flags & SWP_NOSIZE)) {
        HDC dc = GetDC(hwnd_);
        HGDIOBJ old = SelectObject(dc, Font());
        std::wstring text = Text();
        SIZE extent{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        SelectObject(dc, old);
        ReleaseDC(hwnd_, dc);
        auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
        pos->cx = extent.cx;
        pos->cy = tm.tmHeight;
        return 0;
    }
    if (msg == WM_SETTEXT && autoSize_) {
        LRESULT r = DefWindowProcW(hwnd_, msg, wp, lp);
        SetWindowPos(hwnd_, nullptr, 0, 0, 1, 1, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return r;
    }
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd_, &ps);
        Paint(dc);
        EndPaint(hwnd_, &ps);
        return 0;
    }
    return Control::HandleMessage(msg, wp, lp);
}

}  // namespace ui
