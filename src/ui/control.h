#pragma once
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/handle.h"
#include "ui/accessible.h"

namespace ui {

enum class Align { None, Top, Bottom, Left, Right };

struct Margins {
    int left = 3, top = 3, right = 3, bottom = 3;
};

struct FontSpec {
    std::wstring face;
    int pixelHeight;  // character height at 96 DPI
    bool bold = false;
};

struct Rect96 {
    int left, top, width, height;
};

int Scale(int value96, UINT dpi);

// Windows' high-contrast mode, as the windows last applied it: the custom-drawn controls then take
// the system colours instead of the design's.
bool HighContrast();
void SetHighContrast(bool on);
bool SystemHighContrast();  // what SPI_GETHIGHCONTRAST says now
UINT DpiOf(HWND hwnd);

// Solid fills and frames with the DC's own brush: no brush to make and free per paint.
void FillSolid(HDC dc, const RECT& rc, COLORREF color);
void FrameSolid(HDC dc, const RECT& rc, COLORREF color);

// A child window with a design-time geometry at 96 DPI; containers arrange their children
// by alignment and margins, the rest keep their scaled design rectangle.
class Control : public AccessibleSource {
public:
    using ClickHandler = std::function<void(Control*)>;

    Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    virtual ~Control();

    HWND hwnd() const { return hwnd_; }

    // Design settings, applied when the window is created.
    void Setup(Control* parent, int id, Rect96 bounds, Align align = Align::None,
               std::optional<Margins> margins = std::nullopt);
    void SetFont(FontSpec font) { font_ = std::move(font); }
    void SetBackground(COLORREF color) { background_ = color; }
    void SetTabStop(bool on) { tabStop_ = on; }
    void SetText(const std::wstring& text);  // repaints at once when it changes
    std::wstring Text() const;

    COLORREF Background() const;
    HFONT Font() const;
    bool TabStop() const { return tabStop_; }
    const std::vector<Control*>& Children() const { return children_; }

    // Creates this window and then its children, in creation order.
    void Create();
    // Recreates fonts and arranges children for the current DPI.
    void ApplyDpi(UINT dpi);
    void Arrange();

    virtual bool IsButton() const { return false; }

    // By default the system's proxy answers for the control; its name is its label's caption.
    std::optional<long> AccessibleRole() const override { return std::nullopt; }
    std::optional<std::wstring> AccessibleName() const override;
    std::optional<std::wstring> AccessibleValue() const override { return std::nullopt; }
    long AccessibleState(long proxyState) const override { return proxyState; }
    std::optional<std::wstring> AccessibleDefaultAction() const override { return std::nullopt; }
    bool DoAccessibleDefaultAction() override { return false; }
    // The control whose caption names this one, as a label beside a field.
    void SetAccessibleLabel(const Control* label) { accessibleLabel_ = label; }

    // The system colours or the design's were chosen anew: drop what was kept of the old ones.
    virtual void ColorsChanged() {}

protected:
    // Draws the control now; the message loop may be blocked by a transfer.
    virtual void RedrawNow();
    // Draws through a DC of the window at once, outside WM_PAINT. A region already invalid stays
    // so: validating it is a trip to the window server on every move of a bar (under Wine it cost
    // ten times the drawing), to spare one repaint of the same picture later.
    void PaintNow();
    // What WM_PAINT draws: the whole client area, given in client coordinates.
    virtual void Paint(HDC dc, const RECT& client);
    // A notification this control sent to its parent (WM_COMMAND, WM_CTLCOLOR*), handed back
    // to it; nullopt leaves it to the parent's default processing.
    virtual std::optional<LRESULT> Reflected(UINT, WPARAM, LPARAM) { return std::nullopt; }

    virtual const wchar_t* ClassName() const = 0;
    virtual DWORD Style() const { return WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS; }
    virtual DWORD ExStyle() const { return 0; }
    // Space the container's own frame takes from the area its children align in.
    virtual RECT AlignInsets(UINT) const { return RECT{0, 0, 0, 0}; }
    virtual LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);
    virtual void AfterCreate() {}
    // System classes (EDIT) get no creation parameter of ours.
    virtual bool OwnWindowClass() const { return true; }

    // Fills with the background colour: the parent's unless this control has its own.
    void PaintBackground(HDC dc, const RECT& rc) const;

    static void RegisterClass(const wchar_t* name, HCURSOR cursor = nullptr, HICON icon = nullptr, UINT style = 0);
    static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    // Tells assistive technology that the client area's object changed (EVENT_OBJECT_*).
    void NotifyAccessible(DWORD event) const;

    HWND hwnd_ = nullptr;
    Control* parent_ = nullptr;
    UINT dpi_ = 96;
    std::wstring text_;

private:
    void SetBoundsForDpi(const RECT& rc);
    Control* ChildWithHwnd(HWND hwnd) const;
    std::optional<LRESULT> AnswerGetObject(WPARAM wp, LPARAM lp) noexcept;
    void ReleaseAccessible() noexcept;
    // System classes (EDIT) keep their own procedure; this one only answers WM_GETOBJECT before it.
    static LRESULT CALLBACK SystemClassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR data);
    static constexpr UINT_PTR kSubclassId = 1;

    int id_ = 0;
    Rect96 bounds_{0, 0, 0, 0};
    Align align_ = Align::None;
    std::optional<Margins> margins_;
    std::optional<FontSpec> font_;
    std::optional<COLORREF> background_;
    bool tabStop_ = false;
    fix::base::UniqueFont hfont_;
    std::vector<Control*> children_;
    const Control* accessibleLabel_ = nullptr;
    fix::base::UniqueCom<ControlAccessible> accessible_;  // while the window lives
};

// Shows the exception being handled in the error box; called only inside a catch block. Nothing,
// not even a failure to show the box, leaves it.
void ShowCaughtError() noexcept;

// Runs a handler of ours from inside a window procedure: errors end there, in the error box. Taken
// as it is, not as a std::function, so that nothing is allocated outside the try.
template <typename F>
void Guarded(F&& fn) noexcept {
    // A C++ exception must never unwind through a Win32 frame, so every handler of ours ends here.
    try {
        fn();
    } catch (...) {
        ShowCaughtError();
    }
}

}  // namespace ui
