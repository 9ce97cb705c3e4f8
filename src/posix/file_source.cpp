/*
 * Opens a file and serves its size and its bytes at given offsets, over small helpers that have a
 * Windows and a POSIX body each. Both constructors go through Open, which leaves fd_ and size_
 * filled in or returns an error with nothing left open; one passes that error to Fail, the other
 * hands it to the caller.
 */
#include "posix/file_source.h"

#include "core/text.h"
#include "core/error.h"
#include "core/utf8.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace fix::zip {
namespace {

#if defined(_WIN32)
// The Windows C library has no pread and opens wide names with its own call.
int OpenForReading(const std::filesystem::path& path) { return _wopen(path.c_str(), _O_RDONLY | _O_BINARY); }
bool SizeOf(int fd, uint64_t& size, bool& folder) {
    struct _stati64 st {};
    if (_fstati64(fd, &st) != 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    folder = (st.st_mode & _S_IFMT) == _S_IFDIR;
    return true;
}
long long ReadFrom(int fd, uint64_t offset, uint8_t* buffer, size_t size) {
    // Seek and read are two calls on the descriptor's one position, so two reads of the same
    // source must not overlap; pread needs no such care.
    if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return -1;
    // _read takes at most INT_MAX bytes: a request for 3 GiB gets 2147483647 or fewer, and the
    // returned count says how many.
    return _read(fd, buffer, static_cast<unsigned>(std::min<size_t>(size, INT_MAX)));
}
void CloseFile(int fd) { _close(fd); }
std::wstring Shown(const std::filesystem::path& path) { return path.wstring(); }
#else
int OpenForReading(const std::filesystem::path& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }
bool SizeOf(int fd, uint64_t& size, bool& folder) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    folder = S_ISDIR(st.st_mode);
    return true;
}
long long ReadFrom(int fd, uint64_t offset, uint8_t* buffer, size_t size) {
    return pread(fd, buffer, size, static_cast<off_t>(offset));
}
void CloseFile(int fd) { close(fd); }
// Native names are UTF-8 bytes.
std::wstring Shown(const std::filesystem::path& path) { return DecodeUtf8(path.native()); }
#endif

}  // namespace

PosixFileSource::PosixFileSource(const std::filesystem::path& path) {
    if (const std::error_code error = Open(path))
        Fail(ErrorKind::CannotOpen, Shown(path), WidenAscii(error.message()));
}

PosixFileSource::PosixFileSource(const std::filesystem::path& path, std::error_code& error) { error = Open(path); }

PosixFileSource::~PosixFileSource() {
    if (fd_ >= 0) CloseFile(fd_);
}

std::error_code PosixFileSource::Open(const std::filesystem::path& path) {
    fd_ = OpenForReading(path);
    if (fd_ < 0) return {errno, std::generic_category()};
    bool folder = false;
    // errno is taken here, before CloseFile can overwrite it. POSIX lets a folder be opened for
    // reading, so the mode has to turn it away.
    const int error = !SizeOf(fd_, size_, folder) ? errno : folder ? EISDIR : 0;
    if (error == 0) return {};
    CloseFile(fd_);
    // After the error_code constructor the object lives on, and its destructor would otherwise
    // close this number a second time.
    fd_ = -1;
    return {error, std::generic_category()};
}

size_t PosixFileSource::ReadAt(uint64_t offset, uint8_t* buffer, size_t size) {
    for (;;) {
        const long long n = ReadFrom(fd_, offset, buffer, size);
        if (n >= 0) return static_cast<size_t>(n);
        // EINTR means that a signal came before any byte was read, so the same offset is asked for
        // again.
        if (errno != EINTR) Fail(ErrorKind::ReadFailure);
    }
}

}  // namespace fix::zip
