#include "win/work_folder.h"

#include "base/system_library.h"
#include "win/file_identity.h"
#include "win/ntdll.h"
#include "win/own_file.h"

#include <windows.h>
#include <sddl.h>
#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

namespace fix::win {
namespace {

// Owner Administrators: an owner may always rewrite the DACL, so it must not be the unelevated
// user. "P" protects the DACL from the parent's inheritable entries; OICI passes both entries
// on to every file and folder created inside.
constexpr wchar_t kAdminOnly[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

constexpr ULONG kFileOpen = 1;                  // FILE_OPEN
constexpr ULONG kFileCreate = 2;                // FILE_CREATE: fail when the name exists
constexpr ULONG kFileOverwriteIf = 5;           // FILE_OVERWRITE_IF: CREATE_ALWAYS
constexpr ULONG kDirectoryFile = 0x1;           // FILE_DIRECTORY_FILE
constexpr ULONG kWriteThrough = 0x2;            // FILE_WRITE_THROUGH
constexpr ULONG kSynchronousIoNonAlert = 0x20;  // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kNonDirectoryFile = 0x40;       // FILE_NON_DIRECTORY_FILE
constexpr ULONG kOpenReparsePoint = 0x200000;   // FILE_OPEN_REPARSE_POINT
constexpr ULONG kDeleteOnClose = 0x1000;        // FILE_DELETE_ON_CLOSE
constexpr auto kFileRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);
constexpr auto kFileRenameInformationEx = static_cast<FILE_INFORMATION_CLASS>(65);
constexpr ULONG kRenameReplaceIfExists = 0x1;  // FILE_RENAME_REPLACE_IF_EXISTS
constexpr ULONG kRenamePosixSemantics = 0x2;   // FILE_RENAME_POSIX_SEMANTICS
// What a UNICODE_STRING can hold.
constexpr size_t kLongestName = 0x7FFF;

struct Ntdll {
    NtCreateFileFn createFile = base::NtdllFunction<NtCreateFileFn>("NtCreateFile");
    NtSetInformationFileFn setInformationFile = base::NtdllFunction<NtSetInformationFileFn>("NtSetInformationFile");
    NtQueryInformationFileFn queryInformationFile = base::NtdllFunction<NtQueryInformationFileFn>("NtQueryInformationFile");
    NtQueryDirectoryFileFn queryDirectoryFile = base::NtdllFunction<NtQueryDirectoryFileFn>("NtQueryDirectoryFile");
    DosPathToNtPathFn toNtPath = base::NtdllFunction<DosPathToNtPathFn>("RtlDosPathNameToNtPathName_U");
    FreeUnicodeStringFn freeString = base::NtdllFunction<FreeUnicodeStringFn>("RtlFreeUnicodeString");
    NtStatusToDosErrorFn toDosError = base::NtdllFunction<NtStatusToDosErrorFn>("RtlNtStatusToDosError");
    explicit operator bool() const {
        return createFile && setInformationFile && queryInformationFile && queryDirectoryFile && toNtPath && freeString &&
               toDosError;
    }
};

const Ntdll& Nt() {
    // Looked up on the first call and kept for the life of the process; the language lets one
    // thread do the initialisation while others wait.
    static const Ntdll functions;
    return functions;
}

std::wstring WithoutTrailingBackslashes(std::wstring path) {
    while (path.size() > 1 && path.back() == L'\\') path.pop_back();
    return path;
}

bool Failed(NTSTATUS status) {
    if (status >= 0) return false;
    SetLastError(Nt().toDosError(status));
    return true;
}

// The path-safety code has judged every name already; this holds on its own all the same, since
// a name relative to a handle must not reach anything but what lies below it.
bool StaysBelow(std::wstring_view name) {
    // A colon could name a drive or a file's alternate stream, and native calls do not treat a
    // slash as a separator. The explicit length 3 makes the null character part of the searched
    // set; without it the view would end before it.
    if (name.empty() || name.find_first_of(std::wstring_view(L":/\0", 3)) != std::wstring_view::npos) return false;
    for (size_t start = 0;;) {
        const size_t end = name.find(L'\\', start);
        const std::wstring_view part = name.substr(start, end == std::wstring_view::npos ? end : end - start);
        if (part.empty() || part == L"." || part == L"..") return false;
        if (end == std::wstring_view::npos) return true;
        start = end + 1;
    }
}

// name as the system takes it relative to a handle, or false with the last error set.
bool RelativeName(std::wstring_view name, UNICODE_STRING& out) {
    // Tested first, so whoever gets true from here may call the functions of Nt() without testing
    // again.
    if (!Nt()) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    if (!StaysBelow(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    if (name.size() > kLongestName) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    // The length is in bytes and must fit a USHORT: the longest name let through, 32767
    // characters, takes 65534 bytes.
    out.Length = out.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    // Points into the caller's text without copying it, so that text must outlive every use of
    // out. The const is cast away because the structure has no const form.
    out.Buffer = const_cast<PWSTR>(name.data());
    return true;
}

base::UniqueFile OpenBelow(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG share, ULONG disposition,
                           ULONG options) {
    UNICODE_STRING relative;
    if (!RelativeName(name, relative)) return {};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &relative, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE file = INVALID_HANDLE_VALUE;
    // What CreateFileW adds to every request.
    const NTSTATUS status = Nt().createFile(&file, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr,
                                            FILE_ATTRIBUTE_NORMAL, share, disposition, options | kSynchronousIoNonAlert,
                                            nullptr, 0);
    if (Failed(status)) return {};
    return base::UniqueFile(file);
}

}  // namespace

const wchar_t* work_folder_detail::AdminOnlySddl() { return kAdminOnly; }

base::UniqueFile CreateHeldAdminOnlyFolder(const std::wstring& path) {
    const Ntdll& nt = Nt();
    if (!nt) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return {};
    }
    base::UniqueLocal<PSECURITY_DESCRIPTOR> descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnly, SDDL_REVISION_1, descriptor.put(), nullptr))
        return {};

