#pragma once
// The reader's POSIX back end: a file source and an output tree on a native file system, for the
// host tests, the fuzz target and the native benchmark. Not part of the product.
#include "core/zip_reader.h"

#include <string>

namespace fix::zip {

class PosixFileSource final : public ByteSource {
public:
    // Fails as ErrorKind::CannotOpen when the file cannot be opened.
    explicit PosixFileSource(const std::string& path);
    ~PosixFileSource() override;
    PosixFileSource(const PosixFileSource&) = delete;
    PosixFileSource& operator=(const PosixFileSource&) = delete;
    uint64_t Size() const override { return size_; }
    size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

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
