// The window's own behaviour in-process: keys on the buttons, the default button, the error box,
// and a DPI change while running.
#include <windows.h>

#include <gtest/gtest.h>
#include <uxtheme.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include "common/dialog_watcher.h"
#include "common/fixture_server.h"
#include "common/error_box_cases.h"
#include "common/temp_folder.h"
#include "core/error.h"
#include "shown_form.h"
#include "ufix.h"
#include "ui/application.h"
#include "ui/dialogs.h"

namespace {

RECT InParent(HWND h) {
    RECT rc;
    GetWindowRect(h, &rc);
    MapWindowPoints(HWND_DESKTOP, GetParent(h), reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

bool SameRect(RECT a, RECT b) { return EqualRect(&a, &b); }

// What the screen shows of a window's client area, one 0x00RRGGBB value per pixel.
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint32_t> data;
    uint32_t At(int x, int y) const { return data[static_cast<size_t>(y) * width + x]; }
};

Pixels OnScreen(HWND h) {
    RECT rc;
    GetClientRect(h, &rc);
    Pixels p{rc.right, rc.bottom, {}};
    HDC dc = GetDC(h);
    HDC mem = CreateCompatibleDC(dc);
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), p.width, -p.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, p.width, p.height, dc, 0, 0, SRCCOPY);
    GdiFlush();
    const auto* first = static_cast<const uint32_t*>(bits);
    p.data.assign(first, first + static_cast<size_t>(p.width) * p.height);
    for (uint32_t& v : p.data) v &= 0xFFFFFF;
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(h, dc);
    return p;
}

