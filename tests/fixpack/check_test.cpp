// fixpack's check: what the tool does with an archive, found with the tool's own reader.
#include "build.h"
#include "check.h"
#include "files.h"
#include "support.h"
#include "common/hostile_zips.h"
#include "core/text.h"
#include "common/zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using namespace fixpacktest;
using ziptest::Entry;

// Edition numbers as CheckArchive takes them. They follow the order in which the tool repairs: 0
// is Tovi, 1 Mernal, and 2 Quessa, as the messages in SaysWhereTheRunEnds show.
constexpr size_t kTovi = 0, kMernal = 1;

// The size matters beyond this function: the expected texts of Cases count with it, as in 10000
// bytes for two entries that share one program and 9000005000 for three sizes of 3,000,000,000
// plus this one.
std::string Exe() { return WindowsProgram(5000); }

using Kind = fix::ErrorKind;

// The box the tool shows, as fixpack prints it, and its kind; "" for none.
struct Box {
    // Not explicit, so that a row of Cases can write "" where no box is expected; kind then stays
    // empty.
    Box(const char* none) : text(none) {}
    Box(Kind k, std::string t) : kind(k), text(std::move(t)) {}
    std::optional<Kind> kind;
    std::string text;
};

// One archive and all that the check should say about it. The rows of Cases fill the fields by
// position, so a new field belongs at the end with a default, and a row that sets separate has to
// pass nullptr for patch first. The test counts errors and warnings exactly, so a row must name
// each warning it causes, while the texts of otherError and warnings may be just a part of the
// finding.
struct Case {
    const char* what;
    std::vector<Entry> entries;
    Box message;
    std::string otherError;             // an error of fixpack's own judgement
    std::vector<std::string> warnings;  // a part of each warning expected, in any order
    // Changes the finished archive bytes before they are checked, for a defect that is made after
    // the entries are written.
    std::function<void(std::string&)> patch = nullptr;
    // With false, the row called "a drive" expects one error that holds both the box and the
    // explanation. Left true, a row with both a message and an otherError would expect two errors;
    // the row with sizes beyond what fixpack follows has no message and so expects one.
    bool separate = true;  // otherError is a finding of its own, not part of the message's
};

// Points the second central directory entry at the first entry's local header.
void ShareFirstEntry(std::string& zip) {
    // These four bytes start each central directory header. The search takes the first match in
    // the whole archive, so the entries' data must not contain them; the second search starts past
    // the first signature, or it would find the same header again.
    const size_t first = zip.find("PK\x01\x02");
    const size_t second = zip.find("PK\x01\x02", first + 4);
    // The offset of the local header is the 4-byte field at 42 in a central header. Zero is the
    // start of the archive, where the first entry's local header lies. The string is built by
    // count because a literal of NUL bytes would end at the first one.
    zip.replace(second + 42, 4, std::string(4, '\0'));
}

// Stands for the work folder, whose real name differs from run to run. From the backslash after
// %TMP% to the closing one it has 1 + 6 + 12 + 1 = 20 characters, the 20 that the path limits in
// Cases count with.
const std::string kWork = "%TMP%\\vmFix-XXXXXXXXXXXX\\";
const std::string kBreak = fixpack::kLineBreak;  // a line break of the box
// Shared by the rows whose executable is unpacked but not accepted. It is built from kWork and
// kBreak, which must stay above it: globals of one source file are initialised in the order they
// are written.
const std::string kRefused =
    "The file is not a Windows x86 or x64 program and was not installed" + kBreak + "[" + kWork + "kordavo.Tovi.exe].";

// Changes the machine field of an otherwise accepted program, so that nothing but the processor
// type can cause the refusal. The two bytes are stored low byte first and read as 0xAA64, ARM64 in
// the PE format. The offsets hold as long as WindowsProgram puts the PE signature at 0x40, with
// the machine field right after its 4 bytes.
std::string ArmProgram() {
    std::string exe = WindowsProgram(5000);
    exe[0x44] = 0x64;
    exe[0x45] = static_cast<char>(0xAA);
    return exe;
}

// The UTF-8 bytes of "Zażółć.txt", written as escapes so that they do not depend on how this
// source file is encoded. Read as code page 437, each byte of a Polish letter becomes a character
// of its own.
const std::string kZazolc = "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87.txt";

// Makes long paths from a short part: Repeat("d/", 120) is 240 characters and 120 levels.
std::string Repeat(const std::string& part, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += part;
    return out;
}

