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

protected:
    const wchar_t* ClassName() const override { return L"FixProgressBar"; }
    LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;
    void Paint(HDC dc, const RECT& client) override;

private:
    void Repaint();
    // Draws the whole bar for the current value; the only drawing of the bar there is.
    void Draw(HDC dc, const RECT& client);
    // The off-screen copy of the bar, of the client's size; null when it cannot be made.
    HDC Buffer(HDC compatibleWith, const RECT& client);
    fix::ProgressModel model_;
    fix::win::UniqueTheme theme_;  // opened once: opening it per paint costs more than the paint
    bool themeChecked_ = false;
    fix::win::UniqueBitmap bufferBitmap_;  // before the DC: freed after the DC it is selected into
    fix::win::UniqueMemoryDc bufferDc_;
    SIZE bufferSize_{0, 0};
    int32_t drawnWidth_ = 0;  // width of the fillable area at the last paint
    int32_t drawnFill_ = -1;  // filled pixels on screen now; -1 until first painted
};

}  // namespace ui
