#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "win/file_identity.h"

namespace fix::win {

// Unpacks every entry of the archive into folder (folder ends with a backslash), reporting progress:
// fileName is folder + entry name, headerUncompressedSize the local header's size as signed 32-bit,
// position the bytes of the entry produced so far. Throws fix::Error with the user-visible text.
// Every file written completely (its CRC matched) is added to unpacked, when given.
void ExtractZipFile(const std::wstring& archivePath, const std::wstring& folder,
                    const std::function<void(const std::wstring& fileName, int32_t headerUncompressedSize,
                                             int64_t position)>& onProgress,
                    FileIdentities* unpacked = nullptr);

}  // namespace fix::win
