/*
 * Paints a container's background, then lays the optional shadow over the bottom pixel row, in the
 * system's text colour under high contrast.
 */
#include "ui/panel.h"

#include <oleacc.h>

namespace ui {

Panel::Panel() { RegisterClass(L"FixPanel"); }

std::optional<long> Panel::AccessibleRole() const { return ROLE_SYSTEM_GROUPING; }

void Panel::Paint(HDC dc, const RECT& client) {
    PaintBackground(dc, client);
    if (shadow_)
        FillSolid(dc, RECT{client.left, client.bottom - 1, client.right, client.bottom},
                  HighContrast() ? GetSysColor(COLOR_WINDOWTEXT) : *shadow_);
}

}  // namespace ui
