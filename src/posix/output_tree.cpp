/*
 * Makes folders and files below one root and writes unpacked bytes into them. MakeFolders has to
 * come before CreateOutputFile for a path in a new folder; it reports no failure itself, so a
 * folder that could not be made shows when the file in it fails to open. The file then takes its
 * Write calls and one Finish, which stamps and closes it; without Finish the destructor only
 * closes it.
 */
#include "posix/output_tree.h"

#include "core/text.h"
#include "core/error.h"
#include "core/utf8.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fix::zip {
namespace {

std::wstring SystemText(int error) { return WidenAscii(std::strerror(error)); }

// Tries the folder itself first and climbs only on ENOENT. For "out/a/b/" with only "out" present,
// the first mkdir fails, the recursion makes "out/a", and the last line makes "out/a/b/".
void MakeFolder(const std::string& path) {
    if (path.empty() || mkdir(path.c_str(), 0777) == 0 || errno != ENOENT) return;
    // Starting at size - 2 skips a trailing slash, which would otherwise make the folder its own
    // parent.
    const size_t slash = path.find_last_of('/', path.size() - 2);
    if (slash == std::string::npos || slash == 0) return;
    MakeFolder(path.substr(0, slash));
    mkdir(path.c_str(), 0777);
}

class PosixOutputFile final : public OutputFile {
public:
    PosixOutputFile(int fd, std::wstring displayPath) : fd_(fd), displayPath_(std::move(displayPath)) {}
    ~PosixOutputFile() override {
        if (fd_ >= 0) close(fd_);
    }

    void Write(const uint8_t* data, size_t size) override {
        while (size > 0) {
            const ssize_t n = write(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) Fail(ErrorKind::CannotWrite, displayPath_, SystemText(errno));
            data += n;
            size -= static_cast<size_t>(n);
        }
    }

    void Finish(const FileStamp& stamp) override {
        // Set after the last write, since writing moves the modification time. UTIME_OMIT leaves
        // the access time alone; a stamp that does not decode sets nothing.
        if (const auto when = LocalTime(stamp)) {
            const timespec times[2] = {{0, UTIME_OMIT}, {*when, 0}};
            futimens(fd_, times);
        }
        if (stamp.dosAttributes && (*stamp.dosAttributes & kReadOnly)) fchmod(fd_, 0444);
        close(fd_);
        fd_ = -1;
    }

private:
    // mktime consults the time zone on every call; archives mostly repeat a few stamps.
    static std::optional<time_t> LocalTime(const FileStamp& stamp) {
        static thread_local uint32_t lastKey = 0;
        static thread_local std::optional<time_t> last;
        const uint32_t key = static_cast<uint32_t>(stamp.dosDate) << 16 | stamp.dosTime;
        // Testing last as well matters for key 0, which equals lastKey before anything has been
        // stored.
        if (key == lastKey && last) return last;
        const auto t = DecodeDosDateTime(stamp.dosDate, stamp.dosTime);
        if (!t) return std::nullopt;
        std::tm local{};
        local.tm_year = t->year - 1900;
        local.tm_mon = t->month - 1;
        local.tm_mday = t->day;
        local.tm_hour = t->hour;
        local.tm_min = t->minute;
        local.tm_sec = t->second;
        // Has mktime work out whether daylight saving time applied on that date.
        local.tm_isdst = -1;
        lastKey = key;
        last = std::mktime(&local);
        return last;
    }

    int fd_;
    std::wstring displayPath_;
};

}  // namespace

std::string PosixOutputTree::NativePath(std::wstring_view relativePath) const {
    std::string path = root_ + EncodeUtf8(relativePath);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

void PosixOutputTree::MakeFolders(std::wstring_view relativePath) {
    std::string path = NativePath(relativePath);
    if (path == lastFolder_) return;
    MakeFolder(path);
    lastFolder_ = std::move(path);
}

std::unique_ptr<OutputFile> PosixOutputTree::CreateOutputFile(std::wstring_view relativePath,
                                                              const std::wstring& displayPath) {
    const std::string path = NativePath(relativePath);
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, instead of
    // writing to what it points at.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) Fail(ErrorKind::CannotCreate, displayPath, SystemText(errno));
    return std::make_unique<PosixOutputFile>(fd, displayPath);
}

}  // namespace fix::zip
