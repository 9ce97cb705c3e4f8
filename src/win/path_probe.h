#pragma once
#include <windows.h>

#include <string>

namespace fix::win {

// What stands at a path, from its attributes (a link's own, not its target's), and why there are
// none, taken at the query before anything else can overwrite it.
struct PathProbe {
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    DWORD error = ERROR_SUCCESS;

    bool Exists() const { return attributes != INVALID_FILE_ATTRIBUTES; }
    bool IsFolder() const { return Exists() && (attributes & FILE_ATTRIBUTE_DIRECTORY); }
    bool IsFile() const { return Exists() && !(attributes & FILE_ATTRIBUTE_DIRECTORY); }
    bool IsLink() const { return Exists() && (attributes & FILE_ATTRIBUTE_REPARSE_POINT); }
};

inline PathProbe ProbePath(const std::wstring& path) {
    PathProbe probe{GetFileAttributesW(path.c_str())};
    if (!probe.Exists()) probe.error = GetLastError();
    return probe;
}

}  // namespace fix::win
