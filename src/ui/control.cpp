#include "ui/control.h"

#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>

#include "base/system_library.h"
#include "core/error.h"
#include "core/utf8.h"
#include "ui/accessible.h"
#include "ui/dialogs.h"

namespace ui {

// MulDiv rounds to the nearest whole number instead of cutting off: 3 at 120 DPI is 3.75 and gives
// 4.
int Scale(int value96, UINT dpi) { return MulDiv(value96, static_cast<int>(dpi), 96); }

namespace {
bool highContrast = false;
}  // namespace

bool HighContrast() { return highContrast; }
void SetHighContrast(bool on) { highContrast = on; }

bool SystemHighContrast() {
    HIGHCONTRASTW hc{sizeof(hc)};
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(hc), &hc, 0) && (hc.dwFlags & HCF_HIGHCONTRASTON);
}

UINT DpiOf(HWND hwnd) {
    // Looked up at run time: the exe must still start on systems older than Windows 10 1607.
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static auto getDpiForWindow =
        fix::base::FunctionFrom<GetDpiForWindowFn>(fix::base::LoadSystemLibrary(L"user32.dll"), "GetDpiForWindow");
    if (getDpiForWindow && hwnd) {
        if (UINT dpi = getDpiForWindow(hwnd)) return dpi;
    }
    const UINT dpi = static_cast<UINT>(GetDeviceCaps(fix::base::GetWindowDc(nullptr).get(), LOGPIXELSY));
    return dpi ? dpi : 96;
}

