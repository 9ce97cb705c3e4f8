#include "ui/label.h"

#include <oleacc.h>

namespace ui {

Label::Label() { RegisterClass(L"FixLabel"); }

std::optional<long> Label::AccessibleRole() const { return ROLE_SYSTEM_STATICTEXT; }

long Label::AccessibleState(long proxyState) const {
    return (proxyState & ~STATE_SYSTEM_FOCUSABLE) | STATE_SYSTEM_READONLY;
}

void Label::RedrawNow() {
    if (IsWindowVisible(hwnd_)) PaintNow();
}

void Label::Paint(HDC dc, const RECT& client) {
    PaintBackground(dc, client);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    const auto font = fix::base::SelectInto(dc, Font());
    const std::wstring text = Text();
    RECT rc = client;
    // No prefix processing: file paths in the caption may hold '&'.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc,
              DT_LEFT | DT_TOP | DT_NOPREFIX | (wordWrap_ ? DT_WORDBREAK : DT_SINGLELINE | DT_END_ELLIPSIS));
}

SIZE Label::TextExtent() const {
    const fix::base::WindowDc dc = fix::base::GetWindowDc(hwnd_);
    const auto font = fix::base::SelectInto(dc.get(), Font());
    const std::wstring text = Text();
    SIZE extent{};
    GetTextExtentPoint32W(dc.get(), text.c_str(), static_cast<int>(text.size()), &extent);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc.get(), &tm);
    return SIZE{extent.cx, tm.tmHeight};
}

LRESULT Label::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCHITTEST) return HTTRANSPARENT;
    // Whatever size was asked for is replaced by the text's; pure moves carry SWP_NOSIZE and pass
    // through.
    if (msg == WM_WINDOWPOSCHANGING && autoSize_ && !(reinterpret_cast<WINDOWPOS*>(lp)->flags & SWP_NOSIZE)) {
        const SIZE size = TextExtent();
        auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
        pos->cx = size.cx;
        pos->cy = size.cy;
        return 0;
    }
    if (msg == WM_SETTEXT && autoSize_) {
        LRESULT r = DefWindowProcW(hwnd_, msg, wp, lp);
        // The caption is stored first, so that the new text is measured. The 1 by 1 size is only a
        // trigger, replaced in WM_WINDOWPOSCHANGING.
        SetWindowPos(hwnd_, nullptr, 0, 0, 1, 1, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return r;
    }
    return Control::HandleMessage(msg, wp, lp);
}

}  // namespace ui
