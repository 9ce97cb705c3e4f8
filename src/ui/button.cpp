#include "ui/button.h"

#include <oleacc.h>
#include <windowsx.h>

namespace ui {

namespace {
// Posted by assistive technology's default action: the click runs after the client's call returns,
// never inside it (a run shows modal boxes and takes minutes).
constexpr UINT kAccessibleClick = WM_USER + 1;
}  // namespace

ColorButton::ColorButton() { RegisterClass(L"FixColorButton", LoadCursorW(nullptr, IDC_HAND)); }

ButtonColors ColorButton::HighContrastColorsFor(State state) {
    switch (state) {
    case State::Hot:
    case State::Pressed:
        return {GetSysColor(COLOR_HIGHLIGHT), GetSysColor(COLOR_HIGHLIGHTTEXT), GetSysColor(COLOR_HIGHLIGHTTEXT)};
    case State::Disabled:
        return {GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_GRAYTEXT), GetSysColor(COLOR_GRAYTEXT)};
    case State::Normal:
    case State::Focused:
        // Focus has no system colours of its own here; Paint adds an inner frame for it instead.
        break;
    }
    return {GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_BTNTEXT), GetSysColor(COLOR_BTNTEXT)};
}

ButtonColors ColorButton::ColorsFor(State state) {
    if (HighContrast()) return HighContrastColorsFor(state);
    switch (state) {
    case State::Hot:
    case State::Focused:
        return {RGB(48, 97, 169), GetSysColor(COLOR_HIGHLIGHT), RGB(255, 255, 255)};
    case State::Pressed:
        return {RGB(29, 58, 103), RGB(26, 52, 91), RGB(255, 255, 255)};
    case State::Disabled:
        return {RGB(218, 218, 218), GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNSHADOW)};
    case State::Normal:
        break;
    }
    return {RGB(37, 74, 131), RGB(24, 50, 88), RGB(255, 255, 255)};
}

// The order of the tests decides when several hold: disabled, pressed, hot, focused. With the
// mouse button held but the pointer dragged off, the state is not Pressed, which matches
// WM_LBUTTONUP: it clicks only inside.
ColorButton::State ColorButton::CurrentState() const {
    if (!IsWindowEnabled(hwnd_)) return State::Disabled;
    POINT pt;
    GetCursorPos(&pt);
    RECT rc;
    GetWindowRect(hwnd_, &rc);
    if ((mouseDown_ && PtInRect(&rc, pt)) || spaceDown_) return State::Pressed;
    if (mouseOver_ || (showsAsDefault_ && showsAsDefault_())) return State::Hot;
    if (GetFocus() == hwnd_) return State::Focused;
    return State::Normal;
}

bool ColorButton::Reachable() const {
    for (HWND w = hwnd_; w; w = GetParent(w))
        if (!IsWindowEnabled(w)) return false;
    return hwnd_ != nullptr;
}

void ColorButton::Click() {
    // A click posted by assistive technology can come through a message box's loop, with the form
    // disabled under the box but this button itself still enabled.
    if (!Reachable()) return;
    if (OnClick) OnClick(this);
}

// No erase is asked for, as Paint fills the whole client area itself.
void ColorButton::Redraw() { InvalidateRect(hwnd_, nullptr, FALSE); }

std::optional<long> ColorButton::AccessibleRole() const { return ROLE_SYSTEM_PUSHBUTTON; }

long ColorButton::AccessibleState(long proxyState) const {
    // These four bits are worked out here instead of taken from the proxy, so that a button under
    // a disabled form reads as unavailable though its own window is enabled.
    long state = proxyState & ~(STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_FOCUSED | STATE_SYSTEM_UNAVAILABLE |
                                STATE_SYSTEM_PRESSED);
    if (!Reachable()) return state | STATE_SYSTEM_UNAVAILABLE;
    state |= STATE_SYSTEM_FOCUSABLE;
    if (GetFocus() == hwnd_) state |= STATE_SYSTEM_FOCUSED;
    if (CurrentState() == State::Pressed) state |= STATE_SYSTEM_PRESSED;
    return state;
}

bool ColorButton::DoAccessibleDefaultAction() {
    PostMessageW(hwnd_, kAccessibleClick, 0, 0);
    return true;
}

void ColorButton::Paint(HDC dc, const RECT& client) {
    const ButtonColors colors = ColorsFor(CurrentState());
    FillSolid(dc, client, colors.face);
    FrameSolid(dc, client, colors.frame);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colors.caption);
    const auto font = fix::base::SelectInto(dc, Font());
    const std::wstring caption = Text();
    RECT rc = client;
    DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &rc,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    // The design shows focus by colour alone; system colours may give every state the same face.
    if (HighContrast() && GetFocus() == hwnd_) {
        RECT focus = client;
        InflateRect(&focus, -3, -3);
        FrameSolid(dc, focus, colors.caption);
    }
}

LRESULT ColorButton::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case kAccessibleClick:
        Click();
        return 0;
    case WM_GETDLGCODE:
        return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    case WM_MOUSEMOVE:
        // TrackMouseEvent reports one leave and then stops, so it is asked for again at each new
        // entry.
        if (!mouseOver_) {
            mouseOver_ = true;
            TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, hwnd_, 0};
            TrackMouseEvent(&tme);
        }
        // Redrawn on every move, as the pressed look depends on where the pointer is while the
        // button is held.
        Redraw();
        return 0;
    case WM_MOUSELEAVE:
        mouseOver_ = false;
        Redraw();
        return 0;
    case WM_LBUTTONDOWN:
        mouseDown_ = true;
        // The capture brings the release here even when it happens outside the button.
        SetCapture(hwnd_);
        SetFocus(hwnd_);
        Redraw();
        return 0;
    case WM_LBUTTONUP: {
        // A release with no press before it, or after the capture was lost, is no click.
        // ReleaseCapture below brings WM_CAPTURECHANGED, which clears the flag too, so this test
        // has to come first.
        if (!mouseDown_) return 0;
        mouseDown_ = false;
        ReleaseCapture();
        POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        RECT rc;
        GetClientRect(hwnd_, &rc);
        Redraw();
        // The click comes last, with the flag cleared and the capture given back, because the
        // handler may run a modal loop.
        if (PtInRect(&rc, pt)) Click();
        return 0;
    }
    case WM_CAPTURECHANGED:
        mouseDown_ = false;
        Redraw();
        return 0;
    case WM_KEYDOWN:
        if (wp == VK_RETURN) {
            Click();
            return 0;
        }
        // Auto-repeat sends further key-downs while Space is held; the flag lets only the first
        // one through.
        if (wp == VK_SPACE && !spaceDown_) {
            spaceDown_ = true;
            Redraw();
            return 0;
        }
        break;
    case WM_KEYUP:
        if (wp == VK_SPACE && spaceDown_) {
            spaceDown_ = false;
            Redraw();
            Click();
            return 0;
        }
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // A Space press half done when the focus leaves is dropped, so its key-up cannot click
        // later.
        spaceDown_ = false;
        Redraw();
        return 0;
    case WM_ENABLE:
        Redraw();
        return 0;
    case WM_SETTEXT: {
        // The new caption has to be stored first, since Paint reads it back from the window
        // through Text.
        LRESULT r = DefWindowProcW(hwnd_, msg, wp, lp);
        Redraw();
        return r;
    }
    }
    return Control::HandleMessage(msg, wp, lp);
}

}  // namespace ui
