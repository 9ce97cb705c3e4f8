// The URL download over Wine's real WinINet, against the HTTPS fixture servers.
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
            if (r.statusCode == fix::win::kStatusBeginData || r.statusCode == fix::win::kStatusData ||
                r.statusCode == fix::win::kStatusEndData)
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
        EXPECT_EQ(data.back().statusCode, static_cast<uint32_t>(fix::win::kStatusEndData));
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

    // The service is left in a usable state.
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

TEST(DownloadService, MissingServiceSaysUnableToLoadTheDll) {
    bool called = false;
    fix::win::InternetService missing;
    missing.missing = L"wininet.dll";
    DownloadResult r = DownloadUrlToFile(
        L"https://localhost/a.zip", L"C:\\a.zip",
        [&](uint32_t, uint32_t, uint32_t, const std::wstring&, bool&) { called = true; }, missing);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorText, L"Unable to load wininet.dll");
    EXPECT_FALSE(called);
}

TEST(DownloadService, LoadedOnceFromTheSystemAndKept) {
    const auto& first = fix::win::SystemInternetService();
    ASSERT_EQ(first.missing, nullptr);
    EXPECT_EQ(&fix::win::SystemInternetService(), &first);
    EXPECT_NE(GetModuleHandleW(L"wininet.dll"), nullptr);
    EXPECT_NE(GetModuleHandleW(L"crypt32.dll"), nullptr);
}

}  // namespace
