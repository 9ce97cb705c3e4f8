#pragma once
#include <windows.h>

#include <string>

namespace fix::win {

// What the work folder's protection rests on: the kind of drive and what its file system keeps.
struct VolumeFacts {
    bool known = false;  // false when the system could not say
    UINT driveType = DRIVE_UNKNOWN;
    DWORD fileSystemFlags = 0;
    bool remoteDevice = false;  // the file system itself reports a network device
};

// Whether a folder there can keep out programs without administrator rights: a local volume that
// keeps ACLs. On a network drive the server decides what every read returns; on FAT or exFAT
// anyone may rewrite anything.
bool ProtectsItsFiles(const VolumeFacts& volume);

// The volume of a path (which need not exist beyond its drive), as the path leads there now.
VolumeFacts VolumeOfPath(const std::wstring& path);

// The volume of an open file or folder, wherever its path leads meanwhile.
VolumeFacts VolumeOfHandle(HANDLE file);

}  // namespace fix::win
