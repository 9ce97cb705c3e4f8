#pragma once
// The attack on a held work folder: a program of the user renames the folder above it away and
// makes a folder of the same name again, with a work folder of its own inside. Wine lets it; Windows
// refuses to rename a folder above an open one (there a re-pointed junction does the same).
#include <windows.h>

#include <string>

namespace fixtest {

// parent: the folder above the work folder; work: the work folder's path, ending in a backslash.
// False when the system refuses the rename.
inline bool SwapParent(const std::wstring& parent, const std::wstring& work) {
    if (!MoveFileW(parent.c_str(), (parent + L"-away").c_str())) return false;
    return CreateDirectoryW(parent.c_str(), nullptr) && CreateDirectoryW(work.c_str(), nullptr);
}

// Where the held work folder is once its parent is renamed away.
inline std::wstring AwayPath(const std::wstring& parent, const std::wstring& work) {
    return parent + L"-away" + work.substr(parent.size());
}

}  // namespace fixtest