void FillSolid(HDC dc, const RECT& rc, COLORREF color) {
    SetDCBrushColor(dc, color);
    FillRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void FrameSolid(HDC dc, const RECT& rc, COLORREF color) {
    SetDCBrushColor(dc, color);
    FrameRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void ShowCaughtError() noexcept {
    try {
        try {
            // Throws the exception in hand again to sort it by type. bad_alloc derives from
            // std::exception, so its handler has to stand before that one.
            throw;
        } catch (const fix::Error& e) {
            ShowErrorBox(e.message());
        } catch (const std::bad_alloc&) {
            ShowErrorBox(fix::ErrorText(fix::ErrorKind::OutOfMemory));
        } catch (const std::exception& e) {
            ShowErrorBox(fix::DecodeUtf8(e.what()));
        } catch (...) {
            ShowErrorBox(fix::ErrorText(fix::ErrorKind::Unknown));
        }
    } catch (...) {
        // Not even the box could be shown (no memory for its text): this one needs none.
        MessageBoxW(BoxOwner(), L"Out of memory.", nullptr, MB_OK | MB_ICONERROR);
    }
}

Control::~Control() {
    if (hwnd_) {
        // The window goes with its control; nothing of this half-destroyed object may answer for it.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
        hwnd_ = nullptr;
    }
    // With the user data cleared, WndProc did not get as far as releasing the object, so it is
    // done here. For a system class the subclass procedure has already done it, and this call
    // finds nothing.
    ReleaseAccessible();
}

std::optional<std::wstring> Control::AccessibleName() const {
    if (accessibleLabel_) return accessibleLabel_->Text();
    return std::nullopt;
}

void Control::NotifyAccessible(DWORD event) const {
    if (hwnd_) NotifyWinEvent(event, hwnd_, OBJID_CLIENT, CHILDID_SELF);
}

std::optional<LRESULT> Control::AnswerGetObject(WPARAM wp, LPARAM lp) noexcept {
    // The object id comes as a 32-bit value, whatever the width of LPARAM.
    if (static_cast<LONG>(static_cast<DWORD>(lp)) != OBJID_CLIENT) return std::nullopt;
    try {
        if (!accessible_) {
            fix::base::UniqueCom<IAccessible> standard;
            if (FAILED(CreateStdAccessibleObject(hwnd_, OBJID_CLIENT, __uuidof(IAccessible),
                                                 reinterpret_cast<void**>(standard.put()))))
                return std::nullopt;
            accessible_.reset(new ControlAccessible(this, hwnd_, std::move(standard)));
        }
        return LresultFromObject(__uuidof(IAccessible), wp, static_cast<IAccessible*>(accessible_.get()));
    } catch (...) {
        return std::nullopt;
    }
}

void Control::ReleaseAccessible() noexcept {
    if (!accessible_) return;
    // Detached first, because a client in this process may keep its reference past the reset and
    // would otherwise call into a control that is gone.
    accessible_->Detach();
    // Clients in other processes hold it through stubs: cut them off, so that it goes now.
    CoDisconnectObject(static_cast<IAccessible*>(accessible_.get()), 0);
    accessible_.reset();
}

LRESULT CALLBACK Control::SystemClassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR data) {
    auto* self = reinterpret_cast<Control*>(data);
    if (msg == WM_GETOBJECT) {
        if (std::optional<LRESULT> result = self->AnswerGetObject(wp, lp)) return *result;
    } else if (msg == WM_NCDESTROY) {
        self->ReleaseAccessible();
        self->hwnd_ = nullptr;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        // The subclass has to come off before the window is gone; DefSubclassProc still passes
        // this last message on.
        RemoveWindowSubclass(hwnd, &Control::SystemClassProc, id);
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
}

void Control::Setup(Control* parent, int id, Rect96 bounds, Align align, std::optional<Margins> margins) {
    parent_ = parent;
    id_ = id;
    bounds_ = bounds;
    align_ = align;
    margins_ = margins;
    // The parent keeps a bare pointer and does not own the child, which must therefore live as
    // long as the parent walks its list. The order of these calls is the order of creation.
    if (parent) parent->children_.push_back(this);
}

void Control::SetText(const std::wstring& text) {
    // Text reads the live window, so the comparison is with what it holds now; an equal text
    // causes no repaint and no event.
    if (text == Text()) return;
    text_ = text;
    if (!hwnd_) return;
    SetWindowTextW(hwnd_, text.c_str());
    NotifyAccessible(EVENT_OBJECT_NAMECHANGE);
    // Transfers block the message loop, so a changed text is drawn now or not at all.
    RedrawNow();
}

void Control::RedrawNow() {
    InvalidateRect(hwnd_, nullptr, TRUE);
    // UpdateWindow sends WM_PAINT straight to the window procedure, without waiting for the
    // message loop.
    UpdateWindow(hwnd_);
}

std::wstring Control::Text() const {
    if (!hwnd_) return text_;
    int len = GetWindowTextLengthW(hwnd_);
    // GetWindowTextW also writes a closing null, hence one more place: "Run" has length 3, takes a
    // buffer of 4 and is cut back to 3. The reported length may exceed the text, so the count
    // really copied decides.
    std::wstring text(static_cast<size_t>(len) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(hwnd_, text.data(), len + 1)));
    return text;
}

COLORREF Control::Background() const {
    // High contrast overrides the design's colours, a control's own included.
    if (HighContrast()) return GetSysColor(COLOR_WINDOW);
    if (background_) return *background_;
    return parent_ ? parent_->Background() : GetSysColor(COLOR_BTNFACE);
}

HFONT Control::Font() const {
    // hfont_ exists only after ApplyDpi, and only for a control given a font; the others borrow
    // the nearest parent's. The handle stays its owner's and is replaced at the next ApplyDpi.
    if (hfont_) return hfont_.get();
    return parent_ ? parent_->Font() : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

void Control::PaintBackground(HDC dc, const RECT& rc) const { FillSolid(dc, rc, Background()); }

void Control::Paint(HDC dc, const RECT& client) { PaintBackground(dc, client); }

void Control::PaintNow() {
    RECT client;
    GetClientRect(hwnd_, &client);
    Paint(fix::base::GetWindowDc(hwnd_).get(), client);
}

Control* Control::ChildWithHwnd(HWND hwnd) const {
    // Children without a window have a null hwnd_, and a menu's WM_COMMAND comes with a null
    // handle; without the test for null the two would match.
    for (Control* c : children_)
        if (hwnd && c->hwnd_ == hwnd) return c;
    return nullptr;
}

void Control::RegisterClass(const wchar_t* name, HCURSOR cursor, HICON icon, UINT style) {
    WNDCLASSEXW wc{sizeof(wc)};
    // ColorButton's constructor calls this for every button, so a class already registered is left
    // as it is, and a later call's cursor, icon and style have no effect.
    if (GetClassInfoExW(GetModuleHandleW(nullptr), name, &wc)) return;
    wc = WNDCLASSEXW{sizeof(wc)};
    wc.style = CS_HREDRAW | CS_VREDRAW | style;
    wc.lpfnWndProc = &Control::WndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = cursor ? cursor : LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = icon;
    wc.lpszClassName = name;
    ::RegisterClassExW(&wc);
}

LRESULT CALLBACK Control::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // Handlers already run while CreateWindowExW is at work, so the object is tied to its window
    // here and not only after that call returns. lpCreateParams is the pointer Create passed.
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<Control*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Control*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // A top-level window gets WM_GETMINMAXINFO before WM_NCCREATE, with no object known yet; a
    // control being destroyed has cleared the pointer. Both get the default handling.
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    if (msg == WM_GETOBJECT) {
        if (std::optional<LRESULT> result = self->AnswerGetObject(wp, lp)) return *result;
    } else if (msg == WM_NCDESTROY) {
        self->ReleaseAccessible();
    }
    std::optional<LRESULT> result;
    Guarded([&] { result = self->HandleMessage(msg, wp, lp); });
    // The object is used again after its handler, so handling WM_NCDESTROY must not delete the
    // control.
    if (msg == WM_NCDESTROY) {
        // The last message: the control may outlive its window, and must then know it has none.
        self->hwnd_ = nullptr;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    }
    // A handler that threw answered nothing: the system's default answer stands in.
    return result ? *result : DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT Control::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_ERASEBKGND:
        return 1;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(Font());
    case WM_SIZE:
        // Containers keep their aligned children in place; for the rest there is nothing to arrange.
        Arrange();
        return 0;
    case WM_PAINT: {
        fix::base::PaintDc dc(hwnd_);
        RECT client;
        GetClientRect(hwnd_, &client);
        Paint(dc.get(), client);
        return 0;
    }
    case WM_COMMAND:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR:
        // The control that sent it handles it: each control keeps its own colours and events.
        if (Control* child = ChildWithHwnd(reinterpret_cast<HWND>(lp))) {
            if (std::optional<LRESULT> result = child->Reflected(msg, wp, lp)) return *result;
        }
        break;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
}

void Control::Create() {
    HWND parentHwnd = parent_ ? parent_->hwnd() : nullptr;
    DWORD style = Style() | (tabStop_ ? WS_TABSTOP : 0);
    // The design numbers go in unscaled; Arrange later moves the window to its scaled place. The
    // id goes in only with a parent, since for a top-level window that argument is a menu handle.
    hwnd_ = CreateWindowExW(ExStyle(), ClassName(), text_.c_str(), style, bounds_.left, bounds_.top, bounds_.width,
                            bounds_.height, parentHwnd,
                            parentHwnd ? reinterpret_cast<HMENU>(static_cast<INT_PTR>(id_)) : nullptr,
                            GetModuleHandleW(nullptr), OwnWindowClass() ? this : nullptr);
    if (!hwnd_) throw fix::Error(fix::ErrorKind::WindowCreation, ClassName());
    // Repeats what WM_NCCREATE did for our own classes; for a system class this is the first time
    // it is set.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // A system class's window (the log's EDIT) answers assistive technology through us; the subclass
    // chains with any other and goes with the window.
    if (!OwnWindowClass() &&
        !SetWindowSubclass(hwnd_, &Control::SystemClassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this)))
        throw fix::Error(fix::ErrorKind::WindowCreation, ClassName());
    AfterCreate();
    // Children come after their parent's window, whose handle they need for their own creation.
    for (Control* child : children_) child->Create();
}

