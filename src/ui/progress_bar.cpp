#include "ui/progress_bar.h"

#include <commctrl.h>
#include <oleacc.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>

namespace ui {

namespace {
struct BarColors {
    COLORREF back, frame, fill;
};
// The unthemed bar; in high contrast, the system's colours.
BarColors Colors() {
    if (HighContrast())
        return {GetSysColor(COLOR_WINDOW), GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_HIGHLIGHT)};
    return {RGB(255, 255, 255), GetSysColor(COLOR_BTNSHADOW), RGB(0, 128, 0)};
}
}  // namespace

// A DC of its own: the bar is drawn outside WM_PAINT for every step of a transfer.
ProgressBar::ProgressBar() { RegisterClass(L"FixProgressBar", nullptr, nullptr, CS_OWNDC); }

void ProgressBar::SetMax(int32_t value) {
    if (model_.SetMaximum(value)) ShowChange();
}

void ProgressBar::SetValue(int32_t value) {
    if (model_.SetValue(value)) ShowChange();
}

// Every move of the bar on screen is told to assistive technology too, so a reader can follow it.
void ProgressBar::ShowChange() {
    const int32_t shown = drawnFill_;
    Repaint();
    if (drawnFill_ != shown) NotifyAccessible(EVENT_OBJECT_VALUECHANGE);
}

std::optional<long> ProgressBar::AccessibleRole() const { return ROLE_SYSTEM_PROGRESSBAR; }

std::optional<std::wstring> ProgressBar::AccessibleValue() const {
    // As the system's progress bar reads: the share of the range in whole percent, cut down.
    const int64_t range = int64_t(model_.maximum()) - model_.minimum();
    const int64_t percent = range > 0 ? (int64_t(model_.value()) - model_.minimum()) * 100 / range : 0;
    return std::to_wstring(std::clamp<int64_t>(percent, 0, 100)) + L"%";
}

long ProgressBar::AccessibleState(long proxyState) const {
    return (proxyState & ~STATE_SYSTEM_FOCUSABLE) | STATE_SYSTEM_READONLY;
}

void ProgressBar::ColorsChanged() {
    // High contrast draws without the theme's bar.
    theme_.reset();
    themeChecked_ = false;
}

void ProgressBar::Repaint() {
    if (!hwnd_ || !IsWindowVisible(hwnd_)) return;
    // The bar shows only its filled width: a new value within the same pixel changes nothing on
    // screen, and skipping it saves a synchronous redraw per unpacked block.
    if (drawnFill_ >= 0 && model_.FilledWidth(drawnWidth_) == drawnFill_) return;
    // Drawn straight away rather than through WM_PAINT: the message loop is blocked during
    // transfers, and a growing bar needs only its new strip drawn.
    // Anything else still waiting to be painted (say, where a box was closed) needs the whole bar.
    const bool pending = GetUpdateRect(hwnd_, nullptr, FALSE);
    RECT client;
    GetClientRect(hwnd_, &client);
    PaintBar(fix::win::GetWindowDc(hwnd_).get(), client,
             !pending && drawnFill_ >= 0 && model_.FilledWidth(drawnWidth_) > drawnFill_);
    ValidateRect(hwnd_, nullptr);
}

void ProgressBar::Paint(HDC dc, const RECT& client) { PaintBar(dc, client, false); }

void ProgressBar::PaintBar(HDC dc, const RECT& rc, bool onlyGrowth) {
    if (!themeChecked_) {
        theme_.reset(IsAppThemed() && !HighContrast() ? OpenThemeData(hwnd_, L"PROGRESS") : nullptr);
        themeChecked_ = true;
    }
    const HTHEME theme = theme_.get();
    RECT inner{rc.left + 1, rc.top + 1, rc.right - 1, rc.bottom - 1};
    if (theme) GetThemeBackgroundContentRect(theme, dc, PP_BAR, 0, &rc, &inner);
    const int32_t oldFill = drawnFill_;
    drawnWidth_ = inner.right - inner.left;
    drawnFill_ = model_.FilledWidth(drawnWidth_);
    RECT filled = inner;
    filled.right = inner.left + drawnFill_;
    // The strip between the old and the new edge is all that changes when the bar grows.
    RECT strip = filled;
    if (onlyGrowth) strip.left = inner.left + oldFill;

    if (theme) {
        if (!onlyGrowth) {
            PaintBackground(dc, rc);
            DrawThemeBackground(theme, dc, PP_BAR, 0, &rc, nullptr);
        }
        if (drawnFill_ > 0) DrawThemeBackground(theme, dc, PP_FILL, PBFS_NORMAL, &filled, &strip);
        return;
    }
    const BarColors colors = Colors();
    if (!onlyGrowth) {
        FillSolid(dc, rc, colors.back);
        FrameSolid(dc, rc, colors.frame);
    }
    if (drawnFill_ > 0) FillSolid(dc, strip, colors.fill);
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
