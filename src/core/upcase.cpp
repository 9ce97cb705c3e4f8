#include "core/upcase.h"

#include <algorithm>

namespace fix {

wchar_t UpcaseChar(wchar_t c) {
    using upcase_detail::kUpcaseRunCount;
    using upcase_detail::kUpcaseRuns;
    if (static_cast<uint32_t>(c) >> 16) return c;
    const auto unit = static_cast<uint16_t>(c);
    const upcase_detail::UpcaseRun* end = kUpcaseRuns + kUpcaseRunCount;
    const auto* run = std::upper_bound(kUpcaseRuns, end, unit,
                                       [](uint16_t u, const upcase_detail::UpcaseRun& r) { return u < r.first; });
    if (run == kUpcaseRuns) return c;
    --run;
    if (unit > run->last || (unit - run->first) % run->stride != 0) return c;
    return static_cast<wchar_t>(static_cast<uint16_t>(unit + run->delta));
}

std::wstring Upcased(std::wstring_view name) {
    std::wstring out(name);
    for (wchar_t& c : out) c = UpcaseChar(c);
    return out;
}

bool SameNameOnWindows(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return UpcaseChar(x) == UpcaseChar(y); });
}

}  // namespace fix
