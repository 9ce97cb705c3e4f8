#pragma once
#include <windows.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <set>

namespace fix::win {

// Which file a handle is open on, whatever name it is reached by now.
struct FileIdentity {
    DWORD volumeSerial = 0;
    uint64_t fileIndex = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

inline std::optional<FileIdentity> IdentityOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

using FileIdentities = std::set<FileIdentity>;

}  // namespace fix::win
