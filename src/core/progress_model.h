#pragma once
#include <cstdint>

namespace fix {

// The value/maximum rules of the progress bar, kept apart from drawing so they can be
// tested natively. Each setter says whether the bar changed (and must repaint).
class ProgressModel {
public:
    int32_t minimum() const { return min_; }
    int32_t maximum() const { return max_; }
    int32_t value() const { return value_; }

    bool SetMaximum(int32_t v) {
        bool changed = v != max_;
        max_ = v;
        if (value_ > v) { value_ = v; changed = true; }
        return changed;
    }

    bool SetValue(int32_t v) {
        if (v > max_) v = max_;
        else if (v < min_) v = min_;
        if (v == value_) return false;
        value_ = v;
        return true;
    }

    // Width of the filled part, truncated; nothing when the range is empty.
    int32_t FilledWidth(int32_t width) const {
        if (max_ == min_) return 0;
        int64_t filled = int64_t(value_ - min_) * width / (int64_t(max_) - min_);
        if (filled < 0) return 0;
        return filled > width ? width : static_cast<int32_t>(filled);
    }

private:
    int32_t min_ = 0;
    int32_t max_ = 100;
    int32_t value_ = 0;
};

}  // namespace fix
