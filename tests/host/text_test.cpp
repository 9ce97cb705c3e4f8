#include "core/text.h"
#include "core/progress_model.h"

#include "common/error_box_cases.h"
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrorBoxText, FullStopOnlyAfterCharactersAboveFullStop) {
    for (const auto& c : fixtest::kErrorBoxCases)
        EXPECT_EQ(fix::WithFinalFullStop(c.text), c.shown) << fixtest::Utf8(c.text);
}

TEST(ApplicationTitle, NameUpToFirstDotRestLowerCase) {
    EXPECT_EQ(fix::ApplicationTitle(L"C:\\Program Files\\KordavoFix.exe"), L"Kordavofix");
    EXPECT_EQ(fix::ApplicationTitle(L"Z:/a.b/kordavo.Fix.exe"), L"kordavo");
    EXPECT_EQ(fix::ApplicationTitle(L"ABC"), L"Abc");
}

TEST(ReplaceAll, NonOverlappingLeftToRight) {
    EXPECT_EQ(fix::ReplaceAll(L"https://h/download/data-fix/v2/kordavo.Tovi.zip", L"v2", L"v3"),
              L"https://h/download/data-fix/v3/kordavo.Tovi.zip");
    EXPECT_EQ(fix::ReplaceAll(L"v2v2V2vv22", L"v2", L"v3"), L"v3v3V2vv32");
    EXPECT_EQ(fix::ReplaceAll(L"aaa", L"aa", L"b"), L"ba");
}

TEST(TrimSystemMessage, DropsTrailingBlanksAndFullStops) {
    EXPECT_EQ(fix::TrimSystemMessage(L"Access is denied.\r\n"), L"Access is denied");
    EXPECT_EQ(fix::TrimSystemMessage(L"x. . \t"), L"x");
    EXPECT_EQ(fix::TrimSystemMessage(L"...\r\n"), L"");
}

TEST(WidenAscii, EveryByteKeepsItsNumber) {
    EXPECT_EQ(fix::WidenAscii("incorrect header check"), L"incorrect header check");
    EXPECT_EQ(fix::WidenAscii(""), L"");
    // A signed char must not turn 0xE9 into 0xFFE9; an embedded NUL stays.
    EXPECT_EQ(fix::WidenAscii(std::string_view("a\xE9\0\x7F\xFF", 5)), std::wstring(L"a\u00E9\0\u007F\u00FF", 5));
}

TEST(ProgressModel, MaximumAndValueRules) {
    fix::ProgressModel m;
    EXPECT_FALSE(m.SetValue(0));          // unchanged: no repaint
    EXPECT_TRUE(m.SetValue(150));         // clamped to the maximum
    EXPECT_EQ(m.value(), 100);
    EXPECT_TRUE(m.SetMaximum(40));        // lowering the maximum pulls the value down
    EXPECT_EQ(m.value(), 40);
    EXPECT_TRUE(m.SetMaximum(0));         // no content length: empty bar
    EXPECT_FALSE(m.SetValue(5000));
    EXPECT_EQ(m.value(), 0);
    EXPECT_EQ(m.FilledWidth(604), 0);
    EXPECT_TRUE(m.SetMaximum(-1));        // Zip64 size: the value follows the maximum below the minimum
    EXPECT_EQ(m.value(), -1);
    EXPECT_FALSE(m.SetValue(7));          // above the maximum: stays at -1
    EXPECT_EQ(m.value(), -1);
    EXPECT_TRUE(m.SetValue(-7));          // not above the maximum, below the minimum
    EXPECT_EQ(m.value(), 0);
    m.SetMaximum(3);
    m.SetValue(1);
    EXPECT_EQ(m.FilledWidth(100), 33);    // truncated
}

}  // namespace
