#include "win/file_copy.h"

#include "base/handle.h"
#include "base/read_at.h"
#include "base/system_library.h"
#include "core/error.h"
#include "core/path_safety.h"
#include "core/upcase.h"
#include "core/windows_program.h"
#include "win/hold_retry.h"
#include "win/ntdll.h"
#include "win/path_probe.h"
#include "win/system_error.h"
#include "win/volume.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cwchar>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fix::win {
namespace {

constexpr std::wstring_view kLongPathPrefix = L"\\\\?\\";

bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

std::wstring_view WithoutLongPathPrefix(std::wstring_view path) {
    if (path.starts_with(kLongPathPrefix)) path.remove_prefix(kLongPathPrefix.size());
    return path;
}

// The entry-name rule plus the wildcards, on purpose: a path to copy must name one file, while an
// entry holding '*' or '?' is left for its file creation to refuse in the system's words. The '?'
// of a leading \\?\ prefix is no wildcard.
bool HasInvalidCharacters(std::wstring_view path) {
    path = WithoutLongPathPrefix(path);
    return HasInvalidPathChars(path) || path.find_first_of(L"*?") != std::wstring_view::npos;
}

// A colon belongs only right after the drive letter (also behind \\?\); elsewhere it would name
// an alternate data stream or a device, which a plain file copy must not touch.
bool HasColonAfterDrive(std::wstring_view path) {
    path = WithoutLongPathPrefix(path);
    if (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == L':') path.remove_prefix(2);
    return path.find(L':') != std::wstring_view::npos;
}

// Where a path's file name begins: after its last separator, or after the drive of "C:name".
size_t NameStart(const std::wstring& path) {
    const size_t separator = path.find_last_of(L"\\/");
    if (separator != std::wstring::npos) return separator + 1;
    return path.size() >= 2 && path[1] == L':' ? 2 : 0;
}

std::wstring FolderOf(const std::wstring& path) {
    const size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        // "C:name" lives in the drive's current folder, "name" in the process's.
        return path.size() >= 2 && path[1] == L':' ? path.substr(0, 2) : L".";
    }
    std::wstring folder = path.substr(0, separator);
    // A root keeps its separator: a bare "C:" would mean the drive's current folder instead.
    if (folder.empty() || folder.back() == L':') folder = path.substr(0, separator + 1);
    return folder;
}

}  // namespace

namespace file_copy_detail {

void CheckPath(const std::wstring& path, bool lengthLimited) {
    if (path.empty()) Fail(ErrorKind::PathEmpty);
    if (HasInvalidCharacters(path)) Fail(ErrorKind::InvalidCharacters, path);
    if (HasColonAfterDrive(path)) Fail(ErrorKind::PathFormat);
    if (lengthLimited && path.size() >= MAX_PATH && !path.starts_with(kLongPathPrefix))
        Fail(ErrorKind::PathTooLong, path);
    if (!ProbePath(FolderOf(path)).IsFolder()) Fail(ErrorKind::PathNotFound, path);
}

bool PathLengthLimited() {
    // RtlGetVersion, unlike GetVersionEx, reports the real version whatever the manifest says.
    static const bool limited = [] {
        const auto rtlGetVersion = base::NtdllFunction<RtlGetVersionFn>("RtlGetVersion");
        OSVERSIONINFOW version{};
        version.dwOSVersionInfoSize = sizeof version;
        if (!rtlGetVersion || rtlGetVersion(&version) != 0) return true;
        return version.dwMajorVersion < 10 || (version.dwMajorVersion == 10 && version.dwBuildNumber < 14393);
    }();
    return limited;
}

}  // namespace file_copy_detail

namespace {

[[noreturn]] void CopyFailed(const std::wstring& source) {
    const DWORD code = GetLastError();
    Fail(ErrorKind::CopyFailed, source, SystemMessage(code));
}

// Another program holding the installed file past the wait: the user is told about the program they
// know, by its path, and that it is in use, whatever the refusal's code (a rename over an open file
// is refused as access denied).
[[noreturn]] void HeldFailed(const std::wstring& installed) {
    Fail(ErrorKind::CopyFailed, installed, SystemMessage(ERROR_SHARING_VIOLATION));
}

void CheckBoth(const std::wstring& source, const std::wstring& dest) {
    const bool lengthLimited = file_copy_detail::PathLengthLimited();
    file_copy_detail::CheckPath(source, lengthLimited);
    file_copy_detail::CheckPath(dest, lengthLimited);
}

void CheckExpected(const CopySource& source, const FileIdentities* expected) {
    if (!expected) return;
    if (!IsAmong(source.file.get(), *expected)) Fail(ErrorKind::FileNotFound, source.path);
}

}  // namespace

