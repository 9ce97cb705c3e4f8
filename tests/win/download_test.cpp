// The URL download over Wine's real WinINet, against the HTTPS fixture servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/system_library.h"
#include "common/bytes.h"
#include "common/download_to_path.h"
#include "common/drive_fill.h"
#include "common/env_path.h"
#include "common/fixture_server.h"
#include "common/temp_folder.h"
#include "common/user_cache.h"
#include "core/error.h"
#include "win/download.h"
#include "win/volume.h"

namespace {

using fix::win::DownloadResult;
using fixtest::DownloadUrlToPath;
using fixtest::FailureOf;
using fixtest::DownloadThroughUrlmon;
using fixtest::FetchWithTheServiceAlone;
using fixtest::FixtureServer;
using fixtest::UserFilesNamed;

// The status of the last response a download read (0 when none arrived or it could not be read), as
// the service handed to it answered: seen here, the product keeps no record of it.
uint32_t lastStatus = 0;

BOOL WINAPI QueryInfoNotingStatus(HINTERNET request, DWORD info, LPVOID buffer, LPDWORD length, LPDWORD index) {
    const BOOL ok = fix::win::SystemInternetService().queryInfo(request, info, buffer, length, index);
    if (info != HTTP_QUERY_STATUS_CODE) return ok;
    lastStatus = 0;
    const std::wstring text = ok ? std::wstring(static_cast<const wchar_t*>(buffer), *length / sizeof(wchar_t)) : L"";
    if (!text.empty() && text.size() <= 3 && text.find_first_not_of(L"0123456789") == std::wstring::npos)
        lastStatus = static_cast<uint32_t>(std::stoul(text));
    return ok;
}

const fix::win::InternetService& StatusNotingService() {
    static const fix::win::InternetService service = [] {
        fix::win::InternetService s = fix::win::SystemInternetService();
        s.queryInfo = &QueryInfoNotingStatus;
        return s;
    }();
    return service;
}

struct Report {
    uint64_t received;
    std::optional<uint64_t> total;
    uint32_t statusCode;
};

class Download : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& server = FixtureServer::Get();
        // A server that did not start fails the test here with its own message, before a download
        // could fail for a less clear reason.
        ASSERT_TRUE(server.problem.empty()) << server.problem;
    }

    DownloadResult Run(const std::wstring& address) {
        lastStatus = 0;
        return DownloadUrlToPath(
            address, target,
            [this](const fix::win::DownloadProgressReport& r, bool& cancel) {
                reports.push_back({r.received, r.total, r.status});
                cancel = false;
            },
            StatusNotingService());
    }

    // The data reports: where the bytes received and the announced total show.
    std::vector<Report> DataReports() const {
        std::vector<Report> out;
        // Keeps the order of arrival, which the checks for growing counts and for the last report
        // rely on. Other statuses, such as those of a redirect, are left out.
        for (const auto& r : reports)
            if (r.statusCode == fix::win::kStatusBeginData || r.statusCode == fix::win::kStatusData ||
                r.statusCode == fix::win::kStatusEndData)
                out.push_back(r);
        return out;
    }

    fixtest::ComApartment com;
    fixtest::TempFolder folder;
    // Built from folder, so it must stay declared after it: members are initialized in declaration
    // order.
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
        {L"chunked, ended by its last chunk", L"chunked/" + name, file, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what);
        reports.clear();
        DownloadResult r = Run(server.Url(c.path));
        EXPECT_TRUE(r.has_value());
        EXPECT_EQ(lastStatus, 200u);
        std::string got = fixtest::ReadBytes(target);
        EXPECT_EQ(got.size(), c.body.size());
        EXPECT_TRUE(got == c.body) << "content differs";

        auto data = DataReports();
        ASSERT_FALSE(data.empty());
        const std::optional<uint64_t> expectedTotal = c.announced ? std::optional<uint64_t>(c.body.size()) : std::nullopt;
        uint64_t previous = 0;
        for (const auto& d : data) {
            EXPECT_EQ(d.total, expectedTotal);
            EXPECT_GE(d.received, previous);
            previous = d.received;
        }
        EXPECT_EQ(data.back().statusCode, static_cast<uint32_t>(fix::win::kStatusEndData));
        EXPECT_EQ(data.back().received, c.body.size());
    }
}

