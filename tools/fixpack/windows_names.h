#pragma once
// How Windows treats names and executables, as far as the fix archives need it.
#include <optional>
#include <string>
#include <string_view>

namespace fixpack {

// The form under which Windows finds a name: every unit upcased by Windows' own table (core/upcase.h).
std::wstring FoldCase(std::wstring_view name);

// The first short name Windows gives a long name in an empty folder ("kordavo.Tovi.exe" ->
// "KORDAV~1.EXE") without the number: "KORDAV~" and ".EXE". Nullopt for a name that is already
// a valid 8.3 name and so gets no short name of its own.
struct ShortNameStem {
    std::wstring base;       // up to 6 characters followed by '~'
    std::wstring extension;  // "" or '.' + up to 3 characters
};
std::optional<ShortNameStem> ShortNameOf(std::wstring_view longName);

}  // namespace fixpack
