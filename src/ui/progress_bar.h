#pragma once
#include "base/theme_handle.h"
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
    // Both at once, drawn once: a new range with its first value shows no step in between.
    void Set(int32_t maximum, int32_t value);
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
    int64_t Percent() const;  // what assistive technology reads
    // An off-screen picture of the client's size; grown or remade when the size changes.
    struct Picture {
        fix::base::UniqueBitmap bitmap;  // before the DC: freed after the DC it is selected into
        fix::base::UniqueMemoryDc dc;
        SIZE size{0, 0};
        HDC Fit(HDC compatibleWith, SIZE wanted);  // null when it cannot be made
    };
    struct Colors {
        COLORREF back, frame, fill;
    };
    static Colors CurrentColors();
    void Repaint();
    void DrawEmpty(HDC dc, const RECT& rc, HTHEME theme);
    void DrawFill(HDC dc, const RECT& filled, HTHEME theme);
    HTHEME Theme();
    fix::ProgressModel model_;
    fix::base::UniqueTheme theme_;  // opened once: opening it per paint costs more than the paint
    bool themeChecked_ = false;
    Picture frame_;           // the bar as it is about to be shown
    Picture empty_;           // the themed bar without its fill: the theme's bar costs most of a paint
    bool emptyDrawn_ = false; // the empty bar is in its picture (themed) or in frame_ (plain)
    SIZE emptySize_{0, 0};
    RECT inner_{};            // the fillable area, in the pictures' coordinates; made with the empty bar
    Colors colors_{};         // the plain bar's colours; taken with the empty bar
    int32_t frameFill_ = 0;   // filled pixels in frame_'s picture
    int32_t drawnWidth_ = 0;  // width of the fillable area at the last paint
    int32_t drawnFill_ = -1;  // filled pixels on screen now; -1 until first painted
    int64_t toldPercent_ = 0; // the value assistive technology last heard of
    bool onScreen_ = false;   // the paint under way goes over the last picture, still on screen
};

}  // namespace ui
