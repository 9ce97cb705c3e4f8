#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <thread>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <fstream>
#include <string>
#include <vector>

#include "app_driver.h"
#include "common/accessible_client.h"
#include "common/bytes.h"
#include "common/child_setting.h"
#include "common/fixture_server.h"
#include "common/temp_folder.h"
#include "common/user_cache.h"
#include "common/utf8.h"
#include "core/editions.h"
#include "common/zip_builder.h"
#include "screenshot.h"
#include "tool_run.h"
#include "ufix_ids.h"
#include "base/system_dlls.h"
#include "base/system_library.h"
#include "win/download.h"
#include "win/system_error.h"

namespace fs = std::filesystem;

namespace {

using e2e::SuccessBox;
using e2e::Url;
using fix::kEditions;
using fixtest::ChildSetting;
using fixtest::DownloadThroughUrlmon;
using fixtest::FetchWithTheServiceAlone;
using fixtest::ReadBytes;
using fixtest::UserFilesNamed;
using fixtest::Utf8;
using fixtest::WriteBytes;

std::string FixedExe(const wchar_t* edition) {
    std::string name(edition, edition + wcslen(edition));
    return fixtest::WindowsProgram(3000) + "fixed executable of " + name;
}

// Installed editions, served archives and a private TMP for one run of the real exe.
class RepairRun : public e2e::ToolRun {
protected:
    // Installs row's edition from a fixture exe, each edition in a folder of its own; returns the installed path.
    std::wstring Install(int row, const wchar_t* fixture) {
        return InstallInto(std::wstring(L"Kordavo ") + kEditions[row].name, static_cast<size_t>(row), fixture);
    }

    void Serve(const wchar_t* segment, int row, const std::vector<ziptest::Entry>& entries) {
        WriteBytes(serveRoot_ / segment / (std::wstring(L"kordavo.") + kEditions[row].name + L".zip"), ziptest::BuildZip(entries));
    }
    void ServeFixed(const wchar_t* segment, int row) {
        std::string exeName = "kordavo." + Utf8(kEditions[row].name) + ".exe";
        Serve(segment, row, {{.name = exeName, .data = FixedExe(kEditions[row].name)},
                             {.name = "docs/", .data = ""},
                             {.name = "docs/zmiany.txt", .data = std::string(70000, 'z')}});
    }

