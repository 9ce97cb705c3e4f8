#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fix {

// Windows' path limits for a program that has not opted in to long paths, as the tool keeps them
// and fixpack foresees them: no file path of MAX_PATH (260) characters or more opens, and no folder
// is made whose path is MAX_PATH - 12 or longer (room left for a file of an 8.3 name inside it).
inline constexpr size_t kFilePathLimit = 260;
inline constexpr size_t kFolderPathLimit = kFilePathLimit - 12;

// A path's length as Windows counts it, in UTF-16 units: a character past U+FFFF (one unit of a
// host's wchar_t) takes two.
inline size_t Utf16Length(std::wstring_view path) {
    size_t units = path.size();
    for (wchar_t c : path) units += static_cast<uint32_t>(c) >> 16 ? 1 : 0;
    return units;
}

}  // namespace fix
