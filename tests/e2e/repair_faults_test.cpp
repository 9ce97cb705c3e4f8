// Faults where they hurt, each through the real exe: the installed program is left whole, old or
// new, and nothing grows without bound. Each case states the installed exe's bytes afterwards, the
// boxes, and what is left in the work folder and beside the installed exe.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app_driver.h"
#include "common/bytes.h"
#include "common/links.h"
#include "common/utf8.h"
#include "common/zip_builder.h"
#include "core/editions.h"
#include "tool_run.h"
#include "ufix_ids.h"
#include "win/system_error.h"

namespace fs = std::filesystem;

namespace {

using e2e::SuccessBox;
using e2e::Url;
using fixtest::ReadBytes;
using fixtest::Utf8;
using fixtest::WriteBytes;

class RepairFaults : public e2e::ToolRun {
protected:
    // Tovi at version 4 (the v2 archive), made large by bytes after its image so that copying it takes a while.
    std::wstring InstallLargeTovi(const std::wstring& folder, size_t padding) {
        const std::wstring tovi = InstallInto(folder, 0, L"edition_v4.exe");
        WriteBytes(tovi, ReadBytes(tovi) + fixtest::SampleBytes(padding, 3));
        return tovi;
    }
    void ServeTovi(const std::string& archive) { WriteBytes(serveRoot_ / L"v2" / L"kordavo.Tovi.zip", archive); }
    fs::path Served(const wchar_t* name) const { return serveRoot_ / L"v2" / name; }

