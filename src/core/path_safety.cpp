#include "core/path_safety.h"

#include "core/editions.h"
#include "core/upcase.h"

#include <array>
#include <vector>

namespace fix {
namespace {

bool EqualsUpper(std::wstring_view text, std::wstring_view upper) {
    if (text.size() != upper.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (UpcaseChar(text[i]) != upper[i]) return false;
    return true;
}

// Windows maps these names to devices whatever extension follows ("nul.txt", "COM1 .log").
bool IsDeviceName(std::wstring_view component) {
    std::wstring_view base = component.substr(0, component.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
    static constexpr std::array<std::wstring_view, 6> kPlain = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$",
                                                                 L"CONOUT$"};
    for (std::wstring_view device : kPlain)
        if (EqualsUpper(base, device)) return true;
    // The length test comes first, which makes base[3] valid and lets "COM10" through as an
    // ordinary name.
    if (base.size() == 4 && (EqualsUpper(base.substr(0, 3), L"COM") || EqualsUpper(base.substr(0, 3), L"LPT"))) {
        const wchar_t digit = base[3];
        // Windows also counts the superscript digits one, two and three as port numbers.
        return (digit >= L'0' && digit <= L'9') || digit == L'\x00B9' || digit == L'\x00B2' || digit == L'\x00B3';
    }
    return false;
}

}  // namespace

bool HasInvalidPathChars(std::wstring_view name) {
    for (wchar_t c : name)
        if (c < 32 || c == L'"' || c == L'<' || c == L'>' || c == L'|') return true;
    return false;
}

std::optional<std::wstring> ResolveInsideFolder(std::wstring_view name, PathRefusal* why) {
    const auto refuse = [why](PathRefusal reason) -> std::optional<std::wstring> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (!name.empty() && name.front() == L'\\') return refuse(PathRefusal::Outside);
    if (name.find(L':') != std::wstring_view::npos) return refuse(PathRefusal::Outside);

    std::vector<std::wstring_view> parts;
    // Only noted during the walk, so that a later climb above the folder is still reported as
    // Outside.
    bool device = false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find(L'\\', start);
        if (end == std::wstring_view::npos) end = name.size();
        std::wstring_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == L".") continue;
        if (part == L"..") {
            // Depth is checked at each step: "a\..\b" becomes "b", while "a\..\..\b" is refused
            // although it ends in a name.
            if (parts.empty()) return refuse(PathRefusal::Outside);
            parts.pop_back();
            continue;
        }
        while (!part.empty() && (part.back() == L'.' || part.back() == L' ')) part.remove_suffix(1);
        // Only dots and spaces were left, as in "...". The real "." and ".." were handled before
        // the trimming, which would have emptied them too.
        if (part.empty()) return refuse(PathRefusal::Outside);
        // Even one that a later ".." would climb out of: what Windows opens for it is not ours to guess.
        device = device || IsDeviceName(part);
        parts.push_back(part);
    }
    if (device) return refuse(PathRefusal::Device);

    // May stay empty, for an empty name or for "a\..": that is the folder itself, not a refusal.
    std::wstring path;
    for (std::wstring_view part : parts) {
        if (!path.empty()) path.push_back(L'\\');
        path.append(part);
    }
    return path;
}

bool InKeptProgramsFolder(std::wstring_view relativePath) {
    const std::wstring_view first = relativePath.substr(0, relativePath.find(L'\\'));
    if (first.size() == kKeptProgramsFolder.size()) {
        return EqualsUpper(first, Upcased(kKeptProgramsFolder));
    }
    // "VMFIX-~" and digits: a short name Windows may give it.
    constexpr std::wstring_view kShortStem = L"VMFIX-~";
    if (first.size() <= kShortStem.size() || !EqualsUpper(first.substr(0, kShortStem.size()), kShortStem)) return false;
    for (wchar_t c : first.substr(kShortStem.size()))
        if (c < L'0' || c > L'9') return false;
    return true;
}

std::wstring ArchiveNameOf(std::wstring_view edition) { return L"kordavo." + std::wstring(edition) + L".zip"; }
std::wstring ExeNameOf(std::wstring_view edition) { return L"kordavo." + std::wstring(edition) + L".exe"; }

std::vector<std::wstring> RunOwnNames() {
    std::vector<std::wstring> names;
    for (const Edition& edition : kEditions) {
        const std::wstring archive = ArchiveNameOf(edition.name);
        const std::wstring unverified = archive + std::wstring(kUnverifiedSuffix);
        for (const std::wstring& name : {archive, unverified}) {
            names.push_back(name);
            names.push_back(name + std::wstring(kPartialSuffix));
        }
    }
    return names;
}

bool IsRunOwnName(std::wstring_view relativePath) {
    const std::wstring_view first = relativePath.substr(0, relativePath.find(L'\\'));
    for (const std::wstring& name : RunOwnNames())
        if (SameNameOnWindows(first, name)) return true;
    return false;
}

}  // namespace fix
