// The fixpack command as a maker runs it: arguments, the server tree it builds, and what it says
// about archives that other programs wrote.
#include "support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace fixpacktest;

// The environment text goes in front of the program's name, so the shell sets those variables for
// this one run only. Both strings are shell text: paths must pass through Q first, and an empty
// environment just leaves a leading space.
CommandResult Fixpack(const std::string& args, const std::string& environment = "") {
    return RunCommand(environment + " " FIXPACK_EXE " " + args);
}

// Single quotes keep spaces and other shell characters in a path literal. A path that itself holds
// a single quote would end the quoting early, so the test folders must not contain one.
std::string Q(const fs::path& path) { return "'" + path.string() + "'"; }

TEST(FixpackCommand, HelpAndRefusedArguments) {
    TempFolder dir;
    const fs::path exe = dir.path() / "fixed.exe";
    WriteBytes(exe, WindowsProgram());
    WriteBytes(dir.path() / "some.zip", "");
    const std::string out = " --out " + Q(dir.path() / "www");
    struct Case {
        std::string args;
        int status;
        std::string says;
        std::string environment = "";
    };
    const Case cases[] = {
        {"--help", 0, "Usage:\n  fixpack build --out FOLDER"},
        {"check --help", 0, "Usage:"},
        {"", 2, "fixpack: say keygen, build, check or publish\nTry 'fixpack --help'."},
        {"pack", 2, "unknown command 'pack'"},
        {"build --edition Tovi --v2 " + Q(exe), 2, "build needs --out FOLDER"},
        {"build" + out, 2, "build needs at least one --edition"},
        {"build" + out + " --v2 " + Q(exe), 2, "--v2 must follow --edition"},
        {"build" + out + " --edition Tovix --v2 " + Q(exe), 2, "unknown edition 'Tovix' (Tovi, Mernal or Quessa)"},
        {"build" + out + " --edition Tovi", 2, "edition Tovi needs --v2 EXE"},
        {"build" + out + " --edition Tovi --v2", 2, "--v2 needs a value"},
        {"build" + out + " --edition Tovi --v2 " + Q(exe) + " --edition Tovi --v2 " + Q(exe), 2, "edition Tovi named twice"},
        {"build" + out + " --edition Tovi --v2 " + Q(exe) + " --level 9", 2, "unknown option '--level'"},
        {"build" + out + " --edition Tovi --v2 " + Q(dir.path() / "none.exe"), 2, "none.exe: not a file"},
        {"build" + out + " --edition Tovi --v2 " + Q(exe) + " --extra " + Q(dir.path() / "none"), 2, "none: no such file or folder"},
        {"build" + out + " --edition Tovi --v2 " + Q(exe), 2, "SOURCE_DATE_EPOCH='yesterday' is not a number of seconds",
         "SOURCE_DATE_EPOCH=yesterday"},
        {"build" + out + " --sign-key " + Q(dir.path()) + " --edition Tovi --v2 " + Q(exe), 2, ": cannot read it: Is a directory"},
        {"check --public-key " + Q(dir.path() / "none.pem") + " " + Q(dir.path()), 2, "none.pem: cannot read it: No such file or directory"},
        {"check", 2, "check needs an archive or a folder"},
        {"check " + Q(dir.path() / "kordavo.Tovi.zip"), 2, "kordavo.Tovi.zip: cannot open: No such file or directory"},
        {"check " + Q(dir.path() / "some.zip"), 2, "some.zip: cannot tell its edition from its name; give --edition"},
        {"check --edition tovi " + Q(dir.path() / "some.zip"), 2, "unknown edition 'tovi'"},
        {"check " + Q(dir.path()), 2, ": holds no download/data-fix folder"},
    };
    for (const Case& c : cases) {
        const CommandResult r = Fixpack(c.args, c.environment);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "www"));
}

