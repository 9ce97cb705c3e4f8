#pragma once
#include <windows.h>

#include <cstdint>
#include <span>
#include <string>

#include "base/handle.h"
#include "core/archive_signature.h"
#include "core/zip_reader.h"
#include "win/download.h"
#include "win/file_identity.h"
#include "win/work_folder.h"

namespace fix::win {

// How fetching an edition's fix archive ended; the window shows errorText in its error box.
struct FetchedArchive {
    enum class Outcome { kFetched, kDownloadFailed, kSignatureRefused };
    Outcome outcome = Outcome::kDownloadFailed;
    std::wstring errorText;  // empty when fetched
    // With keys: the archive whose signature verified, under its own name, held (nobody may write,
    // rename or delete it) until the unpacking has read it. Invalid without keys or on a failure.
    UniqueFile verified;
};

// Downloads address into name below folder, at most maxBytes. With keys, the signature
// (address + ".sig", at most 256 bytes, in memory) comes first, and the archive lands under another
// name and takes its own only once one of the keys verified it for its server path; whatever had the
// name before is removed first either way, so a failure never leaves something there to unpack.
FetchedArchive FetchArchive(const std::wstring& address, const FolderRef& folder, const std::wstring& name,
                            const DownloadProgressHandler& onProgress, std::span<const sig::PublicKey> keys,
                            uint64_t maxBytes, const InternetService& service = SystemInternetService());

// Unpacks the archive (through verified when given) into the work folder, then puts the unpacked
// exeName in place of the installed program: only a file this unpacking wrote, held from its writing,
// and only a Windows x86/x64 program; the installed program is first kept below the work folder as
// keptName. Throws fix::Error of the step that failed, which ends the run.
void UnpackAndReplace(const FolderRef& work, const std::wstring& archiveName, HANDLE verified,
                      const std::wstring& exeName, const std::wstring& installed, const std::wstring& keptName,
                      const zip::ProgressFn& onProgress, FileIdentities& unpacked);

}  // namespace fix::win
