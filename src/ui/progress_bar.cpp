#include "ui/progress_bar.h"

#include <commctrl.h>
#include <oleacc.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <utility>

namespace ui {

// The unthemed bar; in high contrast, the system's colours.
ProgressBar::Colors ProgressBar::CurrentColors() {
    if (HighContrast())
        return {GetSysColor(COLOR_WINDOW), GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_HIGHLIGHT)};
    return {RGB(255, 255, 255), GetSysColor(COLOR_BTNSHADOW), RGB(0, 128, 0)};
}

// A DC of its own: the bar is drawn outside WM_PAINT for every step of a transfer.
ProgressBar::ProgressBar() { RegisterClass(L"FixProgressBar", nullptr, nullptr, CS_OWNDC); }

void ProgressBar::SetMax(int32_t value) {
    if (model_.SetMaximum(value)) ShowChange();
}

void ProgressBar::SetValue(int32_t value) {
    if (model_.SetValue(value)) ShowChange();
}

void ProgressBar::Set(int32_t maximum, int32_t value) {
    const bool ranged = model_.SetMaximum(maximum);
    if (model_.SetValue(value) || ranged) ShowChange();
}

// Assistive technology hears of every change of the value it reads, the whole percent; a move of
// the edge within the same percent tells it nothing new.
void ProgressBar::ShowChange() {
    Repaint();
    if (const int64_t percent = Percent(); percent != toldPercent_) {
        toldPercent_ = percent;
        NotifyAccessible(EVENT_OBJECT_VALUECHANGE);
    }
}

int64_t ProgressBar::Percent() const {
    // As the system's progress bar reads: the share of the range in whole percent, cut down.
    const int64_t range = int64_t(model_.maximum()) - model_.minimum();
    const int64_t percent = range > 0 ? (int64_t(model_.value()) - model_.minimum()) * 100 / range : 0;
    return std::clamp<int64_t>(percent, 0, 100);
}

std::optional<long> ProgressBar::AccessibleRole() const { return ROLE_SYSTEM_PROGRESSBAR; }

std::optional<std::wstring> ProgressBar::AccessibleValue() const { return std::to_wstring(Percent()) + L"%"; }

long ProgressBar::AccessibleState(long proxyState) const {
    return (proxyState & ~STATE_SYSTEM_FOCUSABLE) | STATE_SYSTEM_READONLY;
}

void ProgressBar::ColorsChanged() {
    // High contrast draws without the theme's bar.
    theme_.reset();
    themeChecked_ = false;
}

void ProgressBar::Repaint() {
    // The bar shows only its filled width: a new value within the same pixel changes nothing on
    // screen, and skipping it saves a synchronous redraw per unpacked block; asked first, since it
    // asks the system nothing.
    if (drawnFill_ >= 0 && model_.FilledWidth(drawnWidth_) == drawnFill_) return;
    if (!hwnd_ || !IsWindowVisible(hwnd_)) return;
    // Drawn straight away rather than through WM_PAINT: the message loop is blocked during transfers.
    onScreen_ = true;
    PaintNow();
    onScreen_ = false;
}

HDC ProgressBar::Picture::Fit(HDC compatibleWith, SIZE wanted) {
    if (wanted.cx <= 0 || wanted.cy <= 0) return nullptr;
    if (!dc) dc.reset(CreateCompatibleDC(compatibleWith));
    if (!dc) return nullptr;
    if (!bitmap || wanted.cx != size.cx || wanted.cy != size.cy) {
        fix::base::UniqueBitmap made(CreateCompatibleBitmap(compatibleWith, wanted.cx, wanted.cy));
        if (!made) return nullptr;
        SelectObject(dc.get(), made.get());  // releases the old bitmap before it is freed
        bitmap = std::move(made);
        size = wanted;
    }
    return dc.get();
}

HTHEME ProgressBar::Theme() {
    if (!themeChecked_) {
        theme_.reset(IsAppThemed() && !HighContrast() ? OpenThemeData(hwnd_, L"PROGRESS") : nullptr);
        themeChecked_ = true;
        emptyDrawn_ = false;
    }
    return theme_.get();
}