void Control::ApplyDpi(UINT dpi) {
    dpi_ = dpi;
    if (font_) {
        LOGFONTW lf{};
        // A negative height asks for the character height, a positive one for the whole cell: 12
        // at 144 DPI becomes -18.
        lf.lfHeight = -Scale(font_->pixelHeight, dpi);
        lf.lfWeight = font_->bold ? FW_BOLD : FW_NORMAL;
        lf.lfCharSet = DEFAULT_CHARSET;
        lf.lfQuality = CLEARTYPE_QUALITY;
        // Cuts a long face name to LF_FACESIZE - 1 characters and always closes it with a null.
        lstrcpynW(lf.lfFaceName, font_->face.c_str(), LF_FACESIZE);
        hfont_.reset(CreateFontIndirectW(&lf));
    }
    // Sent even to a control without a font of its own, since the one it borrows may have just
    // been replaced. That is why a parent's font is made before its children are visited.
    if (hwnd_) SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(Font()), FALSE);
    for (Control* child : children_) child->ApplyDpi(dpi);
    Arrange();
    if (hwnd_) InvalidateRect(hwnd_, nullptr, TRUE);
}

void Control::SetBoundsForDpi(const RECT& rc) {
    // A changed size brings WM_SIZE, at which a control of our own class arranges its children in
    // turn.
    SetWindowPos(hwnd_, nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void Control::Arrange() {
    if (!hwnd_) return;
    RECT area;
    GetClientRect(hwnd_, &area);
    RECT inset = AlignInsets(dpi_);
    area.left += inset.left;
    area.top += inset.top;
    area.right -= inset.right;
    area.bottom -= inset.bottom;

    // Aligned controls stack inwards from their edge, nearest the edge first, as designed: each takes
    // its extent from the edge, across the area that is left, and the area shrinks by it and its margins.
    struct EdgeRule {
        Align align;
        LONG RECT::*edge;      // the side it stacks from
        LONG RECT::*opposite;  // the side its extent reaches
        int sign;              // +1 from the left or top, -1 from the right or bottom
        int Rect96::*order;    // design position that says which is nearer the edge
        int Rect96::*extent;
        int Margins::*before, Margins::*after;
    };
    // The order of the rows matters: top and bottom controls take the full width first, and left
    // and right ones share the height that remains.
    static constexpr EdgeRule kEdges[] = {
        {Align::Top, &RECT::top, &RECT::bottom, +1, &Rect96::top, &Rect96::height, &Margins::top, &Margins::bottom},
        {Align::Bottom, &RECT::bottom, &RECT::top, -1, &Rect96::top, &Rect96::height, &Margins::top, &Margins::bottom},
        {Align::Left, &RECT::left, &RECT::right, +1, &Rect96::left, &Rect96::width, &Margins::left, &Margins::right},
        {Align::Right, &RECT::right, &RECT::left, -1, &Rect96::left, &Rect96::width, &Margins::left, &Margins::right},
    };
    for (const EdgeRule& rule : kEdges) {
        std::vector<Control*> list;
        for (Control* c : children_)
            if (c->align_ == rule.align) list.push_back(c);
        // For bottom and right the larger design position is nearer the edge: of two bottom
        // controls at 100 and 130, the one at 130 is placed first. Equal positions keep their
        // creation order.
        std::stable_sort(list.begin(), list.end(), [&](const Control* a, const Control* b) {
            return rule.sign > 0 ? a->bounds_.*rule.order < b->bounds_.*rule.order
                                 : a->bounds_.*rule.order > b->bounds_.*rule.order;
        });
        for (Control* c : list) {
            // A control set up without margins gets zeros here, not the 3 on each side of a
            // default Margins.
            const Margins m0 = c->margins_.value_or(Margins{0, 0, 0, 0});
            const Margins m{Scale(m0.left, dpi_), Scale(m0.top, dpi_), Scale(m0.right, dpi_), Scale(m0.bottom, dpi_)};
            const int extent = Scale(c->bounds_.*rule.extent, dpi_);
            RECT rc{area.left + m.left, area.top + m.top, area.right - m.right, area.bottom - m.bottom};
            // With the area's bottom at 200, an extent of 20 and margins of 3, a bottom control
            // runs from 177 to 197, and the area then ends at 174. For a top control starting from
            // 0 it is 3 to 23, and the area begins at 26.
            rc.*rule.opposite = rc.*rule.edge + rule.sign * extent;
            c->SetBoundsForDpi(rc);
            area.*rule.edge += rule.sign * (m.*rule.before + extent + m.*rule.after);
        }
    }
    for (Control* c : children_) {
        if (c->align_ != Align::None) continue;
        const Rect96& b = c->bounds_;
        // Position and size are scaled apart, so equal design sizes stay equal wherever they lie:
        // left 1 and width 1 at 120 DPI end at 1 + 1 = 2, while a right edge of 2 scaled by itself
        // would give 3. Insets and aligned neighbours are not taken into account.
        c->SetBoundsForDpi({Scale(b.left, dpi_), Scale(b.top, dpi_), Scale(b.left, dpi_) + Scale(b.width, dpi_),
                            Scale(b.top, dpi_) + Scale(b.height, dpi_)});
    }
}

}  // namespace ui