    // Files left beside the installed exe other than itself: a new file that was never swapped in.
    static std::vector<std::wstring> LeftBeside(const std::wstring& exe) {
        std::vector<std::wstring> left;
        for (const auto& e : fs::directory_iterator(fs::path(exe).parent_path()))
            if (e.path() != fs::path(exe)) left.push_back(e.path().filename().wstring());
        return left;
    }
    std::vector<std::wstring> InWorkFolder() const {
        std::vector<std::wstring> names;
        for (const fs::path& w : WorkFolders())
            for (const auto& e : fs::recursive_directory_iterator(w)) names.push_back(fs::relative(e.path(), w).wstring());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string Show(const std::vector<std::wstring>& names) {
        std::string out;
        for (const std::wstring& n : names) out += Utf8(n) + " ";
        return out;
    }
    static std::string FixedExe(size_t size) { return fixtest::WindowsProgram(size) + "fixed Tovi"; }
};

// Ended by its process id, found by watching the install and work folders: while it unpacks the fixed
// exe, keeps the old one, writes the new one beside it, once that is whole, once it has taken the
// installed name, and at once: the installed exe is whole at every moment, nothing is left beside it,
// and the next run repairs.
TEST_F(RepairFaults, KilledAtAnyMomentLeavesTheOldOrTheNewProgramWhole) {
    const std::string fixed = FixedExe(48u << 20);
    ServeTovi(ziptest::BuildZip({{.name = "kordavo.Tovi.exe", .data = fixed, .method = 0}}));
    struct Moment {
        const char* what;
        std::function<bool(const fs::path& work, const std::wstring& installed)> reached;
    };
    const auto growing = [](const fs::path& file) {
        std::error_code ec;
        return file.has_parent_path() && fs::exists(file, ec) && fs::file_size(file, ec) > (1u << 20);
    };
    const Moment moments[] = {
        {"while the fixed exe is unpacked", [&](const fs::path& work, const std::wstring&) { return growing(work / L"kordavo.Tovi.exe"); }},
        {"while the old exe is kept",
         [&](const fs::path& work, const std::wstring&) { return growing(work / L"vmFix-previous" / L"kordavo.Tovi.exe.part"); }},
        {"while the new exe is written beside the old",
         [&](const fs::path&, const std::wstring& installed) {
             for (const std::wstring& name : LeftBeside(installed))
                 if (name.ends_with(L".new") && growing(fs::path(installed).parent_path() / name)) return true;
             return false;
         }},
        {"once the new exe beside the old is whole",
         [&](const fs::path&, const std::wstring& installed) {
             std::error_code ec;
             for (const std::wstring& name : LeftBeside(installed))
                 if (name.ends_with(L".new") && fs::file_size(fs::path(installed).parent_path() / name, ec) == fixed.size())
                     return true;
             return false;
         }},
        {"once the new exe has the installed name, before the closing message",
         [&](const fs::path&, const std::wstring& installed) {
             std::error_code ec;
             return fs::file_size(installed, ec) == fixed.size();
         }},
        {"as soon as the button is pressed", [](const fs::path&, const std::wstring&) { return true; }},
    };
    for (const Moment& m : moments) {
        for (const fs::path& old : WorkFolders()) fs::remove_all(old);
        const std::wstring tovi = InstallLargeTovi(L"Kordavo", 40u << 20);
        const std::string installed = ReadBytes(tovi);
        {
            e2e::App app;
            app.ClickControl(idBtDalej);
            bool reached = false;
            for (int i = 0; i < 60000 && !reached; ++i) {
                const std::vector<fs::path> work = WorkFolders();
                // No work folder yet is an empty path, which names no file.
                reached = m.reached(work.empty() ? fs::path() : work[0], tovi);
                if (!reached) Sleep(1);
            }
            ASSERT_TRUE(reached) << m.what << ": the moment never came";
            ASSERT_TRUE(TerminateProcess(app.Process(), 1)) << m.what;
            WaitForSingleObject(app.Process(), 10000);
        }
        Sleep(200);
        const std::string now = ReadBytes(tovi);
        EXPECT_TRUE(now == installed || now == fixed) << m.what << ": a mix of " << now.size() << " bytes";
        EXPECT_TRUE(LeftBeside(tovi).empty()) << m.what << ": left " << Show(LeftBeside(tovi));

        e2e::App again;
        again.ClickControl(idBtDalej);
        EXPECT_EQ(NextBox(again), SuccessBox({L"Tovi"})) << m.what;
        EXPECT_TRUE(ReadBytes(tovi) == fixed) << m.what;
        EXPECT_TRUE(LeftBeside(tovi).empty()) << m.what << ": left " << Show(LeftBeside(tovi));
        again.ClickControl(idBtAnuluj);
        EXPECT_TRUE(again.WaitForExit(10000));
    }
}

// Control: a copy written over the file in place, a piece at a time, ended the same way, leaves a
// mix, which the test above would see. (Wine's own CopyFileW copies in one system call, too fast to end midway.)
TEST_F(RepairFaults, ControlAnInPlaceCopyEndedMidwayLeavesAMix) {
    const std::string fixed = FixedExe(48u << 20);
    const std::wstring victim = InstallLargeTovi(L"Control", 40u << 20);
    const std::string before = ReadBytes(victim);
    const fs::path fixedFile = temp_.path() / L"fixed.exe";
    WriteBytes(fixedFile, fixed);
    const std::wstring writer = e2e::PathFromEnv("FIX_IN_PLACE_WRITER");
    ASSERT_FALSE(writer.empty());
    std::wstring command = L"\"" + writer + L"\" \"" + fixedFile.wstring() + L"\" \"" + victim + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
    // Emptied first, then growing.
    bool emptied = false, midway = false;
    for (int i = 0; i < 60000 && !midway; ++i) {
        std::error_code ec;
        const uintmax_t size = fs::file_size(victim, ec);
        emptied = emptied || (!ec && size < (1u << 20));
        midway = emptied && !ec && size > (1u << 20) && size + (1u << 20) < fixed.size();
        if (!midway) Sleep(1);
    }
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ASSERT_TRUE(midway) << "the copy was never seen midway";
    const std::string after = ReadBytes(victim);
    EXPECT_FALSE(after == before || after == fixed) << "ended midway, yet whole";
}

// The rest of the table: one run each, its boxes, the installed exe and what is left.
TEST_F(RepairFaults, EachFaultEndsWithItsBoxesAndTheProgramWhole) {
    const std::string fixed = FixedExe(3000);
    const std::string good = ziptest::BuildZip({{.name = "kordavo.Tovi.exe", .data = fixed}});
    const std::string overlapping = [&] {
        std::string zip = ziptest::BuildZip({{.name = "kordavo.Tovi.exe", .data = fixed}, {.name = "copy.exe", .data = fixed}});
        // The second central entry points at the first entry's bytes: a zip bomb's trick.
        const size_t first = zip.find("PK\x01\x02");
        const size_t second = zip.find("PK\x01\x02", first + 4);
        zip.replace(second + 42, 4, std::string(4, '\0'));
        return zip;
    }();
    struct Case {
        const char* what;
        std::function<void()> serve;
        std::vector<std::wstring> boxes;  // "{work}" stands for the work folder, "{url}" for the address
        std::vector<std::wstring> left;   // in the work folder afterwards
    };
    const std::wstring url = Url(L"v2", L"Tovi");
    const Case cases[] = {
        {"an installed exe that is no program's is kept: an empty fixed exe",
         [&] { ServeTovi(ziptest::BuildZip({{.name = "kordavo.Tovi.exe", .data = ""}})); },
         {L"The file is not a Windows x86 or x64 program and was not installed\r\n[{work}kordavo.Tovi.exe]."},
         {L"kordavo.Tovi.exe", L"kordavo.Tovi.zip"}},
        {"a length announced above the limit",
         [&] {
             ServeTovi(good);
             WriteBytes(Served(L"kordavo.Tovi.zip.length"), "2147483648");
         },
         {L"Error downloading URL: {url}.", L"Cannot open file \"{work}kordavo.Tovi.zip\". "},
         {}},
        {"entries whose bytes overlap", [&] { ServeTovi(overlapping); }, {L"Error reading zip file."}, {L"kordavo.Tovi.zip"}},
    };
    const std::wstring tovi = InstallInto(L"Kordavo", 0, L"edition_v4.exe");
    const std::string installed = ReadBytes(tovi);
    for (const Case& c : cases) {
        fs::remove_all(serveRoot_);
        for (const fs::path& old : WorkFolders()) fs::remove_all(old);
        c.serve();
        e2e::App app;
        app.ClickControl(idBtDalej);
        for (const std::wstring& expected : c.boxes) {
            const std::wstring box = NextBox(app);
            const std::vector<fs::path> work = WorkFolders();
            ASSERT_EQ(work.size(), 1u) << c.what;
            std::wstring want = expected;
            for (size_t at; (at = want.find(L"{work}")) != std::wstring::npos;) want.replace(at, 6, work[0].wstring() + L"\\");
            for (size_t at; (at = want.find(L"{url}")) != std::wstring::npos;) want.replace(at, 5, url);
            EXPECT_TRUE(want.back() == L' ' ? box.starts_with(want) : box == want) << c.what << ": " << Utf8(box);
        }
        EXPECT_EQ(app.WaitForDialog(1500), nullptr) << c.what << ": a closing message";
        EXPECT_TRUE(ReadBytes(tovi) == installed) << c.what;
        EXPECT_TRUE(LeftBeside(tovi).empty()) << c.what << ": left " << Show(LeftBeside(tovi));
        EXPECT_EQ(InWorkFolder(), c.left) << c.what << ": " << Show(InWorkFolder());
        app.ClickControl(idBtAnuluj);
        EXPECT_TRUE(app.WaitForExit(10000)) << c.what;
    }
}

// The installed exe's drive too small for the new file beside the old: the copy is refused with the
// system's words before it writes anything, there or in the work folder, and the old exe stays whole.
TEST_F(RepairFaults, AFullDriveLeavesTheOldProgram) {
    const std::wstring drive = e2e::PathFromEnv("FIX_SMALL_DRIVE");
    if (drive.empty()) GTEST_SKIP() << "FIX_SMALL_DRIVE is not set (no small tmpfs drive: mount refused)";
    const fs::path folder = drive + L"\\Kordavo";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::wstring tovi = (folder / L"kordavo.Tovi.exe").wstring();
    fs::copy_file(FixtureExe(L"edition_v4.exe"), tovi);
    WriteBytes(tovi, ReadBytes(tovi) + fixtest::SampleBytes(3u << 20, 5));
    SetDisplayIcon(0, REG_SZ, tovi.c_str(), static_cast<DWORD>((tovi.size() + 1) * sizeof(wchar_t)));
    const std::string installed = ReadBytes(tovi);
    ServeTovi(ziptest::BuildZip({{.name = "kordavo.Tovi.exe", .data = FixedExe(4u << 20), .method = 0}}));

    e2e::App app;
    app.ClickControl(idBtDalej);
    const std::wstring box = NextBox(app);
    const std::vector<fs::path> work = WorkFolders();
    ASSERT_EQ(work.size(), 1u);
    // The system's words for a full disk ("There is not enough space on the disk", under Wine "Disk full").
    const std::wstring source = L"\r\n[" + work[0].wstring() + L"\\kordavo.Tovi.exe].";
    EXPECT_TRUE(box == fix::win::SystemMessage(ERROR_DISK_FULL) + source ||
                box == fix::win::SystemMessage(ERROR_HANDLE_DISK_FULL) + source)
        << Utf8(box);
    EXPECT_EQ(app.WaitForDialog(1500), nullptr);
    EXPECT_TRUE(ReadBytes(tovi) == installed);
    EXPECT_TRUE(LeftBeside(tovi).empty()) << "left " << Show(LeftBeside(tovi));
    // Nor was the old exe kept: the room for both was counted before either was written.
    EXPECT_FALSE(fs::exists(work[0] / L"vmFix-previous" / L"kordavo.Tovi.exe"));
    app.ClickControl(idBtAnuluj);
    EXPECT_TRUE(app.WaitForExit(10000));
    fs::remove_all(folder);
}

// The installed program running: the tool waits for it as for any hold, then shows the system's words
// with the source, the program whole and nothing beside it; once it has ended, the next press repairs.
TEST_F(RepairFaults, ARunningProgramIsWaitedForThenLeftWhole) {
    const std::wstring tovi = InstallInto(L"Kordavo", 0, L"edition_v4.exe");
    const std::string installed = ReadBytes(tovi);
    const std::string fixed = FixedExe(3000);
    ServeTovi(ziptest::BuildZip({{.name = "kordavo.Tovi.exe", .data = fixed}}));
    std::wstring command = L"\"" + tovi + L"\" --stay";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION running{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                               &running));
    {
        e2e::App app;
        const ULONGLONG start = GetTickCount64();
        app.ClickControl(idBtDalej);
        const std::wstring box = NextBox(app);
        const ULONGLONG waited = GetTickCount64() - start;
        const std::vector<fs::path> work = WorkFolders();
        ASSERT_EQ(work.size(), 1u);
        // The program the user knows, by its path, and why: it is in use.
        EXPECT_EQ(Utf8(box), Utf8(fix::win::SystemMessage(ERROR_SHARING_VIOLATION) + L"\r\n[" + tovi + L"]."));
        EXPECT_GE(waited, 4500u) << "the box came before the wait for a hold was over";
        EXPECT_TRUE(ReadBytes(tovi) == installed);
        EXPECT_TRUE(LeftBeside(tovi).empty()) << "left " << Show(LeftBeside(tovi));
        TerminateProcess(running.hProcess, 0);
        WaitForSingleObject(running.hProcess, 10000);
        CloseHandle(running.hThread);
        CloseHandle(running.hProcess);
        app.ClickControl(idBtDalej);
        EXPECT_EQ(NextBox(app), SuccessBox({L"Tovi"}));
        EXPECT_TRUE(ReadBytes(tovi) == fixed);
        EXPECT_TRUE(LeftBeside(tovi).empty()) << "left " << Show(LeftBeside(tovi));
        app.ClickControl(idBtAnuluj);
        EXPECT_TRUE(app.WaitForExit(10000));
    }
}

// Files of a leftover's name beside the installed exe that are links a same-user program made, to
// read-only files of its choosing: the repair, run as administrator, leaves them and what they lead
// to as they were (bytes and attributes), and repairs. (The build before removed the hard link's name
// and cleared its target's read-only attribute, and deleted the symbolic link's target.)
TEST_F(RepairFaults, LinksOfALeftoversNameAreLeftWithWhatTheyLeadTo) {
    const std::wstring tovi = InstallInto(L"Kordavo", 0, L"edition_v4.exe");
    const std::string fixed = FixedExe(3000);
    ServeTovi(ziptest::BuildZip({{.name = "kordavo.Tovi.exe", .data = fixed}}));
    const fs::path outside = temp_.path() / L"elsewhere";
    fs::create_directories(outside);
    struct Link { const wchar_t* suffix; bool hard; fs::path target; std::string bytes; DWORD attributes; };
    std::vector<Link> links = {{L".9-10.new", true, outside / L"hard-target.dat", {}, 0},
                               {L".9-11.new", false, outside / L"link-target.dat", {}, 0}};
    for (Link& l : links) {
        l.bytes = "another program's file " + Utf8(l.target.wstring());
        WriteBytes(l.target, l.bytes);
        ASSERT_TRUE(SetFileAttributesW(l.target.c_str(), FILE_ATTRIBUTE_READONLY));
        l.attributes = GetFileAttributesW(l.target.c_str());
        const std::wstring at = tovi + l.suffix;
        ASSERT_TRUE(l.hard ? CreateHardLinkW(at.c_str(), l.target.c_str(), nullptr)
                           : fixtest::MakeSymbolicLink(at, l.target.wstring(), false));
    }
    {
        e2e::App app;
        app.ClickControl(idBtDalej);
        EXPECT_EQ(Utf8(NextBox(app)), Utf8(SuccessBox({L"Tovi"})));
        app.ClickControl(idBtAnuluj);
        EXPECT_TRUE(app.WaitForExit(10000));
    }
    EXPECT_TRUE(ReadBytes(tovi) == fixed);
    for (const Link& l : links) {
        SCOPED_TRACE(Utf8(l.suffix));
        EXPECT_EQ(ReadBytes(l.target), l.bytes);
        EXPECT_EQ(GetFileAttributesW(l.target.c_str()), l.attributes);
        EXPECT_NE(GetFileAttributesW((tovi + l.suffix).c_str()), INVALID_FILE_ATTRIBUTES) << "the link is gone";
        if (!l.hard) fixtest::RemoveSymbolicLink(tovi + l.suffix, false);
    }
}

// TMP on a small drive: an archive of about 1 MB whose entries declare 1 GiB is refused before a
// byte of it is unpacked, with the system's words for a full disk, and the drive keeps its room; an
// announced download that would not fit is a failed download with nothing written. Control: an
// archive that fits the same drive repairs. (Unpacked, the zeros would fill the drive to its last byte.)
TEST_F(RepairFaults, NothingFillsTheDriveThatHoldsTmp) {
    const std::wstring drive = e2e::PathFromEnv("FIX_TMP_DRIVE");
    const std::wstring full = e2e::PathFromEnv("FIX_SMALL_DRIVE");
    if (drive.empty() || full.empty()) GTEST_SKIP() << "FIX_TMP_DRIVE or FIX_SMALL_DRIVE is not set (mount refused)";
    const std::string bomb = ReadBytes(fs::path(e2e::PathFromEnv("FIX_E2E_ARCHIVES")) / L"zeros.zip");
    ASSERT_LT(bomb.size(), 2u << 20);
    const std::string fixed = FixedExe(3000);
    const std::wstring url = Url(L"v2", L"Tovi");
    struct Case {
        const char* what;
        std::wstring tmp;
        std::string archive;
        std::vector<std::wstring> boxes;  // "{work}" stands for the work folder
    } const cases[] = {
        {"1 GiB declared on a 160 MiB drive", drive + L"\\tmp", bomb,
         {L"Cannot write file \"{work}zeros.bin\". " + fix::win::SystemMessage(ERROR_DISK_FULL) + L"."}},
        {"an archive announced larger than a 6 MiB drive can take", full + L"\\tmp",
         ziptest::BuildZip({{.name = "kordavo.Tovi.exe", .data = fixed}}),
         {L"Error downloading URL: " + url + L".", L"Cannot open file \"{work}kordavo.Tovi.zip\". "}},
        {"control: an archive that fits", drive + L"\\tmp", ziptest::BuildZip({{.name = "kordavo.Tovi.exe", .data = fixed}}),
         {SuccessBox({L"Tovi"})}},
    };
    const std::wstring tovi = InstallInto(L"Kordavo", 0, L"edition_v4.exe");
    const std::string installed = ReadBytes(tovi);
    const auto freeOn = [](const std::wstring& root) {
        ULARGE_INTEGER available{};
        GetDiskFreeSpaceExW((root + L"\\").c_str(), &available, nullptr, nullptr);
        return available.QuadPart;
    };
    for (const Case& c : cases) {
        fs::remove_all(c.tmp);
        fs::create_directories(c.tmp);
        const std::wstring root = c.tmp.substr(0, 2);
        const uint64_t before = freeOn(root);
        ServeTovi(c.archive);
        SetEnvironmentVariableW(L"TMP", c.tmp.c_str());
        e2e::App app;
        app.ClickControl(idBtDalej);
        SetEnvironmentVariableW(L"TMP", tmp_.c_str());
        std::vector<fs::path> work;
        for (const std::wstring& expected : c.boxes) {
            const std::wstring box = NextBox(app);
            for (const auto& e : fs::directory_iterator(c.tmp)) work.push_back(e.path());
            ASSERT_EQ(work.size(), 1u) << c.what;
            std::wstring want = expected;
            for (size_t at; (at = want.find(L"{work}")) != std::wstring::npos;) want.replace(at, 6, work[0].wstring() + L"\\");
            EXPECT_TRUE(want.back() == L' ' ? box.starts_with(want) : box == want) << c.what << ": " << Utf8(box);
            work.clear();
        }
        const bool repaired = c.what[0] == 'c';
        EXPECT_TRUE(ReadBytes(tovi) == (repaired ? fixed : installed)) << c.what;
        if (!repaired) {
            // What the run left on the drive: the work folder and at most the archive it downloaded.
            EXPECT_LT(before - freeOn(root), uint64_t{4} << 20) << c.what;
            for (const auto& e : fs::recursive_directory_iterator(c.tmp))
                EXPECT_FALSE(e.path().filename() == L"zeros.bin" || e.path().extension() == L".part")
                    << c.what << ": " << Utf8(e.path().wstring());
        }
        app.ClickControl(idBtAnuluj);
        EXPECT_TRUE(app.WaitForExit(10000)) << c.what;
        if (!repaired) fs::copy_file(FixtureExe(L"edition_v4.exe"), tovi, fs::copy_options::overwrite_existing);
        fs::remove_all(c.tmp);
    }
}

// TMP on a drive Windows reports as a network drive: its server could answer every read as it
// likes, so no work folder is made there. Control: the same folder through a local drive works.
TEST_F(RepairFaults, TmpOnANetworkDriveIsNoPlaceForTheWorkFolder) {
    const std::wstring drive = e2e::PathFromEnv("FIX_NETWORK_DRIVE");
    const std::wstring local = e2e::PathFromEnv("FIX_NETWORK_DRIVE_LOCAL");
    if (drive.empty() || local.empty()) GTEST_SKIP() << "FIX_NETWORK_DRIVE is not set";
    ASSERT_EQ(GetDriveTypeW((drive + L"\\").c_str()), static_cast<UINT>(DRIVE_REMOTE));
    const std::wstring tovi = InstallInto(L"Kordavo", 0, L"edition_v4.exe");
    const std::string installed = ReadBytes(tovi);
    ServeTovi(ziptest::BuildZip({{.name = "kordavo.Tovi.exe", .data = FixedExe(3000)}}));
    const auto count = [](const fs::path& p) {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(p)) n += e.path().filename().wstring().starts_with(L"vmFix-");
        return n;
    };
    for (const std::wstring& tmp : {drive + L"\\tmp", local + L"\\tmp"}) {
        fs::create_directories(tmp);
        const bool remote = tmp.starts_with(drive);
        const size_t before = count(tmp);
        SetEnvironmentVariableW(L"TMP", tmp.c_str());
        e2e::App app;
        app.ClickControl(idBtDalej);
        const std::wstring box = NextBox(app);
        SetEnvironmentVariableW(L"TMP", tmp_.c_str());
        if (remote) {
            EXPECT_EQ(Utf8(box), "Problem z katalogiem tmp");
            EXPECT_EQ(count(tmp), before) << "a work folder on the network drive";
            EXPECT_TRUE(ReadBytes(tovi) == installed);
        } else {
            EXPECT_EQ(Utf8(box), Utf8(SuccessBox({L"Tovi"})));
            EXPECT_EQ(count(tmp), before + 1);
        }
        app.ClickControl(idBtAnuluj);
        EXPECT_TRUE(app.WaitForExit(10000));
    }
}

