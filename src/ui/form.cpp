#include "ui/form.h"

#include "base/system_library.h"
#include "ui/button.h"

namespace ui {

namespace {

BOOL AdjustForDpi(RECT* rc, DWORD style, DWORD exStyle, UINT dpi) {
    using Fn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    static auto adjust =
        fix::base::FunctionFrom<Fn>(fix::base::LoadSystemLibrary(L"user32.dll"), "AdjustWindowRectExForDpi");
    if (adjust) return adjust(rc, style, FALSE, exStyle, dpi);
    return AdjustWindowRectEx(rc, style, FALSE, exStyle);
}

void TellColorsChanged(Control* c) {
    c->ColorsChanged();
    for (Control* child : c->Children()) TellColorsChanged(child);
}

// Depth first, each control ahead of its own children, so the order of the children is the Tab
// order.
void CollectTabStops(const Control* c, std::vector<Control*>& out) {
    for (Control* child : c->Children()) {
        if (child->TabStop()) out.push_back(child);
        CollectTabStops(child, out);
    }
}

}  // namespace

Form::~Form() {
    if (hwnd_) DestroyWindow(hwnd_);
}

void Form::SetupForm(const wchar_t* className, std::wstring caption, int clientWidth96, int clientHeight96,
                     FontSpec font, COLORREF color) {
    className_ = className;
    text_ = std::move(caption);
    clientWidth96_ = clientWidth96;
    clientHeight96_ = clientHeight96;
    SetFont(std::move(font));
    SetBackground(color);
    // The exe's own icon with resource number 1, or the system's stock icon when there is none.
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    RegisterClass(className, nullptr, icon ? icon : LoadIconW(nullptr, IDI_APPLICATION));
}

void Form::CreateCentred() {
    SetHighContrast(SystemHighContrast());
    Control::Create();
    // The monitor's DPI is known only once the window exists, so it is created first, then sized
    // and placed, and its contents are scaled last.
    UINT dpi = DpiOf(hwnd_);
    RECT rc{0, 0, Scale(clientWidth96_, dpi), Scale(clientHeight96_, dpi)};
    AdjustForDpi(&rc, Style(), ExStyle(), dpi);
    int w = rc.right - rc.left, h = rc.bottom - rc.top;
    // Centred on the screen, as designed, not on the work area.
    int x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
    SetWindowPos(hwnd_, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    ApplyDpi(dpi);
}

void Form::Show() {
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    UpdateWindow(hwnd_);
}

// Posted rather than sent, so the caller finishes its own work before the window is destroyed.
void Form::Close() { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

// The mode is set before the controls are told, so that each one picks its colours by the new
// mode. Without a window there is nothing to redraw yet.
void Form::ApplyColors(bool highContrast) {
    SetHighContrast(highContrast);
    TellColorsChanged(this);
    if (hwnd_) RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

void Form::SetDefaultButton(ColorButton* button) {
    defaultButton_ = button;
    // The button asks the form through this callback instead of keeping a state of its own; it
    // captures the form, so it must not be called after the form is gone.
    button->SetDefault([this] { return DefaultButtonIsHot(); });
}

std::vector<Control*> Form::TabStops() const {
    std::vector<Control*> stops;
    CollectTabStops(this, stops);
    return stops;
}

Control* Form::FindByHwnd(HWND hwnd) const {
    for (Control* c : TabStops())
        if (c->hwnd() == hwnd) return c;
    return nullptr;
}

void Form::FocusNext(bool backwards) {
    std::vector<Control*> stops = TabStops();
    // SetFocus would fail on a disabled or hidden control and Tab would get stuck there, so these
    // are left out.
    std::erase_if(stops, [](Control* c) { return !IsWindowEnabled(c->hwnd()) || !IsWindowVisible(c->hwnd()); });
    if (stops.empty()) return;
    HWND focus = GetFocus();
    size_t n = stops.size(), at = n;
    for (size_t i = 0; i < n; ++i)
        if (stops[i]->hwnd() == focus) at = i;
    // With at == n the focus is on no stop, and Tab starts at the first, Shift+Tab at the last.
    // Otherwise it wraps: of 3 stops, forwards from 2 gives (2 + 1) % 3 = 0, backwards from 0
    // gives (0 + 3 - 1) % 3 = 2. Adding n first keeps the unsigned index from dropping below zero.
    size_t next = at == n ? (backwards ? n - 1 : 0) : (backwards ? (at + n - 1) % n : (at + 1) % n);
    SetFocus(stops[next]->hwnd());
}

bool Form::DefaultButtonIsHot() const {
    HWND focus = GetFocus();
    if (!defaultButton_ || !focus || !IsChild(hwnd_, focus)) return false;
    Control* c = FindByHwnd(focus);
    return c && !c->IsButton();
}

bool Form::PreTranslate(const MSG& msg) {
    if (msg.message != WM_KEYDOWN || (msg.hwnd != hwnd_ && !IsChild(hwnd_, msg.hwnd))) return false;
    // The high bit of GetKeyState means the key is down; Tab with Ctrl or Alt is not ours and
    // passes on.
    if (msg.wParam == VK_TAB && !(GetKeyState(VK_CONTROL) & 0x8000) && !(GetKeyState(VK_MENU) & 0x8000)) {
        FocusNext(GetKeyState(VK_SHIFT) & 0x8000);
        return true;
    }
    if (msg.wParam == VK_RETURN && defaultButton_) {
        // Buttons take Enter themselves and the log keeps it; only a focus elsewhere passes it on.
        Control* c = FindByHwnd(msg.hwnd);
        bool wantsEnter = c && (c->IsButton() || (SendMessageW(msg.hwnd, WM_GETDLGCODE, VK_RETURN,
                                                               reinterpret_cast<LPARAM>(&msg)) &
                                                  (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)));
        // Enter on the form itself counts too, but a child window that is not a tab stop keeps its
        // key.
        if (!wantsEnter && (c || msg.hwnd == hwnd_)) {
            // Called from the message loop, not a window procedure: errors must end here too.
            Guarded([this] { defaultButton_->Click(); });
            return true;
        }
    }
    return false;
}

LRESULT Form::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_DPICHANGED: {
        const RECT* suggested = reinterpret_cast<const RECT*>(lp);
        // The system's suggested rectangle is already scaled for the new DPI; the window takes it
        // before the contents are rescaled.
        SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        ApplyDpi(HIWORD(wp));
        return 0;
    }
    case WM_ACTIVATE:
        if (LOWORD(wp) == WA_INACTIVE) {
            HWND focus = GetFocus();
            // Remembered only if it is a child of this form, to get the focus back on the next
            // activation.
            if (focus && IsChild(hwnd_, focus)) lastFocus_ = focus;
        } else {
            if (!lastFocus_ || !IsWindow(lastFocus_)) {
                std::vector<Control*> stops = TabStops();
                if (!stops.empty()) lastFocus_ = stops.front()->hwnd();
            }
            if (lastFocus_) SetFocus(lastFocus_);
            // Default handling would put the focus on the form itself and undo the line above.
            return 0;
        }
        break;
    case WM_COMMAND:
        // Focus going into or out of an edit changes how the default button shows; the
        // notification itself still goes to the edit that sent it.
        if ((HIWORD(wp) == EN_SETFOCUS || HIWORD(wp) == EN_KILLFOCUS) && defaultButton_)
            InvalidateRect(defaultButton_->hwnd(), nullptr, FALSE);
        break;
    case WM_SYSCOLORCHANGE:
        ApplyColors(SystemHighContrast());
        break;
    case WM_SETTINGCHANGE:
        if (wp == SPI_SETHIGHCONTRAST) ApplyColors(SystemHighContrast());
        break;
    case WM_CLOSE:
        DestroyWindow(hwnd_);
        return 0;
    case WM_DESTROY:
        if (OnDestroy) OnDestroy();
        return 0;
    }
    return Control::HandleMessage(msg, wp, lp);
}

}  // namespace ui
