#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fix {

// The upper case of one UTF-16 unit as Windows takes it when it compares names (its upcase table,
// as RtlUpcaseUnicodeChar gives it): two names are one on a volume when they are equal upcased
// unit by unit. A unit past 0xFFFF (a host's wchar_t) and a surrogate stay as they are.
wchar_t UpcaseChar(wchar_t c);
std::wstring Upcased(std::wstring_view name);
bool SameNameOnWindows(std::wstring_view a, std::wstring_view b);

namespace upcase_detail {
// Units first, first + stride, ... up to last each upcase to unit + delta.
struct UpcaseRun {
    uint16_t first, last;
    uint8_t stride;
    int32_t delta;
};
extern const UpcaseRun kUpcaseRuns[];
extern const size_t kUpcaseRunCount;
}  // namespace upcase_detail

}  // namespace fix
