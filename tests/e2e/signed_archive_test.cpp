// A build that pins two archive keys (FIX_PINNED_EXE) against archives signed by the openssl command
// line at build time (FIX_SIGNED_ARCHIVES, see make_signed_archives.sh): only what a pinned key
// signed for that very address, laid out exactly as a signed archive is, is unpacked and installed.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app_driver.h"
#include "build_config.h"
#include "common/bytes.h"
#include "common/utf8.h"
#include "core/editions.h"
#include "tool_run.h"
#include "ufix_ids.h"

namespace fs = std::filesystem;

namespace {

using fix::kEditions;
using fixtest::ReadBytes;
using e2e::Url;
using fixtest::Utf8;

class SignedRun : public e2e::ToolRun {
protected:
    void SetUp() override {
        ToolRun::SetUp();
        pinnedExe_ = e2e::PathFromEnv("FIX_PINNED_EXE");
        signed_ = e2e::PathFromEnv("FIX_SIGNED_ARCHIVES");
        ASSERT_FALSE(pinnedExe_.empty() || signed_.empty()) << "FIX_PINNED_EXE and FIX_SIGNED_ARCHIVES must be set";
    }

    // The archives of from (not the stand-in executables) served under segment.
    void Serve(const fs::path& from, const wchar_t* segment) {
        fs::create_directories(serveRoot_ / segment);
        for (const auto& e : fs::directory_iterator(from))
            if (e.path().extension() != L".exe")
                fs::copy_file(e.path(), serveRoot_ / segment / e.path().filename(), fs::copy_options::overwrite_existing);
    }

    std::wstring pinnedExe_;
    fs::path signed_;
};

TEST_F(SignedRun, ArchivesSignedByEitherPinnedKeyRepairEveryEdition) {
    const std::wstring tovi = InstallInto(L"Kordavo", 0, L"edition_v3.exe");
    const std::wstring mernal = InstallInto(L"Kordavo", 1, L"edition_v2_9.exe");
    const std::wstring quessa = InstallInto(L"Kordavo", 2, L"edition_v4.exe");
    Serve(signed_ / L"good" / L"v3", L"v3");  // Tovi's, by the first key
    Serve(signed_ / L"good" / L"v2", L"v2");  // Mernal's by the second, Quessa's by the first

    e2e::App app(pinnedExe_);
    app.ClickControl(idBtDalej);
    EXPECT_EQ(NextBox(app), e2e::SuccessBox({L"Quessa", L"Mernal", L"Tovi"}));
    EXPECT_TRUE(ReadBytes(tovi) == ReadBytes(signed_ / L"good" / L"v3" / L"kordavo.Tovi.exe"));
    EXPECT_TRUE(ReadBytes(mernal) == ReadBytes(signed_ / L"good" / L"v2" / L"kordavo.Mernal.exe"));
    EXPECT_TRUE(ReadBytes(quessa) == ReadBytes(signed_ / L"good" / L"v2" / L"kordavo.Quessa.exe"));
}

TEST_F(SignedRun, WhatNoPinnedKeySignedForThisAddressIsNeverUnpacked) {
    // The last seven are laid out as no signed archive is: refused before any reader could differ.
    const char* const cases[] = {"changed-byte",      "other-edition",     "other-version",    "unsigned",
                                 "unknown-key",       "random-bytes",      "signature-moved",  "signature-cut",
                                 "signature-doubled", "trailing-junk",     "end-record-before", "end-record-after",
                                 "directory-into-block"};
    const std::wstring tovi = InstallInto(L"Kordavo", 0, L"edition_v3.exe");
    const std::string installed = ReadBytes(tovi);
    for (const char* c : cases) {
        fs::remove_all(serveRoot_);
        for (const auto& e : fs::directory_iterator(tmp_)) fs::remove_all(e.path());
        Serve(signed_ / L"refused" / c, L"v3");
        e2e::App app(pinnedExe_);
        app.ClickControl(idBtDalej);
        EXPECT_EQ(NextBox(app), L"Error verifying the fix archive's signature: " + Url(L"v3", L"Tovi") + L".") << c;
        const std::vector<fs::path> work = WorkFolders();
        ASSERT_EQ(work.size(), 1u) << c;
        // The run goes on as after a failed download: the unpacking finds no archive and ends it.
        const std::wstring second = NextBox(app);
        EXPECT_TRUE(second.starts_with(L"Cannot open file \"" + work[0].wstring() + L"\\kordavo.Tovi.zip\". "))
            << c << ": " << Utf8(second);
        EXPECT_EQ(app.WaitForDialog(1500), nullptr) << c;
        EXPECT_EQ(e2e::WindowText(app.Control(idMLog)), L"") << c;
        EXPECT_TRUE(ReadBytes(tovi) == installed) << c << ": the installed program was replaced";
        for (const auto& e : fs::directory_iterator(work[0]))
            EXPECT_TRUE(e.path().filename().wstring().starts_with(L"kordavo.Tovi.zip."))
                << c << ": unpacked " << Utf8(e.path().wstring());
        app.ClickControl(idBtAnuluj);
        EXPECT_TRUE(app.WaitForExit(10000)) << c;
    }

    // Control: the build that pins no key installs the changed archive, which still unpacks.
    fs::remove_all(serveRoot_);
    Serve(signed_ / L"refused" / L"changed-byte", L"v3");
    e2e::App app;
    app.ClickControl(idBtDalej);
    EXPECT_EQ(NextBox(app), e2e::SuccessBox({L"Tovi"}));
    EXPECT_TRUE(ReadBytes(tovi) == ReadBytes(signed_ / L"good" / L"v3" / L"kordavo.Tovi.exe"));
}

}  // namespace
