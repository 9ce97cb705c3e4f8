#pragma once
#include "win/handle.h"

#include <string>

namespace fix::win {

// Creates the one folder path (its parent must exist) so that only SYSTEM and the Administrators
// group can reach it and what is put in it, whatever its parent allows. Returns a handle that
// holds the folder for as long as it is open: nobody can rename or delete it, nor (on Windows)
// any folder above it. Invalid, with the last error set, when the folder cannot be made.
// The tool runs elevated but works in the user's TMP: without this, an unelevated program of
// the same user could put a folder of its own in its place, or swap an unpacked file, before
// the fixed executable is copied into the installation.
UniqueFile CreateHeldAdminOnlyFolder(const std::wstring& path);

namespace work_folder_detail {
// The folder's security descriptor in SDDL, for tests.
const wchar_t* AdminOnlySddl();
}  // namespace work_folder_detail

}  // namespace fix::win
