#include "win/work_folder.h"

#include <windows.h>
#include <sddl.h>

namespace fix::win {
namespace {

// Owner Administrators: an owner may always rewrite the DACL, so it must not be the unelevated
// user. "P" protects the DACL from the parent's inheritable entries; OICI passes both entries
// on to every file and folder created inside.
constexpr wchar_t kAdminOnly[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

}  // namespace

const wchar_t* work_folder_detail::AdminOnlySddl() { return kAdminOnly; }

bool CreateAdminOnlyFolder(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnly, SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const bool created = CreateDirectoryW(path.c_str(), &attributes) != FALSE;
    // Callers may want to know why creation failed.
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    SetLastError(error);
    return created;
}

}  // namespace fix::win