CopySource OpenCopySource(const FolderRef& folder, const std::wstring& name, const std::wstring& dest,
                          const FileIdentities* expected, const base::UniqueFile& held) {
    CopySource source{{}, folder.path + name};
    CheckBoth(source.path, dest);
    if (held) {
        // Held since it was written, denying writers, renaming and deleting: it is still at its name.
        HANDLE copy = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), held.get(), GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
            CopyFailed(source.path);
        source.file.reset(copy);
    } else {
        const DWORD attributes = AttributesBelow(folder.handle, name);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            Fail(ErrorKind::FileNotFound, source.path);
        RetryWhileHeld([&] {
            source.file = OpenFileBelow(folder.handle, name, GENERIC_READ, FILE_SHARE_READ);
            return static_cast<bool>(source.file);
        });
        if (!source.file) CopyFailed(source.path);
    }
    CheckExpected(source, expected);
    return source;
}

namespace {

// Calls that leave room out ask the system.
std::optional<uint64_t> RoomFor(const SwapCalls& calls, HANDLE on) { return calls.room ? calls.room(on) : RoomOnVolumeOf(on); }

// Copies from's bytes (from its start, whatever its file position) to the end of to; false with the
// last error set. Each piece is written only while its volume keeps the reserve after it: another
// program filling the drive meanwhile stops the copy (ERROR_DISK_FULL) before the drive's last bytes.
// One volume query per mebibyte costs little beside the mebibyte's write.
bool CopyBytes(HANDLE from, HANDLE to, const SwapCalls& calls) {
    constexpr DWORD kPiece = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    for (uint64_t offset = 0;;) {
        DWORD got = 0;
        if (!base::ReadFileAt(from, offset, buffer.get(), kPiece, got)) return false;
        if (got == 0) return true;
        if (const std::optional<uint64_t> room = RoomFor(calls, to); room && *room < got) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        for (DWORD done = 0; done < got;) {
            DWORD written = 0;
            if (!WriteFile(to, buffer.get() + done, got - done, &written, nullptr)) return false;
            if (written == 0) {
                SetLastError(ERROR_WRITE_FAULT);
                return false;
            }
            done += written;
        }
        offset += got;
    }
}

// Attributes and times, without the volume's serial number, which Wine reads from the disk each time.
bool BasicInfoOf(HANDLE file, FILE_BASIC_INFO& info) {
    return GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info);
}

FILETIME AsFileTime(LARGE_INTEGER t) {
    return {static_cast<DWORD>(t.QuadPart), static_cast<DWORD>(static_cast<uint64_t>(t.QuadPart) >> 32)};
}

// Whether the system can take back the removal a file was created with (FileDispositionInfoEx with
// FILE_DISPOSITION_FLAG_ON_CLOSE sets or clears it); -1 until the first new file tells. Without it
// (Wine 8, older Windows) a creation's FILE_DELETE_ON_CLOSE holds to the end: "FALSE has no effect if
// the handle was opened with FILE_FLAG_DELETE_ON_CLOSE".
std::atomic<int> clearsCreationRemoval{-1};

bool SetOnClose(HANDLE file, bool remove) {
    constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);  // FileDispositionInfoEx
    constexpr DWORD kDelete = 0x1, kOnClose = 0x8;  // FILE_DISPOSITION_FLAG_DELETE, _ON_CLOSE
    DWORD flags = kOnClose | (remove ? kDelete : 0);  // FILE_DISPOSITION_INFO_EX
    return SetFileInformationByHandle(file, kDispositionInfoEx, &flags, sizeof flags);
}

