/*
 * Folds names to upper case and builds 8.3 short names, character by character from fixed code
 * ranges rather than by asking the system. ShortNameOf tests and builds its parts with the same
 * FoldChar that FoldCase uses, so its stems come out folded already. No state is kept between
 * calls.
 */
#include "windows_names.h"

#include <algorithm>

namespace fixpack {
namespace {

wchar_t FoldChar(wchar_t c) {
    if (c < 0x80) return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 0x20) : c;
    // Must come before the Greek range: 0x3C2 lies inside it and would become 0x3A2, which is no
    // letter.
    if (c == 0x3C2) return 0x3A3;  // final sigma
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB) || (c >= 0x430 && c <= 0x44F))
        return static_cast<wchar_t>(c - 0x20);
    if (c == 0xFF) return 0x178;
    if (c >= 0x450 && c <= 0x45F) return static_cast<wchar_t>(c - 0x50);
    // Latin Extended-A pairs its letters: upper case on even code points here, on odd ones below.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return static_cast<wchar_t>(c & ~1);
    // Here 0x17A becomes 0x179, while 0x179 stays.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : static_cast<wchar_t>(c - 1);
    return c;
}

bool ShortNameChar(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || std::wstring_view(L"!#$%&'()-@^_`{}~").find(c) != std::wstring_view::npos;
}

// Characters a short name may not hold become '_'; spaces go, as do dots inside the base.
std::wstring ShortNamePart(std::wstring_view part, size_t limit) {
    std::wstring out;
    for (wchar_t c : part) {
        // Skipped characters do not count towards the limit: "a b.cdefgh" with limit 6 gives
        // "ABCDEF".
        if (out.size() == limit) break;
        if (c == L' ' || c == L'.') continue;
        c = FoldChar(c);
        out.push_back(ShortNameChar(c) ? c : L'_');
    }
    return out;
}

}  // namespace

std::wstring FoldCase(std::wstring_view name) {
    std::wstring out(name);
    for (wchar_t& c : out) c = FoldChar(c);
    return out;
}

std::optional<ShortNameStem> ShortNameOf(std::wstring_view name) {
    const size_t dot = name.rfind(L'.');
    std::wstring_view base = dot == std::wstring_view::npos ? name : name.substr(0, dot);
    std::wstring_view extension = dot == std::wstring_view::npos ? std::wstring_view() : name.substr(dot + 1);
    // The test runs on folded characters, so "readme.txt" fits. A dot left in the base fails it,
    // and so does a name that ends with its dot.
    const bool fits = !base.empty() && base.size() <= 8 && extension.size() <= 3 &&
                      std::all_of(base.begin(), base.end(), [](wchar_t c) { return ShortNameChar(FoldChar(c)); }) &&
                      std::all_of(extension.begin(), extension.end(), [](wchar_t c) { return ShortNameChar(FoldChar(c)); }) &&
                      (dot == std::wstring_view::npos || !extension.empty());
    if (fits) return std::nullopt;
    if (base.empty()) {  // ".profile" -> "PROFIL~1"
        base = extension;
        extension = {};
    }
    ShortNameStem stem{ShortNamePart(base, 6) + L"~", ShortNamePart(extension, 3)};
    if (!stem.extension.empty()) stem.extension.insert(0, 1, L'.');
    return stem;
}

}  // namespace fixpack
