// The repair run below the window: its held work folder, what it fetches into it and what it lets
// into an installation. The window, the benchmark and these tests drive the same run.
#include "win/repair_run.h"

#include "common/bytes.h"
#include "common/env_path.h"
#include "common/fixture_server.h"
#include "common/temp_folder.h"
#include "core/error.h"
#include "core/path_safety.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Makes the parent folder and an installed program, but not the work folder itself: Begin has to
// create that in each test. The members build on those declared before them, so their order
// matters.
class Run : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT here keeps the test body from running, while TearDown still runs.
        ASSERT_TRUE(fixtest::FixtureServer::Get().problem.empty()) << fixtest::FixtureServer::Get().problem;
        signed_ = fixtest::PathFromEnv("FIX_SIGNED_ARCHIVES");
        ASSERT_FALSE(signed_.empty()) << "FIX_SIGNED_ARCHIVES is not set";
        keys_ = fix::sig::ParsePemPublicKeys(fixtest::ReadBytes(signed_ / L"pinned.pem")).keys;
        ASSERT_TRUE(CreateDirectoryW(parent_.c_str(), nullptr));
        fixtest::WriteBytes(installed_, "the installed program");
    }
    // Published archives lie under the server's own root, outside temp_, and would otherwise still
    // be served to the next test.
    void TearDown() override { fs::remove_all(fs::path(fixtest::FixtureServer::Get().serveRoot) / L"download"); }

    fixtest::TempFolder temp_;
    std::wstring parent_ = temp_ / L"tmp";
    std::wstring work_ = parent_ + L"\\vmFix-abcdefABCDEF\\";
    std::wstring installed_ = temp_ / L"kordavo.Tovi.exe";
    std::wstring url_ = fixtest::FixtureServer::Get().Url(L"download/data-fix/v3/kordavo.Tovi.zip");
    fs::path signed_;
    std::vector<fix::sig::PublicKey> keys_;
};

TEST_F(Run, ASignedFixGoesInAndOnlyWhatTheRunUnpacked) {
    fixtest::FixtureServer::Get().Publish(L"download\\data-fix\\v3\\kordavo.Tovi.zip",
                                         fixtest::ReadBytes(signed_ / L"good" / L"v3" / L"kordavo.Tovi.zip"));
    std::optional<fix::win::RepairRun> run = fix::win::RepairRun::Begin(work_);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->Path(), work_);
    const std::wstring kept = std::wstring(fix::kKeptProgramsFolder) + L"\\kordavo.Tovi.exe";
    // A file at the exe's name that no unpacking of this run wrote is never installed. No held exe is
    // given as the unpacking gives it when it wrote none: an empty owner.
    fixtest::WriteBytes(work_ + L"kordavo.Tovi.exe", fixtest::ReadBytes(signed_ / L"good" / L"v3" / L"kordavo.Tovi.exe"));
    EXPECT_THROW(run->Replace(L"kordavo.Tovi.exe", fix::base::UniqueFile(), installed_, kept), fix::Error);
    EXPECT_EQ(fixtest::ReadBytes(installed_), "the installed program");

    const fix::win::FetchResult fetched = run->Fetch(url_, L"kordavo.Tovi.zip", {}, keys_, 1u << 30);
    ASSERT_TRUE(fetched);
    ASSERT_TRUE(fetched->verified);
    run->UnpackAndReplace(L"kordavo.Tovi.zip", fetched->verified, L"kordavo.Tovi.exe", installed_, kept, {});
    EXPECT_TRUE(fixtest::ReadBytes(installed_) == fixtest::ReadBytes(signed_ / L"good" / L"v3" / L"kordavo.Tovi.exe"));
    EXPECT_EQ(fixtest::ReadBytes(work_ + kept), "the installed program");
    EXPECT_EQ(run->Unpacked().size(), 2u);  // the exe and the note
}

}  // namespace
