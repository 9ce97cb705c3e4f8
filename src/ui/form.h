#pragma once
#include <functional>

#include "ui/control.h"

namespace ui {

class ColorButton;

// A top-level window: client size and position at 96 DPI, per-monitor DPI, keyboard
// navigation between its tab stops, and the default button.
class Form : public Control {
public:
    Form() = default;
    // Its window goes here, while the form can still answer for it (WM_DESTROY).
    ~Form() override;

    void SetupForm(const wchar_t* className, std::wstring caption, int clientWidth96, int clientHeight96,
                   FontSpec font, COLORREF color);
    void SetDefaultButton(ColorButton* button);

    // Makes the window and its controls, sized for its monitor and centred on the screen.
    void CreateCentred();
    void Show();
    void Close();

    // Keys the form handles before the focused control sees them; true when consumed.
    bool PreTranslate(const MSG& msg);
    void FocusNext(bool backwards);

    // The one place the colours are chosen: high contrast takes the system colours, otherwise the
    // design's. A change of the system's mode comes here; every control redraws.
    void ApplyColors(bool highContrast);

    // Called as the window is destroyed, by whatever destroys it.
    std::function<void()> OnDestroy;

protected:
    const wchar_t* ClassName() const override { return className_; }
    DWORD Style() const override { return WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN; }
    LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;

private:
    std::vector<Control*> TabStops() const;
    Control* FindByHwnd(HWND hwnd) const;
    // The default button shows as such while the focus is on a control of ours that is no button.
    bool DefaultButtonIsHot() const;

    const wchar_t* className_ = L"FixForm";
    int clientWidth96_ = 0, clientHeight96_ = 0;
    ColorButton* defaultButton_ = nullptr;
    HWND lastFocus_ = nullptr;
};

}  // namespace ui
