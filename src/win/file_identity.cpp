#include "win/file_identity.h"

#include "base/system_library.h"
#include "win/ntdll.h"

#include <cstring>
#include <iterator>

namespace fix::win {
namespace {

// The file's 64-bit index on its volume (FILE_INTERNAL_INFORMATION), read from the file alone.
std::optional<uint64_t> InternalNumberOf(HANDLE file) {
    static const auto query = base::NtdllFunction<NtQueryInformationFileFn>("NtQueryInformationFile");
    LARGE_INTEGER number{};
    IO_STATUS_BLOCK io{};
    if (!query || query(file, &io, &number, sizeof number, kFileInternalInformation) < 0) return std::nullopt;
    return static_cast<uint64_t>(number.QuadPart);
}

// The same, when it names this file alone: 0 is a file system without such numbers, all ones a file
// it has no unique one for.
std::optional<uint64_t> IndexOf(HANDLE file) {
    const std::optional<uint64_t> number = InternalNumberOf(file);
    if (!number || *number == 0 || *number == UINT64_MAX) return std::nullopt;
    return number;
}

FileIdentity ByIndex(uint64_t volumeSerial, uint64_t index) {
    FileIdentity identity;
    identity.volumeSerial = volumeSerial;
    std::memcpy(identity.fileId.data(), &index, sizeof index);
    identity.byIndex = true;
    return identity;
}

bool IsNtfs(HANDLE file) {
    wchar_t name[MAX_PATH + 1];
    if (!GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, nullptr, name, std::size(name))) return false;
    return CompareStringOrdinal(name, -1, L"NTFS", -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

std::optional<FileIdentity> IdentityOf(HANDLE file) {
    FileIdentity identity;
    FILE_ID_INFO id{};
    if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
        identity.volumeSerial = id.VolumeSerialNumber;
        std::memcpy(identity.fileId.data(), id.FileId.Identifier, identity.fileId.size());
        return identity;
    }
    const std::optional<uint64_t> index = InternalNumberOf(file);
    DWORD serial = 0;
    if (!index || !GetVolumeInformationByHandleW(file, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
        return std::nullopt;
    identity.volumeSerial = serial;
    std::memcpy(identity.fileId.data(), &*index, sizeof *index);
    return identity;
}

bool IsAmong(HANDLE file, const FileIdentities& identities) {
    const std::optional<FileIdentity> identity = IdentityOf(file);
    if (!identity) return false;
    if (identities.contains(*identity)) return true;
    const std::optional<uint64_t> index = IndexOf(file);
    return index && identities.contains(ByIndex(identity->volumeSerial, *index));
}

std::optional<FileIdentity> IdentitiesBelow::Of(HANDLE file) {
    if (volume_ == Volume::ByIndex) {
        if (const std::optional<uint64_t> index = IndexOf(file)) return ByIndex(volumeSerial_, *index);
        return IdentityOf(file);
    }
    const std::optional<FileIdentity> identity = IdentityOf(file);
    if (identity && volume_ == Volume::Unknown) {
        // Asked of a file rather than the folder, so that the serial comes as the copy's check asks it.
        volumeSerial_ = identity->volumeSerial;
        volume_ = IsNtfs(file) ? Volume::ByIndex : Volume::ByIdentity;
    }
    return identity;
}

}  // namespace fix::win
