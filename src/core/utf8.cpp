/*
 * Converts between UTF-8 bytes and wide strings without ever failing. Decoding walks the bytes
 * once, replaces what is malformed and goes on behind it; encoding writes one to four bytes per
 * character. Both adapt at compile time to the width of wchar_t, using surrogate pairs where it
 * has two bytes.
 */
#include "core/utf8.h"

#include <cstdint>

namespace fix {
namespace {

// With a 16-bit wchar_t, U+1F600 leaves 0xF600 after the subtraction and becomes the pair D83D
// DE00.
void AppendCodePoint(std::wstring& out, char32_t cp) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
            return;
        }
    }
    out.push_back(static_cast<wchar_t>(cp));
}

}  // namespace

std::wstring DecodeUtf8(std::string_view bytes) {
    std::wstring out;
    // Enough for any input, since no sequence yields more wide characters than it has bytes.
    out.reserve(bytes.size());
    size_t i = 0;
    const size_t n = bytes.size();
    auto at = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
    while (i < n) {
        const uint8_t b = at(i);
        if (b < 0x80) {
            out.push_back(static_cast<wchar_t>(b));
            ++i;
            continue;
        }
        int length;
        char32_t cp;
        // Bounds of the second byte exclude overlong forms, surrogates and values above U+10FFFF.
        uint8_t lo = 0x80, hi = 0xBF;
        // C0 and C1 could only start overlong forms, so they fall through to the last branch, as
        // do stray continuation bytes and F5 to FF.
        if (b >= 0xC2 && b <= 0xDF) { length = 2; cp = b & 0x1F; }
        else if (b >= 0xE0 && b <= 0xEF) {
            length = 3; cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4; cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            out.push_back(L'\xFFFD');
            ++i;
            continue;
        }
        size_t k = 1;
        // Stops at the first byte that does not fit or at the end of the input, leaving k as the
        // number of bytes accepted. E2 82 AC builds 0x2, 0x82 and then 0x20AC.
        for (; k < static_cast<size_t>(length); ++k) {
            if (i + k >= n) break;
            const uint8_t c = at(i + k);
            if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) break;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (k == static_cast<size_t>(length)) AppendCodePoint(out, cp);
        else out.push_back(L'\xFFFD');
        // The offending byte is not consumed, so it is read again as a possible start: E2 82 41
        // gives one U+FFFD and then "A". As k is at least 1, the loop always advances.
        i += k;
    }
    return out;
}

std::string EncodeUtf8(std::wstring_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<char32_t>(text[i]);
        // Where wchar_t is UTF-16, a surrogate pair is one character.
        if constexpr (sizeof(wchar_t) == 2) {
            // The bounds check on i + 1 lets a high surrogate at the very end fall through to the
            // three-byte form.
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
                c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[++i]) - 0xDC00);
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // U+20AC splits into 2, 02 and 2C, giving E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | c >> 18));
            out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace fix