    const std::wstring trimmed = WithoutTrailingBackslashes(path);
    UNICODE_STRING ntPath{};
    if (!nt.toNtPath(trimmed.c_str(), &ntPath, nullptr, nullptr)) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &ntPath, OBJ_CASE_INSENSITIVE, nullptr, descriptor.get());
    IO_STATUS_BLOCK io{};
    HANDLE folder = INVALID_HANDLE_VALUE;
    // Made and opened in one step, so there is no moment in which another folder could take its
    // place. Without FILE_SHARE_DELETE nobody can open it to rename or delete it meanwhile.
    const NTSTATUS status =
        nt.createFile(&folder, FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE, &attributes, &io, nullptr,
                      FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE, kFileCreate,
                      kDirectoryFile | kSynchronousIoNonAlert, nullptr, 0);
    nt.freeString(&ntPath);
    if (Failed(status)) return {};
    return base::UniqueFile(folder);
}

base::UniqueFile OpenFileBelow(HANDLE folder, std::wstring_view name, DWORD access, DWORD share) {
    return OpenBelow(folder, name, access, share, kFileOpen, kNonDirectoryFile);
}

base::UniqueFile CreateNewFileBelow(HANDLE folder, std::wstring_view name, DWORD access, DWORD share, bool writeThrough,
                                    bool removedOnClose) {
    return OpenBelow(folder, name, access, share, kFileCreate,
                     kNonDirectoryFile | (writeThrough ? kWriteThrough : 0) | (removedOnClose ? kDeleteOnClose : 0));
}

base::UniqueFile CreateFileBelow(HANDLE folder, std::wstring_view name, DWORD access, DWORD share) {
    return OpenBelow(folder, name, access, share, kFileOverwriteIf, kNonDirectoryFile);
}

// Makes the last part of name; the folders before it must exist. The handle is closed again at
// once, and a folder that already exists gives false, with ERROR_ALREADY_EXISTS as the last error.
bool CreateFolderBelow(HANDLE folder, std::wstring_view name) {
    return static_cast<bool>(OpenBelow(folder, name, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       kFileCreate, kDirectoryFile));
}

base::UniqueFile OpenAnyBelow(HANDLE folder, std::wstring_view name) {
    return OpenBelow(folder, name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen, 0);
}

DWORD AttributesBelow(HANDLE folder, std::wstring_view name) {
    const base::UniqueFile any = OpenAnyBelow(folder, name);
    BY_HANDLE_FILE_INFORMATION info;
    if (!any || !GetFileInformationByHandle(any.get(), &info)) return INVALID_FILE_ATTRIBUTES;
    return info.dwFileAttributes;
}

