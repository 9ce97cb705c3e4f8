#pragma once
// A download into a file given by its path, for the tests and the benchmark, which hold no folder: the
// product downloads only below a folder it holds.
#include <optional>
#include <string>

#include "win/download.h"
#include "win/work_folder.h"

namespace fixtest {

// The folder a file path names, opened as OpenFolder does, and the file's name below it. A path
// without a folder is in the current one. handle is invalid, with the last error set, when the
// folder cannot be opened.
struct FolderOfFile {
    fix::base::UniqueFile handle;
    fix::win::FolderRef folder;  // its handle is handle's
    std::wstring name;
};

inline FolderOfFile OpenFolderOf(const std::wstring& filePath) {
    FolderOfFile out;
    const size_t slash = filePath.find_last_of(L'\\');
    out.folder.path = slash == std::wstring::npos ? L".\\" : filePath.substr(0, slash + 1);
    out.name = filePath.substr(slash == std::wstring::npos ? 0 : slash + 1);
    out.handle = fix::win::OpenFolder(out.folder.path);
    out.folder.handle = out.handle.get();
    return out;
}

inline fix::win::DownloadResult DownloadUrlToPath(const std::wstring& address, const std::wstring& fileName,
                                                  const fix::win::DownloadProgressHandler& onProgress,
                                                  const fix::win::InternetService& service = fix::win::SystemInternetService(),
                                                  uint64_t maxBytes = UINT64_MAX) {
    const FolderOfFile target = OpenFolderOf(fileName);
    if (!target.handle && !service.missing) return fix::Unexpected{fix::win::DownloadFailure::kTarget};
    return fix::win::DownloadUrlToFile(address, target.folder, target.name, onProgress, service, maxBytes);
}

// Why a download failed; nullopt when it succeeded.
inline std::optional<fix::win::DownloadFailure> FailureOf(const fix::win::DownloadResult& result) {
    if (result) return std::nullopt;
    return result.error();
}

}  // namespace fixtest
