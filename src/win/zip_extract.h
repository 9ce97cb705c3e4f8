#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace fix::win {

// Unpacks every entry of the archive into folder (folder ends with a backslash), reporting progress:
// fileName is folder + entry name, headerUncompressedSize the local header's size as signed 32-bit,
// position the bytes of the entry produced so far. Throws fix::Error with the user-visible text.
void ExtractZipFile(const std::wstring& archivePath, const std::wstring& folder,
                    const std::function<void(const std::wstring& fileName, int32_t headerUncompressedSize,
                                             int64_t position)>& onProgress);

}  // namespace fix::win
