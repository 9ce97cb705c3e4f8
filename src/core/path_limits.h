#pragma once
#include <cstddef>

namespace fix {

// Windows' path limits for a program that has not opted in to long paths, as the tool keeps them
// and fixpack foresees them: no file path of MAX_PATH (260) characters or more opens, and no folder
// is made whose path is MAX_PATH - 12 or longer (room left for a file of an 8.3 name inside it).
inline constexpr size_t kFilePathLimit = 260;
inline constexpr size_t kFolderPathLimit = kFilePathLimit - 12;

}  // namespace fix
