#pragma once
#include <windows.h>

#include <string_view>

namespace fix::win {

// Whether file, opened as name below folder without following a reparse point, is provably one the
// tool makes: no reparse point and no folder, one link only, under that very name in that very folder
// (a link the system followed anyway, as Wine does, is reached under its target's name), and owned as
// this process's new files are. The tool runs as administrator in folders others may write to: a
// file of a leftover's name that is anything else is another's, and is left exactly as it is.
// file must be open with READ_CONTROL. False, with ERROR_FILE_EXISTS, for any other file.
bool IsOwnFile(HANDLE file, HANDLE folder, std::wstring_view name);

// Removes such a file through its own handle (open with DELETE and FILE_WRITE_ATTRIBUTES), read-only
// or not; false with the last error set, its attributes then as they were.
bool RemoveThroughHandle(HANDLE file);

}  // namespace fix::win
