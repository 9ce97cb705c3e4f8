#pragma once
#include <functional>

#include "ui/control.h"

namespace ui {

struct ButtonColors {
    COLORREF face, frame, caption;
};

// A flat button painted in its own colours per state, with a 1-pixel frame and a hand cursor.
// Enter presses it when the key goes down, Space when the key comes up.
class ColorButton : public Control {
public:
    ColorButton();
    ClickHandler OnClick;
    void Click();
    bool IsButton() const override { return true; }
    // Made the form's default button: drawn hot whenever showsAsDefault says Enter would press it.
    void SetDefault(std::function<bool()> showsAsDefault) { showsAsDefault_ = std::move(showsAsDefault); }

    enum class State { Normal, Hot, Pressed, Focused, Disabled };
    State CurrentState() const;

    std::optional<long> AccessibleRole() const override;
    std::optional<std::wstring> AccessibleName() const override { return Text(); }
    long AccessibleState(long proxyState) const override;
    std::optional<std::wstring> AccessibleDefaultAction() const override { return L"Press"; }
    bool DoAccessibleDefaultAction() override;

protected:
    const wchar_t* ClassName() const override { return L"FixColorButton"; }
    LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;
    void Paint(HDC dc, const RECT& client) override;

private:
    static ButtonColors ColorsFor(State state);
    static ButtonColors HighContrastColorsFor(State state);
    void Redraw();
    bool Reachable() const;  // enabled, and so is every window it lies in
    std::function<bool()> showsAsDefault_;
    bool mouseOver_ = false;
    bool mouseDown_ = false;
    bool spaceDown_ = false;
};

}  // namespace ui
