#pragma once
#include "core/progress_model.h"
#include "ui/control.h"

namespace ui {

// Horizontal bar over the progress model; every change that alters what the bar shows is drawn
// at once, since transfers run while the message loop is blocked.
class ProgressBar : public Control {
public:
    ProgressBar();
    void SetMax(int32_t value);
    void SetValue(int32_t value);
    const fix::ProgressModel& Model() const { return model_; }

    std::optional<long> AccessibleRole() const override;
    std::optional<std::wstring> AccessibleValue() const override;
    long AccessibleState(long proxyState) const override;
    void ColorsChanged() override;

protected:
    const wchar_t* ClassName() const override { return L"FixProgressBar"; }
    LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;
    void Paint(HDC dc, const RECT& client) override;

private:
    void ShowChange();
    void Repaint();
    void PaintBar(HDC dc, const RECT& client, bool onlyGrowth);
    fix::ProgressModel model_;
    fix::win::UniqueTheme theme_;  // opened once: opening it per paint costs more than the paint
    bool themeChecked_ = false;
    int32_t drawnWidth_ = 0;  // width of the fillable area at the last paint
    int32_t drawnFill_ = -1;  // filled pixels on screen now; -1 until first painted
};

}  // namespace ui