base::UniqueFile OpenOwnFileBelow(HANDLE folder, std::wstring_view name, DWORD access, DWORD share) {
    base::UniqueFile file = OpenBelow(folder, name, access | READ_CONTROL, share, kFileOpen, kNonDirectoryFile | kOpenReparsePoint);
    // Opening a folder as a file, or the file behind a link as its own, refuses it as well.
    if (!file && GetLastError() == ERROR_ACCESS_DENIED) SetLastError(ERROR_FILE_EXISTS);
    if (file && !IsOwnFile(file.get(), folder, name)) file.reset();
    return file;
}

bool DeleteFileBelow(HANDLE folder, std::wstring_view name, DWORD share) {
    const base::UniqueFile file = OpenOwnFileBelow(folder, name, DELETE | FILE_WRITE_ATTRIBUTES, share);
    if (!file) return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    return RemoveThroughHandle(file.get());
}

namespace {

// FILE_RENAME_INFORMATION, or its _EX form (flags where the plain one has a BOOLEAN): the name
// relative to RootDirectory. Not through SetFileInformationByHandle, which may take the name for a
// path of the current folder.
NTSTATUS SetRenameInformation(HANDLE file, HANDLE folder, const UNICODE_STRING& relative, FILE_INFORMATION_CLASS kind,
                              ULONG flags) {
    struct RenameInformation {
        union {
            BOOLEAN replaceIfExists;
            ULONG flags;
        };
        HANDLE rootDirectory;
        ULONG fileNameLength;
        WCHAR fileName[1];
    };
    // Counts the bytes up to the name plus the name itself, without a terminating null. On x64 the
    // name starts at offset 20, so a.zip with its 10 bytes gives 30.
    const size_t size = offsetof(RenameInformation, fileName) + relative.Length;
    // Larger than size by a whole structure, so every field lies inside the buffer even for the
    // shortest name. The zeros also clear the padding and the union bytes that a BOOLEAN does not
    // cover.
    std::vector<unsigned char> buffer(size + sizeof(RenameInformation), 0);
    auto* info = reinterpret_cast<RenameInformation*>(buffer.data());
    // The plain form replaces an existing target in every case and ignores flags; the two share
    // their first bytes, so kind decides which one is written.
    if (kind == kFileRenameInformation) info->replaceIfExists = TRUE;
    else info->flags = flags;
    info->rootDirectory = folder;
    info->fileNameLength = relative.Length;
    std::memcpy(info->fileName, relative.Buffer, relative.Length);
    IO_STATUS_BLOCK io{};
    return Nt().setInformationFile(file, &io, info, static_cast<ULONG>(size), kind);
}

// Windows renames the open file into the folder. Wine renames whatever is now at the paths the file
// and the folder were opened by, which a swapped folder above them makes another file: only the file
// itself under the new name counts.
bool RenamedItself(HANDLE file, HANDLE folder, std::wstring_view newName) {
    const base::UniqueFile renamed = OpenAnyBelow(folder, newName);
    const std::optional<FileIdentity> expected = IdentityOf(file);
    if (!renamed || !expected || IdentityOf(renamed.get()) != expected) {
        SetLastError(ERROR_FILE_INVALID);
        return false;
    }
    return true;
}

// The file's index on its volume, or 0 when it cannot be read.
LONGLONG IndexOf(HANDLE file) {
    LARGE_INTEGER index{};
    IO_STATUS_BLOCK io{};
    if (Nt().queryInformationFile(file, &io, &index, sizeof index, kFileInternalInformation) < 0) return 0;
    return index.QuadPart;
}

bool SameIndexBelow(HANDLE file, HANDLE folder, std::wstring_view newName) {
    const base::UniqueFile renamed = OpenAnyBelow(folder, newName);
    const LONGLONG index = renamed ? IndexOf(renamed.get()) : 0;
    if (index == 0 || index != IndexOf(file)) {
        SetLastError(ERROR_FILE_INVALID);
        return false;
    }
    return true;
}

// What a system or file system without the _EX form answers for it.
bool RenameExUnknown(NTSTATUS status) {
    constexpr NTSTATUS kNotImplemented = static_cast<NTSTATUS>(0xC0000002);
    constexpr NTSTATUS kInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003);
    constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
    constexpr NTSTATUS kNotSupported = static_cast<NTSTATUS>(0xC00000BB);
    // A rename refused with the invalid parameter status also counts as unknown, so ReplaceBelow
    // tries it again in the plain form.
    return status == kNotImplemented || status == kInvalidInfoClass || status == kInvalidParameter ||
           status == kNotSupported;
}

}  // namespace