// The bar moves whenever a piece of the body arrives, however little came and however recent the
// last report: the server sends each piece only once the handler has reported all before it, so a
// download that waits for a fuller read (or a later report) is cut off and fails.
TEST_F(Download, EachPieceIsReportedBeforeTheNextIsSent) {
    const auto& server = FixtureServer::Get();
    const size_t piece = 16 * 1024;  // the server's piece
    const std::string body = fixtest::SampleBytes(5 * piece + 1000, 7);  // far less than one read's buffer
    for (const std::wstring prefix : {L"", L"chunked/"}) {
        SCOPED_TRACE(prefix);
        const std::wstring name = fixtest::UniqueName(L"paced") + L".bin";
        server.Publish(name, body);
        server.Publish(name + L".paced", "0");
        reports.clear();
        const DownloadResult r =
            DownloadUrlToPath(server.Url(prefix + name), target, [&](const fix::win::DownloadProgressReport& d, bool&) {
                reports.push_back({d.received, d.total, d.status});
                if (d.status == fix::win::kStatusData) server.Publish(name + L".paced", std::to_string(d.received));
            });
        ASSERT_TRUE(r.has_value()) << "the server waited in vain for a report";
        EXPECT_EQ(fixtest::ReadBytes(target), body);
        std::vector<uint64_t> seen;
        for (const auto& d : DataReports())
            if (d.statusCode == fix::win::kStatusData) seen.push_back(d.received);
        for (uint64_t k = 1; k * piece < body.size(); ++k)
            EXPECT_NE(std::find(seen.begin(), seen.end(), k * piece), seen.end()) << "no report at piece " << k;
    }
}

