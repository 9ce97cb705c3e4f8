#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fix {

// Control characters, '"', '<', '>' and '|': a path holding one fails as ErrorKind::InvalidCharacters.
bool HasInvalidPathChars(std::wstring_view name);

// The "\"-separated path below a folder that Windows opens for folder + name, after its own
// normalisation (".." and "." resolved, trailing dots and spaces dropped, doubled separators
// collapsed). Nullopt when name is rooted or UNC ("\x", "\\?\", "\\.\"), has a drive or a
// stream (any ':'), names a device (CON, NUL, COM1, ...) or would climb above the folder.
// Components made only of dots and spaces, other than "." and "..", are refused as well:
// Windows versions disagree on what they become. A refusal sets *why when given: Device when the
// path would stay inside but names a device, Outside otherwise.
enum class PathRefusal { Outside, Device };
std::optional<std::wstring> ResolveInsideFolder(std::wstring_view name, PathRefusal* why = nullptr);

// The work folder's subfolder where the tool keeps each program it replaces.
inline constexpr std::wstring_view kKeptProgramsFolder = L"vmFix-previous";

// Whether a path below the work folder (as ResolveInsideFolder gives it) lies in that folder, by
// its name or by a short name Windows gives it ("VMFIX-~1", "VMFIX-~2", ...): no archive entry may go there.
bool InKeptProgramsFolder(std::wstring_view relativePath);

// What a download lands under before it is whole, and a signed archive before its signature verified.
inline constexpr std::wstring_view kPartialSuffix = L".part";
inline constexpr std::wstring_view kUnverifiedSuffix = L".unverified";

// The name an edition's fix archive is fetched under in the work folder ("kordavo.Tovi.zip"), and
// the name of the fixed program in it ("kordavo.Tovi.exe").
std::wstring ArchiveNameOf(std::wstring_view edition);
std::wstring ExeNameOf(std::wstring_view edition);

// The names the run gives its own files in the work folder, for every edition (any of them may be
// fetched later in the same run): the archive, and the names its download lands under on the way.
std::vector<std::wstring> RunOwnNames();
// Whether the first level of a path below the work folder is one of them, as Windows compares names.
bool IsRunOwnName(std::wstring_view relativePath);

}  // namespace fix
