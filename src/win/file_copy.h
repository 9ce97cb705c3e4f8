#pragma once
#include <string>

#include "win/file_identity.h"
#include "win/handle.h"
#include "win/work_folder.h"

namespace fix::win {

// Copies source over dest, overwriting it. Both paths are checked first (source, then dest),
// then the source must be an existing file; each failed check and a failed copy throw
// fix::Error of its kind (the copy's: CopyFailed, with the system message, naming the source).
// With expected given, the source must also be one of those files, held unchangeable while it is
// copied; any other file at its name counts as a missing source.
void CopyFileOverwriting(const std::wstring& source, const std::wstring& dest,
                         const FileIdentities* expected = nullptr);

// The copy's source, held open so that others may only read it: what is checked is what is copied.
struct CopySource {
    UniqueFile file;
    std::wstring path;  // for the checks and the texts
};

// The first half of the copy for the run's own files: the checks of CopyFileOverwriting, with the
// source (folder.path + name) opened through the held folder's handle, never by its path.
CopySource OpenCopySource(const HeldFolder& folder, const std::wstring& name, const std::wstring& dest,
                          const FileIdentities* expected);

// The second half: copies the source's bytes, attributes and last-write time over dest. A failure
// throws CopyFailed with the system message, naming the source.
void CopyOver(const CopySource& source, const std::wstring& dest);

// Whether the source is a Windows x86 or x64 program: an empty file or any other is never copied
// over an installed program.
bool IsWindowsProgram(const CopySource& source);

namespace file_copy_detail {

// The checks made on each path before copying. lengthLimited stands for a Windows older than
// 10 build 14393, where a path of MAX_PATH characters or more needs the \\?\ prefix.
void CheckPath(const std::wstring& path, bool lengthLimited);

// Whether this system is such a Windows.
bool PathLengthLimited();

}  // namespace file_copy_detail
}  // namespace fix::win
