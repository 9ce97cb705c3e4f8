// What the window tells assistive technology (roles, values, events) and how it looks in high
// contrast, in-process with a real window.
#include <windows.h>
#include <oleacc.h>
#include <servprov.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "common/accessible_client.h"
#include "common/bytes.h"
#include "common/fixture_server.h"
#include "common/temp_folder.h"
#include "common/zip_builder.h"
#include "e2e/screenshot.h"
#include "shown_form.h"
#include "ufix.h"
#include "win/zip_extract.h"

namespace {

using Accessibility = fixtest::ShownForm;

using fixtest::ClientObject;
using fixtest::Self;

std::wstring ValueOf(HWND hwnd) {
    const auto acc = ClientObject(hwnd);
    if (!acc) return L"<no object>";
    BSTR value = nullptr;
    acc->get_accValue(Self(), &value);
    std::wstring text = value ? value : L"<none>";
    SysFreeString(value);
    return text;
}

TEST_F(Accessibility, BarValueIsItsShareOfTheRangeInWholePercent) {
    struct Case {
        int32_t max, value;
        const wchar_t* shown;
    } cases[] = {
        {1000, 425, L"42%"}, {1000, 999, L"99%"}, {1000, 1000, L"100%"}, {3, 2, L"66%"},
        {70000, 0, L"0%"},   {0, 0, L"0%"},       {-1, -1, L"0%"},      // empty and negative ranges
        {2'000'000'000, 1'999'999'999, L"99%"},  // no overflow near the top of 32 bits
    };
    for (const Case& c : cases) {
        form.pbDownload.SetMax(c.max);
        form.pbDownload.SetValue(c.value);
        EXPECT_EQ(ValueOf(form.pbDownload.hwnd()), c.shown) << c.value << "/" << c.max;
    }
}

// COM's rule, asked of the object itself: every interface it hands out leads back, through
// IUnknown, to it, and none to the system's proxy behind it (which would answer without our overrides).
TEST_F(Accessibility, EveryInterfaceHandedOutLeadsBackToTheSameObject) {
    const IID asked[] = {__uuidof(IDispatch), __uuidof(IAccessible), __uuidof(IOleWindow), __uuidof(IEnumVARIANT),
                         __uuidof(IServiceProvider)};
    for (HWND hwnd : {form.btDalej.hwnd(), form.pbDownload.hwnd(), form.scPanel6.hwnd()}) {
        const auto acc = ClientObject(hwnd);
        ASSERT_NE(acc.get(), nullptr);
        fix::base::UniqueCom<IUnknown> identity;
        ASSERT_EQ(acc->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(identity.put())), S_OK);
        for (const IID& iid : asked) {
            fix::base::UniqueCom<IUnknown> handed, back;
            if (FAILED(acc->QueryInterface(iid, reinterpret_cast<void**>(handed.put())))) continue;
            EXPECT_EQ(handed->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(back.put())), S_OK);
            EXPECT_EQ(back.get(), identity.get()) << "another object behind an interface handed out";
        }
    }
}

TEST_F(Accessibility, ObjectAClientKeepsOutlivesTheWindowAndAsksNothingOfTheControl) {
    HRESULT found = E_FAIL;
    auto acc = ClientObject(form.btDalej.hwnd(), &found);
    ASSERT_EQ(found, S_OK);
    const VARIANT self = Self();
    VARIANT role;
    VariantInit(&role);
    ASSERT_EQ(acc->get_accRole(self, &role), S_OK);
    EXPECT_EQ(role.lVal, ROLE_SYSTEM_PUSHBUTTON);
    DestroyWindow(form.hwnd());
    EXPECT_EQ(form.btDalej.hwnd(), nullptr);  // the control lives on and knows its window is gone
    VariantInit(&role);
    const HRESULT hr = acc->get_accRole(self, &role);
    EXPECT_FALSE(SUCCEEDED(hr) && role.vt == VT_I4 && role.lVal == ROLE_SYSTEM_PUSHBUTTON) << "the control was asked";
    BSTR action = nullptr;
    EXPECT_NE(acc->accDoDefaultAction(self), S_OK);
    acc->get_accDefaultAction(self, &action);
    EXPECT_EQ(action, nullptr);
    SysFreeString(action);
    EXPECT_EQ(acc.release()->Release(), 0u);  // the client held the last reference
}

