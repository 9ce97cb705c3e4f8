/*
 * Folds names as Windows compares them and judges which 8.3 short names a volume could give them.
 * ShortNameOf decides whether a name needs a short name and builds its stem without the number.
 * CouldBeShortNameOf uses it twice: to require that the candidate is itself a valid 8.3 name, and
 * to get the stem to compare it with. No state is kept between calls.
 */
#include "windows_names.h"

#include "core/upcase.h"

#include <algorithm>

namespace fixpack {
namespace {

wchar_t FoldChar(wchar_t c) { return fix::UpcaseChar(c); }

// Expects a folded character: lower-case letters are refused here.
bool ShortNameChar(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || std::wstring_view(L"!#$%&'()-@^_`{}~").find(c) != std::wstring_view::npos;
}

// Characters a short name may not hold become '_'; spaces go, as do dots inside the base.
std::wstring ShortNamePart(std::wstring_view part, size_t limit) {
    std::wstring out;
    for (wchar_t c : part) {
        // Only kept characters count towards the limit: "my file" with limit 6 gives "MYFILE".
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
    // A dot left in the base fails ShortNameChar, so names with two dots never fit, nor does one
    // ending in a dot.
    const bool fits = !base.empty() && base.size() <= 8 && extension.size() <= 3 &&
                      std::all_of(base.begin(), base.end(), [](wchar_t c) { return ShortNameChar(FoldChar(c)); }) &&
                      std::all_of(extension.begin(), extension.end(), [](wchar_t c) { return ShortNameChar(FoldChar(c)); }) &&
                      (dot == std::wstring_view::npos || !extension.empty());
    if (fits) return std::nullopt;
    if (base.empty()) {  // ".profile" -> "PROFIL~1"
        base = extension;
        extension = {};
    }
    // Six characters leave room for '~' and a digit within the eight.
    ShortNameStem stem{ShortNamePart(base, 6) + L"~", ShortNamePart(extension, 3)};
    if (!stem.extension.empty()) stem.extension.insert(0, 1, L'.');
    return stem;
}

bool CouldBeShortNameOf(std::wstring_view candidate, std::wstring_view longName) {
    if (candidate.find(L'~') == std::wstring_view::npos || ShortNameOf(candidate)) return false;
    const std::optional<ShortNameStem> stem = ShortNameOf(longName);
    if (!stem) return false;
    const std::wstring name = FoldCase(candidate);
    const size_t dot = name.rfind(L'.');
    const std::wstring_view base = std::wstring_view(name).substr(0, dot);
    const std::wstring_view extension = dot == std::wstring::npos ? std::wstring_view() : std::wstring_view(name).substr(dot);
    if (extension != stem->extension) return false;
    // Two characters of the name are in every form (NTFS's hashed ones keep no more).
    const std::wstring_view stemBase = std::wstring_view(stem->base).substr(0, stem->base.size() - 1);
    // "KOA1B2~1.EXE" against "KORDAV" compares min(6, 6, 2) = 2 characters, "KO", and passes. A
    // candidate starting with '~' keeps 0 and is refused.
    const size_t kept = std::min({base.find(L'~'), stemBase.size(), size_t{2}});
    return kept > 0 && base.substr(0, kept) == stemBase.substr(0, kept);
}

}  // namespace fixpack
