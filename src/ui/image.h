#pragma once
#include "ui/control.h"

namespace ui {

// A PNG picture from the exe's resources, drawn with its transparency at its own pixel size
// from the control's top-left corner (cut off where the control is smaller).
class Image : public Control {
public:
    Image();
    void SetPicture(const wchar_t* resourceName) { resource_ = resourceName; }

    // Decoration only: a graphic with no name, hidden from assistive technology.
    std::optional<long> AccessibleRole() const override;
    std::optional<std::wstring> AccessibleName() const override { return std::wstring(); }
    long AccessibleState(long proxyState) const override;

protected:
    const wchar_t* ClassName() const override { return L"FixImage"; }
    void AfterCreate() override;
    LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;
    void Paint(HDC dc, const RECT& client) override;

private:
    const wchar_t* resource_ = nullptr;
    fix::base::UniqueBitmap bitmap_;  // premultiplied 32-bit BGRA
    int width_ = 0, height_ = 0;
};

}  // namespace ui
