// What a run keeps and uses in its work folder (the kept programs, every edition's download names)
// is out of every entry's reach, by whatever alias the volume gives it: its short name, its case
// folded by the volume's table, trailing dots and spaces. And no entry rewrites, under another name,
// the file an entry before it wrote.
#include "win/repair_run.h"

#include "common/bytes.h"
#include "common/temp_folder.h"
#include "common/utf8.h"
#include "common/zip_builder.h"
#include "core/error.h"
#include "core/path_safety.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

namespace {

// The short name the volume gives a long name, as it answers for a file of that name.
std::wstring ShortNameOf(const std::wstring& path) {
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    const std::wstring whole(buffer, n);
    return whole.substr(whole.find_last_of(L'\\') + 1);
}

class RunNames : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateDirectoryW(parent_.c_str(), nullptr));
        fixtest::WriteBytes(installedTovi_, "the installed Tovi");
        fixtest::WriteBytes(installedMernal_, "the installed Mernal");
        run_ = fix::win::RepairRun::Begin(work_);
        ASSERT_TRUE(run_);
    }

    // One edition's repair from an archive put in the work folder, as a run without keys does;
    // the kind of the error that ended it, or nullopt.
    std::optional<fix::ErrorKind> Repair(const std::wstring& edition, const std::wstring& installed,
                                         const std::vector<ziptest::Entry>& entries) {
        const std::wstring archive = L"kordavo." + edition + L".zip";
        fixtest::WriteBytes(work_ + archive, ziptest::BuildZip(entries));
        const std::wstring exe = L"kordavo." + edition + L".exe";
        try {
            run_->UnpackAndReplace(archive, std::nullopt, exe, installed, std::wstring(fix::kKeptProgramsFolder) + L"\\" + exe, {});
        } catch (const fix::Error& e) {
            return e.kind();
        }
        return std::nullopt;
    }

    std::wstring Kept(const wchar_t* exe) const { return work_ + std::wstring(fix::kKeptProgramsFolder) + L"\\" + exe; }

    fixtest::TempFolder temp_;
    std::wstring parent_ = temp_ / L"tmp";
    std::wstring work_ = parent_ + L"\\vmFix-abcdefABCDEF\\";
    std::wstring installedTovi_ = temp_ / L"kordavo.Tovi.exe";
    std::wstring installedMernal_ = temp_ / L"kordavo.Mernal.exe";
    std::string program_ = fixtest::WindowsProgram();
    std::optional<fix::win::RepairRun> run_;
};

// The kept copy of an edition repaired earlier in the run, reached by the names the volume takes
// for its folder's: the copy stays the user's program, and the second edition is not installed.
TEST_F(RunNames, NoAliasOfTheKeptFolderReachesTheKeptCopy) {
    ASSERT_EQ(Repair(L"Tovi", installedTovi_, {{"kordavo.Tovi.exe", program_}}), std::nullopt);
    ASSERT_EQ(fixtest::ReadBytes(Kept(L"kordavo.Tovi.exe")), "the installed Tovi");
    const std::wstring shortName = ShortNameOf(work_ + std::wstring(fix::kKeptProgramsFolder));
    ASSERT_FALSE(shortName.empty());
    ASSERT_NE(shortName, fix::kKeptProgramsFolder);
    for (const std::wstring& alias : {shortName, std::wstring(L"VMFIX-PREVIOUS. . "), std::wstring(L"sub\\..\\vmfix-previous")}) {
        SCOPED_TRACE(fixtest::Utf8(alias));
        const std::vector<ziptest::Entry> entries = {{"kordavo.Mernal.exe", program_},
                                                     {fixtest::Utf8(alias) + "\\kordavo.Tovi.exe", "planted"}};
        EXPECT_EQ(Repair(L"Mernal", installedMernal_, entries), fix::ErrorKind::ReservedName);
        EXPECT_TRUE(fixtest::ReadBytes(Kept(L"kordavo.Tovi.exe")) == "the installed Tovi");
        EXPECT_TRUE(fixtest::ReadBytes(installedMernal_) == "the installed Mernal");
    }
}

// Every edition's download names, as a file or a folder, in any case or with trailing dots: the
// later edition's download would fail on a folder there, or find a file of the archive's making.
TEST_F(RunNames, NoEntryTakesADownloadName) {
    for (const char* name : {"kordavo.Mernal.zip.unverified\\x", "KORDAVO.MERNAL.ZIP.UNVERIFIED..\\x",
                             "kordavo.quessa.zip", "kordavo.Quessa.zip.part", "kordavo.Tovi.zip.unverified.part\\x",
                             "kordavo.Tovi.zip"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Repair(L"Tovi", installedTovi_, {{"kordavo.Tovi.exe", program_}, {name, "planted"}}),
                  fix::ErrorKind::RunName);
        EXPECT_TRUE(fixtest::ReadBytes(installedTovi_) == "the installed Tovi");
    }
}

// An entry under the short name of the exe written before it would be one more file to any other
// reader and the same file here: the exe installed would not be the one they show.
TEST_F(RunNames, NoEntryRewritesTheExeUnderItsShortName) {
    const fixtest::TempFolder scratch("short");
    fixtest::WriteBytes(scratch / L"kordavo.Tovi.exe", "");
    const std::wstring shortName = ShortNameOf(scratch / L"kordavo.Tovi.exe");
    ASSERT_FALSE(shortName.empty());
    ASSERT_NE(shortName, L"kordavo.Tovi.exe");
    const std::string other = fixtest::WindowsProgram(8192);
    EXPECT_EQ(Repair(L"Tovi", installedTovi_, {{"kordavo.Tovi.exe", program_}, {fixtest::Utf8(shortName), other}}),
              fix::ErrorKind::SameFile);
    EXPECT_TRUE(fixtest::ReadBytes(installedTovi_) == "the installed Tovi");
    // The same name again is one entry written twice, as before: the last one is installed.
    EXPECT_EQ(Repair(L"Tovi", installedTovi_, {{"kordavo.Tovi.exe", program_}, {"KORDAVO.TOVI.EXE", other}}), std::nullopt);
    EXPECT_TRUE(fixtest::ReadBytes(installedTovi_) == other);
}

}  // namespace
