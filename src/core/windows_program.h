#pragma once
#include <cstddef>
#include <string_view>

namespace fix {

// The copy refuses (ErrorKind::NotAWindowsProgram) to put an empty file or one that is not a Windows
// x86 or x64 program over an installed program: it would leave the user without one.

// How many of a file's first bytes IsWindowsProgram is given: its headers lie well within them.
inline constexpr size_t kProgramHeadSize = 64 * 1024;

// Whether the bytes start a Windows x86 or x64 program (not a DLL). head: the file's first bytes.
bool IsWindowsProgram(std::string_view head);

}  // namespace fix
