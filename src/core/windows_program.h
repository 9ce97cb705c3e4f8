#pragma once
#include <cstddef>
#include <string_view>

namespace fix {

// What the copy refuses to put over an installed program, through WithPath with the file's path:
// an empty file or one that is not a Windows x86 or x64 program would leave the user without one.
inline constexpr std::wstring_view kNotAWindowsProgram =
    L"The file is not a Windows x86 or x64 program and was not installed";

// How many of a file's first bytes IsWindowsProgram is given: its headers lie well within them.
inline constexpr size_t kProgramHeadSize = 64 * 1024;

// Whether the bytes start a Windows x86 or x64 program (not a DLL). head: the file's first bytes.
bool IsWindowsProgram(std::string_view head);

}  // namespace fix
