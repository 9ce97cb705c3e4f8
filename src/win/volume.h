#pragma once
#include <windows.h>

#include <cstdint>
#include <optional>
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

// What a run leaves free on a volume it writes to: the system, the user's other programs and their
// swap and logs must not find the drive full because of a repair.
inline constexpr uint64_t kSystemReserveBytes = 64ull << 20;

// The bytes this process may still write on the volume of an open file or folder (its quota
// counts), less kSystemReserveBytes, and 0 below that; nullopt when the system cannot say.
std::optional<uint64_t> RoomOnVolumeOf(HANDLE file);

}  // namespace fix::win
