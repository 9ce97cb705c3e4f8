#include "win/file_identity.h"

#include "base/system_library.h"
#include "win/ntdll.h"

#include <cstring>

namespace fix::win {

std::optional<FileIdentity> IdentityOf(HANDLE file) {
    FileIdentity identity;
    FILE_ID_INFO id{};
    if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
        identity.volumeSerial = id.VolumeSerialNumber;
        std::memcpy(identity.fileId.data(), id.FileId.Identifier, identity.fileId.size());
        return identity;
    }
    static const auto query = NtdllFunction<NtQueryInformationFileFn>("NtQueryInformationFile");
    LARGE_INTEGER number{};
    IO_STATUS_BLOCK io{};
    DWORD serial = 0;
    if (!query || query(file, &io, &number, sizeof number, kFileInternalInformation) < 0 ||
        !GetVolumeInformationByHandleW(file, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
        return std::nullopt;
    identity.volumeSerial = serial;
    std::memcpy(identity.fileId.data(), &number.QuadPart, sizeof number.QuadPart);
    return identity;
}

}  // namespace fix::win