// Every paint shows the whole bar, made off screen and copied in one piece. A theme's fill is not
// the same picture cut at another width (its ends are shaded), so drawing only a newly filled strip
// left seams and stray colours on screen: with a theme, each picture starts from the empty bar.
void ProgressBar::Paint(HDC dc, const RECT& rc) {
    const HTHEME theme = Theme();
    const SIZE size{rc.right - rc.left, rc.bottom - rc.top};
    const RECT local{0, 0, size.cx, size.cy};
    // The empty bar, its fillable area and its colours change together: with the size, the theme
    // or the system's colours.
    const bool stale = !emptyDrawn_ || emptySize_.cx != size.cx || emptySize_.cy != size.cy;
    if (stale) {
        inner_ = RECT{1, 1, size.cx - 1, size.cy - 1};
        if (theme) GetThemeBackgroundContentRect(theme, dc, PP_BAR, 0, &local, &inner_);
        colors_ = CurrentColors();
    }
    drawnWidth_ = inner_.right - inner_.left;
    drawnFill_ = model_.FilledWidth(drawnWidth_);
    RECT filled = inner_;
    filled.right = inner_.left + drawnFill_;

    HDC empty = theme ? empty_.Fit(dc, size) : nullptr;
    HDC frame = empty || !theme ? frame_.Fit(dc, size) : nullptr;
    if (!frame) {  // no memory for pictures: straight onto the screen
        emptyDrawn_ = false;
        DrawEmpty(dc, rc, theme);
        OffsetRect(&filled, rc.left, rc.top);
        DrawFill(dc, filled, theme);
        return;
    }
    // What differs from the picture before: right of both edges the bar is empty in both. When that
    // picture is still on screen, only this part is copied; a WM_PAINT copies all.
    RECT changed = !stale ? RECT{0, 0, inner_.left + std::max(frameFill_, drawnFill_), size.cy} : local;
    if (theme) {
        if (stale) DrawEmpty(empty, local, theme);
        BitBlt(frame, 0, 0, changed.right, size.cy, empty, 0, 0, SRCCOPY);
        DrawFill(frame, filled, theme);
    } else if (stale) {
        DrawEmpty(frame, local, nullptr);
        DrawFill(frame, filled, nullptr);
    } else {
        // Plain colours are exact at any width: the picture keeps what it shows, and only the strip
        // between its old edge and the new one changes.
        RECT strip = inner_;
        strip.left = inner_.left + std::min(frameFill_, drawnFill_);
        strip.right = inner_.left + std::max(frameFill_, drawnFill_);
        FillSolid(frame, strip, drawnFill_ > frameFill_ ? colors_.fill : colors_.back);
        changed = strip;
    }
    emptyDrawn_ = true;
    emptySize_ = size;
    frameFill_ = drawnFill_;
    if (!onScreen_) changed = local;
    BitBlt(dc, rc.left + changed.left, rc.top + changed.top, changed.right - changed.left, changed.bottom - changed.top,
           frame, changed.left, changed.top, SRCCOPY);
}

void ProgressBar::DrawEmpty(HDC dc, const RECT& rc, HTHEME theme) {
    if (theme) {
        PaintBackground(dc, rc);
        DrawThemeBackground(theme, dc, PP_BAR, 0, &rc, nullptr);
        return;
    }
    FillSolid(dc, rc, colors_.back);
    FrameSolid(dc, rc, colors_.frame);
}

void ProgressBar::DrawFill(HDC dc, const RECT& filled, HTHEME theme) {
    if (filled.right <= filled.left) return;
    if (theme) DrawThemeBackground(theme, dc, PP_FILL, PBFS_NORMAL, &filled, nullptr);
    else FillSolid(dc, filled, colors_.fill);
}

LRESULT ProgressBar::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_THEMECHANGED || msg == WM_SYSCOLORCHANGE) {
        theme_.reset();
        themeChecked_ = false;
        emptyDrawn_ = false;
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
