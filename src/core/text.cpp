/*
 * Small, stateless string helpers for messages and titles; each returns a new string and leaves
 * its input alone.
 */
#include "core/text.h"

#include <cwctype>

namespace fix {

std::wstring WithFinalFullStop(std::wstring_view text) {
    std::wstring result(text);
    if (!result.empty() && result.back() > L'.') result.push_back(L'.');
    return result;
}

std::wstring ApplicationTitle(std::wstring_view exePath) {
    size_t slash = exePath.find_last_of(L"\\/:");
    // "C:\Tools\KordavoFix.1.exe" gives "KordavoFix.1.exe" here, and the cut at the first dot then
    // leaves "KordavoFix".
    std::wstring_view name = slash == std::wstring_view::npos ? exePath : exePath.substr(slash + 1);
    name = name.substr(0, name.find(L'.'));
    std::wstring title(name);
    for (size_t i = 1; i < title.size(); ++i) title[i] = static_cast<wchar_t>(std::towlower(title[i]));
    return title;
}

std::wstring ReplaceAll(std::wstring_view text, std::wstring_view from, std::wstring_view to) {
    // An empty pattern would match at every position without moving pos, and the loop would never
    // end.
    if (from.empty()) return std::wstring(text);
    std::wstring result;
    size_t pos = 0;
    // The search resumes behind the match in the source, so inserted text is not searched again:
    // "aaa" with "aa" to "b" gives "ba".
    for (size_t hit; (hit = text.find(from, pos)) != std::wstring_view::npos; pos = hit + from.size()) {
        result.append(text.substr(pos, hit - pos));
        result.append(to);
    }
    result.append(text.substr(pos));
    return result;
}

std::wstring TrimSystemMessage(std::wstring_view text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] <= L' ' || text[end - 1] == L'.')) --end;
    return std::wstring(text.substr(0, end));
}

std::wstring WidenAscii(std::string_view text) {
    std::wstring out(text.size(), L'\0');
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended.
    for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
    return out;
}

}  // namespace fix