// file must have been opened with DELETE access, as FetchArchive does. An existing file called
// newName is replaced. False can also come after the rename took place, when the new name does not
// lead to file, so a caller must not conclude that the old name is still there.
bool RenameBelow(HANDLE file, HANDLE folder, std::wstring_view newName) {
    UNICODE_STRING relative;
    if (!RelativeName(newName, relative)) return false;
    if (Failed(SetRenameInformation(file, folder, relative, kFileRenameInformation, 0))) return false;
    return RenamedItself(file, folder, newName);
}

bool ReplaceBelow(HANDLE file, HANDLE folder, std::wstring_view newName) {
    UNICODE_STRING relative;
    if (!RelativeName(newName, relative)) return false;
    // POSIX semantics let the new file take the name even while others have the old one open with
    // delete sharing; their handles go on reading the old file.
    const NTSTATUS status = SetRenameInformation(file, folder, relative, kFileRenameInformationEx,
                                                 kRenameReplaceIfExists | kRenamePosixSemantics);
    if (RenameExUnknown(status) &&
        Failed(SetRenameInformation(file, folder, relative, kFileRenameInformation, 0)))
        return false;
    // Reached with an unknown status only if the plain form succeeded, so that case must not count
    // as a failure here. Failed also sets the last error for any other refusal of the first
    // attempt.
    if (!RenameExUnknown(status) && Failed(status)) return false;
    return SameIndexBelow(file, folder, newName);
}

bool RenameBelow(HANDLE folder, std::wstring_view from, std::wstring_view to) {
    const base::UniqueFile file = OpenBelow(folder, from, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            kFileOpen, kNonDirectoryFile);
    return file && RenameBelow(file.get(), folder, to);
}

// Lists the names in the folder itself that match mask, subfolders included, without going into
// them. The end of the listing and a failed query both return the names gathered so far. folder
// needs FILE_LIST_DIRECTORY and must be a synchronous handle, since no event is passed to wait on.
std::vector<std::wstring> NamesBelow(HANDLE folder, std::wstring_view mask) {
    std::vector<std::wstring> names;
    if (!Nt() || mask.size() > kLongestName) return names;
    UNICODE_STRING pattern;
    pattern.Length = pattern.MaximumLength = static_cast<USHORT>(mask.size() * sizeof(wchar_t));
    pattern.Buffer = const_cast<PWSTR>(mask.data());
    constexpr auto kFileNamesInformation = static_cast<FILE_INFORMATION_CLASS>(12);
    // FILE_NAMES_INFORMATION, one after another in the buffer.
    struct NamesInformation {
        ULONG nextEntryOffset;
        ULONG fileIndex;
        ULONG fileNameLength;
        WCHAR fileName[1];
    };
    alignas(8) unsigned char buffer[16 * 1024];
    for (bool first = true;; first = false) {
        IO_STATUS_BLOCK io{};
        // The first call restarts the scan and sets the mask; later ones pass no mask and go on
        // from the position kept with the handle. Two listings through one handle at the same time
        // would therefore disturb each other.
        const NTSTATUS status = Nt().queryDirectoryFile(folder, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                                                        kFileNamesInformation, FALSE, first ? &pattern : nullptr, first);
        if (status < 0 || io.Information == 0) return names;
        for (size_t at = 0;;) {
            const auto* entry = reinterpret_cast<const NamesInformation*>(buffer + at);
            // The length is in bytes and no null ends the name, so 10 bytes are read as 5
            // characters.
            names.emplace_back(entry->fileName, entry->fileNameLength / sizeof(wchar_t));
            // Offsets count from the start of the current entry; 0 marks the last one in this
            // buffer, after which the outer loop asks for more.
            if (entry->nextEntryOffset == 0) break;
            at += entry->nextEntryOffset;
        }
    }
}

base::UniqueFile OpenFolder(const std::wstring& path) {
    return base::UniqueFile(CreateFileW(WithoutTrailingBackslashes(path).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace fix::win