// The boxes are written out in full, so a changed wording in the tool or in fixpack fails here.
// Several rows differ from a neighbour in one point that decides the outcome: two names that
// differ only in case give a warning, but with the read-only attribute on the first the second
// cannot be created and the run stops. Likewise a UTF-8 name without its flag gives a warning, and
// none when a Unicode Path field gives the same name.
std::vector<Case> Cases() {
    // Rows about something other than the executable include this entry, because an archive
    // without kordavo.Tovi.exe at its top level is reported for that too, and the row's own point
    // would be hidden or the count of errors wrong.
    const Entry exe{.name = "kordavo.Tovi.exe", .data = Exe()};
    // The path rows sit on Windows' limits: 247 characters for a folder, 259 for a file. The
    // prefix takes 29 + 20 = 49, so a folder of 199 characters makes 248 and fails, while 198
    // makes 247 and, with a backslash and 11 more, a file path of exactly 259. The 95 levels give
    // a folder path of 49 + 189 = 238, which leaves 9, hence the warning from 29 + 9 = 38. The 110
    // emoji take two UTF-16 units each: 49 + 220 = 269, too long, though just 159 characters.
    return {
        {"a good archive", {exe, {.name = "docs/"}, {.name = "docs/readme.txt", .data = std::string(3000, 'r')}}, "", "", {}},
        {"unsupported method", {{.name = "kordavo.Tovi.exe", .data = Exe(), .method = 12, .stored = "x"}}, Box(Kind::UnsupportedMethod, "Item not found."), "", {}},
        {"path escape", {exe, {.name = "../evil.txt", .data = "x"}},
         Box(Kind::LeadsOutside, "Refusing to unpack \"..\\evil.txt\": its path leads outside the target folder."), "", {}},
        {"an alternate data stream", {exe, {.name = "docs/a:b.txt", .data = "x"}},
         Box(Kind::LeadsOutside, "Refusing to unpack \"docs\\a:b.txt\": its path leads outside the target folder."),
         "(The ':' makes \"docs\\a:b.txt\" name an alternate data stream on Windows, the stream \"b.txt\" of the file "
         "\"docs\\a\", not a file of its own", {}, nullptr, false},
        {"a drive", {exe, {.name = "c:evil.txt", .data = "x"}},
         Box(Kind::LeadsOutside, "Refusing to unpack \"c:evil.txt\": its path leads outside the target folder."),
         "(\"c:\" names a drive on Windows", {}, nullptr, false},
        {"invalid characters", {{.name = "a|b.txt", .data = "x"}, exe}, Box(Kind::InvalidCharacters, "Invalid characters in path" + kBreak + "[a|b.txt]."), "", {}},
        {"damaged data", {{.name = "kordavo.Tovi.exe", .data = Exe(), .crc = 1}}, Box(Kind::Checksum, "Error reading zip file."), "", {}},
        {"executable below the top", {{.name = "bin/kordavo.Tovi.exe", .data = Exe()}},
         Box(Kind::FileNotFound, "The specified file was not found" + kBreak + "[" + kWork + "kordavo.Tovi.exe]."), "", {}},
        {"a folder named like the executable", {{.name = "kordavo.Tovi.exe/"}},
         Box(Kind::FileNotFound, "The specified file was not found" + kBreak + "[" + kWork + "kordavo.Tovi.exe]."), "", {}},
        {"empty executable", {{.name = "kordavo.Tovi.exe", .data = ""}}, Box(Kind::NotAWindowsProgram, kRefused), "kordavo.Tovi.exe is empty: the tool refuses to install it and stops", {}, nullptr, false},
        {"not a program", {{.name = "kordavo.Tovi.exe", .data = "MZ but nothing more" + std::string(200, ' ')}}, Box(Kind::NotAWindowsProgram, kRefused),
         "kordavo.Tovi.exe is not a Windows x86 or x64 program: the tool refuses to install it and stops with this message:\n"
         "message: \"" + kRefused + "\"\nTovi's program stays as it was. The run ends there: Tovi is not repaired, nor "
         "Mernal or Quessa after it",
         {}, nullptr, false},
        {"a DLL", {{.name = "kordavo.Tovi.exe", .data = WindowsProgram(5000, 0x2022)}}, Box(Kind::NotAWindowsProgram, kRefused),
         "is not a Windows x86 or x64 program", {}, nullptr, false},
        {"an ARM program", {{.name = "kordavo.Tovi.exe", .data = ArmProgram()}}, Box(Kind::NotAWindowsProgram, kRefused),
         "is not a Windows x86 or x64 program", {}, nullptr, false},
        {"read-only file written twice", {exe, {.name = "a.txt", .data = "1", .attributes = 1}, {.name = "A.TXT", .data = "2"}},
         Box(Kind::CannotCreate, "Cannot create file \"" + kWork + "A.TXT\". Access is denied."), "", {}},
        {"hidden file written twice", {exe, {.name = "h.txt", .data = "1", .attributes = 2}, {.name = "h.txt", .data = "2"}},
         Box(Kind::CannotCreate, "Cannot create file \"" + kWork + "h.txt\". Access is denied."), "", {}},
        {"a file where a folder goes", {exe, {.name = "data", .data = "1"}, {.name = "data/x.txt", .data = "2"}},
         Box(Kind::CannotCreate, "Cannot create file \"" + kWork + "data\\x.txt\". The system cannot find the path specified."), "", {}},
        {"an entry named like the archive being unpacked", {exe, {.name = "kordavo.Tovi.zip", .data = "1"}},
         Box(Kind::RunName, "Refusing to unpack \"kordavo.Tovi.zip\": the tool downloads the fix archives under that name."), "", {}},
        // Names the tool meets only on Windows: short names, Windows' own case folding, its refused
        // characters, lengths in UTF-16 units.
        {"the short name of the exe before it", {exe, {.name = "KORDAV~1.EXE", .data = Exe()}},
         Box(Kind::SameFile, "Refusing to unpack \"KORDAV~1.EXE\": Windows takes it for a file unpacked before it under another name."), "", {}},
        {"a short name of the exe in Wine's form", {exe, {.name = "kord~x4q.exe", .data = Exe()}},
         Box(Kind::SameFile, "Refusing to unpack \"kord~x4q.exe\": Windows takes it for a file unpacked before it under another name."), "", {}},
        {"a short name of the kept folder", {exe, {.name = "VMFI~JBC/kordavo.Mernal.exe", .data = Exe()}},
         Box(Kind::ReservedName, "Refusing to unpack \"VMFI~JBC\": the tool keeps the programs it replaces there."), "", {}},
        {"a short name of a download name", {exe, {.name = "KOAB12~1.UNV/x", .data = "1"}},
         Box(Kind::RunName, "Refusing to unpack \"KOAB12~1.UNV\": the tool downloads the fix archives under that name."), "", {}},
        {"an 8.3 name with a '~' that no name here can have", {exe, {.name = "AB~1.EXE", .data = "1"}}, "", "", {}},
        {"a '?' in a name", {exe, {.name = "a?b.txt", .data = "1"}},
         Box(Kind::CannotCreate, "Cannot create file \"" + kWork + "a?b.txt\". The filename, directory name, or volume label syntax is incorrect."), "", {}},
        {"a '*' in a folder's name", {exe, {.name = "d*/x.txt", .data = "1"}},
         Box(Kind::CannotCreate, "Cannot create file \"" + kWork + "d*\\x.txt\". The filename, directory name, or volume label syntax is incorrect."), "", {}},
        {"a path that fits by characters but not in UTF-16 units", {exe, {.name = Repeat("\xF0\x9F\x98\x80", 110), .data = "1", .flags = 0x800}},
         Box(Kind::CannotCreate, "Cannot create file \"" + kWork + Repeat("\xF0\x9F\x98\x80", 110) + "\". The system cannot find the path specified."),
         "", {}},
        {"no size in a local header", {{.name = "kordavo.Tovi.exe", .data = Exe(), .flags = 8, .localSize = 0}}, "", "",
         {"no progress on the bar while these unpack: their local headers give no size"}},
        {"Zip64 local header", {{.name = "kordavo.Tovi.exe", .data = Exe(), .localSize = 0xFFFFFFFF}}, "", "",
         {"their local headers are Zip64"}},
        {"data descriptor with the size", {{.name = "kordavo.Tovi.exe", .data = Exe(), .flags = 8}}, "", "",
         {"leave their CRC-32 and compressed size to a data descriptor"}},
        {"local size differs", {{.name = "kordavo.Tovi.exe", .data = Exe(), .localSize = 10}}, Box(Kind::HeaderMismatch, "Refusing to unpack \"kordavo.Tovi.exe\": its local header gives another method, size or CRC-32 than the central directory."), "", {}},
        {"names by case", {exe, {.name = "Readme.txt", .data = "1"}, {.name = "README.TXT", .data = "2"}}, "", "",
         {"\"Readme.txt\" and \"README.TXT\" are one file on Windows"}},
        {"Polish letters by case", {exe, {.name = "\xC5\xBC\xC3\xB3\xC5\x82w.txt", .data = "1", .flags = 0x800},
                                    {.name = "\xC5\xBB\xC3\x93\xC5\x81W.txt", .data = "2", .flags = 0x800}},
         "", "", {"are one file on Windows"}},
        {"trailing dot", {exe, {.name = "notes.txt", .data = "1"}, {.name = "notes.txt.", .data = "2"}}, "", "",
         {"\"notes.txt\" and \"notes.txt.\" are one file on Windows"}},
        {"letters one by Windows' table beyond Latin, Greek and Cyrillic",
         {exe, {.name = "\xE2\x93\x90", .data = "1", .flags = 0x800}, {.name = "\xE2\x92\xB6", .data = "2", .flags = 0x800},
          {.name = "\xEF\xBD\x81", .data = "1", .flags = 0x800}, {.name = "\xEF\xBC\xA1", .data = "2", .flags = 0x800},
          {.name = "\xE1\xBC\x80", .data = "1", .flags = 0x800}, {.name = "\xE1\xBC\x88", .data = "2", .flags = 0x800},
          {.name = "\xD5\xA1", .data = "1", .flags = 0x800}, {.name = "\xD4\xB1", .data = "2", .flags = 0x800},
          {.name = "\xE2\xB4\x80", .data = "1", .flags = 0x800}, {.name = "\xE1\x82\xA0", .data = "2", .flags = 0x800}},
         "", "", {"are one file on Windows", "are one file on Windows", "are one file on Windows", "are one file on Windows",
                  "are one file on Windows"}},
        {"short name of the second such name",
         {exe, {.name = "kordavo.notes.txt", .data = "1"}, {.name = "kordavo.other.txt", .data = "2"}, {.name = "kordav~2.txt", .data = "3"}},
         Box(Kind::SameFile, "Refusing to unpack \"kordav~2.txt\": Windows takes it for a file unpacked before it under another name."), "", {}},
        {"a name twice", {exe, {.name = "a.txt", .data = "1"}, {.name = "a.txt", .data = "2"}}, "", "", {"\"a.txt\" appears twice"}},
        // Named or described otherwise elsewhere than in the central directory: refused (zip_agreement_test).
        {"another local name", {exe, {.name = "a.txt", .data = "1", .localName = "b.txt"}}, Box(Kind::OtherName, "Refusing to unpack \"a.txt\": its local header or a Unicode Path field names it otherwise than the central directory."), "", {}},
        {"a Unicode Path field", {exe, {.name = "a.txt", .data = "1", .localExtra = ziptest::UnicodePathField("a.txt", "b.txt")}},
         Box(Kind::OtherName, "Refusing to unpack \"a.txt\": its local header or a Unicode Path field names it otherwise than the central directory."), "", {}},
        {"encrypted flag", {exe, {.name = "s.txt", .data = "1", .flags = 1}}, Box(Kind::Encrypted, "Refusing to unpack \"s.txt\": it is encrypted, and encrypted entries are not unpacked."), "", {}},
        // Names: what the user finds in the work folder.
        {"a UTF-8 name without the flag", {exe, {.name = kZazolc, .data = "1"}}, "", "",
         {"lack the UTF-8 flag, so the tool reads them as code page 437 and the user finds them in the work folder as "
          "shown here (Info-ZIP zip stores UTF-8 names so; fixpack build sets the flag): \"Za┼╝├│┼"
          "é─ç.txt\" (meant as \"Zażółć.txt\")"}},
        {"a code page 437 name", {exe, {.name = "caf\x82.txt", .data = "1"}}, "", "", {"\"café.txt\"\n"}},
        {"a UTF-8 name without the flag but with a Unicode Path field giving it",
         {exe, {.name = kZazolc, .data = "1", .localExtra = ziptest::UnicodePathField(kZazolc, kZazolc)}}, "", "", {}},
        {"a code page 437 name renamed by a Unicode Path field",
         {exe, {.name = "caf\x82.txt", .data = "1", .localExtra = ziptest::UnicodePathField("caf\x82.txt", "other.txt")}},
         Box(Kind::OtherName, "Refusing to unpack \"café.txt\": its local header or a Unicode Path field names it otherwise than the central directory."), "", {}},
        {"a stale Unicode Path field", {exe, {.name = "a.txt", .data = "1", .localExtra = ziptest::UnicodePathField("old.txt", "old.txt")}},
         Box(Kind::OtherName, "Refusing to unpack \"a.txt\": its local header or a Unicode Path field names it otherwise than the central directory."), "", {}},
        // Names the tool reads as the work folder itself.
        {"an empty name", {exe, {.name = "", .data = "x"}},
         Box(Kind::CannotCreate, "Cannot create file \"" + kWork + "\". The filename, directory name, or volume label syntax is incorrect."), "", {}},
        {"a name that climbs back to the top", {exe, {.name = "a/..", .data = "x"}},
         Box(Kind::CannotCreate, "Cannot create file \"" + kWork + "a\\..\". The filename, directory name, or volume label syntax is incorrect."), "", {}},
        // Windows' path limits, counted with the shortest default %TMP% (29 characters + 20 for the work folder).
        {"folders deeper than Windows makes", {exe, {.name = Repeat("d/", 120) + "f.txt", .data = "x"}},
         Box(Kind::CannotCreate, "Cannot create file \"" + kWork + Repeat("d\\", 120) + "f.txt\". The system cannot find the path specified."), "", {}},
        {"a folder path of 248 characters", {exe, {.name = std::string(199, 'd') + "/f", .data = "x"}},
         Box(Kind::CannotCreate, "Cannot create file \"" + kWork + std::string(199, 'd') + "\\f\". The system cannot find the path specified."), "", {}},
        {"a name of 256 characters", {exe, {.name = std::string(256, 'n'), .data = "x"}},
         Box(Kind::CannotCreate, "Cannot create file \"" + kWork + std::string(256, 'n') + "\". The system cannot find the path specified."), "", {}},
        {"a name of 40,000 characters", {exe, {.name = std::string(40'000, 'n'), .data = "x"}},
         Box(Kind::CannotCreate, "Cannot create file \"" + kWork + std::string(40'000, 'n') + "\". The system cannot find the path specified."), "", {}},
        {"16,000 levels", {exe, {.name = Repeat("e/", 16'000) + "f.txt", .data = "x"}},
         Box(Kind::CannotCreate, "Cannot create file \"" + kWork + Repeat("e\\", 16'000) + "f.txt\". The system cannot find the path specified."), "", {}},
        {"a file path of 259 characters in a folder path of 247", {exe, {.name = std::string(198, 'd') + "/" + std::string(11, 'f'), .data = "x"}},
         "", "", {"Where %TMP% is longer than 29 characters (by default, for user names of 2 letters or more)"}},
        {"a file path that fails with a longer %TMP%", {exe, {.name = Repeat("d/", 95) + "f.txt", .data = "x"}}, "", "",
         {"Where %TMP% is longer than 38 characters (by default, for user names of 11 letters or more), the tool stops "
          "with this message:\nmessage: \"Cannot create file \"" + kWork + Repeat("d\\", 95) + "f.txt\". The system "
          "cannot find the path specified.\"\nThe run ends there"}},
        {"another edition's executable", {exe, {.name = "kordavo.Mernal.exe", .data = Exe()}}, "", "",
         {"it carries kordavo.Mernal.exe: all editions share one work folder"}},
        {"read-only hidden executable", {{.name = "kordavo.Tovi.exe", .data = Exe(), .attributes = 3}}, "", "",
         {"kordavo.Tovi.exe is marked read-only and hidden: the copy passes that on to the installed program, which no later "
          "repair can then replace"}},
        {"attributes of another host are not applied", {{.name = "kordavo.Tovi.exe", .data = Exe(), .madeBy = 3 << 8, .attributes = 1}},
         "", "", {}},
        {"entries sharing data", {exe, {.name = "copy.exe", .data = Exe()}}, Box(Kind::Format, "Error reading zip file."), "",
         {"these entries share bytes of the archive, as ZIP bombs do (they would unpack to 10000 bytes"},
         ShareFirstEntry},
        {"sizes beyond what fixpack follows",
         {exe, {.name = "a", .data = "1", .size = 3'000'000'000}, {.name = "b", .data = "1", .size = 3'000'000'000},
          {.name = "c", .data = "1", .size = 3'000'000'000}},
         "", "its entries add up to 9000005000 bytes", {"larger than the bar's 32-bit maximum"}},
    };
}

// Puts each finding on lines of its own, with its severity in front. The closing line break is
// relied on: the test below looks for a message line together with the break that ends it.
std::string Describe(const fixpack::ArchiveCheck& check) {
    std::string out;
    for (const fixpack::Finding& f : check.findings) out += (f.error ? "error: " : "warning: ") + f.text + "\n";
    return out;
}

// Checks each row in two ways: the exact numbers of errors and warnings catch a finding that
// should not be there, and the searches in the joined text catch one that is missing or worded
// otherwise. The expectations do not stop the loop, so one run shows each row that fails, with its
// name and the whole report.
TEST(FixpackCheck, SaysWhatTheToolDoesWithEachArchive) {
    for (const Case& c : Cases()) {
        std::string zip = ziptest::BuildZip(c.entries);
        // Has to come before the source is made, as the check must read the changed bytes.
        if (c.patch) c.patch(zip);
        MemorySource source(zip);
        const fixpack::ArchiveCheck check = fixpack::CheckArchive(source, kTovi);
        const std::string all = Describe(check);
        size_t errors = 0, warnings = 0;
        for (const fixpack::Finding& f : check.findings) (f.error ? errors : warnings) += 1;
        // For "a drive" this is 1 + 0, for the sizes beyond what fixpack follows 0 + 1, and for a
        // good archive 0 + 0.
        EXPECT_EQ(errors, (c.message.text.empty() ? 0u : 1u) + (c.otherError.empty() || !c.separate ? 0u : 1u))
            << c.what << "\n" << all;
        // The count is needed beside the searches below: the row with letters of five scripts
        // expects the same words five times, and a search finds them even if just one pair was
        // reported.
        EXPECT_EQ(warnings, c.warnings.size()) << c.what << "\n" << all;
        if (!c.message.text.empty()) {
            // The quotes and line breaks on both sides make this a match of the whole box, not of
            // its beginning.
            EXPECT_NE(all.find("\nmessage: \"" + c.message.text + "\"\n"), std::string::npos) << c.what << "\n" << all;
            // The text does not settle the kind: "Error reading zip file." is the box for both
            // Checksum and Format, so the kind of the finding is compared as well.
            EXPECT_TRUE(std::any_of(check.findings.begin(), check.findings.end(),
                                    [&](const fixpack::Finding& f) { return f.error && f.box == c.message.kind; }))
                << c.what << "\n" << all;
        }
        if (!c.otherError.empty()) {
            EXPECT_NE(all.find(c.otherError), std::string::npos) << c.what << "\n" << all;
        }
        for (const std::string& w : c.warnings) EXPECT_NE(all.find(w), std::string::npos) << c.what << ": " << w << "\n" << all;
    }
}

// What other readers unpack otherwise: the check says the tool stops, with the box the user sees and,
// where the box only says the archive cannot be read, why; the report never says the tool repairs.
TEST(FixpackCheck, RefusesWhatTheToolRefusesWithItsBox) {
    for (const ziptest::Hostile& h : ziptest::HostileArchives()) {
        MemorySource source(h.archive);
        // Built by hand round this one archive, since PrintReport takes the result for a whole
        // server.
        fixpack::ServerCheck server;
        server.archives.emplace_back("kordavo.Tovi.zip", fixpack::CheckArchive(source, kTovi));
        const fixpack::ArchiveCheck& check = server.archives.front().second;
        const std::string all = Describe(check);
        // Put together with the functions that word the tool's errors, from the kind and subject
        // each hostile archive names. This test is therefore about which error is found; the
        // wording itself is fixed by the rows of Cases.
        const std::string box = fixpack::BoxText(fix::WithFinalFullStop(fix::ErrorText(h.kind, h.subject)));
        EXPECT_NE(all.find("While it unpacks this archive the tool stops with this message:\nmessage: \"" + box + "\"\n"),
                  std::string::npos) << h.what << "\n" << all;
        EXPECT_TRUE(std::any_of(check.findings.begin(), check.findings.end(),
                                [&](const fixpack::Finding& f) { return f.error && f.box == h.kind; })) << h.what;
        // Empty for an archive that needs no explanation beyond its box.
        if (!h.reason.empty()) {
            EXPECT_NE(all.find(Utf8(h.reason)), std::string::npos) << h.what << "\n" << all;
        }
        EXPECT_FALSE(check.unpacks) << h.what;
        std::FILE* out = std::tmpfile();
        // The report's text is written to a temporary file and dropped; just the returned number
        // is checked.
        EXPECT_GT(fixpack::PrintReport(server, out), 0u) << h.what;
        std::fclose(out);
    }
}

TEST(FixpackCheck, SaysWhereTheRunEnds) {
    // A method the tool cannot unpack stops it at the first entry, so the archive needs no
    // edition's executable and can serve for each of the three.
    const std::string zip = ziptest::BuildZip({{.name = "x.txt", .data = "1", .method = 12}});
    const char* const expected[] = {
        "The run ends there: Tovi is not repaired, nor Mernal or Quessa after it; no closing message appears.",
        "The run ends there: Mernal is not repaired, nor Quessa after it; Tovi, before it, is; no closing message appears.",
        "The run ends there: Quessa is not repaired; Tovi and Mernal, before it, are; no closing message appears.",
    };
    // The same bytes are checked as each edition in turn, so the differences in the message come
    // from the edition number alone: with 0 nothing is repaired before the stop, with 2 nothing is
    // left after it.
    for (size_t edition = 0; edition < 3; ++edition) {
        MemorySource source(zip);
        const std::string all = Describe(fixpack::CheckArchive(source, edition));
        EXPECT_NE(all.find(expected[edition]), std::string::npos) << all;
    }
}

// A server tree in a scratch folder.
class ServerTree : public testing::Test {
protected:
    // Writes an archive where the tool would ask for it, such as
    // download/data-fix/v2/kordavo.Tovi.zip below the scratch folder. Segment and edition are used
    // exactly as given, so a test can also make a name in the wrong case.
    void Put(const std::string& segment, const std::string& edition, const std::vector<Entry>& entries) {
        WriteBytes(dir_.path() / "download" / "data-fix" / segment / ("kordavo." + edition + ".zip"), ziptest::BuildZip(entries));
    }
    // Finds the archives, checks them together and puts the findings about stray names in front of
    // the server's own. A test that reads findings by index, as
    // EditionsInstalledTogetherShareTheWorkFolder does, therefore counts on a tree without strays.
    fixpack::ServerCheck Check() {
        std::vector<fixpack::Finding> strays;
        fixpack::ServerCheck check = fixpack::CheckServer(fixpack::FindServedArchives(dir_.path(), strays), true);
        check.findings.insert(check.findings.begin(), strays.begin(), strays.end());
        return check;
    }
    // Hides the function of the same name outside the class, so the one for a single archive has
    // to be called with the leading colons.
    static std::string Describe(const fixpack::ServerCheck& check) {
        std::string out;
        for (const auto& [label, archive] : check.archives) out += label + "\n" + ::Describe(archive);
        for (const fixpack::Finding& f : check.findings) out += (f.error ? "error: " : "warning: ") + f.text + "\n";
        return out;
    }
    // Googletest makes a new fixture object for each test, so each one starts with a folder of its
    // own.
    TempFolder dir_;
};

TEST_F(ServerTree, EditionsInstalledTogetherShareTheWorkFolder) {
    for (const char* segment : {"v2", "v3"}) {
        // The read-only common.txt is harmless in this archive by itself. It matters once Mernal's
        // archive is unpacked into the same folder: its Common.txt is the same file to Windows,
        // and writing over a read-only file is denied. Quessa's archive shares no name with the
        // others and so adds no finding.
        Put(segment, "Tovi", {{.name = "kordavo.Tovi.exe", .data = Exe()}, {.name = "common.txt", .data = "t", .attributes = 1}});
        Put(segment, "Mernal", {{.name = "kordavo.Mernal.exe", .data = Exe()}, {.name = "Common.txt", .data = "m"}});
        Put(segment, "Quessa", {{.name = "kordavo.Quessa.exe", .data = Exe()}});
    }
    const fixpack::ServerCheck check = Check();
    const std::string all = Describe(check);
    EXPECT_TRUE(check.HasError());
    // The clash must be reported for the pair, not for either archive, as each one unpacks when it
    // is alone.
    for (const auto& [label, archive] : check.archives) EXPECT_TRUE(archive.findings.empty()) << all;
    // Two versions of Tovi times two of Mernal; a stray or missing archive would add to the
    // number.
    ASSERT_EQ(check.findings.size(), 4u) << all;  // each pair of Tovi's and Mernal's versions
    EXPECT_EQ(check.findings[0].text,
              "Where Tovi (download/data-fix/v2/kordavo.Tovi.zip) and Mernal (download/data-fix/v2/kordavo.Mernal.zip) are "
              "installed together, while it unpacks the second the tool stops with this message:\n"
              "message: \"Cannot create file \"" + kWork + "Common.txt\". Access is denied.\"\n"
              "The run ends there: Mernal is not repaired, nor Quessa after it; Tovi, before it, is; no closing message appears.");
}

// An archive that leaves something at a name a later edition's download takes: a folder there would
// make that download fail, a file would be one of the archive's making. The tool refuses the archive.
TEST_F(ServerTree, NothingLeftAtAnotherEditionsDownloadNames) {
    // The names are taken as Windows takes them: the third, in capitals and with a trailing dot,
    // is the folder kordavo.Mernal.zip.unverified. The last one belongs to Quessa, which has no
    // archive in this tree, so the refusal cannot depend on which archives are served.
    for (const Entry& planted : {Entry{.name = "kordavo.Mernal.zip", .data = "planted", .attributes = 1},
                                 Entry{.name = "kordavo.Mernal.zip/"}, Entry{.name = "KORDAVO.MERNAL.ZIP.UNVERIFIED./x"},
                                 Entry{.name = "kordavo.Quessa.zip.unverified.part"}}) {
        SCOPED_TRACE(planted.name);
        // Written to the same path on each pass, so the archive with the previous planted entry
        // has to be replaced, not added to.
        Put("v2", "Tovi", {{.name = "kordavo.Tovi.exe", .data = Exe()}, planted});
        Put("v2", "Mernal", {{.name = "kordavo.Mernal.exe", .data = Exe()}});
        const fixpack::ServerCheck check = Check();
        const std::string all = Describe(check);
        // An assertion that stops the test, because the next line reads the first archive and
        // takes it to be Tovi's.
        ASSERT_EQ(check.archives.size(), 2u) << all;
        const fixpack::ArchiveCheck& tovi = check.archives[0].second;
        EXPECT_FALSE(tovi.unpacks) << all;
        // Other errors may stand beside it; what counts is that one of them has the kind for names
        // the tool downloads under.
        EXPECT_TRUE(std::any_of(tovi.findings.begin(), tovi.findings.end(),
                                [](const fixpack::Finding& f) { return f.error && f.box == Kind::RunName; }))
            << all;
    }
}

TEST_F(ServerTree, MissingArchivesAndNamesTheToolNeverAsksFor) {
    Put("v2", "Tovi", {{.name = "kordavo.Tovi.exe", .data = Exe()}});
    // Differs from the archive above in the case of one letter, so the test needs a file system
    // that tells such names apart; elsewhere both calls would write one file.
    Put("v2", "tovi", {{.name = "kordavo.Tovi.exe", .data = Exe()}});
    // The empty content is no archive at all, yet no error may come of it: a name the tool never
    // asks for is reported by its path and not checked.
    WriteBytes(dir_.path() / "download" / "data-fix" / "V3" / "kordavo.Tovi.zip", "");
    const fixpack::ServerCheck check = Check();
    const std::string all = Describe(check);
    // Stray names and missing archives are warnings, so a server with one edition in one version
    // still passes.
    EXPECT_FALSE(check.HasError()) << all;
    EXPECT_EQ(check.archives.size(), 1u) << all;
    EXPECT_NE(all.find("warning: download/data-fix/V3: the tool never asks for it"), std::string::npos) << all;
    EXPECT_NE(all.find("warning: download/data-fix/v2/kordavo.tovi.zip: the tool never asks for it"), std::string::npos) << all;
    // Two boxes are expected for one missing archive, since the tool goes on after a failed
    // download and then cannot open the file that was never saved.
    EXPECT_NE(all.find("warning: no archive for Tovi under v3: where version 3 is installed, the tool shows \"Error "
                       "downloading URL: https://<host>/download/data-fix/v3/kordavo.Tovi.zip.\", then \"Cannot open file \"" +
                       kWork + "kordavo.Tovi.zip\". The system cannot find the file specified.\". The run ends there: Tovi "
                       "is not repaired, nor Mernal or Quessa after it; no closing message appears."),
              std::string::npos) << all;
    // With Tovi under v3 above, these four make five missing archives out of the six that three
    // editions in two versions can have.
    for (const char* e : {"Mernal", "Quessa"})
        for (const char* s : {"v2", "v3"})
            EXPECT_NE(all.find(std::string("no archive for ") + e + " under " + s), std::string::npos) << all;
}

}  // namespace
