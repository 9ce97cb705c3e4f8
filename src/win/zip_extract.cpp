#include "win/zip_extract.h"

#include "base/handle.h"
#include "base/read_at.h"
#include "core/error.h"
#include "core/path_limits.h"
#include "core/path_safety.h"
#include "core/upcase.h"
#include "core/zip_reader.h"
#include "win/handle_source.h"
#include "win/hold_retry.h"
#include "win/system_error.h"
#include "win/volume.h"
#include "win/work_folder.h"

#include <windows.h>

#include <algorithm>
#include <map>

namespace fix::win {
namespace {

static_assert(kFilePathLimit == MAX_PATH);

std::wstring FullPath(const std::wstring& path) {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(std::size(buffer)), buffer, nullptr);
    return n > 0 && n < std::size(buffer) ? std::wstring(buffer, n) : path;
}

class WinOutputFile final : public zip::OutputFile {
public:
    WinOutputFile(base::UniqueFile file, HANDLE folder, std::wstring_view relativePath, std::wstring displayPath,
                  FileIdentities* unpacked, IdentitiesBelow* identities, HeldOutput* held)
        : file_(std::move(file)),
          folder_(folder),
          relativePath_(relativePath),
          displayPath_(std::move(displayPath)),
          unpacked_(unpacked),
          identities_(identities),
          held_(held) {}

    // Unfinished (a failed or stopped entry): what was written of it goes.
    // Not through this handle, which leaves others the delete sharing of a held file: by its name in
    // the work folder, which only this run writes, and only if it is still the plain file it made.
    ~WinOutputFile() override {
        if (!file_) return;
        file_.reset();
        DeleteFileBelow(folder_, relativePath_);
    }

    void Write(const uint8_t* data, size_t size) override {
        // The reserve is kept while the entry is written, whoever else fills the drive meanwhile: one
        // volume query per mebibyte written.
        if ((unchecked_ += size) >= kRoomCheckEvery) {
            unchecked_ = 0;
            if (const std::optional<uint64_t> room = RoomOnVolumeOf(file_.get()); room && *room < size)
                Fail(ErrorKind::CannotWrite, displayPath_, SystemMessage(ERROR_DISK_FULL));
        }
        while (size > 0) {
            DWORD written = 0;
            if (!WriteFile(file_.get(), data, static_cast<DWORD>(size), &written, nullptr) || written == 0) {
                const DWORD code = GetLastError();
                Fail(ErrorKind::CannotWrite, displayPath_, SystemMessage(code));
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
            if (const auto identity = identities_->Of(file_.get())) unpacked_->insert(*identity);
        }
        // Through the handle, as everything else: by its path it could be another file by now.
        if (stamp.dosAttributes) {
            FILE_BASIC_INFO basic{};  // times of 0 stay as they are
            basic.FileAttributes = *stamp.dosAttributes ? *stamp.dosAttributes : FILE_ATTRIBUTE_NORMAL;
            SetFileInformationByHandle(file_.get(), FileBasicInfo, &basic, sizeof basic);
        }
        if (held_) held_->file = std::move(file_);
        file_.reset();
    }

private:
    static constexpr uint64_t kRoomCheckEvery = 1 << 20;
    base::UniqueFile file_;
    HANDLE folder_;
    std::wstring relativePath_;
    uint64_t unchecked_ = kRoomCheckEvery;  // the first write asks
    std::wstring displayPath_;
    FileIdentities* unpacked_;
    IdentitiesBelow* identities_;
    HeldOutput* held_;  // set for the file to hold
};

// Everything is made through the folder's handle; its path only measures depth and names files in texts.
class WinOutputTree final : public zip::OutputTree {
public:
    WinOutputTree(const FolderRef& folder, bool workFolder, FileIdentities* unpacked, HeldOutput* held,
                  uint64_t writtenAfter = 0)
        : folder_(folder), workFolder_(workFolder), unpacked_(unpacked), identities_(workFolder), held_(held),
          writtenAfter_(writtenAfter) {
        if (workFolder_) ReserveRunFiles();
    }

    void MakeFolders(std::wstring_view relativePath) override {
        while (!relativePath.empty() && relativePath.back() == L'\\') relativePath.remove_suffix(1);
        if (relativePath.empty() || relativePath == lastFolder_) return;
        JudgeTop(relativePath, false, std::wstring(relativePath));
        MakeFolder(relativePath);
        lastFolder_ = relativePath;
    }

