/*
 * Starts the real exe through e2e::App and compares its main window with a table of expected
 * controls, at 96 and at 144 DPI. The DPI comes from a registry value that has to be set before
 * the app starts, so the tests write it, start the app and put 96 back. Further tests send keys
 * and clicks to the window, and the last one compares pictures of it taken with and without
 * GetDpiForWindow.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app_driver.h"
#include "common/temp_folder.h"
#include "common/utf8.h"
#include "screenshot.h"
#include "ufix_ids.h"

namespace {

struct Expected {
    int id;
    int parentId;  // 0: the main window
    const wchar_t* cls;
    const wchar_t* text;
    RECT at96;
    // Position and size are scaled and rounded separately, so an edge can differ from its own
    // scaled value: idLabel5 has top 15 and height 17, which become 22.5 and 25.5, so 23 and 26,
    // and its bottom is 49, not 32 * 1.5 = 48.
    RECT at144;
};

const wchar_t* const kInstruction =
    L"Naciśnij przycisk napraw w celu przeprowadzenia naprawy pliku exe programu na twoim komputerze. Poniżej w "
    L"oknie Log wyświetlą się informacje jakie pliki udało się naprawić.";

// Written out by hand from the form's design (96 DPI) and its 1.5x scaling, rounded half up.
const Expected kTree[] = {
    {idScPFoter, 0, L"FixPanel", L"", {0, 465, 624, 505}, {0, 698, 936, 758}},
    {idBtAnuluj, idScPFoter, L"FixColorButton", L"Koniec", {539, 5, 619, 35}, {808, 8, 928, 52}},
    {idScImage10, 0, L"FixImage", L"", {8, 88, 153, 259}, {12, 132, 230, 389}},
    {idLEndInstall, 0, L"FixLabel", kInstruction, {212, 88, 592, 169}, {318, 132, 888, 254}},
    {idScPanel6, 0, L"FixPanel", L"", {0, 0, 624, 70}, {0, 0, 936, 105}},
    {idLabel5, idScPanel6, L"FixLabel", L"Naprawa istniejącej instalacji programu", {15, 15, 515, 32}, {23, 23, 773, 49}},
    {idLPageDirInfo2, idScPanel6, L"FixLabel", L"Program do naprawy programu Kordavo", {20, 37, 520, 52}, {30, 56, 780, 79}},
    {idScImage7, idScPanel6, L"FixImage", L"", {554, 0, 624, 69}, {831, 0, 936, 104}},
    {idBtDalej, 0, L"FixColorButton", L"Napraw program", {236, 177, 501, 261}, {354, 266, 752, 392}},
    {idMLog, 0, L"Edit", L"", {10, 286, 614, 400}, {15, 428, 921, 599}},
    {idPbDownload, 0, L"FixProgressBar", L"", {10, 430, 614, 460}, {15, 645, 921, 690}},
    {idLabProgress, 0, L"FixLabel", L"Pobieranie plików", {10, 405, 614, 425}, {15, 607, 921, 637}},
    {idScLabel1, 0, L"FixLabel", L"Log z procedury naprawy programu:", {10, 265, 202, 280}, {15, 398, 303, 421}},
};

// Lets EXPECT_EQ compare rectangles, for which RECT has no operator, and print both on failure.
// Four 32-bit numbers with their signs and punctuation take at most 49 characters, so buf holds
// them.
std::string Describe(RECT r) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "(%ld,%ld,%ld,%ld)", r.left, r.top, r.right, r.bottom);
    return buf;
}

// Measures text in a font made here, so the expected label size does not come from the app itself.
// The negative height sets the character height without the font's internal leading: 12 pixels at
// 96 DPI, 18 at 144.
SIZE TextSize(const wchar_t* text, int dpi) {
    LOGFONTW lf{};
    lf.lfHeight = -MulDiv(12, dpi, 96);
    lf.lfCharSet = DEFAULT_CHARSET;
    lstrcpyW(lf.lfFaceName, L"Segoe UI");
    HFONT font = CreateFontIndirectW(&lf);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text, lstrlenW(text), &size);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    size.cy = tm.tmHeight;
    // The font has to leave the DC before it can be deleted.
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    return size;
}

// GetFocus reports the calling thread's own focus, so the app's window thread is asked for it
// instead. If that fails, the zeroed struct yields null.
HWND FocusOf(const e2e::App& app) {
    GUITHREADINFO gti{sizeof(gti)};
    GetGUIThreadInfo(GetWindowThreadProcessId(app.MainWindow(), nullptr), &gti);
    return gti.hwndFocus;
}

// A missing control ends this function through ASSERT_NE, but not the test that called it, which
// goes on to its next step.
void ExpectTree(const e2e::App& app, bool scaled) {
    RECT client;
    GetClientRect(app.MainWindow(), &client);
    EXPECT_EQ(client.right, scaled ? 936 : 624);
    EXPECT_EQ(client.bottom, scaled ? 758 : 505);
    for (const Expected& e : kTree) {
        SCOPED_TRACE("control " + std::to_string(e.id));
        HWND h = app.Control(e.id);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(e2e::ClassOf(h), e.cls);
        EXPECT_EQ(e2e::WindowText(h), e.text) << fixtest::Utf8(e2e::WindowText(h));
        HWND parent = e.parentId ? app.Control(e.parentId) : app.MainWindow();
        EXPECT_EQ(GetParent(h), parent);
        RECT expected = scaled ? e.at144 : e.at96;
        if (e.id == idScLabel1) {
            // Sized to its text: as wide as the caption in the window font, as high as a line.
            SIZE size = TextSize(e.text, scaled ? 144 : 96);
            expected.right = expected.left + size.cx;
            expected.bottom = expected.top + size.cy;
        }
        EXPECT_EQ(Describe(e2e::BoundsInParent(h)), Describe(expected));
    }
}

// The value stays in the user's registry after the process ends, so a caller that sets another DPI
// must write 96 back or later tests start scaled.
void SetLogPixels(DWORD dpi) {
    HKEY key;
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
    RegCloseKey(key);
}

TEST(MainWindow, ControlTreeAt96Dpi) {
    e2e::App app;
    ASSERT_NE(app.MainWindow(), nullptr);
    EXPECT_EQ(e2e::WindowText(app.MainWindow()), L"FIX - Kordavo 1.0");
    LONG style = GetWindowLongW(app.MainWindow(), GWL_STYLE);
    EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);  // resizable, with the usual border icons
    ExpectTree(app, false);
    e2e::SaveScreenshot(app.MainWindow(), "window-96dpi");
}

TEST(MainWindow, ControlTreeScaledAt144Dpi) {
    SetLogPixels(144);
    e2e::App app;
    // Put back before the first assertion, since a failed ASSERT leaves the test at once.
    SetLogPixels(96);
    ASSERT_NE(app.MainWindow(), nullptr);
    ExpectTree(app, true);
    e2e::SaveScreenshot(app.MainWindow(), "window-144dpi");
}

TEST(MainWindow, FocusStartsOnKoniecAndTabCyclesButtonsAndLog) {
    e2e::App app;
    ASSERT_NE(app.MainWindow(), nullptr);
    const HWND koniec = app.Control(idBtAnuluj), napraw = app.Control(idBtDalej), log = app.Control(idMLog);
    EXPECT_EQ(FocusOf(app), koniec);
    // The fourth step repeats the first, which shows that Tab wraps round from Koniec.
    const HWND order[] = {napraw, log, koniec, napraw};
    for (HWND next : order) {
        app.PressKey(VK_TAB);
        // The key is handled in another process, so the focus is polled for up to 100 * 20 ms = 2
        // seconds.
        for (int i = 0; i < 100 && FocusOf(app) != next; ++i) Sleep(20);
        EXPECT_EQ(FocusOf(app), next);
    }
}

TEST(MainWindow, KoniecEndsTheProcess) {
    e2e::App app;
    ASSERT_NE(app.MainWindow(), nullptr);
    app.ClickControl(idBtAnuluj);
    EXPECT_TRUE(app.WaitForExit(10000));
}

TEST(MainWindow, EnterRightAfterStartPressesKoniec) {
    e2e::App app;
    ASSERT_NE(app.MainWindow(), nullptr);
    app.PressKey(VK_RETURN);
    EXPECT_TRUE(app.WaitForExit(10000));
}

// Before Windows 10 1607 there is no GetDpiForWindow: the window takes the screen's DPI instead, and
// looks as it does with it, pixel for pixel.
TEST(OldSystem, WithoutGetDpiForWindowTheWindowIsTheSame) {
    if (!e2e::ReportsWindows7()) GTEST_SKIP() << "runs in the Windows 7 prefix";
    const fixtest::TempFolder temp;
    for (const DWORD dpi : {96u, 144u}) {
        SCOPED_TRACE(dpi);
        const std::string name = "old-system-window-" + std::to_string(dpi) + "dpi";
        const e2e::OldSystem old{L"GetDpiForWindow", (temp.path() / (name + ".log")).wstring()};
        SetLogPixels(dpi);
        // Writes 96 back at the end of each pass, also when an ASSERT returns early.
        const struct Restore { ~Restore() { SetLogPixels(96); } } restore;
        e2e::WindowPicture usual, forced;
        {
            // Each app has a block of its own, so it is destroyed before the next step; PictureOf
            // copies from the screen, where another window could cover the one wanted.
            e2e::App app;
            ASSERT_NE(app.MainWindow(), nullptr);
            usual = e2e::PictureOf(app.MainWindow());
        }
        {
            e2e::App app(e2e::ExePath(), old);
            ASSERT_NE(app.MainWindow(), nullptr);
            ExpectTree(app, dpi == 144);
            forced = e2e::PictureOf(app.MainWindow());
            e2e::SaveScreenshot(app.MainWindow(), name);
        }
        // Without this line in the log the second run may have used the function after all, and
        // equal pictures would prove nothing.
        EXPECT_NE(e2e::OldSystemLog(old).find("hidden: GetProcAddress GetDpiForWindow\n"), std::string::npos)
            << e2e::OldSystemLog(old);
        // Two failed captures of the same size would compare equal, both with no rows.
        EXPECT_GT(forced.rows.size(), 0u);
        EXPECT_TRUE(forced == usual) << "the window without GetDpiForWindow differs from the usual one";
    }
}

}  // namespace
