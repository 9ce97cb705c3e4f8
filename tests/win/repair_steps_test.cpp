// The engine's steps below the window: fetching an archive, signed or not, into a held folder.
#include "win/repair_steps.h"

#include "base/read_at.h"
#include "common/bytes.h"
#include "common/env_path.h"
#include "common/fixture_server.h"
#include "common/temp_folder.h"
#include "common/utf8.h"
#include "core/error.h"
#include "win/system_error.h"
#include "win/work_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>

namespace {

namespace fs = std::filesystem;

// How a fetch ended, in words a table can hold: each failure with its one reason.
std::string Ending(const fix::win::FetchResult& fetched) {
    if (fetched) return fetched->verified ? "fetched, held" : "fetched";
    if (std::holds_alternative<fix::win::SignatureRefused>(fetched.error())) return "signature refused";
    if (const auto* error = std::get_if<fix::Error>(&fetched.error()))
        return "archive file: " + std::to_string(static_cast<int>(error->kind()));
    return "download failed: " + std::to_string(static_cast<int>(std::get<fix::win::DownloadFailure>(fetched.error())));
}
std::string DownloadFailed(fix::win::DownloadFailure failure) {
    return "download failed: " + std::to_string(static_cast<int>(failure));
}

class FetchArchive : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixtest::FixtureServer::Get().problem.empty()) << fixtest::FixtureServer::Get().problem;
        signed_ = fixtest::PathFromEnv("FIX_SIGNED_ARCHIVES");
        ASSERT_FALSE(signed_.empty()) << "FIX_SIGNED_ARCHIVES is not set";
        keys_ = fix::sig::ParsePemPublicKeys(fixtest::ReadBytes(signed_ / L"pinned.pem")).keys;
        // An empty key list means a fetch without a signature check, so a key file that failed to
        // parse has to stop the test here instead of quietly changing what it tests.
        ASSERT_EQ(keys_.size(), 2u);
        ASSERT_TRUE(CreateDirectoryW(parent_.c_str(), nullptr));
        held_ = fix::win::CreateHeldAdminOnlyFolder(work_);
        ASSERT_TRUE(held_);
    }
    // Takes the served archive away again. It may run when nothing was published, because
    // remove_all accepts a path that does not exist.
    void TearDown() override { fs::remove_all(fs::path(fixtest::FixtureServer::Get().serveRoot) / L"download"); }

    // Tovi's v3 archive at its address: the good one, or one of the refused ones.
    void Serve(const wchar_t* refused = nullptr) const {
        const fs::path archive =
            refused ? signed_ / L"refused" / refused / L"kordavo.Tovi.zip" : signed_ / L"good" / L"v3" / L"kordavo.Tovi.zip";
        fixtest::FixtureServer::Get().Publish(L"download\\data-fix\\v3\\kordavo.Tovi.zip", fixtest::ReadBytes(archive));
    }
    fix::win::FetchResult Fetch(std::span<const fix::sig::PublicKey> keys) const {
        return fix::win::FetchArchive(url_, {held_.get(), work_}, L"kordavo.Tovi.zip", {}, keys, 1u << 30);
    }
    std::vector<std::wstring> Left() const {
        std::vector<std::wstring> names;
        for (const auto& e : fs::directory_iterator(work_)) names.push_back(e.path().filename().wstring());
        std::sort(names.begin(), names.end());
        return names;
    }

    fixtest::TempFolder temp_;
    std::wstring parent_ = temp_ / L"tmp";
    std::wstring work_ = parent_ + L"\\vmFix-abcdefABCDEF\\";
    std::wstring url_ = fixtest::FixtureServer::Get().Url(L"download/data-fix/v3/kordavo.Tovi.zip");
    fs::path signed_;
    std::vector<fix::sig::PublicKey> keys_;
    fix::base::UniqueFile held_;
};

