#pragma once
#include "base/handle.h"

#include <string>
#include <string_view>
#include <vector>

namespace fix::win {

// Creates the one folder path (its parent must exist) so that only SYSTEM and the Administrators
// group can reach it and what is put in it, whatever its parent allows. Returns a handle that
// holds the folder for as long as it is open: nobody can rename or delete it, nor (on Windows)
// any folder above it. Invalid, with the last error set, when the folder cannot be made.
// The tool runs elevated but works in the user's TMP: without this, an unelevated program of
// the same user could put a folder of its own in its place, or swap an unpacked file, before
// the fixed executable is copied into the installation.
base::UniqueFile CreateHeldAdminOnlyFolder(const std::wstring& path);

// A folder as the code below reaches it: a handle borrowed from whoever holds it open (the run, for
// the work folder), through which everything in it is opened, and its path, which only names things
// in texts. Once the folder is made, its path can be made to lead elsewhere (under Wine a folder above
// it renamed and rebuilt, on Windows a junction on the way re-pointed); its handle cannot.
struct FolderRef {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring path;  // ends in a backslash
};

// Files and folders below a held folder, reached through its handle, never by path. name is
// relative and "\"-separated; one that is empty, rooted, names a drive or a stream (any ':'), holds
// '/' or an empty, "." or ".." component is refused with ERROR_INVALID_NAME. A failure gives an
// invalid handle or false, with the last error set.
// An existing file (not a folder), as CreateFileW with OPEN_EXISTING.
base::UniqueFile OpenFileBelow(HANDLE folder, std::wstring_view name, DWORD access, DWORD share);
// A new file, as CreateFileW with CREATE_NEW and FILE_ATTRIBUTE_NORMAL (a name taken fails with
// ERROR_ALREADY_EXISTS); with writeThrough, as with FILE_FLAG_WRITE_THROUGH; with removedOnClose, as
// with FILE_FLAG_DELETE_ON_CLOSE (access must hold DELETE).
base::UniqueFile CreateNewFileBelow(HANDLE folder, std::wstring_view name, DWORD access, DWORD share, bool writeThrough,
                                    bool removedOnClose = false);
// A new or emptied file, as CreateFileW with CREATE_ALWAYS and FILE_ATTRIBUTE_NORMAL.
base::UniqueFile CreateFileBelow(HANDLE folder, std::wstring_view name, DWORD access, DWORD share);
// One folder level, as CreateDirectoryW: ERROR_ALREADY_EXISTS when the name is taken.
bool CreateFolderBelow(HANDLE folder, std::wstring_view name);
// An existing file or folder, whatever it is, open for its attributes and identity only, sharing everything.
base::UniqueFile OpenAnyBelow(HANDLE folder, std::wstring_view name);
// The attributes of a file or folder, as GetFileAttributesW: INVALID_FILE_ATTRIBUTES when there is none.
DWORD AttributesBelow(HANDLE folder, std::wstring_view name);
// An existing file that is provably one the tool made (IsOwnFile), opened without following a
// reparse point; invalid, with ERROR_FILE_EXISTS, when something else is at the name. READ_CONTROL is
// added to access.
base::UniqueFile OpenOwnFileBelow(HANDLE folder, std::wstring_view name, DWORD access, DWORD share);
// Removes the file name (read-only or not) when it is one the tool made, through the handle that
// proved it; true also when there is none. Anything else at the name (a folder, a link, a file of
// another owner) is left as it is, attributes included: false with ERROR_FILE_EXISTS.
bool DeleteFileBelow(HANDLE folder, std::wstring_view name,
                     DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
// Gives file, open with DELETE access, the name newName below folder, replacing a file of that name.
// False (ERROR_FILE_INVALID) also when the rename went elsewhere: Wine renames by the paths the file
// and the folder were opened by, and so, once a folder above was swapped, not the file itself.
bool RenameBelow(HANDLE file, HANDLE folder, std::wstring_view newName);
// The same for a file made below the same folder (CreateNewFileBelow) where the file at newName may
// be open elsewhere: where the system has POSIX rename semantics (Windows 10 1607 and later, on NTFS)
// a file others hold open sharing delete is replaced all the same and they keep the old one;
// elsewhere (older systems, other file systems, Wine) the rename fails as RenameBelow's does
// (ERROR_ACCESS_DENIED while the file there is open). What is at newName afterwards is compared with
// file by its index on the folder's volume alone, which costs Wine no trip to the volume.
bool ReplaceBelow(HANDLE file, HANDLE folder, std::wstring_view newName);
// The same for the file named from: from takes the name to, as MoveFileExW with MOVEFILE_REPLACE_EXISTING.
bool RenameBelow(HANDLE folder, std::wstring_view from, std::wstring_view to);

// The names in the folder (held open with FILE_LIST_DIRECTORY) that match mask, with the system's
// wildcards; empty also when the folder cannot be listed.
std::vector<std::wstring> NamesBelow(HANDLE folder, std::wstring_view mask);

// An existing folder, opened for reaching what lies below it by name, for callers that hold no work
// folder. It holds nothing: others may rename or delete it meanwhile.
base::UniqueFile OpenFolder(const std::wstring& path);

namespace work_folder_detail {
// The folder's security descriptor in SDDL, for tests.
const wchar_t* AdminOnlySddl();
}  // namespace work_folder_detail

}  // namespace fix::win
