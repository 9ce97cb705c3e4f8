/*
 * Opens a registry key and reads its text values, asking for the size first and then for the data.
 */
#include "win/registry.h"

#include <vector>

#include "core/error.h"

namespace fix::win {

bool RegistryKey::Open(HKEY root, const std::wstring& path, REGSAM access) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, access, &key) != ERROR_SUCCESS) return false;
    // Closes any key opened before; a failed open returns earlier and keeps that one.
    key_.reset(key);
    return true;
}

std::wstring RegistryKey::ReadString(const std::wstring& name) const {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key_.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return {};

    // The value may change between the two calls; a grown value is a failed read, not a truncation.
    std::vector<BYTE> data(size);
    DWORD read = size;
    if (RegQueryValueExW(key_.get(), name.c_str(), nullptr, &type, data.data(), &read) != ERROR_SUCCESS)
        Fail(ErrorKind::RegistryRead, name);
    if (type != REG_SZ && type != REG_EXPAND_SZ) Fail(ErrorKind::RegistryType, name);

    // Stored text need not end in a NUL, so the length comes from read: 6 bytes for "ab" and its
    // NUL give 3 characters, cut to 2 below.
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), read / sizeof(wchar_t));
    if (size_t nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
    return text;
}

}  // namespace fix::win
