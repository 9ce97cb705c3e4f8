#include "win/file_copy.h"

#include "core/error.h"
#include "core/path_safety.h"
#include "win/handle.h"
#include "win/system_error.h"

#include <windows.h>

#include <string_view>

namespace fix::win {
namespace {

constexpr std::wstring_view kPathEmpty = L"Path is empty";
constexpr std::wstring_view kFormatNotSupported = L"The path format is not supported";
constexpr std::wstring_view kPathTooLong = L"The specified path is too long";
constexpr std::wstring_view kPathNotFound = L"The specified path was not found";
constexpr std::wstring_view kFileNotFound = L"The specified file was not found";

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

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

namespace file_copy_detail {

void CheckPath(const std::wstring& path, bool lengthLimited) {
    if (path.empty()) Fail(kPathEmpty);
    if (HasInvalidCharacters(path)) Fail(WithPath(kInvalidCharacters, path));
    if (HasColonAfterDrive(path)) Fail(kFormatNotSupported);
    if (lengthLimited && path.size() >= MAX_PATH && !path.starts_with(kLongPathPrefix))
        Fail(WithPath(kPathTooLong, path));
    if (!IsFolder(FolderOf(path))) Fail(WithPath(kPathNotFound, path));
}

bool PathLengthLimited() {
    // RtlGetVersion, unlike GetVersionEx, reports the real version whatever the manifest says.
    static const bool limited = [] {
        using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
        const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
            GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion"));
        OSVERSIONINFOW version{};
        version.dwOSVersionInfoSize = sizeof version;
        if (!rtlGetVersion || rtlGetVersion(&version) != 0) return true;
        return version.dwMajorVersion < 10 || (version.dwMajorVersion == 10 && version.dwBuildNumber < 14393);
    }();
    return limited;
}

}  // namespace file_copy_detail

void CopyFileOverwriting(const std::wstring& source, const std::wstring& dest, const FileIdentities* expected) {
    const bool lengthLimited = file_copy_detail::PathLengthLimited();
    file_copy_detail::CheckPath(source, lengthLimited);
    file_copy_detail::CheckPath(dest, lengthLimited);
    if (!IsFile(source)) Fail(WithPath(kFileNotFound, source));
    const auto copyFailed = [&source] {
        const DWORD code = GetLastError();
        Fail(WithPath(SystemMessage(code), source));
    };
    // Open without write or delete sharing: until it is closed, what is checked is what is copied.
    UniqueFile held;
    if (expected) {
        held.reset(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!held) copyFailed();
        const auto identity = IdentityOf(held.get());
        if (!identity || !expected->contains(*identity)) Fail(WithPath(kFileNotFound, source));
    }
    if (!CopyFileW(source.c_str(), dest.c_str(), FALSE)) copyFailed();
}

}  // namespace fix::win
