#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/handle.h"
#include "win/file_identity.h"
#include "win/work_folder.h"

namespace fix::win {

// The copy's source, held open so that others may only read it: what is checked is what is copied.
struct CopySource {
    base::UniqueFile file;
    std::wstring path;  // for the checks and the texts
};

// The first half of the copy for the run's own files. Both paths are checked first (the source,
// folder.path + name, then dest), then the source must be an existing file, opened through the held
// folder's handle, never by its path; each failed check throws fix::Error of its kind (a failed
// opening: CopyFailed, with the system message, naming the source). With expected given, the source
// must also be one of those files; any other file at its name counts as a missing source. With held
// not empty, the file the unpacking still holds under that name is the source, and nothing is reopened.
CopySource OpenCopySource(const FolderRef& folder, const std::wstring& name, const std::wstring& dest,
                          const FileIdentities* expected, const base::UniqueFile& held = {});

// Where the copy keeps the program it replaces: a file below a held folder.
struct KeptCopy {
    const FolderRef* folder = nullptr;
    std::wstring name;
};

// The file-system calls by which the new file takes the installed one's place. Windows tests put
// their own in, to show the outcomes Microsoft documents for them that Wine never gives.
struct SwapCalls {
    // Gives file (open with DELETE access) the name `name` below folder, replacing the file there,
    // in one rename; false with the last error set, both files then as they were.
    std::function<bool(HANDLE file, HANDLE folder, std::wstring_view name)> rename;
    // Makes what was written to a file, or a folder's entries, last through a power cut.
    std::function<bool(HANDLE fileOrFolder)> flush;
    // What may still be written on the volume of an open file or folder, keeping the system's
    // reserve (RoomOnVolumeOf); nullopt when the system cannot say.
    std::function<std::optional<uint64_t>(HANDLE fileOrFolder)> room;
};
const SwapCalls& SystemSwapCalls();

// The second half: puts the source's bytes, attributes and last-write time in dest's place. The
// bytes go to a new file beside dest (ReplacementName), held by this process alone from its creation
// and removed by the system if the process ends before it is used; flushed, with dest's DACL, it
// takes dest's name through its own handle in one rename that replaces dest, and the rename is
// flushed before this returns: whatever stops the process or the machine, dest is the old file or
// the new one, whole (a folder flush that fails, where the file system has one, fails the copy with
// the new file in place: the disk may not hold it). An installed file in use, read-only, or hidden
// or system where the source is not, fails as writing over it would. Another program's brief hold on dest (a scanner's) is waited
// out (RetryWhileHeld), at the check that dest can be written and at the rename. With keep, dest is
// first copied there, under another name until the copy is whole, and a dest that cannot be kept is
// not replaced. A new file that an ended run left beside dest, held by nobody, is removed first.
// Before anything is written, the kept copy and the new file must fit their volumes, keeping the
// system's reserve (counted together on one volume), and each piece written must still fit when it
// is written; else the copy fails with the disk-full message, and what it wrote is removed.
// A failure throws CopyFailed with the system message, naming the source; a hold of dest that outlasts
// the wait names dest, as a sharing violation. Nothing is left beside dest.
void CopyOver(const CopySource& source, const std::wstring& dest, const KeptCopy* keep = nullptr,
              const SwapCalls& calls = SystemSwapCalls());

// Whether the source is a Windows x86 or x64 program: an empty file or any other is never copied
// over an installed program.
bool IsWindowsProgram(const CopySource& source);

// The name of the new file CopyOver writes beside dest before the swap (attempt numbers them).
std::wstring ReplacementName(const std::wstring& dest, unsigned attempt);
// Whether name (a file name, no folder) is such a new file of the program named exeName, of any run.
bool IsReplacementName(std::wstring_view name, std::wstring_view exeName);

namespace file_copy_detail {

// The checks made on each path before copying. lengthLimited stands for a Windows older than
// 10 build 14393, where a path of MAX_PATH characters or more needs the \\?\ prefix.
void CheckPath(const std::wstring& path, bool lengthLimited);

// Whether this system is such a Windows.
bool PathLengthLimited();

}  // namespace file_copy_detail
}  // namespace fix::win
