#include "win/file_copy.h"

#include "core/error.h"
#include "core/path_safety.h"
#include "core/windows_program.h"
#include "win/handle.h"
#include "win/path_probe.h"
#include "win/read_at.h"
#include "win/system_error.h"
#include "win/system_library.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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
        using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
        const auto rtlGetVersion = FunctionFrom<RtlGetVersionFn>(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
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

void CheckBoth(const std::wstring& source, const std::wstring& dest) {
    const bool lengthLimited = file_copy_detail::PathLengthLimited();
    file_copy_detail::CheckPath(source, lengthLimited);
    file_copy_detail::CheckPath(dest, lengthLimited);
}

void CheckExpected(const CopySource& source, const FileIdentities* expected) {
    if (!expected) return;
    const auto identity = IdentityOf(source.file.get());
    if (!identity || !expected->contains(*identity)) Fail(ErrorKind::FileNotFound, source.path);
}

}  // namespace

void CopyFileOverwriting(const std::wstring& source, const std::wstring& dest, const FileIdentities* expected) {
    CheckBoth(source, dest);
    if (!ProbePath(source).IsFile()) Fail(ErrorKind::FileNotFound, source);
    CopySource held{UniqueFile(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr)),
                    source};
    if (!held.file) CopyFailed(source);
    CheckExpected(held, expected);
    CopyOver(held, dest);
}

CopySource OpenCopySource(const HeldFolder& folder, const std::wstring& name, const std::wstring& dest,
                          const FileIdentities* expected) {
    CopySource source{{}, folder.path + name};
    CheckBoth(source.path, dest);
    const DWORD attributes = AttributesBelow(folder.handle, name);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        Fail(ErrorKind::FileNotFound, source.path);
    source.file = OpenFileBelow(folder.handle, name, GENERIC_READ, FILE_SHARE_READ);
    if (!source.file) CopyFailed(source.path);
    CheckExpected(source, expected);
    return source;
}

void CopyOver(const CopySource& source, const std::wstring& dest) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(source.file.get(), &info)) CopyFailed(source.path);
    // From the open source, not by its path, with what CopyFileW carries over: the attributes
    // (a hidden or read-only installed file refuses them, as it refuses CopyFileW) and the last-write time.
    constexpr DWORD kCarried = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    const DWORD attributes = info.dwFileAttributes & kCarried;
    const UniqueFile target(CreateFileW(dest.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        attributes ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!target) CopyFailed(source.path);
    constexpr DWORD kPiece = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    for (uint64_t offset = 0;;) {
        DWORD got = 0;
        if (!ReadFileAt(source.file.get(), offset, buffer.get(), kPiece, got)) CopyFailed(source.path);
        if (got == 0) break;
        for (DWORD done = 0; done < got;) {
            DWORD written = 0;
            if (!WriteFile(target.get(), buffer.get() + done, got - done, &written, nullptr) || written == 0)
                CopyFailed(source.path);
            done += written;
        }
        offset += got;
    }
    SetFileTime(target.get(), nullptr, nullptr, &info.ftLastWriteTime);
}

bool IsWindowsProgram(const CopySource& source) {
    std::string head(kProgramHeadSize, '\0');
    DWORD got = 0;
    if (!ReadFileAt(source.file.get(), 0, head.data(), static_cast<DWORD>(head.size()), got)) return false;
    head.resize(got);
    return fix::IsWindowsProgram(head);
}

}  // namespace fix::win
