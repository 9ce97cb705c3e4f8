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
// source (folder.path + name) opened through the held folder's handle, never by its path. With
// held, the file the unpacking still holds under that name is the source, and nothing is reopened.
CopySource OpenCopySource(const FolderRef& folder, const std::wstring& name, const std::wstring& dest,
                          const FileIdentities* expected, HANDLE held = nullptr);

// Where the copy keeps the program it replaces: a file below a held folder.
struct KeptCopy {
    const FolderRef* folder = nullptr;
    std::wstring name;
};

// The second half: puts the source's bytes, attributes and last-write time in dest's place. The
// bytes go to a new file beside dest, flushed, which then takes dest's place in one step
// (ReplaceFileW), with dest's DACL: whatever stops the process, dest is the old file or the new
// one, whole. An installed file in use, read-only, or hidden or system where the source is not,
// fails as writing over it would. With keep, dest is first copied there, and a dest that cannot be
// kept is not replaced. A failure throws CopyFailed with the system message, naming the source;
// the new file is removed, and one a killed process left behind is removed by the system.
void CopyOver(const CopySource& source, const std::wstring& dest, const KeptCopy* keep = nullptr);

// Whether the source is a Windows x86 or x64 program: an empty file or any other is never copied
// over an installed program.
bool IsWindowsProgram(const CopySource& source);

// The name of the new file CopyOver writes beside dest before the swap (attempt numbers them).
std::wstring ReplacementName(const std::wstring& dest, unsigned attempt);

namespace file_copy_detail {

// The checks made on each path before copying. lengthLimited stands for a Windows older than
// 10 build 14393, where a path of MAX_PATH characters or more needs the \\?\ prefix.
void CheckPath(const std::wstring& path, bool lengthLimited);

// Whether this system is such a Windows.
bool PathLengthLimited();

}  // namespace file_copy_detail
}  // namespace fix::win
