#pragma once
#include <windows.h>

#include <string>

#include "core/zip_reader.h"
#include "win/file_identity.h"

namespace fix::win {

// Unpacks every entry of the archive into folder (folder ends with a backslash), reporting progress
// as the reader does. Throws fix::Error with the user-visible text. Every file written completely
// (its CRC matched) is added to unpacked, when given. With archiveFile, the archive is read through
// that handle (open for reading) and archivePath only names it.
void ExtractZipFile(const std::wstring& archivePath, const std::wstring& folder, const zip::ProgressFn& onProgress,
                    FileIdentities* unpacked = nullptr, HANDLE archiveFile = nullptr);

}  // namespace fix::win
