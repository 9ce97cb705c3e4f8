#include "win/work_folder.h"

#include <windows.h>
#include <sddl.h>
#include <winternl.h>

namespace fix::win {
namespace {

// Owner Administrators: an owner may always rewrite the DACL, so it must not be the unelevated
// user. "P" protects the DACL from the parent's inheritable entries; OICI passes both entries
// on to every file and folder created inside.
constexpr wchar_t kAdminOnly[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

constexpr ULONG kFileCreate = 2;               // FILE_CREATE: fail when the name exists
constexpr ULONG kDirectoryFile = 0x1;          // FILE_DIRECTORY_FILE
constexpr ULONG kSynchronousIoNonAlert = 0x20;  // FILE_SYNCHRONOUS_IO_NONALERT

using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using DosPathToNtPathFn = BOOLEAN(NTAPI*)(PCWSTR, PUNICODE_STRING, PCWSTR*, PVOID);
using FreeUnicodeStringFn = VOID(NTAPI*)(PUNICODE_STRING);
using NtStatusToDosErrorFn = ULONG(NTAPI*)(NTSTATUS);

template <typename Fn>
Fn NtdllFunction(const char* name) {
    // ntdll is in every process already: nothing is loaded here.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

}  // namespace

const wchar_t* work_folder_detail::AdminOnlySddl() { return kAdminOnly; }

UniqueFile CreateHeldAdminOnlyFolder(const std::wstring& path) {
    static const auto ntCreateFile = NtdllFunction<NtCreateFileFn>("NtCreateFile");
    static const auto toNtPath = NtdllFunction<DosPathToNtPathFn>("RtlDosPathNameToNtPathName_U");
    static const auto freeString = NtdllFunction<FreeUnicodeStringFn>("RtlFreeUnicodeString");
    static const auto toDosError = NtdllFunction<NtStatusToDosErrorFn>("RtlNtStatusToDosError");
    if (!ntCreateFile || !toNtPath || !freeString || !toDosError) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return {};
    }
    UniqueLocal<PSECURITY_DESCRIPTOR> descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnly, SDDL_REVISION_1, descriptor.put(), nullptr))
        return {};

    std::wstring trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == L'\\') trimmed.pop_back();
    UNICODE_STRING ntPath{};
    if (!toNtPath(trimmed.c_str(), &ntPath, nullptr, nullptr)) {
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
        ntCreateFile(&folder, FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE, &attributes, &io, nullptr,
                     FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE, kFileCreate,
                     kDirectoryFile | kSynchronousIoNonAlert, nullptr, 0);
    freeString(&ntPath);
    if (status < 0) {
        SetLastError(toDosError(status));
        return {};
    }
    return UniqueFile(folder);
}

}  // namespace fix::win
