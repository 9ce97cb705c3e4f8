#include "ui/panel.h"

namespace ui {

Panel::Panel() { RegisterClass(L"FixPanel"); }

void Panel::Paint(HDC dc, const RECT& client) {
    PaintBackground(dc, client);
    if (shadow_) FillSolid(dc, RECT{client.left, client.bottom - 1, client.right, client.bottom}, *shadow_);
}

}  // namespace ui
