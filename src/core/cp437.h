#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace fix {

// Byte-for-byte decoding as Windows code page 437 does it: 0x00-0x7F stay ASCII
// (controls included, so the name check can still see them).
wchar_t Cp437Char(uint8_t byte);
std::wstring DecodeCp437(std::string_view bytes);

}  // namespace fix
