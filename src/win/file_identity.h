#pragma once
#include <windows.h>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <set>

namespace fix::win {

// Which file a handle is open on, whatever name it is reached by now: the volume and the 128-bit
// file id (64 bits do not name a file on ReFS), or, with byIndex, the 64-bit index alone, which
// names a file on NTFS.
struct FileIdentity {
    uint64_t volumeSerial = 0;
    std::array<uint8_t, 16> fileId{};
    bool byIndex = false;
    auto operator<=>(const FileIdentity&) const = default;
};

// From the open file itself (FILE_ID_INFO; where the system lacks it, the file's internal number
// and its volume's serial, both asked of the handle, never of the path it was opened by).
std::optional<FileIdentity> IdentityOf(HANDLE file);

using FileIdentities = std::set<FileIdentity>;

// Whether the open file is one of identities: its volume as IdentityOf asks it, and there its file
// id, or its 64-bit index for an identity by index.
bool IsAmong(HANDLE file, const FileIdentities& identities);

// The identities of files made below one held folder. Under Wine a volume's serial costs a trip to
// the mount manager (about 0.3 ms, as much as unpacking a small file), a file's index does not. So the
// volume is asked once, of the first file, and on NTFS every later file is known by its index on that
// volume; elsewhere (ReFS, where the 64-bit number is not unique, or a file system that does not say)
// each by IdentityOf. Every file made below the folder is on its volume: a name opened relative to a
// folder's handle leaves the volume only through a mount point, junction or link below it, and only
// this run makes anything in the work folder (it admits administrators alone, and an archive's
// entries become plain files and folders).
class IdentitiesBelow {
public:
    // workFolder false: a folder that others may have made things in, whose files each get IdentityOf.
    explicit IdentitiesBelow(bool workFolder = true) : volume_(workFolder ? Volume::Unknown : Volume::ByIdentity) {}

    // An open file made below the folder; nullopt when the system cannot say.
    std::optional<FileIdentity> Of(HANDLE file);

private:
    enum class Volume { Unknown, ByIndex, ByIdentity };
    Volume volume_;
    uint64_t volumeSerial_ = 0;
};

}  // namespace fix::win