    std::unique_ptr<zip::OutputFile> CreateOutputFile(std::wstring_view relativePath,
                                                      const std::wstring& displayPath) override {
        // A file keeps the limit its path gave it when files were opened by path (what Windows allows a
        // process without long-path support), so an archive unpacks the same whichever way in.
        const bool top = relativePath.find(L'\\') == std::wstring_view::npos;
        if (top) JudgeTop(relativePath, true, displayPath.substr(std::min(folder_.path.size(), displayPath.size())));
        base::UniqueFile file;
        HeldOutput* const held = held_ && SameNameOnWindows(relativePath, held_->name) ? held_ : nullptr;
        // An earlier entry of the name lets go, for this one to write it anew.
        if (held) held->file.reset();
        // Readable too: a held file is read through this handle.
        if (folder_.path.size() + relativePath.size() >= kFilePathLimit) SetLastError(ERROR_PATH_NOT_FOUND);
        else RetryWhileHeld([&] {
            file = CreateFileBelow(folder_.handle, relativePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
            return static_cast<bool>(file);
        });
        if (!file) {
            const DWORD code = GetLastError();
            Fail(ErrorKind::CannotCreate, displayPath, SystemMessage(code));
        }
        if (top && workFolder_) {
            if (const auto identity = IdentityBelow(file.get())) madeAtTop_[*identity] = std::wstring(relativePath);
        }
        return std::make_unique<WinOutputFile>(std::move(file), folder_.handle, relativePath, displayPath, unpacked_,
                                               &identities_, held);
    }

    // What the run writes there after the unpacking counts as already written.
    std::optional<uint64_t> Room() const override {
        const std::optional<uint64_t> room = RoomOnVolumeOf(folder_.handle);
        if (!room) return room;
        return *room > writtenAfter_ ? *room - writtenAfter_ : 0;
    }
    std::wstring DiskFullText() const override { return SystemMessage(ERROR_DISK_FULL); }

private:
    // What the run keeps and downloads in the work folder, by what each is rather than by its name:
    // the volume takes short names, case and trailing dots for one another as it alone knows.
    void ReserveRunFiles() {
        const auto reserve = [this](std::wstring_view name, ErrorKind why) {
            const base::UniqueFile any = OpenAnyBelow(folder_.handle, name);
            if (!any) return;
            if (const auto identity = IdentityBelow(any.get())) reserved_.emplace(*identity, why);
        };
        reserve(kKeptProgramsFolder, ErrorKind::ReservedName);
        for (const std::wstring& name : RunOwnNames()) reserve(name, ErrorKind::RunName);
    }

    // The first level of an entry's path in the work folder, judged by the file or folder it opens
    // there now, before anything is made or emptied through it: none of the run's own, and for a file,
    // none that an entry before it made under another name (another reader would show two files, and
    // the one installed might not be the one it shows as the program).
    void JudgeTop(std::wstring_view relativePath, bool file, const std::wstring& subject) {
        if (!workFolder_) return;
        const std::wstring_view top = relativePath.substr(0, relativePath.find(L'\\'));
        if (!file && !judgedFolder_.empty() && SameNameOnWindows(top, judgedFolder_)) return;
        const base::UniqueFile any = OpenAnyBelow(folder_.handle, top);
        if (any) {
            const std::optional<FileIdentity> identity = IdentityBelow(any.get());
            if (!identity) {
                const DWORD code = GetLastError();
                Fail(ErrorKind::CannotCreate, folder_.path + subject, SystemMessage(code));
            }
            if (const auto r = reserved_.find(*identity); r != reserved_.end()) Fail(r->second, subject);
            const auto made = madeAtTop_.find(*identity);
            if (file && made != madeAtTop_.end() && !SameNameOnWindows(made->second, top)) Fail(ErrorKind::SameFile, subject);
        }
        if (!file) judgedFolder_ = top;
    }

    // The first answer settles the volume's kind, and with it the form of every answer after.
    std::optional<FileIdentity> IdentityBelow(HANDLE file) {
        if (!settled_) identities_.Of(file);
        settled_ = true;
        return identities_.Of(file);
    }

    // Failures are left for the file creation that follows to report. Level by level from the
    // target folder, without recursion: an entry may be nested thousands of folders deep. None from
    // kFolderPathLimit on, where Windows makes none; Wine would go on, at a cost that grows with
    // every level.
    void MakeFolder(std::wstring_view name) const {
        // The length of the folder's full path, folder and name: how Windows would judge it.
        const auto fullLength = [this](size_t nameLength) { return folder_.path.size() + nameLength; };
        if (fullLength(name.size()) < kFolderPathLimit &&
            (CreateFolderBelow(folder_.handle, name) || GetLastError() != ERROR_PATH_NOT_FOUND))
            return;
        for (size_t end = name.find(L'\\');; end = name.find(L'\\', end + 1)) {
            const std::wstring_view level = name.substr(0, end);
            if (fullLength(level.size()) >= kFolderPathLimit) return;
            const bool made = CreateFolderBelow(folder_.handle, level) || GetLastError() == ERROR_ALREADY_EXISTS;
            if (end == std::wstring_view::npos) return;
            // The first level that cannot be made ends it: every deeper one would fail the same way.
            if (!made) return;
        }
    }

    const FolderRef& folder_;
    bool workFolder_;
    std::wstring lastFolder_;
    std::map<FileIdentity, ErrorKind> reserved_;
    std::map<FileIdentity, std::wstring> madeAtTop_;  // files made at the top level, and their names
    std::wstring judgedFolder_;
    bool settled_ = false;
    FileIdentities* unpacked_;
    IdentitiesBelow identities_;  // of the files made here, all below folder_
    HeldOutput* held_;
    uint64_t writtenAfter_;
};

[[noreturn]] void CannotOpen(const std::wstring& archivePath) {
    const DWORD code = GetLastError();
    Fail(ErrorKind::CannotOpen, FullPath(archivePath), SystemMessage(code));
}

void Extract(HANDLE archive, const FolderRef& folder, bool workFolder, const zip::ProgressFn& onProgress,
             const ExtractOptions& options) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(archive, &size)) Fail(ErrorKind::ReadFailure);
    HandleSource source(archive, static_cast<uint64_t>(size.QuadPart));
    WinOutputTree tree(folder, workFolder, options.unpacked, options.held, options.writtenAfter);
    if (!options.verified) return zip::ExtractAll(source, folder.path, tree, onProgress);
    // Only the bytes the signature covers, through the end record it covers.
    const sig::SignedLayout& layout = options.verified->layout;
    zip::PrefixSource covered(source, layout.endRecordOffset);
    zip::ExtractAll(covered, layout.directory, folder.path, tree, onProgress);
}

}  // namespace

