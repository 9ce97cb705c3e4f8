#include "win/volume.h"

#include "base/system_library.h"
#include "win/ntdll.h"

#include <vector>

namespace fix::win {
namespace {

// FILE_FS_DEVICE_INFORMATION and its remote flag, as ntdll answers them.
struct DeviceInformation {
    ULONG deviceType;
    ULONG characteristics;
};
constexpr ULONG kRemoteDevice = 0x10;  // FILE_REMOTE_DEVICE
constexpr ULONG kNetworkFileSystem = 0x14;  // FILE_DEVICE_NETWORK_FILE_SYSTEM
constexpr int kFileFsDeviceInformation = 4;
constexpr int kFileFsSizeInformation = 3;
constexpr int kFileFsFullSizeInformation = 7;

// FILE_FS_FULL_SIZE_INFORMATION (what the caller may use, quotas counted) and FILE_FS_SIZE_INFORMATION.
struct FullSizeInformation {
    LARGE_INTEGER totalUnits, callerAvailableUnits, actualAvailableUnits;
    ULONG sectorsPerUnit, bytesPerSector;
};
struct SizeInformation {
    LARGE_INTEGER totalUnits, availableUnits;
    ULONG sectorsPerUnit, bytesPerSector;
};

std::optional<uint64_t> Bytes(LONGLONG units, ULONG sectorsPerUnit, ULONG bytesPerSector) {
    // Widened before multiplying, so the two 32-bit factors cannot overflow: 8 sectors of 512
    // bytes make a unit of 4096.
    const uint64_t unit = uint64_t{sectorsPerUnit} * bytesPerSector;
    if (units < 0 || unit == 0) return std::nullopt;
    const auto n = static_cast<uint64_t>(units);
    // Capped at UINT64_MAX, since a wrapped product could make a huge volume look nearly full.
    // Dividing first tests this without overflowing.
    return n > UINT64_MAX / unit ? UINT64_MAX : n * unit;
}

}  // namespace

bool ProtectsItsFiles(const VolumeFacts& volume) {
    return volume.known && !volume.remoteDevice && volume.driveType != DRIVE_REMOTE &&
           volume.driveType != DRIVE_NO_ROOT_DIR && volume.driveType != DRIVE_UNKNOWN &&
           (volume.fileSystemFlags & FILE_PERSISTENT_ACLS);
}

VolumeFacts VolumeOfPath(const std::wstring& path) {
    VolumeFacts facts;
    // The root may be a folder a volume is mounted on, deep in the path, so the buffer grows with
    // the path.
    std::vector<wchar_t> root(path.size() + MAX_PATH + 1);
    if (!GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size()))) return facts;
    facts.driveType = GetDriveTypeW(root.data());
    DWORD flags = 0;
    if (!GetVolumeInformationW(root.data(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return facts;
    facts.fileSystemFlags = flags;
    facts.known = true;
    return facts;
}

VolumeFacts VolumeOfHandle(HANDLE file) {
    VolumeFacts facts;
    DWORD flags = 0;
    if (!GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return facts;
    facts.fileSystemFlags = flags;
    facts.driveType = DRIVE_FIXED;  // by handle only the file system can tell a network drive
    const auto query = base::NtdllFunction<NtQueryVolumeInformationFileFn>("NtQueryVolumeInformationFile");
    DeviceInformation device{};
    IO_STATUS_BLOCK io{};
    if (!query || query(file, &io, &device, sizeof device, kFileFsDeviceInformation) < 0) return facts;
    facts.remoteDevice = (device.characteristics & kRemoteDevice) || device.deviceType == kNetworkFileSystem;
    facts.known = true;
    return facts;
}

std::optional<uint64_t> RoomOnVolumeOf(HANDLE file) {
    const auto query = base::NtdllFunction<NtQueryVolumeInformationFileFn>("NtQueryVolumeInformationFile");
    if (!query) return std::nullopt;
    // By the handle: the volume the folder is on, wherever its path leads meanwhile.
    std::optional<uint64_t> free;
    IO_STATUS_BLOCK io{};
    FullSizeInformation full{};
    SizeInformation size{};
    if (query(file, &io, &full, sizeof full, kFileFsFullSizeInformation) >= 0)
        free = Bytes(full.callerAvailableUnits.QuadPart, full.sectorsPerUnit, full.bytesPerSector);
    else if (query(file, &io, &size, sizeof size, kFileFsSizeInformation) >= 0)
        free = Bytes(size.availableUnits.QuadPart, size.sectorsPerUnit, size.bytesPerSector);
    if (!free) return std::nullopt;
    return *free > kSystemReserveBytes ? *free - kSystemReserveBytes : 0;
}

}  // namespace fix::win