TEST_F(FetchArchive, ASignedArchiveArrivesHeldUnderItsName) {
    Serve();
    const fix::win::FetchResult fetched = Fetch(keys_);
    ASSERT_EQ(Ending(fetched), "fetched, held");
    EXPECT_EQ(Left(), std::vector<std::wstring>{L"kordavo.Tovi.zip"});
    // Read through the held handle: it lets nobody else open the file meanwhile.
    const std::string expected = fixtest::ReadBytes(signed_ / L"good" / L"v3" / L"kordavo.Tovi.zip");
    std::string got(expected.size() + 1, '\0');
    DWORD read = 0;
    ASSERT_TRUE(fix::base::ReadFileAt(fetched->verified->file.get(), 0, got.data(), static_cast<DWORD>(got.size()), read));
    got.resize(read);
    EXPECT_TRUE(got == expected);
    // Held: nobody may change it until it is let go.
    EXPECT_EQ(CreateFileW((work_ + L"kordavo.Tovi.zip").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

TEST_F(FetchArchive, WithoutKeysTheArchiveIsDownloadedAlone) {
    Serve(L"unsigned");
    const fix::win::FetchResult fetched = Fetch({});
    EXPECT_EQ(Ending(fetched), "fetched");
    EXPECT_EQ(Left(), std::vector<std::wstring>{L"kordavo.Tovi.zip"});
}

// Another program holding the archive's name past the wait fails the step with the system's words
// and the path: the signature verified, so the box must not say it did not.
TEST_F(FetchArchive, AHoldOnTheNamePastTheWaitIsNoSignatureRefusal) {
    Serve();
    const std::wstring path = work_ + L"kordavo.Tovi.zip";
    fix::base::UniqueFile holder;
    // Taken once the name is cleared and the body is on its way: the rename is what meets it.
    const auto hold = [&](const fix::win::DownloadProgressReport&, bool&) {
        if (!holder) holder.reset(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
    };
    const fix::win::FetchResult fetched =
        fix::win::FetchArchive(url_, {held_.get(), work_}, L"kordavo.Tovi.zip", hold, keys_, 1u << 30);
    ASSERT_TRUE(holder) << "the test's hold was never taken";
    ASSERT_FALSE(fetched);
    const auto* archiveFile = std::get_if<fix::Error>(&fetched.error());
    ASSERT_TRUE(archiveFile) << Ending(fetched);
    EXPECT_EQ(archiveFile->kind(), fix::ErrorKind::CannotCreate);
    const auto text = [&](DWORD code) {
        return fix::ErrorText(fix::ErrorKind::CannotCreate, path, fix::win::SystemMessage(code));
    };
    const std::wstring shown = archiveFile->message();
    EXPECT_TRUE(shown == text(ERROR_ACCESS_DENIED) || shown == text(ERROR_SHARING_VIOLATION)) << fixtest::Utf8(shown);
}

TEST_F(FetchArchive, RefusalsLeaveNothingUnderTheName) {
    struct Case {
        const char* what;
        std::function<void()> serve;
        std::string ending;
        std::vector<std::wstring> left;
    } const cases[] = {
        {"no signature", [&] { Serve(L"unsigned"); }, "signature refused", {L"kordavo.Tovi.zip.unverified"}},
        {"a changed byte", [&] { Serve(L"changed-byte"); }, "signature refused", {L"kordavo.Tovi.zip.unverified"}},
        {"junk after the signature", [&] { Serve(L"trailing-junk"); }, "signature refused",
         {L"kordavo.Tovi.zip.unverified"}},
        // The server's 404 for the missing archive.
        {"no archive", [] {}, DownloadFailed(fix::win::DownloadFailure::kStatus), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        for (const std::wstring& name : Left()) fix::win::DeleteFileBelow(held_.get(), name);
        fixtest::WriteBytes(work_ + L"kordavo.Tovi.zip", "an earlier file at the name");
        c.serve();
        EXPECT_EQ(Ending(Fetch(keys_)), c.ending);
        EXPECT_EQ(Left(), c.left);
    }
}

}  // namespace
