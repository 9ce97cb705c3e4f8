#pragma once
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

    enum class State { Normal, Hot, Pressed, Focused, Disabled };
    State CurrentState() const;
    static ButtonColors ColorsFor(State state);

protected:
    const wchar_t* ClassName() const override { return L"FixColorButton"; }
    LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;
    void Paint(HDC dc, const RECT& client) override;

private:
    void Redraw();
    bool mouseOver_ = false;
    bool mouseDown_ = false;
    bool spaceDown_ = false;
};

}  // namespace ui
