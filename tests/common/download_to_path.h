#pragma once
// A download into a file given by its path, for the tests and the benchmark, which hold no folder: the
// product downloads only below a folder it holds.
#include <optional>

#include "win/download.h"
#include "win/work_folder.h"

namespace fixtest {

inline fix::win::DownloadResult DownloadUrlToPath(const std::wstring& address, const std::wstring& fileName,
                                                  const fix::win::DownloadProgressHandler& onProgress,
                                                  const fix::win::InternetService& service = fix::win::SystemInternetService(),
                                                  uint64_t maxBytes = UINT64_MAX) {
    const fix::win::FolderOfFile target = fix::win::OpenFolderOf(fileName);
    if (!target.handle && !service.missing) return fix::Unexpected{fix::win::DownloadFailure::kTarget};
    return fix::win::DownloadUrlToFile(address, target.folder, target.name, onProgress, service, maxBytes);
}

// Why a download failed; nullopt when it succeeded.
inline std::optional<fix::win::DownloadFailure> FailureOf(const fix::win::DownloadResult& result) {
    if (result) return std::nullopt;
    return result.error();
}

}  // namespace fixtest
