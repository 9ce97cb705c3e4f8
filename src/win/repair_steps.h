#pragma once
#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "core/archive_signature.h"
#include "core/error.h"
#include "core/expected.h"
#include "win/archive_signature.h"
#include "win/download.h"
#include "win/work_folder.h"

namespace fix::win {

// An archive fetched under its name: with keys, held with its verified layout; without, left to its
// unpacking, which opens it by name and reads it whole.
struct FetchedArchive {
    std::optional<HeldArchive> verified;
};

// The landed archive's signature verified with none of the keys for its server path.
struct SignatureRefused {};

// Why fetching an archive failed, one reason per step; the window makes the text. An Error: the
// landed archive could not be opened or take its name (another program's hold past the wait, or any
// other refusal of the system), with the system's words and the path; its signature was never judged.
using FetchFailure = std::variant<DownloadFailure, SignatureRefused, Error>;
using FetchResult = Expected<FetchedArchive, FetchFailure>;

// Downloads address into name below folder, at most maxBytes. With keys, the archive lands under
// another name and takes its own only once one of the keys verified its embedded signature for its
// server path; whatever had the name before is removed first either way, so a failure never leaves
// something there to unpack. One object per edition: no cache or publication can pair an archive
// with another's signature.
FetchResult FetchArchive(const std::wstring& address, const FolderRef& folder, const std::wstring& name,
                         const DownloadProgressHandler& onProgress, std::span<const sig::PublicKey> keys,
                         uint64_t maxBytes, const InternetService& service = SystemInternetService());

}  // namespace fix::win
