#include "ui/progress_bar.h"

#include <commctrl.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <utility>

namespace ui {

// A DC of its own: the bar is drawn outside WM_PAINT for every step of a transfer.
ProgressBar::ProgressBar() { RegisterClass(L"FixProgressBar", nullptr, nullptr, CS_OWNDC); }

void ProgressBar::SetMax(int32_t value) {
    if (model_.SetMaximum(value)) Repaint();
}

void ProgressBar::SetValue(int32_t value) {
    if (model_.SetValue(value)) Repaint();
}

void ProgressBar::Repaint() {
    if (!hwnd_ || !IsWindowVisible(hwnd_)) return;
    // The bar shows only its filled width: a new value within the same pixel changes nothing on
    // screen, and skipping it saves a synchronous redraw per unpacked block.
    if (drawnFill_ >= 0 && model_.FilledWidth(drawnWidth_) == drawnFill_) return;
    // Drawn straight away rather than through WM_PAINT: the message loop is blocked during transfers.
    PaintNow();
}

// Every paint is a whole bar drawn off screen and copied in one piece. A theme's fill is not the same
// picture cut at another width (its ends are shaded), so drawing only a newly filled strip left seams
// and stray colours; the copy also keeps the bar from flickering.
void ProgressBar::Paint(HDC dc, const RECT& client) {
    HDC buffer = Buffer(dc, client);
    if (!buffer) return Draw(dc, client);
    Draw(buffer, client);
    BitBlt(dc, client.left, client.top, client.right - client.left, client.bottom - client.top, buffer, client.left,
           client.top, SRCCOPY);
}

HDC ProgressBar::Buffer(HDC compatibleWith, const RECT& client) {
    const SIZE size{client.right, client.bottom};
    if (size.cx <= 0 || size.cy <= 0) return nullptr;
    if (!bufferDc_) bufferDc_.reset(CreateCompatibleDC(compatibleWith));
    if (!bufferDc_) return nullptr;
    if (!bufferBitmap_ || size.cx != bufferSize_.cx || size.cy != bufferSize_.cy) {
        fix::win::UniqueBitmap bitmap(CreateCompatibleBitmap(compatibleWith, size.cx, size.cy));
        if (!bitmap) return nullptr;
        SelectObject(bufferDc_.get(), bitmap.get());  // releases the old bitmap before it is freed
        bufferBitmap_ = std::move(bitmap);
        bufferSize_ = size;
    }
    return bufferDc_.get();
}

void ProgressBar::Draw(HDC dc, const RECT& rc) {
    if (!themeChecked_) {
        theme_.reset(IsAppThemed() ? OpenThemeData(hwnd_, L"PROGRESS") : nullptr);
        themeChecked_ = true;
    }
    const HTHEME theme = theme_.get();
    RECT inner{rc.left + 1, rc.top + 1, rc.right - 1, rc.bottom - 1};
    if (theme) GetThemeBackgroundContentRect(theme, dc, PP_BAR, 0, &rc, &inner);
    drawnWidth_ = inner.right - inner.left;
    drawnFill_ = model_.FilledWidth(drawnWidth_);
    RECT filled = inner;
    filled.right = inner.left + drawnFill_;

    if (theme) {
        PaintBackground(dc, rc);
        DrawThemeBackground(theme, dc, PP_BAR, 0, &rc, nullptr);
        if (drawnFill_ > 0) DrawThemeBackground(theme, dc, PP_FILL, PBFS_NORMAL, &filled, nullptr);
        return;
    }
    FillSolid(dc, rc, RGB(255, 255, 255));
    FrameSolid(dc, rc, GetSysColor(COLOR_BTNSHADOW));
    if (drawnFill_ > 0) FillSolid(dc, filled, RGB(0, 128, 0));
}

LRESULT ProgressBar::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_THEMECHANGED) {
        theme_.reset();
        themeChecked_ = false;
        InvalidateRect(hwnd_, nullptr, TRUE);
        return 0;
    }
    // Lets tools outside the process read the bar as they would a common progress bar.
    if (msg == PBM_GETPOS) return model_.value();
    // The range pointer is never written: it may come from another process.
    if (msg == PBM_GETRANGE) return wp ? model_.minimum() : model_.maximum();
    return Control::HandleMessage(msg, wp, lp);
}

}  // namespace ui
