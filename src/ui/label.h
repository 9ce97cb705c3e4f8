#pragma once
#include "ui/control.h"

namespace ui {

// Static text on the parent's background; a new caption is drawn at once.
class Label : public Control {
public:
    Label();
    void SetWordWrap(bool on) { wordWrap_ = on; }
    // The label takes the size of its one-line text in its font.
    void SetAutoSize(bool on) { autoSize_ = on; }

    std::optional<long> AccessibleRole() const override;
    std::optional<std::wstring> AccessibleName() const override { return Text(); }
    long AccessibleState(long proxyState) const override;

protected:
    const wchar_t* ClassName() const override { return L"FixLabel"; }
    LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;
    void RedrawNow() override;
    void Paint(HDC dc, const RECT& client) override;

private:
    SIZE TextExtent() const;  // of the one-line text in the label's font
    bool wordWrap_ = false;
    bool autoSize_ = false;
};

}  // namespace ui