// Every answer but a complete 2xx body over a trusted connection fails, and nothing is left under
// the target's name: not even a file that was there before (an earlier edition's archive may have
// left one in the shared work folder, read-only at that).
TEST_F(Download, FailuresComeBackWithTheErrorTextAndLeaveNothingUnderTheName) {
    using enum fix::win::DownloadFailure;
    const auto& server = FixtureServer::Get();
    std::wstring name = fixtest::UniqueName(L"short") + L".bin";
    server.Publish(name, fixtest::SampleBytes(100'000, 2));
    const std::wstring nothing = fixtest::UniqueName(L"nothing") + L".bin";
    server.Publish(nothing, "");
    server.Publish(nothing + L".status", "304");
    const std::wstring loop = fixtest::UniqueName(L"loop") + L".bin";
    const std::wstring loopUrl = server.Url(loop);
    server.Publish(loop + L".redirect", std::string(loopUrl.begin(), loopUrl.end()));
    const uint32_t kAnyStatus = UINT32_MAX;  // Wine reads "5OO" as 5: whatever it reads, it is no success

    struct Case {
        const wchar_t* what;
        std::wstring address;
        uint32_t httpStatus;
        fix::win::DownloadFailure failure;
    } cases[] = {
        {L"404", server.Url(L"no-such-file.zip"), 404, kStatus},
        {L"500", server.Url(L"status/500/x.zip"), 500, kStatus},
        {L"a status line that is not one", server.Url(L"garbled/" + name), kAnyStatus, kStatus},
        {L"304 without a body", server.Url(nothing), 304, kStatus},
        {L"a redirect to itself", loopUrl, 302, kRedirect},
        {L"body cut short of its Content-Length", server.Url(L"short/" + name), 200, kBody},
        {L"untrusted certificate", server.UntrustedUrl(name), 0, kConnection},
        {L"connection refused", L"https://localhost:" + std::to_wstring(fixtest::ClosedLoopbackPort()) + L"/a.zip",
         0, kConnection},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what);
        fixtest::WriteBytes(target, "planted before the download");
        SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
        const ULONGLONG start = GetTickCount64();
        DownloadResult r = Run(c.address);
        EXPECT_LT(GetTickCount64() - start, 20'000u);
        EXPECT_FALSE(r.has_value());
        if (c.httpStatus != kAnyStatus) {
            EXPECT_EQ(lastStatus, c.httpStatus);
        }
        EXPECT_EQ(FailureOf(r), c.failure);
        EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES) << "something is under the target's name";
        DeleteFileW(fix::win::PartialFileName(target).c_str());
    }
}

// A body is read only up to the caller's limit: an announced length above it fails before anything
// is written, an endless body stops there, a body of exactly the limit passes.
TEST_F(Download, BodiesStopAtTheirLimit) {
    using enum fix::win::DownloadFailure;
    const auto& server = FixtureServer::Get();
    const std::string body = fixtest::SampleBytes(300'000, 4);
    const std::wstring name = fixtest::UniqueName(L"limited") + L".bin";
    server.Publish(name, body);
    const std::wstring announced = fixtest::UniqueName(L"announced") + L".bin";
    server.Publish(announced, body);
    server.Publish(announced + L".length", "5000000000");
    const std::wstring endless = fixtest::UniqueName(L"endless") + L".bin";
    server.Publish(endless, body);
    server.Publish(endless + L".mode", "endless");
    struct Case {
        const wchar_t* what;
        std::wstring address;
        uint64_t limit;
        std::optional<fix::win::DownloadFailure> failure;  // none: it lands
        uint64_t partialAtMost;  // bytes under the partial name afterwards
    } const cases[] = {
        {L"exactly the limit", server.Url(name), body.size(), std::nullopt, 0},
        {L"one byte past it", server.Url(name), body.size() - 1, kTooLarge, body.size() - 1},
        {L"a length above it", server.Url(announced), 1u << 30, kTooLarge, 0},
        {L"an endless body", server.Url(endless), 2u << 20, kTooLarge, 2u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what);
        const DownloadResult r = DownloadUrlToPath(c.address, target, {}, fix::win::SystemInternetService(), c.limit);
        EXPECT_EQ(FailureOf(r), c.failure);
        if (r.has_value()) {
            EXPECT_TRUE(fixtest::ReadBytes(target) == body);
        }
        const std::wstring partial = fix::win::PartialFileName(target);
        const uint64_t left = std::filesystem::exists(partial) ? std::filesystem::file_size(partial) : 0;
        EXPECT_LE(left, c.partialAtMost);
        DeleteFileW(partial.c_str());
        DeleteFileW(target.c_str());
    }
}

// Another program filling the drive once the body has begun: the download stops before the drive's
// reserve is taken and leaves nothing of the body. Control: with the room left, the same body lands.
TEST_F(Download, AFillingDriveStopsTheBodyBeforeTheReserveAndLeavesNothing) {
    const std::wstring drive = fixtest::PathFromEnv("FIX_TMP_DRIVE");
    if (drive.empty()) GTEST_SKIP() << "FIX_TMP_DRIVE is not set (no small tmpfs drive: mount refused)";
    const auto& server = FixtureServer::Get();
    const std::string body = fixtest::SampleBytes(8u << 20, 7);
    const std::wstring name = fixtest::UniqueName(L"filling") + L".bin";
    server.Publish(name, body);
    const std::wstring root = drive + L"\\download-room", at = root + L"\\kordavo.Tovi.zip";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    for (const bool fill : {true, false}) {
        SCOPED_TRACE(fill ? "the drive filled" : "control: the room stays");
        const DownloadResult r = DownloadUrlToPath(server.Url(name), at, [&](const fix::win::DownloadProgressReport& p, bool&) {
            if (fill && p.status == fix::win::kStatusBeginData)
                fixtest::FillUntil(root + L"\\filler", fix::win::kSystemReserveBytes + (2u << 20));
        });
        EXPECT_EQ(r.has_value(), !fill);
        if (fill) {
            EXPECT_EQ(FailureOf(r), fix::win::DownloadFailure::kTarget);
            EXPECT_GE(fixtest::FreeOn(drive + L"\\"), fix::win::kSystemReserveBytes) << "the reserve was written into";
            EXPECT_EQ(GetFileAttributesW(fix::win::PartialFileName(at).c_str()), INVALID_FILE_ATTRIBUTES)
                << "the partial body stays";
        } else {
            EXPECT_TRUE(fixtest::ReadBytes(at) == body);
        }
        std::filesystem::remove(root + L"\\filler");
        std::filesystem::remove(at);
    }
}

// A folder cannot give way to the archive: the download fails before it starts and leaves it.
TEST_F(Download, AFolderAtTheNameFailsTheDownload) {
    const auto& server = FixtureServer::Get();
    const std::wstring name = fixtest::UniqueName(L"folder") + L".bin";
    server.Publish(name, fixtest::SampleBytes(1000, 12));
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    DownloadResult r = Run(server.Url(name));
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(FailureOf(r), fix::win::DownloadFailure::kTarget);
    EXPECT_TRUE(reports.empty()) << "nothing was fetched";
    const DWORD attributes = GetFileAttributesW(target.c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
    RemoveDirectoryW(target.c_str());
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
        DownloadResult r = DownloadUrlToPath(server.Url(redirecting), target,
                                             [&](const fix::win::DownloadProgressReport& report, bool&) {
                                                 texts.push_back(std::to_wstring(report.status) + L" " + report.redirectedTo);
                                             });
        std::string seen;
        for (const auto& t : texts) seen += std::string(t.begin(), t.end()) + "\n";
        EXPECT_EQ(r.has_value(), c.ok) << seen;
        if (c.ok) {
            EXPECT_TRUE(fixtest::ReadBytes(target) == body);
        } else {
            EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES) << "nothing under the target's name";
        }
        DeleteFileW(target.c_str());
    }
}

TEST_F(Download, RedirectsStopAtTheirBound) {
    const auto& server = FixtureServer::Get();
    const std::wstring name = fixtest::UniqueName(L"far") + L".bin";
    const std::string body = fixtest::SampleBytes(10'000, 4);
    server.Publish(name, body);
    // hops[i] redirects to hops[i + 1]; the last one to the file.
    std::vector<std::wstring> hops(fix::win::kMaxRedirects + 1);
    for (auto& hop : hops) hop = fixtest::UniqueName(L"hop") + L".bin";
    for (size_t i = 0; i < hops.size(); ++i) {
        const std::wstring next = server.Url(i + 1 < hops.size() ? hops[i + 1] : name);
        server.Publish(hops[i] + L".redirect", std::string(next.begin(), next.end()));
    }
    DownloadResult r = Run(server.Url(hops[1]));  // exactly the bound
    EXPECT_TRUE(r.has_value());
    EXPECT_TRUE(fixtest::ReadBytes(target) == body);
    r = Run(server.Url(hops[0]));  // one more
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(FailureOf(r), fix::win::DownloadFailure::kRedirect);
    EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A program of the user adds its own root to the user's certificate store and answers for the
// download's host (here on a port of its own; through the user's proxy setting in the end-to-end tests).
TEST_F(Download, OnlyRootsOfTheMachineAreTrusted) {
    const auto& server = FixtureServer::Get();
    const std::wstring name = fixtest::UniqueName(L"mitm") + L".bin";
    const std::string genuine = fixtest::SampleBytes(40'000, 5), foreign = fixtest::SampleBytes(40'000, 6);
    server.Publish(name, genuine);
    server.PublishAsAttacker(name, foreign);

    // Control: the service alone accepts the attacker's server and gives its body.
    ASSERT_TRUE(FetchWithTheServiceAlone(server.AttackerUrl(name)).body == foreign)
        << "the user's root is not trusted by the service: this test would prove nothing";
    DownloadResult r = Run(server.AttackerUrl(name));
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(FailureOf(r), fix::win::DownloadFailure::kCertificate);
    EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(fix::win::PartialFileName(target).c_str()), INVALID_FILE_ATTRIBUTES)
        << "nothing is written before the chain is checked";
    r = Run(server.Url(name));
    EXPECT_TRUE(r.has_value());
    EXPECT_TRUE(fixtest::ReadBytes(target) == genuine);
}

// Any program of the user can write into the user's cache; the body must never pass through it.
TEST_F(Download, NothingOfTheBodyGoesThroughTheUserCache) {
    const auto& server = FixtureServer::Get();
    const std::wstring stem = fixtest::UniqueName(L"cached");
    server.Publish(stem + L".zip", fixtest::SampleBytes(200'000, 7));
    DownloadResult r = Run(server.Url(stem + L".zip"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(UserFilesNamed(stem, folder.path().wstring()), std::vector<std::wstring>{});

    // Control: urlmon, which the download used before, leaves the body in the cache.
    ASSERT_EQ(DownloadThroughUrlmon(server.Url(stem + L".zip"), folder / L"by-urlmon.zip"), S_OK);
    EXPECT_NE(UserFilesNamed(stem, folder.path().wstring()), std::vector<std::wstring>{})
        << "urlmon leaves nothing in the cache here: the check above would prove nothing";
}

TEST_F(Download, AnExceptionFromTheHandlerStopsTheDownloadAndComesOutAfterIt) {
    std::wstring address = FixtureServer::Get().Url(L"generate/2000000");
    int calls = 0;
    try {
        DownloadUrlToPath(address, target, [&](const fix::win::DownloadProgressReport&, bool&) {
            ++calls;
            throw fix::Error(fix::ErrorKind::OutOfMemory);
        });
        ADD_FAILURE() << "no exception";
    } catch (const fix::Error& e) {
        EXPECT_EQ(e.kind(), fix::ErrorKind::OutOfMemory);
    }
    EXPECT_EQ(calls, 1) << "the download must stop at the first exception";

    // The service is left in a usable state.
    DownloadResult r = Run(address);
    EXPECT_TRUE(r.has_value());
}

TEST_F(Download, CancelIsAFailure) {
    std::wstring address = FixtureServer::Get().Url(L"generate/2000000");
    DownloadResult r = DownloadUrlToPath(address, target,
                                         [](const fix::win::DownloadProgressReport&, bool& cancel) {
                                             cancel = true;
                                         });
    EXPECT_FALSE(r.has_value());
}

TEST(DownloadService, MissingServiceSaysUnableToLoadTheDll) {
    bool called = false;
    fix::win::InternetService missing;
    missing.missing = L"wininet.dll";
    DownloadResult r = DownloadUrlToPath(
        L"https://localhost/a.zip", L"C:\\a.zip",
        [&](const fix::win::DownloadProgressReport&, bool&) { called = true; }, missing);
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(FailureOf(r), fix::win::DownloadFailure::kServiceUnavailable);
    EXPECT_FALSE(called);
}

TEST(DownloadService, LoadedOnceFromTheSystemAndKept) {
    const auto& first = fix::win::SystemInternetService();
    ASSERT_EQ(first.missing, nullptr);
    // Comparing addresses proves that both calls return the same object, not an equal second one.
    EXPECT_EQ(&fix::win::SystemInternetService(), &first);
    // GetModuleHandleW finds modules that are already loaded and loads none itself, so success
    // means that the libraries are in the process at this point.
    EXPECT_NE(GetModuleHandleW(L"wininet.dll"), nullptr);
    EXPECT_NE(GetModuleHandleW(L"crypt32.dll"), nullptr);
}

}  // namespace
