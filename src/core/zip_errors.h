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

// Why an entry is refused before anything is made for it.
inline constexpr std::wstring_view kLeadsOutside = L"its path leads outside the target folder";
inline constexpr std::wstring_view kNamesDevice = L"it names a device, not a file";
inline constexpr std::wstring_view kSymbolicLink = L"symbolic links are not unpacked";

inline std::wstring RefusalText(std::wstring_view name, std::wstring_view why) {
    return L"Refusing to unpack \"" + std::wstring(name) + L"\": " + std::wstring(why);
}

// A file of the unpacking that the system would not open (the archive), create or write (an entry):
// the path as shown to the user, then the system's reason.
enum class FileStep { Open, Create, Write };
inline std::wstring FileErrorText(FileStep step, std::wstring_view path, std::wstring_view reason) {
    const wchar_t* const verb = step == FileStep::Open ? L"open" : step == FileStep::Create ? L"create" : L"write";
    return L"Cannot " + std::wstring(verb) + L" file \"" + std::wstring(path) + L"\". " + std::wstring(reason);
}

}  // namespace fix::zip