// With keys pinned: an archive without end stops at the build's limit, before any signature is read.
TEST_F(RepairFaults, SignedArchivesAreReadOnlyToTheBuildsLimit) {
    const std::wstring pinned = e2e::PathFromEnv("FIX_PINNED_EXE");
    const fs::path signedArchives = e2e::PathFromEnv("FIX_SIGNED_ARCHIVES");
    ASSERT_FALSE(pinned.empty() || signedArchives.empty());
    const char* limitText = std::getenv("FIX_PINNED_ARCHIVE_LIMIT");
    ASSERT_NE(limitText, nullptr);
    const uint64_t limit = std::stoull(limitText);
    const std::wstring tovi = InstallInto(L"Kordavo", 0, L"edition_v3.exe");
    const std::string installed = ReadBytes(tovi);
    const fs::path good = signedArchives / L"good" / L"v3";
    const fs::path served = serveRoot_ / L"v3";
    const auto serveGood = [&] {
        fs::create_directories(served);
        fs::copy_file(good / L"kordavo.Tovi.zip", served / L"kordavo.Tovi.zip", fs::copy_options::overwrite_existing);
    };
    struct Case {
        const char* what;
        std::function<void()> serve;
        std::wstring firstBox;
    };
    const std::wstring url = Url(L"v3", L"Tovi");
    const Case cases[] = {
        {"an endless archive", [&] { serveGood(); WriteBytes(served / L"kordavo.Tovi.zip.mode", "endless"); },
         L"Error downloading URL: " + url + L"."},
    };
    for (const Case& c : cases) {
        fs::remove_all(serveRoot_);
        for (const fs::path& old : WorkFolders()) fs::remove_all(old);
        c.serve();
        e2e::App app(pinned);
        app.ClickControl(idBtDalej);
        EXPECT_EQ(Utf8(NextBox(app)), Utf8(c.firstBox)) << c.what;
        const std::vector<fs::path> work = WorkFolders();
        ASSERT_EQ(work.size(), 1u) << c.what;
        EXPECT_TRUE(NextBox(app).starts_with(L"Cannot open file \"" + work[0].wstring() + L"\\kordavo.Tovi.zip\". ")) << c.what;
        EXPECT_EQ(app.WaitForDialog(1500), nullptr) << c.what;
        EXPECT_TRUE(ReadBytes(tovi) == installed) << c.what;
        uint64_t total = 0;
        for (const auto& e : fs::recursive_directory_iterator(work[0]))
            if (e.is_regular_file()) total += e.file_size();
        EXPECT_LE(total, limit) << c.what;
        app.ClickControl(idBtAnuluj);
        EXPECT_TRUE(app.WaitForExit(10000)) << c.what;
    }
}

}  // namespace
