/*
 * Checks that GetVersionText gives an exe's major file version alone, or the failing call's name,
 * code and message, using fixtures kept beside the test program.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "ufix.h"

namespace {

std::wstring Fixture(const wchar_t* name) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir(self);
    // Keeps the last backslash, so the fixtures are found whatever the current folder is.
    dir.resize(dir.find_last_of(L'\\') + 1);
    return dir + L"fixtures\\editions\\" + name;
}

TEST(VersionText, MajorFileVersionOrTheFailureText) {
    struct Case { std::wstring file; std::wstring expected; };
    const Case cases[] = {
        {Fixture(L"edition_v3.exe"), L"3"},
        {Fixture(L"edition_v2_9.exe"), L"2"},
        {Fixture(L"edition_v4.exe"), L"4"},
        {Fixture(L"edition_nover.exe"), L"GetFileVersionInfo failed: (1812) Resource data not found"},
        {Fixture(L"no-such-file.exe"), L"GetFileVersionInfo failed: (2) File not found"},
    };
    for (const Case& c : cases) {
        // Filled beforehand, so a result left untouched on failure is noticed.
        std::wstring result = L"stale";
        GetVersionText(c.file, result);
        EXPECT_EQ(result, c.expected);
    }
}

}  // namespace
