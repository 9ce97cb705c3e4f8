#pragma once
#include <windows.h>

#include <string>

namespace fix::win {

// The system's message for an error code, with every trailing character up to 0x20 and
// every trailing full stop removed, as all our error texts embed it.
std::wstring SystemMessage(DWORD code);

}  // namespace fix::win
