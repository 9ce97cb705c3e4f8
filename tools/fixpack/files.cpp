#include "files.h"

#include "interruption.h"

#include "core/editions.h"
#include "core/utf8.h"
#include "core/zip_reader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fixpack {
namespace {

std::string SystemText(int error) { return std::strerror(error); }

std::FILE* OpenForWriting(const fs::path& path) {
#if defined(_WIN32)
    return _wfopen(path.c_str(), L"wb+");
#else
    return std::fopen(path.c_str(), "wb+");
#endif
}

bool SeekTo(std::FILE* file, uint64_t offset) {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

std::tm BrokenDown(std::time_t t, bool utc) {
    std::tm out{};
#if defined(_WIN32)
    // The Windows functions take the result first and the time second, the reverse of the POSIX
    // ones below.
    if (utc) gmtime_s(&out, &t);
    else localtime_s(&out, &t);
#else
    if (utc) gmtime_r(&t, &out);
    else localtime_r(&t, &out);
#endif
    return out;
}

uint8_t DosAttributes(const fs::path& path) {
#if defined(_WIN32)
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fix::zip::kArchive;
    return static_cast<uint8_t>(attributes & fix::zip::kKeptAttributes);
#else
    // POSIX knows only read-only; Windows marks every new or changed file for archiving.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return fix::zip::kArchive;
    // 0222 is the write bits of owner, group and others together: mode 0444 gives kArchive with
    // kReadOnly, while 0644 or 0464 gives kArchive alone.
    return static_cast<uint8_t>(fix::zip::kArchive | ((st.st_mode & 0222) == 0 ? fix::zip::kReadOnly : 0));
#endif
}

}  // namespace

std::string ToUtf8(std::wstring_view text) { return fix::EncodeUtf8(text); }

std::wstring FromUtf8(std::string_view text) { return fix::DecodeUtf8(text); }

std::string PathText(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path PathFromUtf8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string ReadFile(const fs::path& path) {
#if defined(_WIN32)
    std::FILE* file = _wfopen(path.c_str(), L"rb");
#else
    std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
    if (!file) throw Failure(PathText(path) + ": cannot read it: " + SystemText(errno));
    std::string text;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    // errno is taken before fclose can change it. Reaching the end leaves ferror at zero, so an
    // empty file gives an empty string, not a Failure.
    const int error = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (error) throw Failure(PathText(path) + ": cannot read it: " + SystemText(error));
    return text;
}

std::unique_ptr<fix::zip::PosixFileSource> OpenSource(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw Failure(PathText(path) + ": is a folder, not a file");
    auto source = std::make_unique<fix::zip::PosixFileSource>(path, ec);
    if (ec) throw Failure(PathText(path) + ": cannot open: " + ec.message());
    return source;
}

FileSink::FileSink(const fs::path& path) : shown_(PathText(path)) {
    file_ = OpenForWriting(path);
    if (!file_) throw Failure(shown_ + ": cannot create: " + SystemText(errno));
}

FileSink::~FileSink() {
    if (file_) std::fclose(file_);
}

void FileSink::Fail() const { throw Failure(shown_ + ": cannot write: " + SystemText(errno)); }

void FileSink::WriteAt(uint64_t offset, const uint8_t* data, size_t size) {
    // Windows cannot remove a file held open: the interruption waits for the build to let go.
    if (Interrupting()) throw Failure("interrupted");
    if (!SeekTo(file_, offset) || std::fwrite(data, 1, size, file_) != size) Fail();
}

void FileSink::Truncate(uint64_t size) {
    // Bytes still in the stdio buffer must reach the file before its length is set; flushed later,
    // they could extend it again.
    if (std::fflush(file_) != 0) Fail();
#if defined(_WIN32)
    if (_chsize_s(_fileno(file_), static_cast<__int64>(size)) != 0) Fail();
#else
    if (ftruncate(fileno(file_), static_cast<off_t>(size)) != 0) Fail();
#endif
}

void FileSink::Close() {
    std::FILE* file = file_;
    // Cleared first because fclose ends the stream even when it fails: Fail then throws, and the
    // destructor must not close it again. Call Close once, after the last write.
    file_ = nullptr;
    if (std::fclose(file) != 0) Fail();
}

FileFacts FactsOf(const fs::path& path, std::optional<int64_t> epoch) {
    FileFacts facts;
    std::time_t when = 0;
    if (epoch) {
        when = static_cast<std::time_t>(*epoch);
    } else {
        std::error_code ec;
        const auto written = fs::last_write_time(path, ec);
        if (ec) throw Failure(PathText(path) + ": cannot read its time: " + ec.message());
        when = std::chrono::system_clock::to_time_t(
            std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(written)));
    }
    const std::tm t = BrokenDown(when, epoch.has_value());
    // tm counts years from 1900 and months from 0: epoch 1700000000 breaks down to tm_year 123 and
    // tm_mon 10, passed on as 2023 and 11, with 22:13:20 on the 14th.
    const fix::zip::DosStamp stamp =
        fix::zip::ToDosStamp(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    facts.dosDate = stamp.date;
    facts.dosTime = stamp.time;
    facts.dosAttributes = DosAttributes(path);
    return facts;
}

std::string ArchiveServerPath(std::string_view segment, size_t edition) {
    return "download/data-fix/" + std::string(segment) + "/kordavo." + ToUtf8(fix::kEditions[edition].name) + ".zip";
}

bool SameBytes(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (!fs::is_regular_file(b, ec) || fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
    const auto first = OpenSource(a), second = OpenSource(b);
    std::vector<uint8_t> x(1 << 16), y(1 << 16);
    for (uint64_t at = 0, size = first->Size(); at < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(x.size(), size - at));
        if (first->ReadAt(at, x.data(), n) != n || second->ReadAt(at, y.data(), n) != n ||
            !std::equal(x.begin(), x.begin() + n, y.begin()))
            return false;
        at += n;
    }
    return true;
}

}  // namespace fixpack
