#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace fix {

// length characters drawn uniformly from alphabet; random32 supplies uniform 32-bit values.
// Draws that would favour the first characters (the modulo remainder) are thrown away.
std::wstring RandomTextFrom(int length, std::wstring_view alphabet, const std::function<uint32_t()>& random32);

}  // namespace fix
