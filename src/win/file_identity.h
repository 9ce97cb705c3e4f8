#pragma once
#include <windows.h>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <set>

namespace fix::win {

// Which file a handle is open on, whatever name it is reached by now: the volume and the 128-bit
// file id (64 bits do not name a file on ReFS).
struct FileIdentity {
    uint64_t volumeSerial = 0;
    std::array<uint8_t, 16> fileId{};
    auto operator<=>(const FileIdentity&) const = default;
};

// From the open file itself (FILE_ID_INFO; where the system lacks it, the file's internal number
// and its volume's serial, both asked of the handle, never of the path it was opened by).
std::optional<FileIdentity> IdentityOf(HANDLE file);

using FileIdentities = std::set<FileIdentity>;

}  // namespace fix::win
