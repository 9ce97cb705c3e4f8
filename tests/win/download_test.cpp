// The URL download over Wine's real urlmon, against the HTTPS fixture servers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/fixture_server.h"
#include "common/temp_folder.h"
#include "core/error.h"
#include "win/download.h"

namespace {

using fix::win::DownloadResult;
using fix::win::DownloadUrlToFile;
using fixtest::FixtureServer;

struct Report {
    uint32_t progress, progressMax, statusCode;
};

class Download : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& server = FixtureServer::Get();
        ASSERT_TRUE(server.problem.empty()) << server.problem;
    }

    DownloadResult Run(const std::wstring& address) {
        return DownloadUrlToFile(address, target, [this](uint32_t p, uint32_t m, uint32_t s, const std::wstring&,
                                                         bool& cancel) {
            reports.push_back({p, m, s});
            cancel = false;
        });
    }

    // The data reports: where the bytes received and the announced total show.
    std::vector<Report> DataReports() const {
        std::vector<Report> out;
        for (const auto& r : reports)
            if (r.statusCode == BINDSTATUS_BEGINDOWNLOADDATA || r.statusCode == BINDSTATUS_DOWNLOADINGDATA ||
                r.statusCode == BINDSTATUS_ENDDOWNLOADDATA)
                out.push_back(r);
        return out;
    }

    fixtest::ComApartment com;
    fixtest::TempFolder folder;
    std::wstring target = folder / L"target.zip";
    std::vector<Report> reports;
};

TEST_F(Download, BodyArrivesIntactWithProgressUpToItsLength) {
    const auto& server = FixtureServer::Get();
    std::wstring name = fixtest::UniqueName(L"body") + L".bin";
    std::string file = fixtest::SampleBytes(300'000, 1);
    server.Publish(name, file);

    struct Case {
        const wchar_t* what;
        std::wstring path;
        std::string body;
        bool announced;
    } cases[] = {
        {L"with Content-Length", name, file, true},
        {L"without Content-Length", L"nolength/" + name, file, false},
        {L"generated, several MB", L"generate/5000000", fixtest::GeneratedBody(5'000'000), true},
        {L"empty body", L"generate/0", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what);
        reports.clear();
        DownloadResult r = Run(server.Url(c.path));
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.errorText, L"");
        EXPECT_EQ(r.httpStatus, 200u);
        std::string got = fixtest::ReadBytes(target);
        EXPECT_EQ(got.size(), c.body.size());
        EXPECT_TRUE(got == c.body) << "content differs";

        auto data = DataReports();
        ASSERT_FALSE(data.empty());
        uint32_t expectedMax = c.announced ? static_cast<uint32_t>(c.body.size()) : 0;
        uint32_t previous = 0;
        for (const auto& d : data) {
            EXPECT_EQ(d.progressMax, expectedMax);
            EXPECT_GE(d.progress, previous);
            previous = d.progress;
        }
        EXPECT_EQ(data.back().statusCode, static_cast<uint32_t>(BINDSTATUS_ENDDOWNLOADDATA));
        EXPECT_EQ(data.back().progress, c.body.size());
    }
}

TEST_F(Download, FailuresComeBackWithTheErrorText) {
    const auto& server = FixtureServer::Get();
    std::wstring name = fixtest::UniqueName(L"short") + L".bin";
    server.Publish(name, fixtest::SampleBytes(100'000, 2));

    struct Case {
        const wchar_t* what;
        std::wstring address;
        uint32_t httpStatus;
    } cases[] = {
        {L"404 (Wine reports success)", server.Url(L"no-such-file.zip"), 404},
        {L"500", server.Url(L"status/500/x.zip"), 500},
        {L"body cut short of its Content-Length", server.Url(L"short/" + name), 200},
        {L"untrusted certificate", server.UntrustedUrl(name), 0},
        {L"connection refused", L"https://localhost:" + std::to_wstring(fixtest::ClosedLoopbackPort()) + L"/a.zip",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what);
        DownloadResult r = Run(c.address);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.errorText, L"Error downloading URL: " + c.address);
        EXPECT_EQ(r.httpStatus, c.httpStatus);
        // Whatever the service wrote (Wine keeps error pages) stays under the partial name only.
        EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES) << "a failed download took the target's name";
        DeleteFileW(fix::win::PartialFileName(target).c_str());
    }
}

