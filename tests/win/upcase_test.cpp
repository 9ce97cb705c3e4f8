// The checked-in upcase table against the system's own function, for every UTF-16 unit, and
// against the volume for the letters a table of hand-written ranges missed.
#include "core/upcase.h"

#include "common/temp_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

using UpcaseFn = WCHAR(NTAPI*)(WCHAR);

TEST(UpcaseTable, IsTheSystemsUpcaseForEveryUnit) {
    const auto upcase = reinterpret_cast<UpcaseFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlUpcaseUnicodeChar")));
    ASSERT_NE(upcase, nullptr);
    int differences = 0;
    for (unsigned c = 0; c <= 0xFFFF; ++c) {
        const wchar_t unit = static_cast<wchar_t>(c);
        if (fix::UpcaseChar(unit) == upcase(unit)) continue;
        if (++differences <= 10)
            ADD_FAILURE() << std::hex << "U+" << c << ": table " << static_cast<unsigned>(fix::UpcaseChar(unit))
                          << ", system " << static_cast<unsigned>(upcase(unit));
    }
    EXPECT_EQ(differences, 0);
}

// A file made under the lower-case name opens under the table's upper case, and one the table
// leaves alone (dotless i, which Windows does not fold to I) does not open as its look-alike.
TEST(UpcaseTable, NamesTheVolumeFoldsAsOne) {
    const fixtest::TempFolder folder("upcase");
    const std::wstring base = folder.path().wstring() + L"\\";
    const std::wstring letters = L"a\u00e9\u0101\u03c3\u1f00\u0561\u2d00\u24d0\uff41\u0431";
    for (wchar_t lower : letters) {
        const std::wstring name = base + L"x" + lower;
        const HANDLE made = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(made, INVALID_HANDLE_VALUE) << std::hex << static_cast<unsigned>(lower);
        CloseHandle(made);
        const wchar_t upper = fix::UpcaseChar(lower);
        EXPECT_NE(upper, lower) << std::hex << static_cast<unsigned>(lower);
        const std::wstring other = base + L"X" + upper;
        EXPECT_NE(GetFileAttributesW(other.c_str()), INVALID_FILE_ATTRIBUTES) << std::hex << static_cast<unsigned>(lower);
        EXPECT_TRUE(fix::SameNameOnWindows(L"x" + std::wstring(1, lower), L"X" + std::wstring(1, upper)));
    }
    EXPECT_EQ(fix::UpcaseChar(L'\u0131'), L'\u0131');
    EXPECT_FALSE(fix::SameNameOnWindows(L"vmf\u0131x", L"VMFIX"));
}

}  // namespace