void ExtractZipFile(const FolderRef& folder, const std::wstring& archiveName, const zip::ProgressFn& onProgress,
                    const ExtractOptions& options) {
    if (options.verified) return Extract(options.verified->file, folder, true, onProgress, options);
    // Others may read the archive meanwhile but not change it under us.
    base::UniqueFile opened;
    RetryWhileHeld([&] {
        opened = OpenFileBelow(folder.handle, archiveName, GENERIC_READ, FILE_SHARE_READ);
        return static_cast<bool>(opened);
    });
    if (!opened) CannotOpen(folder.path + archiveName);
    Extract(opened.get(), folder, true, onProgress, options);
}

void ExtractZipFileByPath(const std::wstring& archivePath, const std::wstring& folder,
                          const zip::ProgressFn& onProgress, FileIdentities* unpacked) {
    const base::UniqueFile opened(CreateFileW(archivePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!opened) CannotOpen(archivePath);
    const HANDLE archiveFile = opened.get();
    // The folder itself is made when missing (its parent must exist), then reached through its handle.
    CreateDirectoryW(folder.c_str(), nullptr);
    const base::UniqueFile handle = OpenFolder(folder);
    if (!handle) {
        const DWORD code = GetLastError();
        Fail(ErrorKind::CannotCreate, folder, SystemMessage(code));
    }
    // Not a work folder: anyone may have made a junction to another volume in it.
    Extract(archiveFile, FolderRef{handle.get(), folder}, false, onProgress, {.unpacked = unpacked});
}

}  // namespace fix::win
