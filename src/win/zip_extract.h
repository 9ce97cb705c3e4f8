#pragma once
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/zip_reader.h"
#include "win/archive_signature.h"
#include "win/file_identity.h"
#include "win/work_folder.h"

namespace fix::win {

// One file the unpacking keeps open once written, for reading, denying writers, renaming and
// deleting: what the next step reads is what was unpacked, on any volume. name is as the archive
// names it below the folder, in any case; the last entry of that name is the one held.
struct HeldOutput {
    std::wstring name;
    base::UniqueFile file;  // invalid until such an entry was written whole
};

// What an unpacking reads through and reports to, besides its archive and folder.
struct ExtractOptions {
    // Every file written completely (its CRC matched) is added here.
    FileIdentities* unpacked = nullptr;
    // Read through its handle instead of opening the archive by name: only the bytes its signature
    // covers, and from the central directory its signature covers; the name then only names it.
    std::optional<VerifiedArchiveView> verified;
    // The one output kept open once written.
    HeldOutput* held = nullptr;
    // The bytes the run writes on the folder's volume once unpacked (the kept copy), weighed with the
    // archive's.
    uint64_t writtenAfter = 0;
};

// Unpacks every entry of the archive archiveName, in the held folder, into that folder, reporting
// progress as the reader does. The archive and every file and folder it holds are opened and made
// through the folder's handle; texts name them by the folder's path. Throws fix::Error of the kind
// that went wrong.
void ExtractZipFile(const FolderRef& folder, const std::wstring& archiveName, const zip::ProgressFn& onProgress,
                    const ExtractOptions& options = {});

// The same for an archive and a folder both given by path (folder ends with a backslash; it is made
// when missing), for callers that hold no folder: the tests and the benchmark. Each file's identity is
// recorded in full, since others may change such a folder.
void ExtractZipFileByPath(const std::wstring& archivePath, const std::wstring& folder,
                          const zip::ProgressFn& onProgress, FileIdentities* unpacked = nullptr);

}  // namespace fix::win
