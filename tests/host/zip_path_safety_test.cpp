/*
 * Tests the three checks on an entry's name that work on text alone, without touching a disk.
 * ResolveInsideFolder gives the path relative to the target folder or a reason for refusing it,
 * HasInvalidPathChars looks for forbidden characters, and InKeptProgramsFolder spots one reserved
 * folder. A name has to pass them separately, as each lets through things another one stops.
 */
#include "core/path_safety.h"

#include "common/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

std::string Show(const std::optional<std::wstring>& p) {
    return p ? fixtest::Utf8(*p) : "(outside)";
}

// Folds path and reason into one string. The reason starts as Outside, so "(device)" appears only
// if the call itself set Device.
std::string Judge(std::wstring_view name) {
    fix::PathRefusal why = fix::PathRefusal::Outside;
    const std::optional<std::wstring> inside = fix::ResolveInsideFolder(name, &why);
    return !inside && why == fix::PathRefusal::Device ? "(device)" : Show(inside);
}

TEST(PathSafety, JudgesThePathWindowsWouldOpen) {
    const std::optional<std::wstring> refused;
    // Not a path: it holds the very text Judge returns for a device, so that Show gives the same
    // string.
    const std::optional<std::wstring> device = L"(device)";
    struct Case { const wchar_t* name; std::optional<std::wstring> inside; };
    // Dots are resolved step by step: d\..\a.txt comes back to the folder itself, while a second
    // ".." would leave it. Device names are judged per component, so con\..\a.txt is refused
    // although the ".." cancels "con".
    const Case cases[] = {
        {L"a.txt", L"a.txt"},
        {L"d\\e\\f.txt", L"d\\e\\f.txt"},
        {L"d\\", L"d"},
        {L".\\a.txt", L"a.txt"},
        {L"d\\\\e", L"d\\e"},
        {L"d\\..\\a.txt", L"a.txt"},
        {L"a.txt. . .", L"a.txt"},  // Windows drops trailing dots and spaces
        {L"d. \\x", L"d\\x"},
        {L"...txt", L"...txt"},
        {L"consoles.txt", L"consoles.txt"},
        {L"COM10", L"COM10"},
        {L"..", refused},
        {L"..\\a.txt", refused},
        {L"d\\..\\..\\a.txt", refused},
        {L"\\a.txt", refused},            // rooted on the folder's drive
        {L"\\\\server\\share\\a", refused},
        {L"\\\\?\\C:\\a", refused},
        {L"\\\\.\\PhysicalDrive0", refused},
        {L"C:a.txt", refused},            // drive-relative
        {L"C:\\a.txt", refused},
        {L"a.txt:stream", refused},
        {L"... \\a", refused},            // "..." with a blank: becomes ".." on some systems
        {L".. ", refused},
        {L"d\\ ", refused},
        {L"CON", device},
        {L"nul.txt", device},
        {L"d\\Com1 .log", device},
        {L"lpt\u00B9", device},
        {L"CONOUT$", device},
        {L"aux. ", device},
        {L"aux\\x", device},
        {L"CONIN$", device},
        {L"PRN .txt", device},
        {L"con\\..\\a.txt", device},
        {L"..\\con", refused},  // leaving the folder is the worse fault, and the one named
    };
    for (const Case& c : cases) EXPECT_EQ(Judge(c.name), Show(c.inside)) << Show(c.name);
}

TEST(PathSafety, InvalidCharacters) {
    for (const wchar_t* bad : {L"a<b", L"a>b", L"a|b", L"a\"b", L"a\x01", L"\x1F", L"tab\there"})
        EXPECT_TRUE(fix::HasInvalidPathChars(bad)) << Show(std::wstring(bad));
    // Passing here is not acceptance: a colon is no invalid character, yet ResolveInsideFolder
    // refuses a.txt:stream.
    for (const wchar_t* good : {L"a b", L"a?b*", L"za\u017C\u00F3\u0142\u0107", L"x:y", L"\u00A0"})
        EXPECT_FALSE(fix::HasInvalidPathChars(good)) << Show(std::wstring(good));
}

TEST(PathSafety, KeptProgramsFolderIsNoEntrysBySomeNameOrCase) {
    for (const wchar_t* kept : {L"vmFix-previous", L"VMFIX-PREVIOUS\\kordavo.Tovi.exe", L"vmfix-~1\\a", L"VMFIX-~12"})
        EXPECT_TRUE(fix::InKeptProgramsFolder(kept)) << Show(std::wstring(kept));
    // Only the first component counts, and a short name needs digits alone after the tilde.
    for (const wchar_t* other : {L"a\\vmFix-previous\\x", L"vmFix-previous2", L"vmFix-~", L"VMFIX-~1a", L"vmFix-prev",
                                 L"kordavo.Tovi.exe"})
        EXPECT_FALSE(fix::InKeptProgramsFolder(other)) << Show(std::wstring(other));
}

}  // namespace
