#pragma once
#include "core/error.h"

#include <string>
#include <string_view>

namespace fix::zip {

inline constexpr std::wstring_view kStreamReadError = L"Stream read error";
inline constexpr std::wstring_view kErrorReadingZip = L"Error reading zip file";
inline constexpr std::wstring_view kBadCentralSignature = L"Invalid Zip Central Header signature";
inline constexpr std::wstring_view kBadLocalSignature = L"Invalid Zip Local Header signature";
// The fixed user-visible text for any method but stored and deflate, though it reads like a failed
// lookup: support knows the case by these words, so they stay exactly as they are.
inline constexpr std::wstring_view kUnsupportedMethod = L"Item not found";

[[noreturn]] inline void Fail(std::wstring_view text) { throw Error(std::wstring(text)); }

inline std::wstring InvalidCharactersText(std::wstring_view name) {
    return L"Invalid characters in path\r\n[" + std::wstring(name) + L"]";
}
inline std::wstring OutsideFolderText(std::wstring_view name) {
    return L"Refusing to unpack \"" + std::wstring(name) + L"\": its path leads outside the target folder";
}
inline std::wstring DeviceNameText(std::wstring_view name) {
    return L"Refusing to unpack \"" + std::wstring(name) + L"\": it names a device, not a file";
}
inline std::wstring SymbolicLinkText(std::wstring_view name) {
    return L"Refusing to unpack \"" + std::wstring(name) + L"\": symbolic links are not unpacked";
}

}  // namespace fix::zip