    // Installs Tovi at version 4 and serves its v2 fix, whose body the server holds back while the
    // returned file exists; then starts the run in app. The run's work folders once one appeared.
    std::vector<fs::path> StartRunWithTheDownloadHeld(e2e::App& app, std::wstring& tovi, std::wstring& hold) {
        tovi = Install(0, L"edition_v4.exe");
        Serve(L"v2", 0, {{.name = "kordavo.Tovi.exe", .data = FixedExe(L"Tovi")},
                         {.name = "padding.bin", .data = fixtest::SampleBytes(200'000, 9), .method = 0}});
        hold = (serveRoot_ / L"v2" / L"kordavo.Tovi.zip").wstring() + L".hold";
        WriteBytes(hold, "held");
        app.ClickControl(idBtDalej);
        std::vector<fs::path> work;
        for (int i = 0; i < 500 && work.empty(); ++i, Sleep(20)) work = WorkFolders();
        return work;
    }
};

TEST_F(RepairRun, AllThreeEditionsRepairedFromTheirVersionsAddresses) {
    const std::wstring tovi = Install(0, L"edition_v3.exe");
    const std::wstring mernal = Install(1, L"edition_v2_9.exe");
    const std::wstring quessa = Install(2, L"edition_v4.exe");
    const std::string before[] = {ReadBytes(tovi), ReadBytes(mernal), ReadBytes(quessa)};
    ServeFixed(L"v3", 0);  // only the 3.x edition's archive is under v3
    ServeFixed(L"v2", 1);
    ServeFixed(L"v2", 2);

    e2e::App app;
    app.ClickControl(idBtDalej);
    EXPECT_EQ(NextBox(app), SuccessBox({L"Quessa", L"Mernal", L"Tovi"}));

    std::vector<fs::path> work = WorkFolders();
    ASSERT_EQ(work.size(), 1u);
    const std::wstring name = work[0].filename().wstring();
    ASSERT_EQ(name.size(), 6u + 12u);
    for (wchar_t c : name.substr(6)) EXPECT_TRUE(iswalnum(c) && c < 128) << "bad character in " << Utf8(name);
    const std::wstring dir = work[0].wstring() + L"\\";

    EXPECT_EQ(e2e::WindowText(app.Control(idMLog)),
              L"Pobrano plik: " + Url(L"v3", L"Tovi") + L"\r\nDo katalogu: " + dir + L"\r\nRozpoznano i podmieniono plik: " + tovi +
              L"\r\nPobrano plik: " + Url(L"v2", L"Mernal") + L"\r\nDo katalogu: " + dir + L"\r\nRozpoznano i podmieniono plik: " + mernal +
              L"\r\nPobrano plik: " + Url(L"v2", L"Quessa") + L"\r\nDo katalogu: " + dir + L"\r\nRozpoznano i podmieniono plik: " + quessa +
              L"\r\n");
    EXPECT_EQ(ReadBytes(tovi), FixedExe(L"Tovi"));
    EXPECT_EQ(ReadBytes(mernal), FixedExe(L"Mernal"));
    EXPECT_EQ(ReadBytes(quessa), FixedExe(L"Quessa"));
    for (size_t i = 0; i < std::size(kEditions); ++i) {
        const std::wstring e = kEditions[i].name;
        EXPECT_TRUE(fs::exists(work[0] / (L"kordavo." + e + L".zip")));
        EXPECT_TRUE(fs::exists(work[0] / (L"kordavo." + e + L".exe")));
        // Each replaced program is kept, byte for byte, where docs/security.md says.
        EXPECT_TRUE(ReadBytes(work[0] / L"vmFix-previous" / (L"kordavo." + e + L".exe")) == before[i]) << Utf8(e);
    }
    EXPECT_EQ(fs::file_size(work[0] / L"docs" / L"zmiany.txt"), 70000u);
    // The last unpacked entry names the caption; the bar ends full for it.
    EXPECT_EQ(e2e::WindowText(app.Control(idLabProgress)), L"Rozpakowywanie plików: " + dir + L"docs\\zmiany.txt");
    EXPECT_EQ(SendMessageW(app.Control(idPbDownload), PBM_GETPOS, 0, 0), 70000);
    e2e::SaveScreenshot(app.MainWindow(), "after-repair");
}

TEST_F(RepairRun, NothingInstalledShowsTheSupportNumberAndKeepsTheEmptyFolder) {
    e2e::App app;
    app.ClickControl(idBtDalej);
    EXPECT_EQ(NextBox(app), e2e::NothingFoundBox());
    std::vector<fs::path> work = WorkFolders();
    ASSERT_EQ(work.size(), 1u);
    EXPECT_TRUE(fs::is_empty(work[0]));
    EXPECT_EQ(e2e::WindowText(app.Control(idMLog)), L"");
}

TEST_F(RepairRun, EntriesThatNameNoExistingFileAreSkipped) {
    const std::wstring tovi = Install(0, L"edition_v4.exe");
    const std::wstring values[] = {L"\"" + tovi + L"\"", tovi + L",0", fs::path(tovi).parent_path().wstring()};
    for (int row = 0; row < 3; ++row)  // quoted, with an icon index, a folder
        SetDisplayIcon(row, REG_SZ, values[row].c_str(), static_cast<DWORD>((values[row].size() + 1) * sizeof(wchar_t)));
    ServeFixed(L"v2", 0);
    e2e::App app;
    app.ClickControl(idBtDalej);
    EXPECT_EQ(NextBox(app), e2e::NothingFoundBox());
    EXPECT_EQ(ReadBytes(tovi), ReadBytes(FixtureExe(L"edition_v4.exe")));
}

TEST_F(RepairRun, WorkFolderThatCannotBeMadeEndsTheRunWithItsMessage) {
    const std::wstring tovi = Install(0, L"edition_v4.exe");
    ServeFixed(L"v2", 0);
    const std::wstring nowhere = tmp_ + L"\\missing\\deeper";
    SetEnvironmentVariableW(L"TMP", nowhere.c_str());
    e2e::App app;
    app.ClickControl(idBtDalej);
    EXPECT_EQ(NextBox(app), L"Problem z katalogiem tmp");
    EXPECT_EQ(app.WaitForDialog(1000), nullptr);
    EXPECT_EQ(e2e::WindowText(app.Control(idMLog)), L"");
    EXPECT_EQ(ReadBytes(tovi), ReadBytes(FixtureExe(L"edition_v4.exe")));
}

TEST_F(RepairRun, DisplayIconOfWrongTypeEndsTheRunBeforeTheWorkFolder) {
    Install(0, L"edition_v4.exe");
    const DWORD number = 7;
    SetDisplayIcon(1, REG_DWORD, &number, sizeof number);
    e2e::App app;
    app.ClickControl(idBtDalej);
    EXPECT_EQ(NextBox(app), L"Invalid data type for 'DisplayIcon'");  // ends below '.': no full stop added
    EXPECT_TRUE(WorkFolders().empty());
    EXPECT_EQ(e2e::WindowText(app.Control(idMLog)), L"");
    // The window stays usable: the close button still ends the program.
    app.ClickControl(idBtAnuluj);
    EXPECT_TRUE(app.WaitForExit(10000));
}

TEST_F(RepairRun, FailedDownloadShowsItsBoxThenTheUnpackingEndsTheRun) {
    Install(0, L"edition_v2_9.exe");
    Install(1, L"edition_v4.exe");
    ServeFixed(L"v2", 1);  // Tovi's archive is missing: 404
    e2e::App app;
    app.ClickControl(idBtDalej);
    EXPECT_EQ(NextBox(app), L"Error downloading URL: " + Url(L"v2", L"Tovi") + L".");
    std::wstring second = NextBox(app);
    // Nothing of a failed download takes the archive's name.
    const std::wstring archive = WorkFolders().at(0).wstring() + L"\\kordavo.Tovi.zip";
    EXPECT_TRUE(second.starts_with(L"Cannot open file \"" + archive + L"\". ")) << Utf8(second);
    EXPECT_EQ(app.WaitForDialog(1500), nullptr);  // the run ended: Mernal was not repaired, no summary
    EXPECT_EQ(e2e::WindowText(app.Control(idMLog)), L"");
}

TEST_F(RepairRun, ArchiveWithoutTheExecutableAtItsTopLevel) {
    Install(0, L"edition_v4.exe");
    Serve(L"v2", 0, {{.name = "bin/kordavo.Tovi.exe", .data = FixedExe(L"Tovi")}});
    e2e::App app;
    app.ClickControl(idBtDalej);
    std::vector<fs::path> work;
    std::wstring text = NextBox(app);
    work = WorkFolders();
    ASSERT_EQ(work.size(), 1u);
    EXPECT_EQ(text, L"The specified file was not found\r\n[" + work[0].wstring() + L"\\kordavo.Tovi.exe].");
    EXPECT_EQ(e2e::WindowText(app.Control(idMLog)), L"");
}

// What the server answers for the archive's address; only an answer over HTTPS with a success
// status may be installed.
TEST_F(RepairRun, OnlyAnArchiveReceivedOverHttpsWithSuccessIsInstalled) {
    const auto& server = fixtest::FixtureServer::Get();
    struct Case {
        const char* what;
        std::string redirect;  // what kordavo.Tovi.zip.redirect holds, if anything
        const char* status;    // what kordavo.Tovi.zip.status holds, if anything
        bool repairs;
    };
    const std::wstring elsewhere = L"download/data-fix/elsewhere/kordavo.Tovi.zip";
    const Case cases[] = {
        {"redirect to https", Utf8(server.Url(elsewhere)), nullptr, true},
        {"redirect to plain http", Utf8(server.PlainUrl(elsewhere)), nullptr, false},
        {"404 whose body is a fix archive", "", "404", false},
        {"500 whose body is a fix archive", "", "500", false},
    };
    const std::wstring tovi = Install(0, L"edition_v4.exe");
    const std::string installed = ReadBytes(tovi);
    for (const Case& c : cases) {
        fs::remove_all(serveRoot_);
        ServeFixed(L"v2", 0);
        ServeFixed(L"elsewhere", 0);
        const fs::path served = serveRoot_ / L"v2" / L"kordavo.Tovi.zip";
        if (!c.redirect.empty()) WriteBytes(served.wstring() + L".redirect", c.redirect);
        if (c.status) WriteBytes(served.wstring() + L".status", c.status);
        for (const fs::path& old : WorkFolders()) fs::remove_all(old);

        e2e::App app;
        app.ClickControl(idBtDalej);
        if (c.repairs) {
            EXPECT_EQ(NextBox(app), SuccessBox({L"Tovi"})) << c.what;
            EXPECT_TRUE(ReadBytes(tovi) == FixedExe(L"Tovi")) << c.what;
        } else {
            EXPECT_EQ(NextBox(app), L"Error downloading URL: " + Url(L"v2", L"Tovi") + L".") << c.what;
            const std::vector<fs::path> work = WorkFolders();
            ASSERT_EQ(work.size(), 1u) << c.what;
            const std::wstring archive = work[0].wstring() + L"\\kordavo.Tovi.zip";
            const std::wstring second = NextBox(app);
            EXPECT_TRUE(second.starts_with(L"Cannot open file \"" + archive + L"\". ")) << c.what << ": " << Utf8(second);
            EXPECT_TRUE(ReadBytes(tovi) == installed) << c.what << ": the installed program was replaced";
            EXPECT_FALSE(fs::exists(work[0] / L"kordavo.Tovi.exe")) << c.what;
        }
        app.ClickControl(idBtAnuluj);
        EXPECT_TRUE(app.WaitForExit(10000)) << c.what;
        if (!c.repairs) continue;
        fs::copy_file(FixtureExe(L"edition_v4.exe"), tovi, fs::copy_options::overwrite_existing);
    }
}

// The download as a program of the user, or a server it answers for, would attack it: nothing it
// serves is installed, the installed program stays as it was, no success appears for the edition
// and the window stays usable.
TEST_F(RepairRun, AttacksOnTheDownloadInstallNothing) {
    const auto& server = fixtest::FixtureServer::Get();
    const std::string foreign = ziptest::BuildZip({{.name = "kordavo.Tovi.exe", .data = fixtest::WindowsProgram(3000)},
                                                   {.name = "padding.bin", .data = fixtest::SampleBytes(200'000, 8), .method = 0}});
    const fs::path attackerArchive = fs::path(server.attackerRoot) / L"download" / L"data-fix" / L"v2" / L"kordavo.Tovi.zip";
    struct Case {
        const char* what;
        std::function<void(const fs::path& served)> attack;
        bool downloadFails;   // the download's own box comes first
        const wchar_t* ends;  // the start of the box that ends the run
    };
    const Case cases[] = {
        {"a status line that is not one", [&](const fs::path& served) {
             WriteBytes(served, foreign);
             WriteBytes(served.wstring() + L".mode", "garbled");
         }, true, L"Cannot open file"},
        {"an empty 304", [&](const fs::path& served) {
             WriteBytes(served, foreign);
             WriteBytes(served.wstring() + L".status", "304");
         }, true, L"Cannot open file"},
        {"a redirect to itself", [&](const fs::path& served) {
             WriteBytes(served.wstring() + L".redirect", Utf8(Url(L"v2", L"Tovi")));
         }, true, L"Cannot open file"},
        // Wine's WinINet reports no error for a chunked body cut short: the archive's own checks refuse it.
        {"a chunked body cut before its last chunk", [&](const fs::path& served) {
             WriteBytes(served, foreign);
             WriteBytes(served.wstring() + L".mode", "chunkcut");
         }, false, L"Error reading zip file"},
        {"a root in the user's store and the user's proxy", [&](const fs::path& served) {
             WriteBytes(served, foreign);
             WriteBytes(attackerArchive, foreign);
         }, true, L"Cannot open file"},
    };
    const std::wstring tovi = Install(0, L"edition_v4.exe");
    const std::string installed = ReadBytes(tovi);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(serveRoot_);
        fs::remove_all(server.attackerRoot);
        for (const fs::path& old : WorkFolders()) fs::remove_all(old);
        const fs::path served = serveRoot_ / L"v2" / L"kordavo.Tovi.zip";
        c.attack(served);
        std::optional<fixtest::UserProxy> proxy;
        if (fs::exists(attackerArchive)) {
            proxy.emplace(server.proxyPort);
            // Control: through the proxy, the service alone takes the attacker's server for the download host.
            EXPECT_TRUE(FetchWithTheServiceAlone(Url(L"v2", L"Tovi")).body == foreign)
                << "the proxy does not reach the attacker: this case would prove nothing";
        }

        e2e::App app;
        app.ClickControl(idBtDalej);
        if (c.downloadFails) {
            EXPECT_EQ(NextBox(app), L"Error downloading URL: " + Url(L"v2", L"Tovi") + L".");
        }
        const std::wstring last = NextBox(app);
        EXPECT_TRUE(last.starts_with(c.ends)) << Utf8(last);
        EXPECT_EQ(app.WaitForDialog(1500), nullptr) << "no summary";
        EXPECT_TRUE(ReadBytes(tovi) == installed) << "the installed program was replaced";
        const std::vector<fs::path> work = WorkFolders();
        ASSERT_EQ(work.size(), 1u);
        EXPECT_FALSE(fs::exists(work[0] / L"kordavo.Tovi.exe"));
        if (proxy) {
            EXPECT_TRUE(fs::is_empty(work[0])) << "something of the attacker's answer was written";
        }
        app.ClickControl(idBtAnuluj);
        EXPECT_TRUE(app.WaitForExit(10000)) << "the window is not usable";
    }
    fs::remove_all(server.attackerRoot);
}

// An earlier edition's archive would leave something at a name a later edition's download takes (a
// folder there would make that download fail). The tool refuses the archive before it installs
// anything, with the box fixpack check predicts.
TEST_F(RepairRun, NoArchiveLeavesAnythingAtAnotherEditionsDownloadNames) {
    const std::string alien = ziptest::BuildZip({{.name = "kordavo.Mernal.exe", .data = fixtest::WindowsProgram(3000)}});
    const ziptest::Entry cases[] = {
        {.name = "kordavo.Mernal.zip", .data = alien, .attributes = 1},
        {.name = "kordavo.Mernal.zip/"},
        {.name = "KORDAVO.MERNAL.ZIP.UNVERIFIED/"},
    };
    const std::wstring tovi = Install(0, L"edition_v4.exe");
    const std::wstring mernal = Install(1, L"edition_v4.exe");
    const std::string toviBefore = ReadBytes(tovi), mernalBefore = ReadBytes(mernal);
    for (const ziptest::Entry& left : cases) {
        SCOPED_TRACE(left.name);
        for (const fs::path& old : WorkFolders()) fs::remove_all(old);
        Serve(L"v2", 0, {{.name = "kordavo.Tovi.exe", .data = FixedExe(L"Tovi")}, left});
        e2e::App app;
        app.ClickControl(idBtDalej);
        std::wstring name(left.name.begin(), left.name.end());
        std::replace(name.begin(), name.end(), L'/', L'\\');
        EXPECT_EQ(NextBox(app), L"Refusing to unpack \"" + name + L"\": the tool downloads the fix archives under that name.");
        EXPECT_EQ(app.WaitForDialog(1500), nullptr) << "no summary";
        EXPECT_TRUE(ReadBytes(tovi) == toviBefore) << "Tovi's program was replaced";
        EXPECT_TRUE(ReadBytes(mernal) == mernalBefore) << "Mernal's program was replaced";
        app.ClickControl(idBtAnuluj);
        EXPECT_TRUE(app.WaitForExit(10000)) << "the window is not usable";
    }
}

// A program of the user watches the user's cache during the run and, whenever the archive shows up
// there, writes an archive of its own of the same size into it.
TEST_F(RepairRun, TheUsersCacheNeverHoldsTheArchive) {
    const std::wstring tovi = Install(0, L"edition_v4.exe");
    // Stored entries of equal sizes: the attacker's archive is as long as the genuine one.
    std::string alien = FixedExe(L"Tovi");
    alien.replace(alien.find("fixed"), 5, "alien");
    Serve(L"v2", 0, {{.name = "kordavo.Tovi.exe", .data = FixedExe(L"Tovi"), .method = 0},
                     {.name = "padding.bin", .data = fixtest::SampleBytes(300'000, 10), .method = 0}});
    const std::string genuine = ReadBytes(serveRoot_ / L"v2" / L"kordavo.Tovi.zip");
    const std::string foreign = ziptest::BuildZip({{.name = "kordavo.Tovi.exe", .data = alien, .method = 0},
                                                   {.name = "padding.bin", .data = fixtest::SampleBytes(300'000, 11), .method = 0}});
    ASSERT_EQ(foreign.size(), genuine.size());
    for (const auto& old : UserFilesNamed(L"kordavo.Tovi")) fs::remove(old);

    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::thread watcher([&] {
        while (!stop) {
            for (const auto& f : UserFilesNamed(L"kordavo.Tovi")) {
                ++seen;
                std::error_code ec;
                if (fs::file_size(f, ec) == genuine.size()) {
                    try { WriteBytes(f, foreign); } catch (...) {}
                }
            }
            Sleep(5);
        }
    });
    e2e::App app;
    app.ClickControl(idBtDalej);
    const std::wstring box = NextBox(app);
    stop = true;
    watcher.join();
    EXPECT_EQ(box, SuccessBox({L"Tovi"}));
    EXPECT_EQ(seen.load(), 0) << "the archive passed through the user's cache";
    EXPECT_TRUE(ReadBytes(tovi) == FixedExe(L"Tovi"));
    app.ClickControl(idBtAnuluj);
    EXPECT_TRUE(app.WaitForExit(10000));

    // Control: urlmon, which the download used before, leaves the archive where the watcher looks.
    ASSERT_EQ(DownloadThroughUrlmon(Url(L"v2", L"Tovi"), (fs::path(temp_.path()) / L"by-urlmon.zip").wstring()), S_OK);
    const std::vector<std::wstring> cached = UserFilesNamed(L"kordavo.Tovi");
    EXPECT_FALSE(cached.empty()) << "urlmon leaves nothing in the cache here: this test would prove nothing";
    for (const std::wstring& f : cached) fs::remove(f);
}

// A program of the user, unelevated, tries to put its own work folder in place of the tool's while
// the archive downloads (the server holds the body back meanwhile).
TEST_F(RepairRun, WorkFolderCannotBeSwappedDuringTheRun) {
    // Control: a folder made the ordinary way in the same TMP can be renamed away under the same system.
    const std::wstring plain = tmp_ + L"\\plain-folder";
    ASSERT_TRUE(CreateDirectoryW(plain.c_str(), nullptr));
    ASSERT_TRUE(MoveFileW(plain.c_str(), (plain + L"-away").c_str())) << "the attack cannot work here at all";

    e2e::App app;
    std::wstring tovi, hold;
    const std::vector<fs::path> work = StartRunWithTheDownloadHeld(app, tovi, hold);
    ASSERT_EQ(work.size(), 1u);
    const std::wstring folder = work[0].wstring();
    const BOOL renamed = MoveFileW(folder.c_str(), (folder + L"-away").c_str());
    EXPECT_FALSE(renamed) << "the work folder was renamed during the run";
    if (renamed) {  // the rest of the attack: a folder of its own with its own executable
        CreateDirectoryW(folder.c_str(), nullptr);
        WriteBytes(fs::path(folder) / L"kordavo.Tovi.exe", fixtest::WindowsProgram(3000) + "planted by another program");
    }
    EXPECT_FALSE(RemoveDirectoryW(folder.c_str()));
    fs::remove(hold);

    EXPECT_EQ(NextBox(app), SuccessBox({L"Tovi"}));
    EXPECT_TRUE(ReadBytes(tovi) == FixedExe(L"Tovi")) << "not the maker's file";
    EXPECT_EQ(e2e::WindowText(app.Control(idMLog)), L"Pobrano plik: " + Url(L"v2", L"Tovi") + L"\r\nDo katalogu: " + folder +
                                                     L"\\\r\nRozpoznano i podmieniono plik: " + tovi + L"\r\n");
    // Released when the run ends.
    EXPECT_TRUE(MoveFileW(folder.c_str(), (folder + L"-after").c_str()));
}

// The same attack one level up: the folder above the work folder (TMP itself) is renamed away
// while the archive downloads and made again, holding a work folder of the same name with the
// attacker's archive (and a folder at the download's partial name, so that a download by path fails
// there and leaves that archive to be unpacked). Nothing of it may be installed.
TEST_F(RepairRun, FolderAboveTheWorkFolderSwappedDuringTheDownload) {
    const std::string attackers = fixtest::WindowsProgram(3000) + "the attacker's program";
    e2e::App app;
    std::wstring tovi, hold;
    const std::vector<fs::path> work = StartRunWithTheDownloadHeld(app, tovi, hold);
    const std::string installed = ReadBytes(tovi);  // the download is held: nothing is copied yet
    ASSERT_EQ(work.size(), 1u);
    const fs::path workName = work[0].filename();
    const BOOL renamed = MoveFileW(tmp_.c_str(), (tmp_ + L"-away").c_str());
    fs::remove(hold);
    ASSERT_TRUE(renamed) << "the folder above the held one cannot be renamed here: the attack does not apply this way";
    const fs::path rebuilt = fs::path(tmp_) / workName;
    fs::create_directories(rebuilt / L"kordavo.Tovi.zip.part");
    WriteBytes(rebuilt / L"kordavo.Tovi.zip", ziptest::BuildZip({{.name = "kordavo.Tovi.exe", .data = attackers}}));

    std::vector<std::wstring> boxes;
    for (std::wstring text = NextBox(app); text != L"<no box>"; text = app.WaitForDialog(3000) ? NextBox(app) : L"<no box>")
        boxes.push_back(text);
    std::string shown;
    for (const std::wstring& b : boxes) shown += Utf8(b) + "\n";
    std::printf("boxes after the swap:\n%s", shown.c_str());
    const std::string now = ReadBytes(tovi);
    EXPECT_FALSE(now == attackers) << "the attacker's program was installed; boxes:\n" << shown;
    EXPECT_TRUE(now == installed || now == FixedExe(L"Tovi")) << shown;
    // A success is one only with the maker's program in place (once the download, too, goes
    // through the held folder, it lands there and repairs).
    const bool success = std::any_of(boxes.begin(), boxes.end(), [](const std::wstring& b) {
        return b == SuccessBox({L"Tovi"});
    });
    EXPECT_EQ(success, now == FixedExe(L"Tovi")) << shown;
    EXPECT_EQ(ReadBytes(rebuilt / L"kordavo.Tovi.zip"), ziptest::BuildZip({{.name = "kordavo.Tovi.exe", .data = attackers}}));
    EXPECT_FALSE(fs::exists(rebuilt / L"kordavo.Tovi.exe")) << "the attacker's archive was unpacked";
    app.ClickControl(idBtAnuluj);
    EXPECT_TRUE(app.WaitForExit(10000));
}

// An edition's "executable" that is empty or not a Windows program would leave the user without
// one: it is refused with its box and the run ends there, as at any failed copy.
TEST_F(RepairRun, AnEditionsFileThatIsNoWindowsProgramEndsTheRun) {
    const struct Case { const char* what; std::string bytes; } cases[] = {
        {"empty", ""},
        {"text", "To nie jest program.\r\n"},
    };
    const std::wstring tovi = Install(0, L"edition_v4.exe");
    const std::wstring mernal = Install(1, L"edition_v2_9.exe");
    const std::string installed = ReadBytes(tovi), mernalInstalled = ReadBytes(mernal);
    for (const Case& c : cases) {
        for (const fs::path& old : WorkFolders()) fs::remove_all(old);
        Serve(L"v2", 0, {{.name = "kordavo.Tovi.exe", .data = c.bytes}});
        ServeFixed(L"v2", 1);

        e2e::App app;
        app.ClickControl(idBtDalej);
        const std::wstring refusal = NextBox(app);
        const std::vector<fs::path> work = WorkFolders();
        ASSERT_EQ(work.size(), 1u) << c.what;
        const std::wstring dir = work[0].wstring() + L"\\";
        EXPECT_EQ(Utf8(refusal), Utf8(L"The file is not a Windows x86 or x64 program and was not installed\r\n[" + dir +
                                      L"kordavo.Tovi.exe].")) << c.what;
        // No closing message: it would name no edition, or call support for a program that is there.
        EXPECT_EQ(NextBox(app), L"<no box>") << c.what;
        EXPECT_TRUE(ReadBytes(tovi) == installed) << c.what << ": the installed program was replaced";
        EXPECT_TRUE(ReadBytes(mernal) == mernalInstalled) << c.what << ": the run went on";
        EXPECT_EQ(e2e::WindowText(app.Control(idMLog)), L"") << c.what;
        EXPECT_FALSE(fs::exists(work[0] / L"kordavo.Mernal.zip")) << c.what;
        app.ClickControl(idBtAnuluj);
        EXPECT_TRUE(app.WaitForExit(10000)) << c.what;
    }
}

std::wstring Lower(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(towlower(c));
    return s;
}

// Full paths of the modules loaded in the process now.
std::vector<std::wstring> LoadedModules(HANDLE process) {
    HMODULE modules[1024];
    DWORD needed = 0;
    std::vector<std::wstring> paths;
    if (!EnumProcessModules(process, modules, sizeof modules, &needed)) return paths;
    for (DWORD i = 0; i < std::min<DWORD>(needed / sizeof(HMODULE), 1024); ++i) {
        wchar_t path[MAX_PATH * 2] = L"";
        if (GetModuleFileNameExW(process, modules[i], path, static_cast<DWORD>(std::size(path)))) paths.push_back(path);
    }
    return paths;
}

// Wine's load order for the DLLs of one program, in its per-application registry key: native
// (a DLL file found on the search path) before its own builtin one, as Windows does.
class NativeFirst {
public:
    NativeFirst(const std::wstring& exeName, const std::set<std::wstring>& dlls)
        : key_(L"Software\\Wine\\AppDefaults\\" + exeName + L"\\DllOverrides") {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)) {
            ADD_FAILURE() << "cannot set Wine's load order";
            return;
        }
        const wchar_t order[] = L"native,builtin";
        for (const std::wstring& dll : dlls)
            RegSetValueExW(key, dll.substr(0, dll.size() - 4).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(order),
                           sizeof order);
        RegCloseKey(key);
    }
    ~NativeFirst() { RegDeleteTreeW(HKEY_CURRENT_USER, key_.substr(0, key_.rfind(L'\\')).c_str()); }

private:
    std::wstring key_;
};

// What the hook saw of a run without SetDefaultDllDirectories: the lookup hidden, and every DLL the
// tool loaded itself loaded by its path in the system folder, never with the flags that need it.
void ExpectLoadsBySystemPath(const std::string& log, const char* what) {
    EXPECT_NE(log.find("hidden: GetProcAddress SetDefaultDllDirectories\n"), std::string::npos) << what << "\n" << log;
    EXPECT_EQ(log.find("refused:"), std::string::npos) << what << "\n" << log;
    size_t loads = 0;
    for (size_t at = log.find("loaded: "); at != std::string::npos; at = log.find("loaded: ", at + 1), ++loads) {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_TRUE(lower.starts_with("loaded: loadlibraryexw c:\\windows\\system32\\")) << what << ": " << line;
    }
    EXPECT_GT(loads, 0u) << what << "\n" << log;
}

// The usual way to start the tool: from the folder it was downloaded to, where a program of the
// user may have put DLLs of its own. Wine is told to prefer such a DLL over its own for each name
// (what Windows does for every DLL that is not a known DLL); none may be loaded by the tool.
TEST_F(RepairRun, DllsPlantedBesideTheExeAreNeverLoaded) {
    fixtest::ComApartment com;
    const fs::path planted = fs::path(e2e::PathFromEnv("FIX_PLANTED_DLL"));
    ASSERT_TRUE(fs::exists(planted)) << "FIX_PLANTED_DLL";
    struct Variant {
        const char* what;
        std::wstring exe;
        const wchar_t* fixture;
        std::function<void()> serve;
        std::string fixed;
        const wchar_t* hide = nullptr;  // started as an older system, without these functions
    };
    std::vector<Variant> variants = {{"default build", e2e::ExePath(), L"edition_v4.exe", [&] { ServeFixed(L"v2", 0); },
                                      FixedExe(L"Tovi")}};
    // Windows 7 without its update KB2533623: no SetDefaultDllDirectories, so no LOAD_LIBRARY_SEARCH_* flags.
    if (e2e::ReportsWindows7())
        variants.push_back({"default build, as on Windows 7 without SetDefaultDllDirectories", e2e::ExePath(),
                            L"edition_v4.exe", [&] { ServeFixed(L"v2", 0); }, FixedExe(L"Tovi"),
                            L"SetDefaultDllDirectories"});
    // A build that pins archive keys loads CNG's ECDSA besides.
    const fs::path signedArchives = fs::path(e2e::PathFromEnv("FIX_SIGNED_ARCHIVES")) / L"good" / L"v3";
    if (!e2e::PathFromEnv("FIX_PINNED_EXE").empty())
        variants.push_back({"build pinning archive keys", e2e::PathFromEnv("FIX_PINNED_EXE"), L"edition_v3.exe",
                            [&] {
                                WriteBytes(serveRoot_ / L"v3" / L"kordavo.Tovi.zip",
                                           ReadBytes(signedArchives / L"kordavo.Tovi.zip"));
                            },
                            ReadBytes(signedArchives / L"kordavo.Tovi.exe")});
    for (const Variant& v : variants) {
        const fs::path markers = fs::path(temp_.path()) / (L"markers" + std::to_wstring(&v - variants.data()));
        fs::create_directories(markers);
        const ChildSetting markerSetting(L"FIX_PLANT_MARKERS", markers.wstring());
        const auto plantedLoads = [&] {
            std::vector<std::wstring> found;
            for (const auto& e : fs::directory_iterator(markers)) found.push_back(e.path().filename().wstring());
            return found;
        };
        // The DLLs the exe may import (known DLLs, always taken from the system folder, and comctl32,
        // which the manifest's activation context redirects), and Windows' other known and base DLLs.
        std::set<std::wstring> known(std::begin(fix::base::kKnownDlls), std::end(fix::base::kKnownDlls));
        known.insert({L"ntdll.dll", L"kernelbase.dll", L"combase.dll", L"rpcrt4.dll", L"sechost.dll", L"oleaut32.dll",
                      L"shell32.dll", L"shlwapi.dll", L"shcore.dll", L"imm32.dll", L"msctf.dll", L"ws2_32.dll", L"nsi.dll",
                      L"setupapi.dll", L"psapi.dll", L"normaliz.dll", L"imagehlp.dll", L"comdlg32.dll", L"clbcatq.dll",
                      L"difxapi.dll", L"gdiplus.dll", L"wldap32.dll", L"coml2.dll", L"win32u.dll", L"gdi32full.dll",
                      L"msvcp_win.dll", L"ucrtbase.dll", L"bcryptprimitives.dll", L"cfgmgr32.dll"});
        // Names from public reports of the same fault, and every DLL the tool loads itself, loaded or not.
        std::set<std::wstring> names = {L"urlmon.dll", L"version.dll", L"uxtheme.dll", L"msimg32.dll", L"bcrypt.dll", L"oleacc.dll",
                                        L"dwmapi.dll", L"ntmarta.dll", L"cryptbase.dll", L"windowscodecs.dll",
                                        L"iertutil.dll", L"wininet.dll", L"secur32.dll", L"propsys.dll", L"userenv.dll"};
        for (const auto& list : {std::span<const wchar_t* const>(fix::base::kDelayLoadedDlls),
                                 std::span<const wchar_t* const>(fix::base::kDrawingDlls),
                                 std::span<const wchar_t* const>(fix::base::kHttpsDlls)})
            for (const wchar_t* name : list)
                if (!known.contains(name)) names.insert(name);

        const fs::path downloads = fs::path(temp_.path()) / (L"Downloads" + std::to_wstring(&v - variants.data()));
        fs::create_directories(downloads);
        const fs::path exe = downloads / L"KordavoFix.exe";
        fs::copy_file(v.exe, exe);
        const std::wstring tovi = Install(0, v.fixture);
        v.serve();

        wchar_t savedFolder[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, savedFolder);
        SetCurrentDirectoryW(downloads.c_str());
        const e2e::OldSystem old{v.hide ? v.hide : L"", (markers.parent_path() / (markers.filename().wstring() + L".log")).wstring()};
        const auto repairAndList = [&](const char* what) {
            std::optional<e2e::App> started;
            if (v.hide) started.emplace(exe.wstring(), old); else started.emplace(exe.wstring());
            e2e::App& app = *started;
            app.ClickControl(idBtDalej);
            EXPECT_EQ(NextBox(app), SuccessBox({L"Tovi"})) << what;
            // A screen reader asking brings in what the tool answers it with.
            HRESULT found = E_FAIL;
            fixtest::ClientObject(app.Control(idBtDalej), &found);
            EXPECT_EQ(found, S_OK) << what;
            std::vector<std::wstring> modules = LoadedModules(app.Process());
            EXPECT_GT(modules.size(), 5u) << what;
            app.ClickControl(idBtAnuluj);
            EXPECT_TRUE(app.WaitForExit(10000)) << what;
            return modules;
        };

        // Every DLL the tool loads in a whole repair, that Windows would look for beside the exe; the
        // hook is loaded by its path.
        const std::wstring hook = Lower(e2e::PathFromEnv("FIX_OLD_SYSTEM_HOOK"));
        for (const std::wstring& path : repairAndList("clean run")) {
            const std::wstring name = Lower(fs::path(path).filename().wstring());
            if (name.ends_with(L".dll") && !known.contains(name) && Lower(path) != hook) names.insert(name);
        }
        std::wstring planting;
        for (const std::wstring& name : names) {
            fs::copy_file(planted, downloads / name, fs::copy_options::overwrite_existing);
            planting += name + L" ";
        }
        std::printf("%s: planted beside the exe, native first: %s\n", v.what, Utf8(planting).c_str());
        const NativeFirst toolLoadOrder(L"KordavoFix.exe", names);
        const NativeFirst loaderLoadOrder(L"loader.exe", names);

        fs::copy_file(FixtureExe(v.fixture), tovi, fs::copy_options::overwrite_existing);
        const std::vector<std::wstring> modules = repairAndList("with planted DLLs");
        EXPECT_TRUE(ReadBytes(tovi) == v.fixed) << v.what;
        EXPECT_EQ(plantedLoads(), std::vector<std::wstring>{})
            << v.what << ", planted: " << Utf8(planting) << (v.hide ? "\nthe hook's log:\n" + e2e::OldSystemLog(old) : "");
        for (const std::wstring& path : modules)
            EXPECT_TRUE(Lower(path).starts_with(L"c:\\windows\\") || Lower(path) == Lower(exe.wstring()) ||
                        (v.hide && Lower(path) == hook))
                << Utf8(path);
        if (v.hide) ExpectLoadsBySystemPath(e2e::OldSystemLog(old), v.what);

        // Control: a program that loads the same names the unsafe way picks the planted DLLs up.
        const fs::path loader = downloads / L"loader.exe";
        fs::copy_file(e2e::PathFromEnv("FIX_UNSAFE_LOADER"), loader);
        std::wstring cmd = L"\"" + loader.wstring() + L"\" urlmon.dll version.dll";
        STARTUPINFOW si{sizeof si};
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        WaitForSingleObject(pi.hProcess, 30000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        SetCurrentDirectoryW(savedFolder);
        EXPECT_EQ(plantedLoads(), (std::vector<std::wstring>{L"urlmon.dll.loaded", L"version.dll.loaded"}))
            << v.what << ": the planted DLL is not picked up even the unsafe way: this test would prove nothing";
    }
}

// Windows 7 without its updates, with XP's common controls for the box: a repair that takes every
// fallback at once (the DLL search, the DPI, the box, the files' identities) ends as the usual one.
TEST_F(RepairRun, AsOnWindows7WithoutItsUpdatesEveryFallbackRepairs) {
    if (!e2e::ReportsWindows7()) GTEST_SKIP() << "runs in the Windows 7 prefix";
    const std::wstring tovi = Install(0, L"edition_v4.exe");
    const std::wstring quessa = Install(2, L"edition_v3.exe");
    ServeFixed(L"v2", 0);
    ServeFixed(L"v3", 2);
    const e2e::OldSystem old{L"SetDefaultDllDirectories,GetDpiForWindow,TaskDialogIndirect,FileIdInfo",
                             (fs::path(temp_.path()) / L"hook.log").wstring()};
    {
        e2e::App app(e2e::ExePath(), old);
        app.ClickControl(idBtDalej);
        EXPECT_EQ(NextBox(app), SuccessBox({L"Quessa", L"Tovi"}));
        e2e::SaveScreenshot(app.MainWindow(), "old-system-after-repair");
    }
    EXPECT_EQ(ReadBytes(tovi), FixedExe(L"Tovi"));
    EXPECT_EQ(ReadBytes(quessa), FixedExe(L"Quessa"));
    const std::string log = e2e::OldSystemLog(old);
    for (const char* line : {"hidden: GetProcAddress GetDpiForWindow\n", "hidden: GetProcAddress TaskDialogIndirect\n",
                             "hidden: GetFileInformationByHandleEx FileIdInfo\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    ExpectLoadsBySystemPath(log, "every fallback");
}

// A file that make_archives.sh wrote on the build machine.
fs::path RealArchiveFile(const char* name) { return fs::path(e2e::PathFromEnv("FIX_E2E_ARCHIVES")) / name; }

TEST_F(RepairRun, InfoZipArchiveWhoseDataEndsBeforeItsOutputRepairs) {
    const std::wstring tovi = Install(0, L"edition_v4.exe");
    WriteBytes(serveRoot_ / L"v2" / L"kordavo.Tovi.zip", ReadBytes(RealArchiveFile("pieces.zip")));
    e2e::App app;
    app.ClickControl(idBtDalej);
    EXPECT_EQ(NextBox(app), SuccessBox({L"Tovi"}));
    const std::string fixed = ReadBytes(RealArchiveFile("kordavo.Tovi.exe"));
    ASSERT_FALSE(fixed.empty());
    EXPECT_EQ(ReadBytes(tovi), fixed);
    const std::vector<fs::path> work = WorkFolders();
    ASSERT_EQ(work.size(), 1u);
    EXPECT_EQ(ReadBytes(work[0] / L"zeros.bin"), std::string(1048626, '\0'));
}

TEST_F(RepairRun, RefusedOrImpossibleEntriesEndTheRunWithABoxAndTheWindowStaysUsable) {
    struct Case { const char* archive; std::wstring start; };
    const Case cases[] = {
        // 16,000 folders deep: more than Windows can create, once a crash.
        {"deep.zip", L"Cannot create file \""},
        {"device.zip", L"Refusing to unpack \"docs\\con.txt\": it names a device, not a file."},
    };
    const std::wstring tovi = Install(0, L"edition_v4.exe");
    const std::string installed = ReadBytes(tovi);
    for (const Case& c : cases) {
        WriteBytes(serveRoot_ / L"v2" / L"kordavo.Tovi.zip", ReadBytes(RealArchiveFile(c.archive)));
        e2e::App app;
        app.ClickControl(idBtDalej);
        const std::wstring text = NextBox(app);
        EXPECT_TRUE(text.starts_with(c.start)) << c.archive << ": " << Utf8(text.substr(0, 300));
        EXPECT_EQ(app.WaitForDialog(1000), nullptr) << c.archive;
        EXPECT_EQ(e2e::WindowText(app.Control(idMLog)), L"") << c.archive;
        EXPECT_EQ(ReadBytes(tovi), installed) << c.archive;
        app.ClickControl(idBtAnuluj);
        EXPECT_TRUE(app.WaitForExit(10000)) << c.archive;
    }
}

TEST_F(RepairRun, InstalledExecutableInUseFailsTheCopyWithTheSystemMessage) {
    const std::wstring tovi = Install(0, L"edition_v4.exe");
    ServeFixed(L"v2", 0);
    HANDLE held = CreateFileW(tovi.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    e2e::App app;
    app.ClickControl(idBtDalej);
    std::wstring text = NextBox(app);
    CloseHandle(held);
    std::vector<fs::path> work = WorkFolders();
    ASSERT_EQ(work.size(), 1u);
    EXPECT_EQ(text, L"Sharing violation\r\n[" + tovi + L"].");
    EXPECT_EQ(e2e::WindowText(app.Control(idMLog)).find(L"Rozpoznano i podmieniono plik: "), std::wstring::npos);
    EXPECT_NE(ReadBytes(tovi), FixedExe(L"Tovi"));
}

TEST_F(RepairRun, TwoRunsUseTwoFoldersAndAppendToTheLog) {
    const std::wstring quessa = Install(2, L"edition_nover.exe");  // no version: the v2 address
    ServeFixed(L"v2", 2);
    e2e::App app;
    app.ClickControl(idBtDalej);
    EXPECT_EQ(NextBox(app), SuccessBox({L"Quessa"}));
    // The button keeps the focus after the click, so Enter starts the next run.
    app.PressKey(VK_RETURN);
    EXPECT_EQ(NextBox(app), SuccessBox({L"Quessa"}));
    std::vector<fs::path> work = WorkFolders();
    ASSERT_EQ(work.size(), 2u);
    std::wstring log = e2e::WindowText(app.Control(idMLog));
    size_t lines = 0;
    for (size_t at = 0; (at = log.find(L"\r\n", at)) != std::wstring::npos; at += 2) ++lines;
    EXPECT_EQ(lines, 6u);
    EXPECT_NE(log.find(work[0].wstring()), std::wstring::npos);
    EXPECT_NE(log.find(work[1].wstring()), std::wstring::npos);
}

}  // namespace