// The maker's files: four fixed executables and some extras.
class Inputs : public testing::Test {
protected:
    // Runs before each test that uses this fixture, on a TempFolder of its own, so a test may
    // change or add inputs without touching another's. It creates only in/; the output folder must
    // not exist yet, because some tests check that it never appears.
    void SetUp() override {
        const fs::path in = dir_.path() / "in";
        for (const char* name : {"tovi2.exe", "tovi3.exe", "mernal.exe", "quessa.exe"}) {
            // The name appended below gives each program a different ending, so an executable
            // packed under the wrong edition or version fails the byte comparison.
            std::string exe = WindowsProgram(200'000);
            exe.append(name);
            WriteBytes(in / name, exe);
        }
        WriteBytes(in / "docs" / "zmiany.txt", std::string(70'000, 'z'));
        // The escapes are UTF-8: C5 BC is U+017C, C3 B3 is U+00F3 and C5 82 is U+0142. The build
        // test looks for the same name as wide characters, which shows that it survives the way
        // into the archive and back.
        WriteBytes(in / "docs" / "b" / "z\xC5\xBC\xC3\xB3\xC5\x82w.txt", "non-ASCII name");
        // No file's path mentions this folder, so it reaches the maker's users only if the archive
        // has an entry for the folder itself.
        fs::create_directories(in / "docs" / "a-empty");
        WriteBytes(in / "readonly.txt", "keep");
        // Without write permission this file must come out with the DOS read-only attribute, which
        // the build test expects for it alone.
        chmod((in / "readonly.txt").c_str(), 0444);
    }

    // Names all three editions with both versions, which makes six archives. Options belong to the
    // --edition before them, so their order matters: the two extras go to Tovi only. Mernal and
    // Quessa use one executable for both versions, while Tovi has two different ones.
    std::string BuildArgs(const fs::path& out) const {
        const fs::path in = dir_.path() / "in";
        return "build --out " + Q(out) + " --edition Tovi --v2 " + Q(in / "tovi2.exe") + " --v3 " + Q(in / "tovi3.exe") +
               " --extra " + Q(in / "docs") + " --extra " + Q(in / "readonly.txt") + " --edition Mernal --v2 " +
               Q(in / "mernal.exe") + " --v3 " + Q(in / "mernal.exe") + " --edition Quessa --v2 " + Q(in / "quessa.exe") +
               " --v3 " + Q(in / "quessa.exe");
    }

    // Folders are listed as well as files. Directory iteration has no fixed order, so the names
    // are sorted before anyone compares them. The folder must exist: the iterator throws
    // otherwise.
    static std::vector<std::wstring> Listing(const fs::path& root) {
        std::vector<std::wstring> names;
        for (const auto& e : fs::recursive_directory_iterator(root)) names.push_back(fs::relative(e.path(), root).wstring());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Holds the inputs in in/ and, next to them, the trees that the tests build.
    TempFolder dir_;
};

TEST_F(Inputs, BuildWritesTheSixArchivesAndTheirContent) {
    const fs::path out = dir_.path() / "www";
    const CommandResult built = Fixpack(BuildArgs(out), "SOURCE_DATE_EPOCH=1700000000");  // 2023-11-14 22:13:20 UTC
    // ASSERT, because everything after this reads archives that are there only if the build
    // succeeded.
    ASSERT_EQ(built.status, 0) << built.output;
    EXPECT_NE(built.output.find("result: the tool repairs from these archives (warnings: 0)"), std::string::npos) << built.output;
    // The comparison is for equality, so a stray file left in the tree fails it as surely as a
    // missing archive. The names must stay in sorted order, as Listing returns them.
    const std::vector<std::wstring> expected = {
        L"download", L"download/data-fix", L"download/data-fix/v2", L"download/data-fix/v2/kordavo.Mernal.zip",
        L"download/data-fix/v2/kordavo.Quessa.zip", L"download/data-fix/v2/kordavo.Tovi.zip", L"download/data-fix/v3",
        L"download/data-fix/v3/kordavo.Mernal.zip", L"download/data-fix/v3/kordavo.Quessa.zip",
        L"download/data-fix/v3/kordavo.Tovi.zip"};
    EXPECT_EQ(Listing(out), expected);

    // All six archives are present, so check needs no --absent to end with 0.
    const CommandResult checked = Fixpack("check " + Q(out));
    EXPECT_EQ(checked.status, 0) << checked.output;

    const fs::path in = dir_.path() / "in";
    const Unpacked tovi = Unpack(ReadBytes(out / "download/data-fix/v3/kordavo.Tovi.zip"));
    ASSERT_FALSE(tovi.error);
    // The keys are names as Windows sees them, with backslashes. The executable is renamed after
    // its edition whatever the input was called, an extra folder keeps its own name as the top
    // folder, and a single extra file goes to the top.
    const std::map<std::wstring, std::string> files = {
        {L"kordavo.Tovi.exe", ReadBytes(in / "tovi3.exe")},
        {L"docs\\b\\z\u017C\u00F3\u0142w.txt", "non-ASCII name"},
        {L"docs\\zmiany.txt", std::string(70'000, 'z')},
        {L"readonly.txt", "keep"},
    };
    // Equal counts, together with finding each expected name below, prove that the archive holds
    // these files and no others. A missing name makes at() throw.
    ASSERT_EQ(tovi.files.size(), files.size());
    for (const auto& [name, data] : files) {
        const auto& file = tovi.files.at(name);
        EXPECT_TRUE(file.data == data) << Utf8(name);
        // A DOS date packs the years since 1980 from bit 9, the month from bit 5 and the day
        // below: 43, 11 and 14 give 0x576E.
        EXPECT_EQ(file.stamp->dosDate, (2023 - 1980) << 9 | 11 << 5 | 14) << Utf8(name);
        // A DOS time counts seconds in steps of two, so 22:13:20 is stored with 10 in the low
        // bits. No TZ is set for this build, so the epoch has to be turned into UTC whatever zone
        // the machine is in.
        EXPECT_EQ(file.stamp->dosTime, 22 << 11 | 13 << 5 | 10) << Utf8(name);
        // 0x20 is the archive attribute and 0x01 read-only, so the file made with mode 0444 has
        // 0x21.
        EXPECT_EQ(*file.stamp->dosAttributes, name == L"readonly.txt" ? 0x21 : 0x20) << Utf8(name);
    }
    // Folders come as they are met, in name order: the empty one has an entry of its own.
    EXPECT_EQ(tovi.folders, (std::vector<std::wstring>{L"docs\\a-empty", L"docs\\b", L"docs"}));
    // Mernal was given no extras; a single file here shows that Tovi's did not spill into the next
    // edition.
    const Unpacked mernal = Unpack(ReadBytes(out / "download/data-fix/v2/kordavo.Mernal.zip"));
    ASSERT_EQ(mernal.files.size(), 1u);
    EXPECT_TRUE(mernal.files.at(L"kordavo.Mernal.exe").data == ReadBytes(in / "mernal.exe"));
}

TEST_F(Inputs, SameFilesAndEpochGiveTheSameArchives) {
    const fs::path a = dir_.path() / "a", b = dir_.path() / "b";
    ASSERT_EQ(Fixpack(BuildArgs(a), "SOURCE_DATE_EPOCH=1700000000").status, 0);
    // Moves one input's time back by 50 hours between the two builds. If the epoch did not
    // override file times, the v2 Tovi archive, which holds this file, would differ.
    fs::last_write_time(dir_.path() / "in" / "tovi2.exe", fs::file_time_type::clock::now() - std::chrono::hours(50));
    ASSERT_EQ(Fixpack(BuildArgs(b), "SOURCE_DATE_EPOCH=1700000000").status, 0);
    for (const char* name : {"v2/kordavo.Tovi.zip", "v3/kordavo.Tovi.zip", "v2/kordavo.Quessa.zip"}) {
        const std::string one = ReadBytes(a / "download/data-fix" / name);
        // Two empty strings would also compare equal, so the comparison below means something only
        // if there are bytes to compare.
        EXPECT_FALSE(one.empty());
        EXPECT_TRUE(one == ReadBytes(b / "download/data-fix" / name)) << name;
    }
}

TEST_F(Inputs, WithoutAnEpochEntriesTakeTheFilesTimes) {
    const fs::path exe = dir_.path() / "in" / "tovi2.exe";
    // last_write_time takes a time of the file clock, whose epoch need not be that of Unix time,
    // so the seconds are converted from system time first.
    fs::last_write_time(exe, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1600000000))));
    const fs::path out = dir_.path() / "www";
    // A DOS stamp carries no time zone, so the zone is fixed to make the expected hour the same on
    // every machine. Naming one edition with one version is enough for a build to succeed.
    ASSERT_EQ(Fixpack("build --out " + Q(out) + " --edition Tovi --v2 " + Q(exe), "TZ=UTC").status, 0);
    const Unpacked tovi = Unpack(ReadBytes(out / "download/data-fix/v2/kordavo.Tovi.zip"));
    const auto& stamp = *tovi.files.at(L"kordavo.Tovi.exe").stamp;  // 2020-09-13 12:26:40
    EXPECT_EQ(stamp.dosDate, (2020 - 1980) << 9 | 9 << 5 | 13);
    // The 40 seconds are stored as 20, because the field counts pairs of seconds.
    EXPECT_EQ(stamp.dosTime, 12 << 11 | 26 << 5 | 20);
}

TEST_F(Inputs, AFailedBuildLeavesTheTreeAsItWas) {
    const fs::path out = dir_.path() / "www";
    const fs::path in = dir_.path() / "in";
    // The path is valid, so the arguments are accepted and the build fails on the content instead.
    // That is why the status below is 1, not the 2 of a refused command line.
    WriteBytes(in / "empty.exe", "");

    // Nothing there yet: nothing there after.
    CommandResult r = Fixpack("build --out " + Q(out) + " --edition Tovi --v2 " + Q(in / "empty.exe"));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("error:   kordavo.Tovi.exe is empty: the tool refuses to install it"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("nothing written"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(out));

    // From here on there is a complete tree to protect, where the first half had none.
    ASSERT_EQ(Fixpack(BuildArgs(out)).status, 0);
    const std::vector<std::wstring> before = Listing(out);
    // These two samples are what a half-done build would most likely disturb: both commands below
    // would replace the first, and the first command also the second.
    const std::string tovi = ReadBytes(out / "download/data-fix/v2/kordavo.Tovi.zip");
    const std::string quessa = ReadBytes(out / "download/data-fix/v3/kordavo.Quessa.zip");
    // In the first command Tovi is fine and only Quessa's v2 is empty, so the good archive must be
    // held back as well. Both commands give tovi3.exe as v2, so an archive written too early would
    // differ from the saved bytes.
    for (const std::string& args :
         {"build --out " + Q(out) + " --edition Tovi --v2 " + Q(in / "tovi3.exe") + " --edition Quessa --v2 " +
              Q(in / "empty.exe") + " --v3 " + Q(in / "tovi3.exe"),
          "build --out " + Q(out) + " --edition Tovi --v2 " + Q(in / "tovi3.exe") + " --extra " + Q(in / "missing")}) {
        r = Fixpack(args);
        // The two failures are of different kinds, an empty executable and a missing extra, and so
        // need not share one status.
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_EQ(Listing(out), before);
        EXPECT_TRUE(ReadBytes(out / "download/data-fix/v2/kordavo.Tovi.zip") == tovi);
        EXPECT_TRUE(ReadBytes(out / "download/data-fix/v3/kordavo.Quessa.zip") == quessa);
    }
}

TEST_F(Inputs, NamesWindowsWouldTakeForOneFileAreRefused) {
    const fs::path in = dir_.path() / "in";
    // The two files sit in different folders here, but extras given as files both land at the top
    // of the archive. There the names differ only in case, which Windows does not tell apart.
    WriteBytes(in / "more" / "READONLY.TXT", "another file");
    const CommandResult r = Fixpack("build --out " + Q(dir_.path() / "www") + " --edition Tovi --v2 " + Q(in / "tovi2.exe") +
                                    " --extra " + Q(in / "readonly.txt") + " --extra " + Q(in / "more" / "READONLY.TXT"));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("fixpack: \"readonly.txt\" and \"READONLY.TXT\" would be one file on Windows"), std::string::npos)
        << r.output;
    EXPECT_FALSE(fs::exists(dir_.path() / "www"));
}

TEST_F(Inputs, SymbolicLinksInAnExtraFolderAreRefused) {
    const fs::path in = dir_.path() / "in", out = dir_.path() / "www";
    const fs::path outside = dir_.path() / "home";
    // The word "secret" in this text is what the last loop looks for in the packed files.
    WriteBytes(outside / "secret.txt", "the maker's secret");
    // One link to a file and one to a folder, the second a level deeper, so the search has to
    // notice both kinds below the top of the extra folder.
    fs::create_symlink(outside / "secret.txt", in / "docs" / "notes.txt");
    fs::create_directory_symlink(outside, in / "docs" / "b" / "more");
    const std::string args = "build --out " + Q(out) + " --edition Tovi --v2 " + Q(in / "tovi2.exe") + " --extra " + Q(in / "docs");
    CommandResult r = Fixpack(args);
    EXPECT_EQ(r.status, 2) << r.output;
    // Both links must be named in the same answer, so the maker can remove them all before the
    // next try.
    for (const fs::path& link : {in / "docs" / "b" / "more", in / "docs" / "notes.txt"})
        EXPECT_NE(r.output.find(link.string()), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("fixpack: symbolic links are not packed"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(out));

    // Without the links the same tree builds, and nothing of what they pointed to is in it.
    fs::remove(in / "docs" / "notes.txt");
    // remove deletes the link, not the folder it points to, so the outside files still exist when
    // the second build runs.
    fs::remove(in / "docs" / "b" / "more");
    r = Fixpack(args);
    ASSERT_EQ(r.status, 0) << r.output;
    const Unpacked tovi = Unpack(ReadBytes(out / "download/data-fix/v2/kordavo.Tovi.zip"));
    // The executable and the two files under docs; a-empty is counted among the folders, not here.
    EXPECT_EQ(tovi.files.size(), 3u);
    for (const auto& [name, file] : tovi.files) EXPECT_EQ(file.data.find("secret"), std::string::npos) << Utf8(name);
}

struct Writer {
    // Used only in failure messages, to tell which program's archive was being checked.
    std::string name;
    std::string command;  // run in a folder holding kordavo.Tovi.exe and docs/, writes ../kordavo.Tovi.zip
    // The status expected from fixpack check. The command itself must end with 0 in every row.
    int status;
    // Each of these must occur somewhere in the output, in any order.
    std::vector<std::string> says;
};

// The script sits in shell double quotes, so it may use only single quotes inside. It ends after
// the closing quote, and each row adds the argument: "stream" writes to standard output, which is
// a pipe there, so zipfile cannot go back to fill in sizes. The [2:] drops the leading "./" from
// names. Only files are written, never folder entries.
constexpr const char* kPython = R"(python3 -c "
import os, sys, zipfile
out = sys.stdout.buffer if sys.argv[1] == 'stream' else '../kordavo.Tovi.zip'
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    for root, dirs, files in sorted(os.walk('.')):
        for f in sorted(files): z.write(os.path.join(root, f)[2:])
")";

// Entries Python's zipfile writes as given: one with no name, one whose name climbs back to the top.
constexpr const char* kPythonNames = R"(python3 -c "
import sys, zipfile
with zipfile.ZipFile('../kordavo.Tovi.zip', 'w') as z:
    z.write('kordavo.Tovi.exe')
    z.writestr(zipfile.ZipInfo(sys.argv[1]), b'x')
")";

// This string and the next must stay above kWriters: objects in one source file are initialized in
// order, and the table copies both.
const std::string kNoWarnings = "result: the tool repairs from these archives (warnings: 0)";
const std::string kDescriptors = "leave their CRC-32 and compressed size to a data descriptor";

const Writer kWriters[] = {
    {"infozip", "zip -qr ../kordavo.Tovi.zip .", 0, {kNoWarnings}},
    {"infozip_stream", "zip -qr - . | cat > ../kordavo.Tovi.zip", 0, {kDescriptors, "\"kordavo.Tovi.exe\""}},
    // Debian's zip stores the UTF-8 name as it is, without the UTF-8 flag or a Unicode Path field.
    {"infozip_utf8_name", "printf x > 'Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87.txt' && zip -qr ../kordavo.Tovi.zip .", 0,
     {"lack the UTF-8 flag", "\"Za┼╝├│┼é─ç.txt\" (meant as \"Zażółć.txt\")",
      "(warnings: 1)"}},
    // bsdtar sets the data descriptor flag even when it writes to a file, and keeps the size in the local header.
    {"bsdtar", "bsdtar --format zip -cf ../kordavo.Tovi.zip .", 0, {kDescriptors, "\".\\kordavo.Tovi.exe\""}},
    {"bsdtar_stream", "bsdtar --format zip -cf - . | cat > ../kordavo.Tovi.zip", 0, {kDescriptors, "\".\\kordavo.Tovi.exe\""}},
    {"python", std::string(kPython) + " file", 0, {kNoWarnings}},
    {"python_stream", std::string(kPython) + " stream | cat > ../kordavo.Tovi.zip", 0,
     {"no progress on the bar while these unpack: their local headers give no size"}},
    {"7z", "7z a -tzip ../kordavo.Tovi.zip . >/dev/null", 0, {kNoWarnings}},
    {"7z_bzip2", "7z a -tzip -mm=BZip2 ../kordavo.Tovi.zip . >/dev/null", 1, {"message: \"Item not found.\""}},
    // Refused before anything is unpacked, whatever inflate would make of the encrypted bytes.
    {"infozip_encrypted", "zip -qr -P secret ../kordavo.Tovi.zip .", 1,
     {"message: \"Refusing to unpack \"kordavo.Tovi.exe\": it is encrypted, and encrypted entries are not unpacked.\""}},
    {"python_empty_name", std::string(kPythonNames) + " ''", 1,
     {"message: \"Cannot create file \"%TMP%\\vmFix-XXXXXXXXXXXX\\\". The filename, directory name, or volume label syntax is incorrect.\""}},
    {"python_climbing_name", std::string(kPythonNames) + " a/..", 1,
     {"message: \"Cannot create file \"%TMP%\\vmFix-XXXXXXXXXXXX\\a\\..\". The filename, directory name, or volume label syntax is incorrect.\""}},
    {"infozip_in_a_folder", "cd .. && zip -qr kordavo.Tovi.zip src", 1,
     {"\n           message: \"The specified file was not found\u23CE[%TMP%\\vmFix-XXXXXXXXXXXX\\kordavo.Tovi.exe].\"\n"}},
};

TEST(FixpackCommand, ChecksWhatOtherProgramsWrite) {
    for (const Writer& w : kWriters) {
        // A new folder for each row, so no program adds to an archive left by the one before.
        TempFolder dir;
        const fs::path src = dir.path() / "src";
        WriteBytes(src / "kordavo.Tovi.exe", WindowsProgram(150'000));
        WriteBytes(src / "docs" / "zmiany.txt", std::string(9000, 'z'));
        // The commands run inside src but write to the folder above it, so the archive never packs
        // itself.
        const CommandResult made = RunCommand("cd " + Q(src) + " && " + w.command);
        // A program that is not installed ends the test here, and its output says which one.
        ASSERT_EQ(made.status, 0) << w.name << "\n" << made.output;
        // The archive's name tells the edition, so --edition is not needed.
        const CommandResult r = Fixpack("check " + Q(dir.path() / "kordavo.Tovi.zip"));
        EXPECT_EQ(r.status, w.status) << w.name << "\n" << r.output;
        for (const std::string& s : w.says) EXPECT_NE(r.output.find(s), std::string::npos) << w.name << ": " << s << "\n" << r.output;
    }
}

}  // namespace
