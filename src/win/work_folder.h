#pragma once
#include <string>

namespace fix::win {

// Creates the one folder path (its parent must exist) so that only SYSTEM and the Administrators
// group can reach it and what is put in it, whatever its parent allows; true on success.
// The tool runs elevated but works in the user's TMP: without this, an unelevated program of
// the same user could swap an unpacked file before it is copied into the installation.
bool CreateAdminOnlyFolder(const std::wstring& path);

namespace work_folder_detail {
// The folder's security descriptor in SDDL, for tests.
const wchar_t* AdminOnlySddl();
}  // namespace work_folder_detail

}  // namespace fix::win
