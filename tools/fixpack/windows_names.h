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

// Whether a volume may take candidate for the short name of longName: candidate is an 8.3 name with
// a '~', its extension is the one longName's short name gets, and its first characters are those of
// that short name. Every form a volume makes passes: NTFS's numbered ("KORDAV~1.EXE") and hashed
// ("KOA1B2~1.EXE") ones and Wine's ("KORD~X4Q.EXE"), which fixpack cannot compute.
bool CouldBeShortNameOf(std::wstring_view candidate, std::wstring_view longName);

}  // namespace fixpack