TEST_F(Accessibility, DefaultActionClicksOnlyWhileTheFormTakesClicks) {
    int clicks = 0;
    form.btDalej.OnClick = [&](ui::Control*) { ++clicks; };
    HRESULT found = E_FAIL;
    const auto acc = ClientObject(form.btDalej.hwnd(), &found);
    ASSERT_EQ(found, S_OK);
    const VARIANT self = Self();
    const auto pump = [] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    };
    EXPECT_EQ(acc->accDoDefaultAction(self), S_OK);
    EXPECT_EQ(clicks, 0);  // posted: the client's call returns before a run could start
    pump();
    EXPECT_EQ(clicks, 1);

    // A box of the running repair disables the form, not the button: the action must wait for it.
    EnableWindow(form.hwnd(), FALSE);
    VARIANT state;
    VariantInit(&state);
    acc->get_accState(self, &state);
    EXPECT_TRUE(state.lVal & STATE_SYSTEM_UNAVAILABLE);
    acc->accDoDefaultAction(self);
    pump();
    EXPECT_EQ(clicks, 1) << "a second run would start inside the first";
    EnableWindow(form.hwnd(), TRUE);
}

// Listens, on a thread of its own with its own message loop, to the events this process raises.
class EventListener {
public:
    // Returns once an event of this thread about the window has been heard: a reader's hook is
    // always older than the run it follows. Wine tells a thread of new hooks only when it takes a
    // message from its queue, hence the posted one.
    explicit EventListener(HWND probe) : watched_(GetCurrentThreadId()), thread_([this] { Run(); }) {
        while (!ready_) Sleep(5);
        for (int i = 0; i < 200 && !Heard(probe); ++i) {
            MSG msg;
            PostThreadMessageW(watched_, WM_NULL, 0, 0);
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            NotifyWinEvent(EVENT_OBJECT_LOCATIONCHANGE, probe, OBJID_CLIENT, CHILDID_SELF);
            Sleep(10);
        }
        EXPECT_TRUE(Heard(probe)) << "the listener hears nothing of this thread";
    }
    ~EventListener() {
        PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
        thread_.join();
    }
    struct Event {
        DWORD event;
        HWND hwnd;
        LONG object;
    };
    // The events of one kind for the window's client area, after the queue has been worked off.
    size_t Count(DWORD event, HWND hwnd) {
        Sleep(300);
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const Event& e : events_)
            if (e.event == event && e.hwnd == hwnd && e.object == OBJID_CLIENT) ++n;
        return n;
    }

private:
    bool Heard(HWND hwnd) {
        std::lock_guard lock(mutex_);
        for (const Event& e : events_)
            if (e.hwnd == hwnd) return true;
        return false;
    }
    static void CALLBACK OnEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG, DWORD, DWORD) {
        std::lock_guard lock(current_->mutex_);
        current_->events_.push_back({event, hwnd, object});
    }
    void Run() {
        current_ = this;
        threadId_ = GetCurrentThreadId();
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before anyone posts to it
        HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_VALUECHANGE, nullptr, &OnEvent,
                                             GetCurrentProcessId(), watched_, WINEVENT_OUTOFCONTEXT);
        ready_ = true;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        UnhookWinEvent(hook);
    }

    static inline EventListener* current_ = nullptr;
    std::mutex mutex_;
    std::vector<Event> events_;
    std::atomic<bool> ready_{false};
    const DWORD watched_;  // the window's thread
    DWORD threadId_ = 0;
    std::thread thread_;
};