// The archive is trusted through HTTPS alone: a redirect may lead to another HTTPS address only.
TEST_F(Download, RedirectsAreFollowedToHttpsOnly) {
    const auto& server = FixtureServer::Get();
    const std::wstring name = fixtest::UniqueName(L"moved") + L".bin";
    const std::string body = fixtest::SampleBytes(50'000, 3);
    server.Publish(name, body);
    struct Case {
        const wchar_t* what;
        std::wstring location;
        bool ok;
    } cases[] = {
        {L"to https", server.Url(name), true},
        {L"to plain http", server.PlainUrl(name), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what);
        const std::wstring redirecting = fixtest::UniqueName(L"redirect") + L".bin";
        server.Publish(redirecting + L".redirect", std::string(c.location.begin(), c.location.end()));
        std::vector<std::wstring> texts;
        DownloadResult r = DownloadUrlToFile(server.Url(redirecting), target,
                                             [&](uint32_t, uint32_t, uint32_t s, const std::wstring& text, bool&) {
                                                 texts.push_back(std::to_wstring(s) + L" " + text);
                                             });
        std::string seen;
        for (const auto& t : texts) seen += std::string(t.begin(), t.end()) + "\n";
        EXPECT_EQ(r.ok, c.ok) << seen;
        if (c.ok) {
            EXPECT_TRUE(fixtest::ReadBytes(target) == body);
        } else {
            EXPECT_EQ(r.errorText, L"Error downloading URL: " + server.Url(redirecting));
            EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES) << "nothing under the target's name";
        }
        DeleteFileW(target.c_str());
    }
}

TEST_F(Download, AnExceptionFromTheHandlerStopsTheDownloadAndComesOutAfterIt) {
    std::wstring address = FixtureServer::Get().Url(L"generate/2000000");
    int calls = 0;
    try {
        DownloadUrlToFile(address, target, [&](uint32_t, uint32_t, uint32_t, const std::wstring&, bool&) {
            ++calls;
            throw fix::Error(L"from the handler");
        });
        ADD_FAILURE() << "no exception";
    } catch (const fix::Error& e) {
        EXPECT_EQ(e.message(), L"from the handler");
    }
    EXPECT_EQ(calls, 1) << "the download must stop at the first exception";

    // urlmon is left in a usable state.
    DownloadResult r = Run(address);
    EXPECT_TRUE(r.ok);
}

TEST_F(Download, CancelIsAFailure) {
    std::wstring address = FixtureServer::Get().Url(L"generate/2000000");
    DownloadResult r = DownloadUrlToFile(address, target,
                                         [](uint32_t, uint32_t, uint32_t, const std::wstring&, bool& cancel) {
                                             cancel = true;
                                         });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorText, L"Error downloading URL: " + address);
}

TEST(DownloadService, MissingServiceSaysUnableToLoadUrlmon) {
    bool called = false;
    DownloadResult r = DownloadUrlToFile(
        L"https://localhost/a.zip", L"C:\\a.zip",
        [&](uint32_t, uint32_t, uint32_t, const std::wstring&, bool&) { called = true; }, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorText, L"Unable to load urlmon.dll");
    EXPECT_FALSE(called);
}

TEST(DownloadService, UrlmonIsLoadedOnceAndKept) {
    auto first = fix::win::UrlmonDownloadFunction();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(fix::win::UrlmonDownloadFunction(), first);
    EXPECT_NE(GetModuleHandleW(L"urlmon.dll"), nullptr);
}

// A stand-in for urlmon that records whether a C++ exception ever left the callback.
struct FakeServiceLog {
    bool exceptionCrossed = false;
    HRESULT progressResult = S_OK;
    bool answersHttpNegotiate = false;
} fakeLog;

HRESULT WINAPI FakeService(IUnknown*, const wchar_t*, const wchar_t*, DWORD, IBindStatusCallback* cb) {
    IHttpNegotiate* negotiate = nullptr;
    if (SUCCEEDED(cb->QueryInterface(IID_IHttpNegotiate, reinterpret_cast<void**>(&negotiate)))) {
        fakeLog.answersHttpNegotiate = true;
        negotiate->OnResponse(200, L"HTTP/1.1 200 OK\r\n\r\n", nullptr, nullptr);
        negotiate->Release();
    }
    try {
        fakeLog.progressResult = cb->OnProgress(10, 100, BINDSTATUS_DOWNLOADINGDATA, L"x");
    } catch (...) {
        fakeLog.exceptionCrossed = true;
    }
    return fakeLog.progressResult;
}

TEST(DownloadService, NoExceptionCrossesIntoTheService) {
    fakeLog = {};
    EXPECT_THROW(DownloadUrlToFile(L"https://localhost/a.zip", L"C:\\a.zip",
                                   [](uint32_t, uint32_t, uint32_t, const std::wstring&, bool&) {
                                       throw std::runtime_error("boom");
                                   },
                                   &FakeService),
                 std::runtime_error);
    EXPECT_FALSE(fakeLog.exceptionCrossed);
    EXPECT_EQ(fakeLog.progressResult, E_ABORT);
    EXPECT_TRUE(fakeLog.answersHttpNegotiate);
}

}  // namespace
