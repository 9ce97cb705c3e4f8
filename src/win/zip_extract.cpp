#include "win/zip_extract.h"

#include "core/error.h"
#include "core/zip_errors.h"
#include "core/zip_reader.h"
#include "win/handle.h"
#include "win/system_error.h"

#include <windows.h>

#include <algorithm>

namespace fix::win {
namespace {

std::wstring FullPath(const std::wstring& path) {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(std::size(buffer)), buffer, nullptr);
    return n > 0 && n < std::size(buffer) ? std::wstring(buffer, n) : path;
}

class HandleSource final : public zip::ByteSource {
public:
    HandleSource(HANDLE file, uint64_t size) : file_(file), size_(size) {}
    uint64_t Size() const override { return size_; }
    size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        const auto want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        if (!ReadFile(file_, buffer, want, &got, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) return 0;
            Fail(zip::kErrorReadingZip);
        }
        return got;
    }

private:
    HANDLE file_;
    uint64_t size_;
};

class WinOutputFile final : public zip::OutputFile {
public:
    WinOutputFile(UniqueFile file, std::wstring path, std::wstring displayPath, FileIdentities* unpacked)
        : file_(std::move(file)), path_(std::move(path)), displayPath_(std::move(displayPath)), unpacked_(unpacked) {}

    void Write(const uint8_t* data, size_t size) override {
        while (size > 0) {
            DWORD written = 0;
            if (!WriteFile(file_.get(), data, static_cast<DWORD>(size), &written, nullptr) || written == 0) {
                const DWORD code = GetLastError();
                Fail(zip::FileErrorText(zip::FileStep::Write, displayPath_, SystemMessage(code)));
            }
            data += written;
            size -= written;
        }
    }

    void Finish(const zip::FileStamp& stamp) override {
        if (const auto t = zip::DecodeDosDateTime(stamp.dosDate, stamp.dosTime)) {
            const SYSTEMTIME local{static_cast<WORD>(t->year), static_cast<WORD>(t->month), 0,
                                   static_cast<WORD>(t->day),  static_cast<WORD>(t->hour),  static_cast<WORD>(t->minute),
                                   static_cast<WORD>(t->second), 0};
            SYSTEMTIME utc;
            FILETIME when;
            if (TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) && SystemTimeToFileTime(&utc, &when)) {
                SetFileTime(file_.get(), &when, nullptr, nullptr);
                SetFileTime(file_.get(), nullptr, nullptr, &when);
            }
        }
        if (unpacked_) {
            if (const auto identity = IdentityOf(file_.get())) unpacked_->insert(*identity);
        }
        file_.reset();
        if (stamp.dosAttributes)
            SetFileAttributesW(path_.c_str(), *stamp.dosAttributes ? *stamp.dosAttributes : FILE_ATTRIBUTE_NORMAL);
    }

private:
    UniqueFile file_;
    std::wstring path_;
    std::wstring displayPath_;
    FileIdentities* unpacked_;
};

class WinOutputTree final : public zip::OutputTree {
public:
    WinOutputTree(std::wstring folder, FileIdentities* unpacked) : folder_(std::move(folder)), unpacked_(unpacked) {}

    void MakeFolders(std::wstring_view relativePath) override {
        std::wstring path = folder_ + std::wstring(relativePath);
        if (path == lastFolder_) return;
        MakeFolder(path);
        lastFolder_ = std::move(path);
    }

    std::unique_ptr<zip::OutputFile> CreateOutputFile(std::wstring_view relativePath,
                                                      const std::wstring& displayPath) override {
        std::wstring path = folder_ + std::wstring(relativePath);
        UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            const DWORD code = GetLastError();
            Fail(zip::FileErrorText(zip::FileStep::Create, displayPath, SystemMessage(code)));
        }
        return std::make_unique<WinOutputFile>(std::move(file), std::move(path), displayPath, unpacked_);
    }

private:
    // Failures are left for the file creation that follows to report. Level by level from the
    // target folder, without recursion: an entry may be nested thousands of folders deep.
    void MakeFolder(const std::wstring& path) const {
        std::wstring trimmed = path;
        while (!trimmed.empty() && trimmed.back() == L'\\') trimmed.pop_back();
        if (trimmed.empty()) return;
        if (trimmed.size() < kFolderPathLimit &&
            (CreateDirectoryW(trimmed.c_str(), nullptr) || GetLastError() != ERROR_PATH_NOT_FOUND))
            return;
        // From the target folder itself down; what lies above it is not ours to make.
        const size_t top = std::min(trimmed.size(), folder_.empty() ? 0 : folder_.size() - 1);
        for (size_t end = trimmed.find(L'\\', top);; end = trimmed.find(L'\\', end + 1)) {
            if (std::min(end, trimmed.size()) >= kFolderPathLimit) return;
            if (end != std::wstring::npos) trimmed[end] = L'\0';  // the path up to this level, without a copy
            const bool made = CreateDirectoryW(trimmed.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
            if (end == std::wstring::npos) return;
            trimmed[end] = L'\\';
            // The first level that cannot be made ends it: every deeper one would fail the same way.
            if (!made) return;
        }
    }

    // Windows makes no folder with a path this long for a process that has not opted in to long
    // paths; Wine would, thousands of levels deep, at a cost that grows with every level.
    static constexpr size_t kFolderPathLimit = MAX_PATH - 12;

    std::wstring folder_;
    std::wstring lastFolder_;
    FileIdentities* unpacked_;
};

}  // namespace

void ExtractZipFile(const std::wstring& archivePath, const std::wstring& folder, const zip::ProgressFn& onProgress,
                    FileIdentities* unpacked, HANDLE archiveFile) {
    UniqueFile opened;
    if (!archiveFile) {
        // Others may read the archive meanwhile but not change it under us.
        opened.reset(CreateFileW(archivePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!opened) {
            const DWORD code = GetLastError();
            Fail(zip::FileErrorText(zip::FileStep::Open, FullPath(archivePath), SystemMessage(code)));
        }
        archiveFile = opened.get();
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(archiveFile, &size)) Fail(zip::kErrorReadingZip);
    HandleSource source(archiveFile, static_cast<uint64_t>(size.QuadPart));
    WinOutputTree tree(folder, unpacked);
    zip::ExtractAll(source, folder, tree, onProgress);
}

}  // namespace fix::win
