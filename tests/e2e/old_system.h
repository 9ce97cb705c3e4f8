#pragma once
#include <windows.h>

#include <string>

namespace e2e {

// Starts the command line as CreateProcessW does, with the hook DLL (old_system_hook.cpp) loaded
// before the exe's first instruction: the exe then runs as on an older system that lacks the
// functions named in hide (comma-separated; FileIdInfo for that class of GetFileInformationByHandleEx),
// and the hook appends to the file log what it hid. false (and the process ended) when the hook
// could not be loaded.
bool StartAsOldSystem(std::wstring commandLine, const std::wstring& hookDll, const std::wstring& hide,
                      const std::wstring& log, PROCESS_INFORMATION& started);

}  // namespace e2e
