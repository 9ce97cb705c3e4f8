#pragma once
// The reader's file source over the C library's file descriptors: for fixpack (natively and as a
// Windows console program), the native tests, the fuzz target and the benchmark. Not in the exe,
// which reads through Win32 (win/zip_extract).
#include "core/zip_format.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace fix::zip {

class PosixFileSource final : public ByteSource {
public:
    // Fails as ErrorKind::CannotOpen, worded as the tool words it.
    explicit PosixFileSource(const std::filesystem::path& path);
    // Sets error instead (errno's); a folder is refused with EISDIR.
    PosixFileSource(const std::filesystem::path& path, std::error_code& error);
    ~PosixFileSource() override;
    PosixFileSource(const PosixFileSource&) = delete;
    PosixFileSource& operator=(const PosixFileSource&) = delete;
    uint64_t Size() const override { return size_; }
    // A failed read fails as ErrorKind::ReadFailure, as the tool's own source does.
    size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override;

private:
    std::error_code Open(const std::filesystem::path& path);
    int fd_ = -1;
    uint64_t size_ = 0;
};

}  // namespace fix::zip