bool SetDeleteOnClose(HANDLE file, bool remove) {
    if (clearsCreationRemoval == 1) return SetOnClose(file, remove);
    FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(remove)};
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// A new file below folder, denying everyone, that the system removes if the process ends before it
// is renamed: from the instant it exists where the removal can be taken back later. Elsewhere it is
// marked right after its creation, the one moment a killed process can leave it (empty). An error
// leaves nothing of it either way.
base::UniqueFile CreateRemovedOnClose(HANDLE folder, std::wstring_view name, DWORD access, bool writeThrough) {
    access |= DELETE;
    if (clearsCreationRemoval != 0) {
        base::UniqueFile file = CreateNewFileBelow(folder, name, access, 0, writeThrough, true);
        if (!file) return file;
        // Setting the state it has asks whether the system has the call at all.
        if (SetOnClose(file.get(), true)) {
            clearsCreationRemoval = 1;
            return file;
        }
        clearsCreationRemoval = 0;
        file.reset();  // removed by its creation's mark
    }
    base::UniqueFile file = CreateNewFileBelow(folder, name, access, 0, writeThrough);
    if (file && !SetDeleteOnClose(file.get(), true)) {
        base::KeepingLastError([&] {
            file.reset();
            DeleteFileBelow(folder, name);
        });
    }
    return file;
}

// The DACL dest has, ACE for ACE (the inherited ones marked as such), and whether it is protected from
// inheritance: the swapped-in file gets them, as a copy over the file kept them. Through the object's
// own security calls: SetSecurityInfo would recompute the inherited part from the folder, at ten times
// the cost, to the same result.
bool TakeDaclOf(HANDLE dest, HANDLE file) {
    DWORD size = 0;
    GetKernelObjectSecurity(dest, DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    if (size == 0) return false;
    std::vector<unsigned char> descriptor(size);
    if (!GetKernelObjectSecurity(dest, DACL_SECURITY_INFORMATION, descriptor.data(), size, &size)) return false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(descriptor.data(), &control, &revision)) return false;
    const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED)
                                                                      ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                      : UNPROTECTED_DACL_SECURITY_INFORMATION);
    return SetKernelObjectSecurity(file, what, descriptor.data());
}

// The new file beside dest, open for writing it alone and denying everyone else from its creation
// to its rename, so no scanner can hold it in between; removed by the system if the process ends
// first. Written through: on Windows its rename is then on the disk when the call returns.
struct Replacement {
    base::UniqueFile file;
    std::wstring path;
};

Replacement CreateReplacement(HANDLE folder, const std::wstring& dest, size_t nameStart) {
    for (unsigned attempt = 0;; ++attempt) {
        Replacement r{{}, ReplacementName(dest, attempt)};
        r.file = CreateRemovedOnClose(folder, std::wstring_view(r.path).substr(nameStart),
                                      GENERIC_WRITE | READ_CONTROL | WRITE_DAC, true);
        // Another run's, or anyone's: never touched, another name is taken.
        if (!r.file && GetLastError() == ERROR_ALREADY_EXISTS && attempt < 100) continue;
        return r;
    }
}

// Removes the new file after a failure, keeping the failure's error code.
void Discard(Replacement& r) {
    base::KeepingLastError([&r] {
        SetDeleteOnClose(r.file.get(), true);
        r.file.reset();
    });
}

// New files of exeName that ended runs left in the folder: a run holds its own, denying everyone,
// until it is renamed, so one that opens denying everyone has no run left to use it. Only files
// provably made so are removed (DeleteFileBelow): a link of such a name is another's.
void RemoveLeftReplacements(HANDLE folder, const std::wstring& exeName) {
    for (const std::wstring& name : NamesBelow(folder, exeName + L".*.new"))
        if (IsReplacementName(name, exeName)) DeleteFileBelow(folder, name, 0);
}

