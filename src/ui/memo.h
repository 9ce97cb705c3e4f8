/*
 * Wraps the system's multi-line EDIT control as a log: AppendLine() adds text at the end, and
 * Reflected() answers the colour messages the control sends to its parent.
 */
#pragma once
#include "ui/control.h"

namespace ui {

// The read-only, wrapping, vertically scrolling log.
class Memo : public Control {
public:
    void AppendLine(const std::wstring& line);

protected:
    const wchar_t* ClassName() const override { return L"EDIT"; }
    DWORD Style() const override {
        return Control::Style() | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL;
    }
    DWORD ExStyle() const override { return WS_EX_CLIENTEDGE; }
    bool OwnWindowClass() const override { return false; }
    std::optional<LRESULT> Reflected(UINT msg, WPARAM wp, LPARAM lp) override;
};

}  // namespace ui
