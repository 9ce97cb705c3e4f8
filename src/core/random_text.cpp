#include "core/random_text.h"

namespace fix {

std::wstring RandomTextFrom(int length, std::wstring_view alphabet, const std::function<uint32_t()>& random32) {
    if (length < 1 || alphabet.empty()) return {};
    const uint64_t bound = alphabet.size();
    // The largest multiple of bound that fits in 32 bits: values at or above it are redrawn.
    const uint64_t limit = (uint64_t{1} << 32) / bound * bound;
    std::wstring text(static_cast<size_t>(length), L'\0');
    for (wchar_t& c : text) {
        uint64_t v;
        do v = random32(); while (v >= limit);
        c = alphabet[static_cast<size_t>(v % bound)];
    }
    return text;
}

}  // namespace fix
