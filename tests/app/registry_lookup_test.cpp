/*
 * Writes DisplayIcon values under a test key in HKEY_LOCAL_MACHINE and checks what ReadInstallPath
 * makes of them: text returned, path emptied, path left alone, or an error thrown. The fixture's
 * helpers fill the real registry, so the process needs write access there, and one key serves
 * every case. A test must write before it reads, and the key is dropped when the test ends.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "core/editions.h"
#include "core/error.h"
#include "ufix.h"

namespace {

// A key of our own beside the real editions' entries, removed again after each test.
constexpr const wchar_t* kTestId = L"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
const std::wstring kKeyPath = std::wstring(fix::kUninstallRoot) + kTestId;

class InstallLookup : public ::testing::Test {
protected:
    // The result is ignored because a test that wrote nothing has no key to delete.
    void TearDown() override { RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKeyPath.c_str(), KEY_WOW64_64KEY, 0); }

    // Opens the key if it already exists, so a later call in the same test replaces the earlier
    // value. Null data leaves the key without the value; a non-null pointer with size 0 stores an
    // empty one.
    void WriteValue(DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKeyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        if (data) {
            ASSERT_EQ(RegSetValueExW(key, L"DisplayIcon", 0, type, static_cast<const BYTE*>(data), size), 0);
        }
        RegCloseKey(key);
    }
    // The size is in bytes and takes in the terminator: 13 characters give (13 + 1) * 2 = 28.
    void WriteText(DWORD type, const std::wstring& text) {
        WriteValue(type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }

    TFfix form;
};

// Quotes, an icon index and %variables% must survive unexpanded. Only an embedded null cuts the
// text: of 13 stored characters, the 8 before it come back.
TEST_F(InstallLookup, TextValuesComeBackAsStored) {
    struct Case { DWORD type; std::wstring stored; std::wstring expected; };
    const Case cases[] = {
        {REG_SZ, L"C:\\Program Files (x86)\\Kordavo\\kordavo.Tovi.exe", L"C:\\Program Files (x86)\\Kordavo\\kordavo.Tovi.exe"},
        {REG_SZ, L"\"C:\\K\\kordavo.exe\"", L"\"C:\\K\\kordavo.exe\""},
        {REG_SZ, L"C:\\K\\kordavo.exe,0", L"C:\\K\\kordavo.exe,0"},
        {REG_EXPAND_SZ, L"%ProgramFiles%\\K\\k.exe", L"%ProgramFiles%\\K\\k.exe"},
        {REG_SZ, std::wstring(L"C:\\a.exe\0junk", 13), L"C:\\a.exe"},
        {REG_SZ, L"Zażółć\\ąę.exe", L"Zażółć\\ąę.exe"},
    };
    for (const Case& c : cases) {
        WriteText(c.type, c.stored);
        std::wstring path;
        form.ReadInstallPath(kTestId, path);
        EXPECT_EQ(path, c.expected);
    }
}

TEST_F(InstallLookup, MissingKeyLeavesPathAsPassed) {
    std::wstring path = L"left alone";
    form.ReadInstallPath(kTestId, path);
    EXPECT_EQ(path, L"left alone");
}

TEST_F(InstallLookup, MissingOrEmptyValueGivesEmptyText) {
    WriteValue(REG_SZ, nullptr, 0);  // key only
    // Starting from "x" tells a path that was emptied from one left untouched.
    std::wstring path = L"x";
    form.ReadInstallPath(kTestId, path);
    EXPECT_EQ(path, L"");

    WriteValue(REG_BINARY, "", 0);  // zero size: empty, whatever the type
    path = L"x";
    form.ReadInstallPath(kTestId, path);
    EXPECT_EQ(path, L"");
}

TEST_F(InstallLookup, OtherTypesRaiseInvalidDataType) {
    const DWORD number = 42;
    // These would read as the UTF-16 text "C:", so the refusal must come from the type, not the
    // content.
    const BYTE bytes[] = {'C', 0, ':', 0};
    struct Case { DWORD type; const void* data; DWORD size; };
    const Case cases[] = {{REG_DWORD, &number, sizeof number}, {REG_BINARY, bytes, sizeof bytes},
                          {REG_MULTI_SZ, L"a\0b\0", 10}};
    for (const Case& c : cases) {
        WriteValue(c.type, c.data, c.size);
        std::wstring path;
        try {
            form.ReadInstallPath(kTestId, path);
            ADD_FAILURE() << "no error for type " << c.type;
        } catch (const fix::Error& e) {
            EXPECT_EQ(e.kind(), fix::ErrorKind::RegistryType);
        }
    }
}

TEST_F(InstallLookup, OnlyTheWow6432NodeEntryCounts) {
    // An entry in the native uninstall area is not where 32-bit installers write.
    const std::wstring native = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kTestId;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, native.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring value = L"C:\\native.exe";
    RegSetValueExW(key, L"DisplayIcon", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * 2));
    RegCloseKey(key);
    std::wstring path;
    form.ReadInstallPath(kTestId, path);
    // TearDown removes only kKeyPath, so this second key is deleted here, ahead of the check.
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, native.c_str(), KEY_WOW64_64KEY, 0);
    EXPECT_EQ(path, L"");
}

}  // namespace