// Kept as a BMP in FIX_SCREENSHOT_DIR (a Unix folder), if set, to look at a mismatch.
void SavePixels(const Pixels& p, const std::string& name) {
    const char* dir = std::getenv("FIX_SCREENSHOT_DIR");
    if (!dir) return;
    BITMAPINFOHEADER ih{sizeof(ih), p.width, -p.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    const DWORD bytes = static_cast<DWORD>(p.data.size() * 4);
    BITMAPFILEHEADER fh{0x4D42, static_cast<DWORD>(sizeof fh + sizeof ih + bytes), 0, 0, sizeof fh + sizeof ih};
    if (FILE* f = std::fopen(("Z:" + std::string(dir) + "/" + name + ".bmp").c_str(), "wb")) {
        std::fwrite(&fh, sizeof fh, 1, f);
        std::fwrite(&ih, sizeof ih, 1, f);
        std::fwrite(p.data.data(), bytes, 1, f);
        std::fclose(f);
    }
}

// One call the window makes on its bar: a new maximum, or a new value.
struct BarCall {
    bool max;
    int32_t value;
};

// What the download reports while the body arrives: a zero at the start, then maximum and value per report;
// the maximum is 0 until the server's length is known. Two downloads of different lengths in a row.
std::vector<BarCall> DownloadCalls() {
    std::vector<BarCall> calls;
    for (int32_t total : {49'700'000, 3'000'000}) {
        calls.push_back({false, 0});
        auto report = [&](int32_t max, int32_t progress) {
            calls.push_back({true, max});
            calls.push_back({false, progress});
        };
        report(0, 0);
        report(total, 0);
        // Uneven steps as the network delivers them: some within a pixel, some many pixels wide.
        for (int32_t done = 0; done < total; done += 16'384 + (done / 7) % 900'000) report(total, done);
        report(total, total);
    }
    // A third one cut short: the bar stays part filled.
    calls.insert(calls.end(), {{false, 0}, {true, 20'000'000}, {false, 7'000'000}, {false, 12'345'678}});
    return calls;
}

// What the unpacking reports: per entry its uncompressed size as the maximum, then the position
// after each block, from a tiny file to a large one, an empty one among them.
std::vector<BarCall> UnpackingCalls() {
    std::vector<BarCall> calls;
    for (int32_t size : {120, 6'000'000, 0, 70'000, 92'500'000, 5'000}) {
        calls.push_back({true, size});
        calls.push_back({false, 0});
        for (int32_t at = 0; at < size;) {
            at = std::min(size, at + 65'536 + at / 50);
            calls.push_back({false, at});
        }
    }
    // The last entry cut short, as in a damaged archive.
    calls.insert(calls.end(), {{true, 1'000'000}, {false, 0}, {false, 65'536}, {false, 430'000}});
    return calls;
}

class Window : public fixtest::ShownForm {
protected:
    void SetUp() override {
        ShownForm::SetUp();
        form.btAnuluj.OnClick = [this](ui::Control*) { ++koniecClicks; };
        form.btDalej.OnClick = [this](ui::Control*) { ++naprawClicks; };
    }

    int koniecClicks = 0, naprawClicks = 0;
};

TEST_F(Window, SpacePressesOnKeyUpEnterOnKeyDown) {
    HWND koniec = form.btAnuluj.hwnd();
    SetFocus(koniec);
    SendMessageW(koniec, WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_EQ(koniecClicks, 0);
    EXPECT_EQ(form.btAnuluj.CurrentState(), ui::ColorButton::State::Pressed);
    SendMessageW(koniec, WM_KEYUP, VK_SPACE, 0);
    EXPECT_EQ(koniecClicks, 1);
    SendMessageW(koniec, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(koniecClicks, 2);
    EXPECT_EQ(naprawClicks, 0);
}

TEST_F(Window, DefaultButtonTakesEnterOnlyWhereNoControlUsesIt) {
    MSG enter{};
    enter.message = WM_KEYDOWN;
    enter.wParam = VK_RETURN;

    SetFocus(form.mLog.hwnd());  // the log keeps Enter for itself
    enter.hwnd = form.mLog.hwnd();
    EXPECT_FALSE(form.PreTranslate(enter));
    EXPECT_EQ(form.btDalej.CurrentState(), ui::ColorButton::State::Hot);  // drawn as the default meanwhile

    SetFocus(form.btAnuluj.hwnd());  // a focused button takes Enter itself
    enter.hwnd = form.btAnuluj.hwnd();
    EXPECT_FALSE(form.PreTranslate(enter));
    EXPECT_EQ(form.btDalej.CurrentState(), ui::ColorButton::State::Normal);

    SetFocus(form.hwnd());  // nothing focused that uses Enter: the default button is pressed
    enter.hwnd = form.hwnd();
    EXPECT_TRUE(form.PreTranslate(enter));
    EXPECT_EQ(naprawClicks, 1);
}

TEST_F(Window, FocusedButtonShowsItsFaceColourOnScreen) {
    SetFocus(form.btDalej.hwnd());
    UpdateWindow(form.btDalej.hwnd());
    RedrawWindow(form.btDalej.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    HDC dc = GetDC(form.btDalej.hwnd());
    EXPECT_EQ(GetPixel(dc, 5, 5), RGB(48, 97, 169));
    ReleaseDC(form.btDalej.hwnd(), dc);
}

TEST_F(Window, ReadOnlyLogKeepsTheColoursOfAnEditableOne) {
    form.mLog.AppendLine(L"Pobrano plik: https://example/kordavo.Tovi.zip");
    HWND log = form.mLog.hwnd();
    RedrawWindow(log, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    RECT rc;
    GetClientRect(log, &rc);
    HDC dc = GetDC(log);
    const COLORREF corner = GetPixel(dc, rc.right - 3, rc.bottom - 3);
    ReleaseDC(log, dc);
    EXPECT_EQ(corner, GetSysColor(COLOR_WINDOW));
}

TEST_F(Window, ErrorBoxTitleAndFullStop) {
    for (const auto& c : fixtest::kErrorBoxCases) {
        fixtest::DialogWatcher boxes;
        ui::ShowErrorBox(c.text);
        auto seen = boxes.Seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].title, L"app_tests");  // the exe's name up to its first dot, first letter as it is
        // A box shows trailing blanks and line breaks as nothing; compare what it holds, trimmed alike.
        std::wstring expected = c.shown;
        while (!expected.empty() && (expected.back() == L' ' || expected.back() == L'\n' || expected.back() == L'\r'))
            expected.pop_back();
        std::wstring got = seen[0].Text();
        while (!got.empty() && (got.back() == L' ' || got.back() == L'\n' || got.back() == L'\r')) got.pop_back();
        EXPECT_EQ(got, expected);
    }
}

TEST_F(Window, ErrorEscapingAHandlerIsShownAndTheWindowGoesOn) {
    form.btAnuluj.OnClick = [](ui::Control*) { throw fix::Error(fix::ErrorKind::RegistryType, L"DisplayIcon"); };
    fixtest::DialogWatcher boxes;
    SendMessageW(form.btAnuluj.hwnd(), WM_KEYDOWN, VK_RETURN, 0);
    auto seen = boxes.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Text(), L"Invalid data type for 'DisplayIcon'");
    EXPECT_TRUE(IsWindow(form.hwnd()));
    SendMessageW(form.btDalej.hwnd(), WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(naprawClicks, 1);
}

// A bare window of ours whose handler of WM_GETTEXTLENGTH throws what it is given.
class ThrowingWindow : public ui::Control {
public:
    explicit ThrowingWindow(std::function<void()> thrower) : thrower_(std::move(thrower)) {
        RegisterClass(L"FixTestThrowing");
        Setup(nullptr, 0, {0, 0, 80, 40});
        SetText(L"answer");
    }

protected:
    const wchar_t* ClassName() const override { return L"FixTestThrowing"; }
    DWORD Style() const override { return WS_POPUP; }
    LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override {
        if (msg == WM_GETTEXTLENGTH) thrower_();
        return Control::HandleMessage(msg, wp, lp);
    }

private:
    std::function<void()> thrower_;
};

TEST(HandlerErrors, EveryThrownTypeEndsInOneBoxAndTheSystemAnswers) {
    struct NoStdException {};
    const struct {
        const char* name;
        std::function<void()> thrower;
        const wchar_t* shown;
    } cases[] = {
        {"fix::Error", [] { throw fix::Error(fix::ErrorKind::WorkFolder); }, L"Problem z katalogiem tmp."},
        {"bad_alloc", [] { throw std::bad_alloc(); }, L"Out of memory."},
        // what() is UTF-8: each character once, not one per byte.
        {"UTF-8 what()", [] { throw std::runtime_error("Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85"); },
         L"Zażółć gęślą."},
        {"invalid UTF-8", [] { throw std::runtime_error("bad \xFF byte"); }, L"bad \xFFFD byte."},
        {"logic_error", [] { throw std::out_of_range("index 7"); }, L"index 7."},
        {"int", [] { throw 42; }, L"Unknown error."},
        {"no std::exception", [] { throw NoStdException{}; }, L"Unknown error."},
    };
    fixtest::ComApartment com;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtest::DialogWatcher boxes;
        ThrowingWindow window(c.thrower);
        window.Create();
        // The handler threw, so the system's own answer stands: the length of the window's text.
        EXPECT_EQ(SendMessageW(window.hwnd(), WM_GETTEXTLENGTH, 0, 0), 6);
        const auto seen = boxes.Seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].Text(), c.shown);
        EXPECT_EQ(seen[0].title, L"app_tests");
    }
}

TEST(WindowOwnership, AControlsWindowGoesWithItAndAWindowGoneFirstLeavesTheControlWithout) {
    fixtest::ComApartment com;
    HWND form = nullptr, button = nullptr, log = nullptr;
    {
        TFfix owner;
        owner.CreateCentred();
        form = owner.hwnd();
        button = owner.btDalej.hwnd();
        log = owner.mLog.hwnd();  // a system class's window, under a procedure of ours
        ASSERT_TRUE(IsWindow(form) && IsWindow(button) && IsWindow(log));
    }
    EXPECT_FALSE(IsWindow(form));
    EXPECT_FALSE(IsWindow(button));
    EXPECT_FALSE(IsWindow(log));
    HWND bare = nullptr;  // a plain control's own window, no form's destructor about
    {
        ThrowingWindow control([] {});
        control.Create();
        bare = control.hwnd();
        ASSERT_TRUE(IsWindow(bare));
    }
    EXPECT_FALSE(IsWindow(bare));

    TFfix survivor;
    survivor.CreateCentred();
    DestroyWindow(survivor.hwnd());
    EXPECT_EQ(survivor.hwnd(), nullptr);
    EXPECT_EQ(survivor.btDalej.hwnd(), nullptr);
    EXPECT_EQ(survivor.mLog.hwnd(), nullptr);
    EXPECT_EQ(survivor.labProgress.Text(), L"Pobieranie plików");  // what it keeps of its own
}

TEST_F(Window, BarOnScreenFollowsEveryValueThatMovesItsEdge) {
    HWND bar = form.pbDownload.hwnd();
    RECT rc;
    GetClientRect(bar, &rc);
    const int y = rc.bottom / 2;
    HDC dc = GetDC(bar);
    form.pbDownload.SetMax(1000);
    form.pbDownload.SetValue(0);
    const COLORREF empty = GetPixel(dc, rc.right / 2, y);
    form.pbDownload.SetValue(1000);
    const COLORREF full = GetPixel(dc, rc.right / 2, y);
    ASSERT_NE(empty, full);
    form.pbDownload.SetValue(0);
    // Small steps, most of them within one pixel: the edge on screen must still track the value.
    int mismatches = 0;
    for (int v = 3; v <= 1000; v += 3) {
        form.pbDownload.SetValue(v);
        const int middle = rc.right / 2;
        const bool shownFilled = GetPixel(dc, middle, y) == full;
        const bool modelFilled = int64_t(v) * (rc.right - 2) / 1000 > middle - 1;
        if (shownFilled != modelFilled) ++mismatches;
    }
    ReleaseDC(bar, dc);
    EXPECT_EQ(mismatches, 0);
}

// After any sequence of values the bar on screen is what a fresh paint of the same value gives, pixel for
// pixel, themed and unthemed. Compared every so many calls and at the end; each compare repaints from
// scratch.
TEST_F(Window, BarAfterMovesLooksAsFreshlyPainted) {
    HWND bar = form.pbDownload.hwnd();
    // Each also with a maximum and the value after it given at once, as the window's handlers give them.
    const std::tuple<const char*, std::vector<BarCall>, bool> sequences[] = {
        {"download", DownloadCalls(), false}, {"unpacking", UnpackingCalls(), false},
        {"download-at-once", DownloadCalls(), true}, {"unpacking-at-once", UnpackingCalls(), true}};
    for (const bool themed : {true, false}) {
        // A theme list naming no class takes the bar off the theme, as the classic look has it.
        SetWindowTheme(bar, themed ? nullptr : L" ", themed ? nullptr : L" ");
        form.pbDownload.SetMax(100);
        form.pbDownload.SetValue(50);
        RedrawWindow(bar, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        const Pixels half = OnScreen(bar);
        // Shows the switch took: the unthemed bar fills with plain green, a theme does not.
        EXPECT_EQ(half.At(half.width / 4, half.height / 2) == 0x008000, !themed);
        for (const auto& [name, calls, together] : sequences) {
            const std::string label = std::string(name) + (themed ? "-themed" : "-unthemed");
            SCOPED_TRACE(label);
            form.pbDownload.SetValue(0);
            form.pbDownload.SetMax(100);
            RedrawWindow(bar, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
            int mismatches = 0;
            for (size_t i = 0; i < calls.size(); ++i) {
                if (together && calls[i].max && i + 1 < calls.size() && !calls[i + 1].max) {
                    form.pbDownload.Set(calls[i].value, calls[i + 1].value);
                    ++i;
                } else if (calls[i].max) {
                    form.pbDownload.SetMax(calls[i].value);
                } else {
                    form.pbDownload.SetValue(calls[i].value);
                }
                if (i % 40 != 39 && i + 1 != calls.size()) continue;
                const Pixels moved = OnScreen(bar);
                // A theme change makes the bar drop every picture it keeps: the paint starts from nothing.
                SendMessageW(bar, WM_THEMECHANGED, 0, 0);
                RedrawWindow(bar, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
                const Pixels fresh = OnScreen(bar);
                if (moved.data == fresh.data) {
                    if (i + 1 == calls.size() && mismatches == 0) SavePixels(moved, "bar-" + label);
                } else if (mismatches++ == 0) {
                    SavePixels(moved, "bar-" + label + "-moved");
                    SavePixels(fresh, "bar-" + label + "-fresh");
                    ADD_FAILURE() << "after call " << i << " (value " << form.pbDownload.Model().value() << " of "
                                  << form.pbDownload.Model().maximum() << ") the bar differs from a fresh paint";
                }
            }
            EXPECT_EQ(mismatches, 0);
        }
    }
    SetWindowTheme(bar, nullptr, nullptr);
}

TEST_F(Window, DpiChangeRescalesLayoutAndFonts) {
    RECT frame{0, 0, 936, 758};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    OffsetRect(&frame, 10 - frame.left, 10 - frame.top);
    SendMessageW(form.hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&frame));
    RECT client;
    GetClientRect(form.hwnd(), &client);
    EXPECT_EQ(client.right, 936);
    EXPECT_EQ(client.bottom, 758);
    EXPECT_TRUE(SameRect(InParent(form.btDalej.hwnd()), RECT{354, 266, 752, 392}));
    EXPECT_TRUE(SameRect(InParent(form.pbDownload.hwnd()), RECT{15, 645, 921, 690}));
    EXPECT_TRUE(SameRect(InParent(form.btAnuluj.hwnd()), RECT{808, 8, 928, 52}));
    LOGFONTW lf{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(form.btDalej.hwnd(), WM_GETFONT, 0, 0)), sizeof lf, &lf);
    EXPECT_EQ(lf.lfHeight, -32);  // 21 px at 96 DPI
    EXPECT_EQ(lf.lfWeight, FW_BOLD);
}

}  // namespace

namespace {

// The user switched to another program while a transfer ran: no window of ours is active when the
// download fails. The box must still belong to the form and keep it disabled, or a click on
// "Napraw program" would start a second run inside the first.
TEST(ErrorBoxOwner, WithAnotherProgramActiveTheBoxBelongsToTheFormAndDisablesIt) {
    fixtest::ComApartment com;
    fixtest::TempFolder folder;
    auto owned = std::make_unique<TFfix>();
    TFfix& form = *owned;
    ui::application.CreateForm(form);
    ASSERT_EQ(ui::application.MainForm(), &form);
    form.Show();
    SetForegroundWindow(form.hwnd());

    std::atomic<HWND> other{nullptr};
    std::atomic<bool> stop{false};
    std::thread otherProgram([&] {
        HWND w = CreateWindowExW(0, L"STATIC", L"another program", WS_POPUP | WS_VISIBLE, 700, 100, 200, 100,
                                 nullptr, nullptr, nullptr, nullptr);
        SetForegroundWindow(w);
        SetActiveWindow(w);
        other = w;
        MSG msg;
        while (!stop) {
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            Sleep(10);
        }
        DestroyWindow(w);
    });
    while (!other) Sleep(10);
    MSG msg;
    for (int i = 0; i < 200 && GetActiveWindow(); ++i) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(10);
    }
    ASSERT_EQ(GetActiveWindow(), nullptr) << "the form is still active: the case is not made";

    fixtest::DialogWatcher boxes;
    ASSERT_TRUE(form.BeginRun(folder / L"vmFix-abcdefABCDEF\\"));
    form.DownloadFile(L"https://localhost:" + std::to_wstring(fixtest::ClosedLoopbackPort()) + L"/v2/kordavo.Tovi.zip",
                      L"kordavo.Tovi.zip");
    const auto seen = boxes.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].owner, form.hwnd());
    EXPECT_FALSE(seen[0].ownerEnabled) << "the form took clicks while the box waited";
    EXPECT_TRUE(IsWindowEnabled(form.hwnd()));

    stop = true;
    otherProgram.join();
    const HWND window = form.hwnd();
    owned.reset();  // its window goes with it, and the application lets go of it
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(ui::application.MainForm(), nullptr);
    // The main window's end quits the loop; no loop of this test program may see that.
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

}  // namespace
