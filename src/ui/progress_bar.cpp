#include "ui/progress_bar.h"

#include <commctrl.h>
#include <uxtheme.h>
#include <vssym32.h>

namespace ui {

ProgressBar::ProgressBar() { RegisterClass(L"FixProgressBar"); }

void ProgressBar::SetMax(int32_t value) {
    if (model_.SetMaximum(value)) Repaint();
}

void ProgressBar::SetValue(int32_t value) {
    if (model_.SetValue(value)) Repaint();
}

void ProgressBar::Repaint() {
    if (!hwnd_) return;
    // The bar shows only its filled width: a new value within the same pixel changes nothing on
    // screen, and skipping it saves a synchronous redraw per unpacked block.
    if (drawnFill_ >= 0 && model_.FilledWidth(drawnWidth_) == drawnFill_) return;
    InvalidateRect(hwnd_, nullptr, FALSE);
    UpdateWindow(hwnd_);
}

void ProgressBar::Paint(HDC dc) {
    RECT rc;
    GetClientRect(hwnd_, &rc);
    auto fill = [this](RECT& area) {
        drawnWidth_ = area.right - area.left;
        drawnFill_ = model_.FilledWidth(drawnWidth_);
        area.right = area.left + drawnFill_;
        return drawnFill_ > 0;
    };
    HTHEME theme = IsAppThemed() ? OpenThemeData(hwnd_, L"PROGRESS") : nullptr;
    if (theme) {
        PaintBackground(dc, rc);
        DrawThemeBackground(theme, dc, PP_BAR, 0, &rc, nullptr);
        RECT inner;
        GetThemeBackgroundContentRect(theme, dc, PP_BAR, 0, &rc, &inner);
        if (fill(inner)) DrawThemeBackground(theme, dc, PP_FILL, PBFS_NORMAL, &inner, nullptr);
        CloseThemeData(theme);
        return;
    }
    fix::win::UniqueBrush white(CreateSolidBrush(RGB(255, 255, 255)));
    fix::win::UniqueBrush outline(CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW)));
    fix::win::UniqueBrush green(CreateSolidBrush(RGB(0, 128, 0)));
    FillRect(dc, &rc, white.get());
    FrameRect(dc, &rc, outline.get());
    RECT inner{rc.left + 1, rc.top + 1, rc.right - 1, rc.bottom - 1};
    if (fill(inner)) FillRect(dc, &inner, green.get());
}

LRESULT ProgressBar::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd_, &ps);
        Paint(dc);
        EndPaint(hwnd_, &ps);
        return 0;
    }
    // Lets tools outside the process read the bar as they would a common progress bar.
    if (msg == PBM_GETPOS) return model_.value();
    // The range pointer is never written: it may come from another process.
    if (msg == PBM_GETRANGE) return wp ? model_.minimum() : model_.maximum();
    return Control::HandleMessage(msg, wp, lp);
}

}  // namespace ui