TEST_F(Accessibility, UnpackingRaisesValueChangesOfTheBarAndNameChangesOfItsCaption) {
    fixtest::TempFolder folder;
    const std::wstring archive = folder / L"kordavo.Tovi.zip";
    fixtest::WriteBytes(archive, ziptest::BuildZip({{.name = "kordavo.Tovi.exe", .data = fixtest::SampleBytes(2'000'000, 5)},
                                                    {.name = "notes.txt", .data = std::string(1'000'000, 'n')}}));
    EventListener listener(form.hwnd());
    std::vector<std::wstring> valuesSeen;
    fix::win::ExtractZipFileByPath(archive, folder / L"out\\", [&](const fix::zip::ProgressReport& report) {
        form.UnzipProgress(report);
        valuesSeen.push_back(ValueOf(form.pbDownload.hwnd()));
    });
    ASSERT_GT(valuesSeen.size(), 10u);
    EXPECT_EQ(valuesSeen.back(), L"100%");
    // Reports in steps of a thousandth: the bar's edge moves at most of them, the percent at every tenth.
    for (int64_t at = 0; at <= 100'000; at += 100) {
        form.UnzipProgress({L"C:\\w\\fine.bin", 100'000, at});
        valuesSeen.push_back(ValueOf(form.pbDownload.hwnd()));
    }
    // One per change of the value a reader reads, and none for a move within the same percent.
    size_t readChanges = 0;
    for (size_t i = 0; i < valuesSeen.size(); ++i) readChanges += valuesSeen[i] != (i ? valuesSeen[i - 1] : L"0%");
    EXPECT_GE(readChanges, 10u);
    EXPECT_EQ(listener.Count(EVENT_OBJECT_VALUECHANGE, form.pbDownload.hwnd()), readChanges);
    EXPECT_EQ(listener.Count(EVENT_OBJECT_NAMECHANGE, form.labProgress.hwnd()), 3u);

    // Focus moves between the controls are told too (the system raises them for windowed controls).
    SetFocus(form.btAnuluj.hwnd());
    form.FocusNext(false);
    ASSERT_EQ(GetFocus(), form.btDalej.hwnd());
    EXPECT_EQ(listener.Count(EVENT_OBJECT_FOCUS, form.btDalej.hwnd()), 1u);
}

// The system colours of a high-contrast scheme, unlike any of the design's; put back afterwards.
class HighContrastScheme {
public:
    HighContrastScheme() {
        for (size_t i = 0; i < std::size(kIndex); ++i) saved_[i] = GetSysColor(kIndex[i]);
        SetSysColors(static_cast<int>(std::size(kIndex)), kIndex, kScheme);
    }
    ~HighContrastScheme() { SetSysColors(static_cast<int>(std::size(kIndex)), kIndex, saved_); }
    static constexpr INT kIndex[] = {COLOR_WINDOW,  COLOR_WINDOWTEXT,    COLOR_BTNFACE, COLOR_BTNTEXT,
                                     COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT, COLOR_GRAYTEXT};
    static constexpr COLORREF kScheme[] = {RGB(0, 0, 0),     RGB(255, 255, 255), RGB(8, 8, 8),    RGB(255, 255, 0),
                                           RGB(26, 235, 255), RGB(1, 2, 3),       RGB(63, 242, 63)};

private:
    COLORREF saved_[std::size(kIndex)];
};

COLORREF PixelOf(HWND hwnd, int x, int y) {
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    HDC dc = GetDC(hwnd);
    const COLORREF color = GetPixel(dc, x, y);
    ReleaseDC(hwnd, dc);
    return color;
}

TEST_F(Accessibility, HighContrastDrawsButtonsBarAndFormInTheSystemColours) {
    HighContrastScheme scheme;
    form.ApplyColors(true);  // what a switch of the system's mode leads to; Wine cannot switch it
    RedrawWindow(form.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    const HWND koniec = form.btAnuluj.hwnd(), napraw = form.btDalej.hwnd(), bar = form.pbDownload.hwnd();

    SetFocus(napraw);
    EXPECT_EQ(PixelOf(koniec, 5, 5), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(PixelOf(koniec, 0, 0), GetSysColor(COLOR_BTNTEXT));
    EXPECT_EQ(PixelOf(napraw, 1, 1), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(PixelOf(napraw, 3, 20), GetSysColor(COLOR_BTNTEXT)) << "no focus rectangle";
    EXPECT_EQ(PixelOf(koniec, 3, 10), GetSysColor(COLOR_BTNFACE)) << "a focus rectangle without the focus";

    SetFocus(form.mLog.hwnd());  // the default button then shows hot
    EXPECT_EQ(PixelOf(napraw, 5, 5), GetSysColor(COLOR_HIGHLIGHT));
    EnableWindow(koniec, FALSE);
    EXPECT_EQ(PixelOf(koniec, 0, 0), GetSysColor(COLOR_GRAYTEXT));
    EnableWindow(koniec, TRUE);

    form.pbDownload.SetMax(1000);
    form.pbDownload.SetValue(500);
    RECT rc;
    GetClientRect(bar, &rc);
    EXPECT_EQ(PixelOf(bar, rc.right / 4, rc.bottom / 2), GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_EQ(PixelOf(bar, rc.right * 3 / 4, rc.bottom / 2), GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(PixelOf(bar, 0, 0), GetSysColor(COLOR_WINDOWTEXT));
    EXPECT_EQ(PixelOf(form.hwnd(), 180, 200), GetSysColor(COLOR_WINDOW));  // the form between its controls
    e2e::SaveScreenshot(form.hwnd(), "high-contrast");

    // The system says the mode is off again: the design's colours come back with the message.
    SendMessageW(form.hwnd(), WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
    EXPECT_EQ(PixelOf(koniec, 5, 5), RGB(37, 74, 131));
    EXPECT_EQ(PixelOf(form.hwnd(), 180, 200), RGB(255, 255, 255));
}

}  // namespace
