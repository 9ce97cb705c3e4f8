#pragma once
#include <string>
#include <string_view>

namespace fix {

// The error box appends a full stop only after characters above '.', so texts that
// already end in punctuation, blanks or a line break stay as they are.
std::wstring WithFinalFullStop(std::wstring_view text);

// Title shown on message boxes: the exe's file name up to its first dot,
// first letter kept, the rest lower-cased ("KordavoFix.exe" -> "Kordavofix").
std::wstring ApplicationTitle(std::wstring_view exePath);

// Every non-overlapping occurrence, scanning left to right.
std::wstring ReplaceAll(std::wstring_view text, std::wstring_view from, std::wstring_view to);

// System messages end in ".\r\n"; drop every trailing character up to 0x20 and every full stop.
std::wstring TrimSystemMessage(std::wstring_view text);

// Each byte as the character of the same number, for the ASCII texts of C libraries (zlib's and
// the C library's messages) and of the loader (a DLL's name).
std::wstring WidenAscii(std::string_view text);

}  // namespace fix
