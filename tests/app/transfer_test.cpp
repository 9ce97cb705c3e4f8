// The window's transfer handlers with a real TFfix window, over Wine's WinINet and the
// HTTPS fixture servers.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "common/dialog_watcher.h"
#include "common/bytes.h"
#include "common/fixture_server.h"
#include "common/temp_folder.h"
#include "ufix.h"
#include "win/download.h"

namespace {

using fixtest::FixtureServer;

class Transfer : public ::testing::Test {
protected:
    void SetUp() override {
        form.CreateCentred();
        form.Show();
        // The window fetches only into a run's work folder.
        ASSERT_TRUE(form.BeginRun(work));
    }

    // The bar's own numbers rather than its pixels, so a maximum of 0 or below can be told apart
    // from an empty bar.
    const fix::ProgressModel& bar() const { return form.pbDownload.Model(); }

    // Asks the window itself, not the label object, so a text that never reached the window shows
    // as a mismatch. Holds up to 1023 characters.
    std::wstring CaptionOnScreen() const {
        wchar_t text[1024] = {};
        GetWindowTextW(form.labProgress.hwnd(), text, 1024);
        return text;
    }

    fixtest::ComApartment com;
    fixtest::TempFolder folder;
    std::wstring work = folder / L"vmFix-abcdefABCDEF\\";
    TFfix form;
};

TEST_F(Transfer, DownloadWritesTheFileAndTheBarFollowsIt) {
    const auto& server = FixtureServer::Get();
    ASSERT_TRUE(server.problem.empty()) << server.problem;
    std::wstring name = fixtest::UniqueName(L"kordavo.Tovi") + L".zip";
    std::string body = fixtest::SampleBytes(250'000, 7);
    server.Publish(name, body);

    struct Case {
        const wchar_t* what;
        std::wstring path;
        int32_t max;  // the bar at the end
        int32_t value;
    } cases[] = {
        {L"Content-Length announced", name, 250'000, 250'000},
        {L"no Content-Length: the bar stays empty", L"nolength/" + name, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what);
        fixtest::DialogWatcher boxes;
        // A bar left full by an earlier transfer.
        form.pbDownload.SetMax(400);
        form.pbDownload.SetValue(400);
        const std::wstring name = fixtest::UniqueName(L"download");

        form.DownloadFile(server.Url(c.path), name);

        EXPECT_TRUE(fixtest::ReadBytes(work + name) == body) << "content differs";
        EXPECT_EQ(bar().maximum(), c.max);
        EXPECT_EQ(bar().value(), c.value);
        EXPECT_TRUE(boxes.Seen().empty());
    }
}

TEST_F(Transfer, FailedDownloadShowsItsBoxAtOnceAndReturns) {
    const auto& server = FixtureServer::Get();
    ASSERT_TRUE(server.problem.empty()) << server.problem;
    std::wstring name = fixtest::UniqueName(L"kordavo.Mernal") + L".zip";
    server.Publish(name, fixtest::SampleBytes(1000, 3));

    struct Case {
        const wchar_t* what;
        std::wstring address;
    } cases[] = {
        {L"404", server.Url(L"missing/" + name)},
        {L"body cut short", server.Url(L"short/" + name)},
        {L"connection refused",
         L"https://localhost:" + std::to_wstring(fixtest::ClosedLoopbackPort()) + L"/v3/kordavo.Tovi.zip"},
        {L"untrusted certificate", server.UntrustedUrl(name)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what);
        fixtest::DialogWatcher boxes;

        // The box is modal: seen by the time the call returns means shown inside it.
        EXPECT_NO_THROW(form.DownloadFile(c.address, fixtest::UniqueName(L"failed")));

        auto seen = boxes.Seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].Text(), L"Error downloading URL: " + c.address + L".");
    }
}

TEST_F(Transfer, DownloadProgressSetsMaximumThenValueAsSigned) {
    // Both counts are taken as signed 32-bit: 4,000,000,000 becomes -294,967,296, and
    // 3,000,000,000 becomes -1,294,967,296. A negative value ends as 0, even when the maximum is
    // lower still; 5000 against a maximum of 0 is cut to 0.
    struct Case {
        uint32_t progress, progressMax;
        int32_t max, value;
    } cases[] = {
        {100, 1000, 1000, 100},
        {5000, 0, 0, 0},                                   // no total yet: nothing shows
        {3'000'000'000u, 4'000'000'000u, -294'967'296, 0},  // past 2 GiB the counts turn negative
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.progress << "/" << c.progressMax);
        // Starts false so that the check below shows the handler leaves it alone: reporting
        // progress does not cancel the transfer.
        bool cancel = false;
        form.DownloadProgress(nullptr, c.progress, c.progressMax, fix::win::kStatusData, L"", cancel);
        EXPECT_EQ(bar().maximum(), c.max);
        EXPECT_EQ(bar().value(), c.value);
        EXPECT_FALSE(cancel);
    }
}

