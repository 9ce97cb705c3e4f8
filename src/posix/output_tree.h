#pragma once
// The reader's output tree on a POSIX file system, for the native tests, the fuzz target and the
// benchmark. Not in the exe, which writes through Win32 (win/zip_extract).
#include "core/zip_reader.h"

#include <memory>
#include <string>
#include <string_view>

namespace fix::zip {

// Writes below root (a folder path ending in '/'); "\" in relative paths become '/'.
class PosixOutputTree final : public OutputTree {
public:
    explicit PosixOutputTree(std::string root) : root_(std::move(root)) {}
    void MakeFolders(std::wstring_view relativePath) override;
    std::unique_ptr<OutputFile> CreateOutputFile(std::wstring_view relativePath,
                                                 const std::wstring& displayPath) override;
    std::string NativePath(std::wstring_view relativePath) const;

private:
    std::string root_;
    std::string lastFolder_;
};

}  // namespace fix::zip
