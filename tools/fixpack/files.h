#pragma once
// Files for fixpack, on POSIX and on Windows alike: archives read and written through stdio.
#include "core/zip_format.h"
#include "zip_writer.h"
#include "posix/file_source.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fixpack {

namespace fs = std::filesystem;

// A failure of fixpack itself (bad arguments, a file it cannot read or write); what() is UTF-8.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);
std::string PathText(const fs::path& path);
fs::path PathFromUtf8(std::string_view text);

// An edition's archive as its address names it on the server, without the host:
// "download/data-fix/<segment>/kordavo.<Edition>.zip"; what a signature covers.
std::string ArchiveServerPath(std::string_view segment, size_t edition);

// The whole file; throws Failure with the system's reason when it cannot be read.
std::string ReadFile(const fs::path& path);

// Whether b is a file holding exactly a's bytes.
bool SameBytes(const fs::path& a, const fs::path& b);

// The file as the archive reader and writer read it; throws Failure when it cannot be opened.
std::unique_ptr<fix::zip::PosixFileSource> OpenSource(const fs::path& path);

// Creates or empties the file. Close reports a failed final write; without it the file is left
// for the caller to remove.
class FileSink final : public fix::zip::ByteSink {
public:
    explicit FileSink(const fs::path& path);  // throws Failure
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    void WriteAt(uint64_t offset, const uint8_t* data, size_t size) override;
    void Truncate(uint64_t size) override;
    void Close();

private:
    [[noreturn]] void Fail() const;
    std::FILE* file_ = nullptr;
    std::string shown_;
};

// What an archive keeps of a file besides its bytes.
struct FileFacts {
    uint16_t dosDate = 0x21;
    uint16_t dosTime = 0;
    uint8_t dosAttributes = 0;
};
// The file's modification time as local time, or epoch (seconds, UTC) when given, so that
// archives do not depend on the machine's time zone.
FileFacts FactsOf(const fs::path& path, std::optional<int64_t> epoch);

}  // namespace fixpack