TEST_F(Transfer, UnzipProgressShowsTheFileAndItsShare) {
    const std::wstring file = L"C:\\users\\u\\Temp\\vmFix-AbCdEfGhIjKl\\kordavo.Quessa.exe";
    // The position is cut to its low 32 bits, then limited. 4,294,967,396 gives 100, where
    // saturating would have filled the bar to 200. 2,147,483,653 turns negative and ends as 0.
    // 5,000,000,000 gives 705,032,704, which is above the maximum of -1 and so ends as -1.
    struct Case {
        const wchar_t* what;
        int32_t headerSize;
        int64_t position;
        int32_t max, value;
    } cases[] = {
        {L"part way", 1'000'000, 393'216, 1'000'000, 393'216},
        {L"data descriptor: size 0 in the local header", 0, 70'000, 0, 0},
        {L"Zip64: size -1 in the local header", -1, 5'000'000'000, -1, -1},
        {L"low 32 bits of the position, not saturated", 200, (int64_t{1} << 32) + 100, 200, 100},
        {L"low 32 bits negative as a value", 1000, (int64_t{1} << 31) + 5, 1000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what);
        form.UnzipProgress({file, c.headerSize, c.position});
        // No messages are pumped in between, so the caption must already be set when the handler
        // returns.
        EXPECT_EQ(CaptionOnScreen(), L"Rozpakowywanie plików: " + file);
        EXPECT_EQ(bar().maximum(), c.max);
        EXPECT_EQ(bar().value(), c.value);
    }
}

// The reports of one entry leave the screen alone until the bar gains a pixel: a mark drawn on the
// bar stays through them, and the caption is not made again (a text put on the label from outside
// stays too) until the next entry's report.
TEST_F(Transfer, UnzipProgressTouchesTheScreenOnlyWhenWhatItShowsChanges) {
    const std::wstring first = L"C:\\w\\a.dll", second = L"C:\\w\\b.dll";
    const HWND barWindow = form.pbDownload.hwnd();
    form.UnzipProgress({first, 1'000'000, 0});
    ASSERT_EQ(CaptionOnScreen(), L"Rozpakowywanie plików: " + first);
    const COLORREF mark = RGB(255, 0, 255);
    const auto marked = [&] {
        const HDC dc = GetDC(barWindow);
        const bool on = GetPixel(dc, 2, 2) == mark;
        ReleaseDC(barWindow, dc);
        return on;
    };
    {
        const HDC dc = GetDC(barWindow);
        SetPixel(dc, 2, 2, mark);
        ReleaseDC(barWindow, dc);
    }
    ASSERT_TRUE(marked());
    SetWindowTextW(form.labProgress.hwnd(), L"put from outside");
    for (int64_t position = 1; position < 100; position += 7) form.UnzipProgress({first, 1'000'000, position});
    EXPECT_TRUE(marked()) << "a report within the same pixel painted the bar";
    EXPECT_EQ(CaptionOnScreen(), L"put from outside") << "the caption was made again for the same entry";
    form.UnzipProgress({first, 1'000'000, 1'000'000});
    EXPECT_FALSE(marked()) << "a full bar was not painted";
    form.UnzipProgress({second, 10, 0});
    EXPECT_EQ(CaptionOnScreen(), L"Rozpakowywanie plików: " + second);
}

}  // namespace

namespace {

// The window makes the text of a failed fetch: which box for which failure.
TEST(FetchFailureText, EachFailureItsBox) {
    using fix::win::DownloadFailure;
    const std::wstring address = L"https://localhost/download/data-fix/v2/kordavo.Tovi.zip";
    struct Case {
        fix::win::FetchFailure failure;
        const wchar_t* missing;
        std::wstring text;
    } const cases[] = {
        {DownloadFailure::kStatus, nullptr, L"Error downloading URL: " + address},
        {DownloadFailure::kCertificate, nullptr, L"Error downloading URL: " + address},
        {DownloadFailure::kServiceUnavailable, L"wininet.dll", L"Unable to load wininet.dll"},
        // The service's own failure without a library to name: the download's text.
        {DownloadFailure::kServiceUnavailable, nullptr, L"Error downloading URL: " + address},
        {fix::win::SignatureRefused{}, nullptr, L"Error verifying the fix archive's signature: " + address},
        // The landed archive held by another program past the wait: the system's words and its path.
        {fix::Error(fix::ErrorKind::CannotCreate, L"C:\\tmp\\kordavo.Tovi.zip", L"Access denied"), nullptr,
         L"Cannot create file \"C:\\tmp\\kordavo.Tovi.zip\". Access denied"},
    };
    for (const Case& c : cases) EXPECT_EQ(FetchFailureText(c.failure, address, c.missing), c.text);
}

}  // namespace
