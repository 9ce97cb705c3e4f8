// The real exe read from another process as a screen reader reads it (MSAA through oleacc).
#include <windows.h>
#include <oleacc.h>

#include <gtest/gtest.h>

#include <string>

#include "app_driver.h"
#include "common/accessible_client.h"
#include "common/utf8.h"
#include "common/zip_builder.h"
#include "common/bytes.h"
#include "tool_run.h"
#include "ufix_ids.h"

namespace {

using fixtest::Utf8;

// What a client reads of a window's client area.
struct Reading {
    // Stays E_FAIL when the window yields no accessible object. The other fields keep zero or
    // empty when their own query fails, so a failed query shows up as a mismatch in the test.
    HRESULT found = E_FAIL;
    long role = 0, state = 0;
    std::wstring name, value, action;
};

// Takes ownership of the string: the caller must not use or free it afterwards. A null BSTR gives
// an empty text, and SysFreeString accepts null.
std::wstring Take(BSTR text) {
    std::wstring out = text ? text : L"";
    SysFreeString(text);
    return out;
}

using fixtest::ClientObject;
using fixtest::Self;

// Asks for the properties one by one, so a control without a value or a default action still gives
// its role, state and name.
Reading Read(HWND hwnd) {
    Reading r;
    const auto acc = ClientObject(hwnd);
    if (!acc) return r;
    r.found = S_OK;
    VARIANT v;
    VariantInit(&v);
    // MSAA lets a role or state come back as a string instead of a number; such an answer leaves
    // the field at 0.
    if (SUCCEEDED(acc->get_accRole(Self(), &v)) && v.vt == VT_I4) r.role = v.lVal;
    VariantInit(&v);
    if (SUCCEEDED(acc->get_accState(Self(), &v)) && v.vt == VT_I4) r.state = v.lVal;
    BSTR text = nullptr;
    if (SUCCEEDED(acc->get_accName(Self(), &text))) r.name = Take(text);
    // Take freed the last string. Without the reset, a call that succeeds but writes nothing would
    // get it freed a second time.
    text = nullptr;
    if (SUCCEEDED(acc->get_accValue(Self(), &text))) r.value = Take(text);
    text = nullptr;
    if (SUCCEEDED(acc->get_accDefaultAction(Self(), &text))) r.action = Take(text);
    return r;
}

class AccessibleWindow : public e2e::ToolRun {};

TEST_F(AccessibleWindow, AnotherProcessReadsTheControlsAndItsDefaultActionStartsARun) {
    InstallInto(L"Kordavo Tovi", 0, L"edition_v4.exe");
    // The 4.0 fixture is repaired from the v2 folder, so the archive has to lie there.
    fixtest::WriteBytes(serveRoot_ / L"v2" / L"kordavo.Tovi.zip",
                        ziptest::BuildZip({{.name = "kordavo.Tovi.exe", .data = fixtest::WindowsProgram(3000)},
                                           {.name = "docs/zmiany.txt", .data = std::string(70000, 'z')}}));
    // Declared before the accessible objects, so that it is destroyed after them: they must be
    // released while COM is still up on this thread.
    fixtest::ComApartment com;
    e2e::App app;
    app.ClickControl(idBtDalej);
    // The first run has to end before anything is read, since the progress label, the bar at 100%
    // and the log are checked as that run leaves them.
    ASSERT_EQ(NextBox(app), e2e::SuccessBox({L"Tovi"}));

    struct Expected {
        int id;
        long role;
        const wchar_t* name;  // nullptr: the control's caption
    } const controls[] = {
        {idBtDalej, ROLE_SYSTEM_PUSHBUTTON, L"Napraw program"},
        {idBtAnuluj, ROLE_SYSTEM_PUSHBUTTON, L"Koniec"},
        {idLabel5, ROLE_SYSTEM_STATICTEXT, L"Naprawa istniejącej instalacji programu"},
        {idLPageDirInfo2, ROLE_SYSTEM_STATICTEXT, nullptr},
        {idLEndInstall, ROLE_SYSTEM_STATICTEXT, nullptr},
        {idLabProgress, ROLE_SYSTEM_STATICTEXT, nullptr},
        {idScLabel1, ROLE_SYSTEM_STATICTEXT, L"Log z procedury naprawy programu:"},
        {idMLog, ROLE_SYSTEM_TEXT, L"Log z procedury naprawy programu:"},
        {idPbDownload, ROLE_SYSTEM_PROGRESSBAR, nullptr},
        {idScPanel6, ROLE_SYSTEM_GROUPING, L""},
        {idScPFoter, ROLE_SYSTEM_GROUPING, L""},
        {idScImage10, ROLE_SYSTEM_GRAPHIC, L""},
        {idScImage7, ROLE_SYSTEM_GRAPHIC, L""},
    };
    // The log's expected name is its label's text, because its own window text is its content,
    // which is checked as the value further down.
    for (const Expected& e : controls) {
        SCOPED_TRACE("control " + std::to_string(e.id));
        const HWND hwnd = app.Control(e.id);
        const Reading r = Read(hwnd);
        ASSERT_EQ(r.found, S_OK);
        EXPECT_EQ(r.role, e.role);
        const std::wstring caption = e2e::WindowText(hwnd);
        EXPECT_EQ(r.name, e.name ? e.name : caption) << Utf8(r.name);
        const bool decoration = e.role == ROLE_SYSTEM_GRAPHIC;
        // Checked both ways: a graphic must carry the invisible state, and a control of another
        // role must not.
        EXPECT_EQ(decoration, (r.state & STATE_SYSTEM_INVISIBLE) != 0) << "hidden from readers: decoration only";
    }
    // Only the fixed start is compared; what follows it depends on the run.
    EXPECT_TRUE(e2e::WindowText(app.Control(idLabProgress)).starts_with(L"Rozpakowywanie plików: "));

    const Reading bar = Read(app.Control(idPbDownload));
    EXPECT_EQ(bar.value, L"100%");
    const Reading log = Read(app.Control(idMLog));
    EXPECT_TRUE(log.state & STATE_SYSTEM_READONLY);
    EXPECT_EQ(log.value, e2e::WindowText(app.Control(idMLog)));

    const Reading napraw = Read(app.Control(idBtDalej)), koniec = Read(app.Control(idBtAnuluj));
    EXPECT_EQ(napraw.action, L"Press");
    EXPECT_EQ(koniec.action, L"Press");
    EXPECT_TRUE(napraw.state & STATE_SYSTEM_FOCUSABLE);
    EXPECT_TRUE(napraw.state & STATE_SYSTEM_FOCUSED);  // the click left the focus on it
    EXPECT_FALSE(koniec.state & STATE_SYSTEM_FOCUSED);
    EXPECT_FALSE((napraw.state | koniec.state) & STATE_SYSTEM_UNAVAILABLE);

    // The default action of "Napraw program" runs the repair again, as a click does.
    const auto button = ClientObject(app.Control(idBtDalej));
    ASSERT_NE(button.get(), nullptr);
    EXPECT_EQ(button->accDoDefaultAction(Self()), S_OK);
    EXPECT_EQ(NextBox(app), e2e::SuccessBox({L"Tovi"}));
    // One work folder for each of the two runs: the second neither reuses nor removes the first
    // one's.
    EXPECT_EQ(WorkFolders().size(), 2u);

    // The client keeps its object after the window is gone: it answers, with an error, and nothing crashes.
    app.ClickControl(idBtAnuluj);
    // The process must be gone before the role is asked for, otherwise a live window could still
    // answer.
    EXPECT_TRUE(app.WaitForExit(10000));
    VARIANT role;
    VariantInit(&role);
    EXPECT_TRUE(FAILED(button->get_accRole(Self(), &role)));
}

}  // namespace
