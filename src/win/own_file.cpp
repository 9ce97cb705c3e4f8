#include "win/own_file.h"

#include "base/system_library.h"
#include "core/upcase.h"
#include "win/ntdll.h"

#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace fix::win {
namespace {

constexpr auto kFileBasicInformation = static_cast<FILE_INFORMATION_CLASS>(4);
constexpr auto kFileNameInformation = static_cast<FILE_INFORMATION_CLASS>(9);
constexpr auto kFileDispositionInformation = static_cast<FILE_INFORMATION_CLASS>(13);
constexpr auto kFileDispositionInformationEx = static_cast<FILE_INFORMATION_CLASS>(64);
constexpr ULONG kDispositionDelete = 0x1;           // FILE_DISPOSITION_DELETE
constexpr ULONG kDispositionIgnoreReadOnly = 0x10;  // FILE_DISPOSITION_IGNORE_READONLY_ATTRIBUTE

struct BasicInformation {
    LARGE_INTEGER creationTime, lastAccessTime, lastWriteTime, changeTime;
    ULONG fileAttributes;
};

NTSTATUS Query(HANDLE file, void* out, ULONG size, FILE_INFORMATION_CLASS kind) {
    static const auto query = base::NtdllFunction<NtQueryInformationFileFn>("NtQueryInformationFile");
    IO_STATUS_BLOCK io{};
    return query ? query(file, &io, out, size, kind) : static_cast<NTSTATUS>(0xC0000002);
}

NTSTATUS Set(HANDLE file, void* in, ULONG size, FILE_INFORMATION_CLASS kind) {
    static const auto set = base::NtdllFunction<NtSetInformationFileFn>("NtSetInformationFile");
    IO_STATUS_BLOCK io{};
    return set ? set(file, &io, in, size, kind) : static_cast<NTSTATUS>(0xC0000002);
}

bool Failed(NTSTATUS status) {
    if (status >= 0) return false;
    static const auto toDosError = base::NtdllFunction<NtStatusToDosErrorFn>("RtlNtStatusToDosError");
    SetLastError(toDosError ? toDosError(status) : ERROR_GEN_FAILURE);
    return true;
}

// The handle's path on its volume (FILE_NAME_INFORMATION): where the system opened it, links followed.
std::optional<std::wstring> VolumePathOf(HANDLE handle) {
    std::vector<unsigned char> buffer(sizeof(ULONG) + 0x10000);
    if (Query(handle, buffer.data(), static_cast<ULONG>(buffer.size()), kFileNameInformation) < 0) return std::nullopt;
    ULONG length = 0;
    std::memcpy(&length, buffer.data(), sizeof length);
    if (length > buffer.size() - sizeof length) return std::nullopt;
    return std::wstring(reinterpret_cast<const wchar_t*>(buffer.data() + sizeof length), length / sizeof(wchar_t));
}

bool AtItsName(HANDLE file, HANDLE folder, std::wstring_view name) {
    const std::optional<std::wstring> at = VolumePathOf(file);
    std::optional<std::wstring> expected = VolumePathOf(folder);
    if (!at || !expected) return false;
    if (expected->empty() || expected->back() != L'\\') expected->push_back(L'\\');
    expected->append(name);
    return SameNameOnWindows(*at, *expected);
}

std::vector<unsigned char> SidBytes(PSID sid) {
    if (!sid || !IsValidSid(sid)) return {};
    const auto* bytes = static_cast<const unsigned char*>(sid);
    return {bytes, bytes + GetLengthSid(sid)};
}

std::vector<unsigned char> OwnerOf(HANDLE file) {
    DWORD size = 0;
    GetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<unsigned char> descriptor(size);
    if (size == 0 || !GetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION, descriptor.data(), size, &size))
        return {};
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted)) return {};
    return SidBytes(owner);
}

// The owners this process's new files get: its token's default owner (Administrators, elevated on
// Windows) or its user (what Wine gives every file of its Unix user). A plain file of either owner is
// no other account's: at worst a same-user program made it, which could remove it itself.
struct OurOwners {
    std::vector<unsigned char> owner, user;
};

const OurOwners& OwnersOfOurFiles() {
    static const OurOwners owners = [] {
        OurOwners out;
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
        const auto ask = [token](TOKEN_INFORMATION_CLASS kind) {
            DWORD size = 0;
            GetTokenInformation(token, kind, nullptr, 0, &size);
            std::vector<unsigned char> info(size);
            if (size == 0 || !GetTokenInformation(token, kind, info.data(), size, &size)) return std::vector<unsigned char>{};
            return SidBytes(kind == TokenOwner ? reinterpret_cast<const TOKEN_OWNER*>(info.data())->Owner
                                               : reinterpret_cast<const TOKEN_USER*>(info.data())->User.Sid);
        };
        out.owner = ask(TokenOwner);
        out.user = ask(TokenUser);
        CloseHandle(token);
        return out;
    }();
    return owners;
}

bool OwnedAsOurs(HANDLE file) {
    const std::vector<unsigned char> owner = OwnerOf(file);
    const OurOwners& ours = OwnersOfOurFiles();
    return !owner.empty() && (owner == ours.owner || owner == ours.user);
}

}  // namespace

bool IsOwnFile(HANDLE file, HANDLE folder, std::wstring_view name) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    FILE_STANDARD_INFO standard{};
    const bool own =
        GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
        !(tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
        GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) && !standard.Directory &&
        standard.NumberOfLinks == 1 && AtItsName(file, folder, name) && OwnedAsOurs(file);
    if (!own) SetLastError(ERROR_FILE_EXISTS);
    return own;
}

bool RemoveThroughHandle(HANDLE file) {
    // Windows 10 1809 and later remove a read-only file as it is; elsewhere its attribute goes first,
    // through the same handle, and comes back when the removal fails.
    ULONG flags = kDispositionDelete | kDispositionIgnoreReadOnly;
    const NTSTATUS status = Set(file, &flags, sizeof flags, kFileDispositionInformationEx);
    if (status >= 0) return true;
    BasicInformation before{};
    if (Failed(Query(file, &before, sizeof before, kFileBasicInformation))) return false;
    const bool readOnly = before.fileAttributes & FILE_ATTRIBUTE_READONLY;
    if (readOnly) {
        BasicInformation cleared{};  // times of 0 stay as they are
        const ULONG rest = before.fileAttributes & ~FILE_ATTRIBUTE_READONLY;
        cleared.fileAttributes = rest ? rest : FILE_ATTRIBUTE_NORMAL;
        if (Failed(Set(file, &cleared, sizeof cleared, kFileBasicInformation))) return false;
    }
    BOOLEAN remove = TRUE;
    if (!Failed(Set(file, &remove, sizeof remove, kFileDispositionInformation))) return true;
    if (readOnly) {
        const DWORD code = GetLastError();
        BasicInformation restored{};
        restored.fileAttributes = before.fileAttributes;
        Set(file, &restored, sizeof restored, kFileBasicInformation);
        SetLastError(code);
    }
    return false;
}

}  // namespace fix::win