// The installed program copied below the work folder, under another name until the copy is whole:
// what lies at keep.name is always a whole program. A copy that cannot be finished is removed.
void KeepPrevious(HANDLE installed, const FILE_BASIC_INFO& installedInfo, const KeptCopy& keep,
                  const std::wstring& sourcePath, const SwapCalls& calls) {
    const FILETIME lastWrite = AsFileTime(installedInfo.LastWriteTime);
    // Its folder is made on first use; a failure there shows when the file is made.
    if (const size_t slash = keep.name.rfind(L'\\'); slash != std::wstring::npos)
        CreateFolderBelow(keep.folder->handle, std::wstring_view(keep.name).substr(0, slash));
    // A .part an ended run left goes first, if it is provably one; the copy is then made anew.
    const std::wstring part = keep.name + L".part";
    DeleteFileBelow(keep.folder->handle, part);
    base::UniqueFile kept;
    RetryWhileHeld([&] {
        kept = CreateRemovedOnClose(keep.folder->handle, part, GENERIC_WRITE, false);
        return static_cast<bool>(kept);
    });
    // Not flushed: a power cut may lose the kept copy, never the installed program, which the swap
    // replaces only with a flushed file.
    const bool whole = kept && CopyBytes(installed, kept.get(), calls) &&
                       SetFileTime(kept.get(), nullptr, nullptr, &lastWrite) &&
                       SetDeleteOnClose(kept.get(), false) && RenameBelow(kept.get(), keep.folder->handle, keep.name);
    if (!whole) {
        if (kept) base::KeepingLastError([&] { SetDeleteOnClose(kept.get(), true); });
        CopyFailed(sourcePath);
    }
}

uint64_t SizeOf(HANDLE file) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
}

// Whether each volume keeps the reserve after the bytes to be written on it: files on one volume
// (the kept copy and the new exe, when TMP is on the install drive) count together.
struct Writing {
    HANDLE on;  // an open file or folder of the volume; nullptr for nothing to write
    uint64_t bytes;
};
bool HasRoomFor(std::initializer_list<Writing> writes, const SwapCalls& calls) {
    std::vector<std::pair<std::optional<uint64_t>, uint64_t>> volumes;  // serial, bytes
    std::vector<HANDLE> firsts;
    for (const Writing& w : writes) {
        if (!w.on) continue;
        DWORD serial = 0;
        const std::optional<uint64_t> id = GetVolumeInformationByHandleW(w.on, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)
                                               ? std::optional<uint64_t>(serial) : std::nullopt;
        size_t i = 0;
        while (i < volumes.size() && !(id && volumes[i].first == id)) ++i;
        if (i == volumes.size()) {
            volumes.emplace_back(id, 0);
            firsts.push_back(w.on);
        }
        volumes[i].second += w.bytes;
    }
    for (size_t i = 0; i < volumes.size(); ++i) {
        const std::optional<uint64_t> room = RoomFor(calls, firsts[i]);
        if (room && *room < volumes[i].second) return false;
    }
    return true;
}

