#pragma once
#include "ui/control.h"

namespace ui {

// A plain coloured container; optionally a shadow line along its bottom edge.
class Panel : public Control {
public:
    Panel();
    void SetBottomShadow(COLORREF color) { shadow_ = color; }
    std::optional<long> AccessibleRole() const override;

protected:
    const wchar_t* ClassName() const override { return L"FixPanel"; }
    DWORD Style() const override { return Control::Style() | WS_CLIPCHILDREN; }
    RECT AlignInsets(UINT) const override { return RECT{0, 0, 0, shadow_ ? 1 : 0}; }
    void Paint(HDC dc, const RECT& client) override;

private:
    std::optional<COLORREF> shadow_;
};

}  // namespace ui
