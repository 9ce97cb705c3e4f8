#pragma once
#include <string>

#include "win/file_identity.h"

namespace fix::win {

// Copies source over dest, overwriting it. Both paths are checked first (source, then dest),
// then the source must be an existing file; each failed check and a failed copy throw
// fix::Error with the user-visible text (the copy's: the system message + CR LF + "[source]").
// With expected given, the source must also be one of those files, held unchangeable while it is
// copied; any other file at its name counts as a missing source.
void CopyFileOverwriting(const std::wstring& source, const std::wstring& dest,
                         const FileIdentities* expected = nullptr);

namespace file_copy_detail {

// The checks made on each path before copying. lengthLimited stands for a Windows older than
// 10 build 14393, where a path of MAX_PATH characters or more needs the \\?\ prefix.
void CheckPath(const std::wstring& path, bool lengthLimited);

// Whether this system is such a Windows.
bool PathLengthLimited();

}  // namespace file_copy_detail
}  // namespace fix::win