// The installed file's folder, for the rename and its flush: entries may be added to it.
base::UniqueFile OpenTargetFolder(const std::wstring& folder) {
    return base::UniqueFile(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

const SwapCalls& SystemSwapCalls() {
    static const SwapCalls calls{
        [](HANDLE file, HANDLE folder, std::wstring_view name) { return ReplaceBelow(file, folder, name); },
        [](HANDLE handle) { return static_cast<bool>(FlushFileBuffers(handle)); },
        [](HANDLE handle) { return RoomOnVolumeOf(handle); },
    };
    return calls;
}

void CopyOver(const CopySource& source, const std::wstring& dest, const KeptCopy* keep, const SwapCalls& calls) {
    FILE_BASIC_INFO info;
    if (!BasicInfoOf(source.file.get(), info)) CopyFailed(source.path);
    // What CopyFileW carries over: the attributes and the last-write time.
    constexpr DWORD kCarried = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    const DWORD attributes = info.FileAttributes & kCarried;

    // Opened as writing over it would open it, without emptying it: a file in use, read-only or
    // protected fails here, with the system's reason, before anything is written. Readers that let
    // others write and delete (polite scanners) may stay; a brief hold of anyone else is waited out.
    base::UniqueFile installed;
    RetryWhileHeld([&] {
        installed.reset(CreateFileW(dest.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
        return static_cast<bool>(installed);
    });
    if (!installed && IsHoldError(GetLastError())) HeldFailed(dest);
    if (!installed && GetLastError() != ERROR_FILE_NOT_FOUND) CopyFailed(source.path);
    FILE_BASIC_INFO installedInfo{};
    if (installed) {
        if (!BasicInfoOf(installed.get(), installedInfo)) CopyFailed(source.path);
        // Windows writes over a hidden or system file only when the new one keeps those attributes,
        // and never over a read-only one (Wine running as root would, so the rule is ours).
        const DWORD kept = installedInfo.FileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        if ((kept & attributes) != kept || (installedInfo.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
            SetLastError(ERROR_ACCESS_DENIED);
            CopyFailed(source.path);
        }
    }

    const size_t nameStart = NameStart(dest);
    const std::wstring name = dest.substr(nameStart);
    // Another program may hold the folder too, sharing read only (a backup agent's or indexer's walk).
    base::UniqueFile folder;
    RetryWhileHeld([&] {
        folder = OpenTargetFolder(FolderOf(dest));
        return static_cast<bool>(folder);
    });
    if (!folder) CopyFailed(source.path);
    // Room for all the copy writes, each file on its own volume, before any of it is written.
    const HANDLE keptOn = installed && keep ? keep->folder->handle : nullptr;
    if (!HasRoomFor({{folder.get(), SizeOf(source.file.get())}, {keptOn, installed ? SizeOf(installed.get()) : 0}}, calls)) {
        SetLastError(ERROR_DISK_FULL);
        CopyFailed(source.path);
    }
    if (installed && keep) KeepPrevious(installed.get(), installedInfo, *keep, source.path, calls);
    RemoveLeftReplacements(folder.get(), name);

    Replacement replacement = CreateReplacement(folder.get(), dest, nameStart);
    if (!replacement.file) CopyFailed(source.path);
    const FILETIME lastWrite = AsFileTime(info.LastWriteTime);
    const bool written = CopyBytes(source.file.get(), replacement.file.get(), calls) &&
                         SetFileTime(replacement.file.get(), nullptr, nullptr, &lastWrite) &&
                         calls.flush(replacement.file.get()) &&
                         (!installed || TakeDaclOf(installed.get(), replacement.file.get()));
    if (!written) {
        Discard(replacement);
        CopyFailed(source.path);
    }
    // Nothing of ours may hold the installed file when it is replaced.
    installed.reset();

    // Marked for removal again while it waits, so that a run ended meanwhile leaves nothing. The mark
    // is cleared in the call right before the rename: a rename by handle cannot clear it itself, and
    // a file still marked would be removed under the installed name when closed. So a process killed
    // between the two calls can leave the whole new file; the next run removes it.
    HANDLE file = replacement.file.get();
    const bool swapped = RetryWhileHeld(
        [&] { return SetDeleteOnClose(file, false) && calls.rename(file, folder.get(), name); },
        {.targetHeld = true, .beforePause = [file] { SetDeleteOnClose(file, true); }});
    if (!swapped) {
        Discard(replacement);
        if (IsHoldError(GetLastError(), true)) HeldFailed(dest);
        CopyFailed(source.path);
    }
    // After the rename: a read-only file could no longer be marked for removal.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
    // The rename lasts through a power cut once the folder's entries are on the disk. A file system
    // that cannot flush a folder has only its written-through rename to offer; any other failure
    // means the disk may not hold the new program, which is no success to report.
    if (!calls.flush(folder.get())) {
        const DWORD code = GetLastError();
        if (code != ERROR_INVALID_FUNCTION && code != ERROR_NOT_SUPPORTED && code != ERROR_INVALID_PARAMETER)
            CopyFailed(source.path);
    }
}

bool IsWindowsProgram(const CopySource& source) {
    std::string head(kProgramHeadSize, '\0');
    DWORD got = 0;
    if (!base::ReadFileAt(source.file.get(), 0, head.data(), static_cast<DWORD>(head.size()), got)) return false;
    head.resize(got);
    return fix::IsWindowsProgram(head);
}

std::wstring ReplacementName(const std::wstring& dest, unsigned attempt) {
    wchar_t suffix[48];
    swprintf(suffix, std::size(suffix), L".%lu-%u.new", static_cast<unsigned long>(GetCurrentProcessId()), attempt);
    return dest + suffix;
}

bool IsReplacementName(std::wstring_view name, std::wstring_view exeName) {
    const auto digits = [&name](size_t& at) {
        const size_t from = at;
        while (at < name.size() && name[at] >= L'0' && name[at] <= L'9') ++at;
        return at > from && at - from <= 10;
    };
    if (name.size() <= exeName.size() || !SameNameOnWindows(name.substr(0, exeName.size()), exeName)) return false;
    size_t at = exeName.size();
    if (name[at++] != L'.' || !digits(at) || at >= name.size() || name[at++] != L'-' || !digits(at)) return false;
    return name.substr(at) == L".new";
}

}  // namespace fix::win
