// What the maker checks is what the tool installs: for every archive the tests build, the files the
// tool's reader would install, by name and bytes, are exactly those Info-ZIP unzip, bsdtar, 7-Zip and
// Python's zipfile extract; or the tool and fixpack's check both refuse it.
#include "check.h"
#include "support.h"
#include "common/hostile_zips.h"
#include "core/archive_signature.h"
#include "core/utf8.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace fixpacktest;
using Files = std::map<std::string, std::string>;  // "/"-separated name -> bytes, or "link -> target"

std::string Q(const fs::path& path) { return "'" + path.string() + "'"; }

struct ToolReading {
    std::optional<Files> files;  // nullopt: refused
};

// What the tool installs: a signed archive is read as a build that pins keys reads it.
ToolReading ToolInstalls(const std::string& archive) {
    ToolReading out;
    MemorySource whole(archive);
    const fix::sig::LayoutReading reading = fix::sig::ReadSignedLayout(whole);
    fix::zip::PrefixSource covered(whole, reading.found ? reading.found->endRecordOffset : whole.Size());
    fixtest::MemoryTree tree;
    try {
        if (reading.found) fix::zip::ExtractAll(covered, reading.found->directory, L"W\\", tree, nullptr);
        else fix::zip::ExtractAll(whole, L"W\\", tree, nullptr);
    } catch (const fix::Error&) {
        return out;
    }
    out.files.emplace();
    for (const auto& [name, file] : tree.files) {
        std::string utf8 = Utf8(name);
        std::replace(utf8.begin(), utf8.end(), '\\', '/');
        (*out.files)[utf8] = file.data;
    }
    return out;
}

// What a reader extracts into an empty folder; nullopt when it fails.
std::optional<Files> ReaderExtracts(const std::string& command, const fs::path& into) {
    fs::create_directories(into);
    const CommandResult r = RunCommand(command);
    if (r.status != 0) return std::nullopt;
    Files files;
    for (auto it = fs::recursive_directory_iterator(into); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), into).string();
        if (it->is_symlink()) files[name] = "link -> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) files[name] = ReadBytes(it->path());
        else if (!it->is_directory()) files[name] = "not a file";
    }
    return files;
}

bool IsAscii(const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Names of ASCII characters alone must be the same, each with the same bytes. Readers decode other
// names each their own way (Info-ZIP unzip reads a name made on an MS-DOS host through its OEM table
// even when it is flagged UTF-8; an unflagged one by the host's code page), so files under such names
// are matched by their bytes: the same contents, as many times.
bool SameFiles(const Files& tool, const Files& reader) {
    auto split = [](const Files& files) {
        std::pair<Files, std::multiset<std::string>> parts;
        for (const auto& [name, data] : files) {
            if (IsAscii(name)) parts.first[name] = data;
            else parts.second.insert(data);
        }
        return parts;
    };
    return split(tool) == split(reader);
}

std::string Listing(const Files& files) {
    std::string out;
    for (const auto& [name, data] : files) out += "  " + fixpack::Escaped(fix::DecodeUtf8(name)) + " (" + std::to_string(data.size()) + " bytes)\n";
    return out;
}

class ReaderDifferential : public testing::Test {
protected:
    // Every reader agrees with the tool, or the tool and the check both refuse.
    void Agree(const std::string& what, const std::string& archive) {
        const fs::path zip = dir_.path() / ("a" + std::to_string(++count_) + ".zip");
        WriteBytes(zip, archive);
        const ToolReading tool = ToolInstalls(archive);
        if (!tool.files) {
            MemorySource source(archive);
            EXPECT_TRUE(fixpack::CheckArchive(source, 0).HasError()) << what << ": the tool refuses it, the check does not";
            return;
        }
        const fs::path out = dir_.path() / ("out" + std::to_string(count_));
        const struct { const char* name; std::string command; } readers[] = {
            {"unzip", "unzip -qq " + Q(zip) + " -d " + Q(out / "unzip")},
            {"bsdtar", "bsdtar -xf " + Q(zip) + " -C " + Q(out / "bsdtar")},
            {"7z", "7z x -y -o" + Q(out / "7z") + " " + Q(zip) + " >/dev/null"},
            {"python", "python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' " + Q(zip) +
                           " " + Q(out / "python")},
        };
        for (const auto& r : readers) {
            const std::optional<Files> got = ReaderExtracts(r.command, out / r.name);
            if (!got) {
                ADD_FAILURE() << what << ": " << r.name << " fails where the tool installs\n" << Listing(*tool.files);
                continue;
            }
            EXPECT_TRUE(SameFiles(*tool.files, *got)) << what << ": " << r.name << " extracts\n" << Listing(*got)
                                               << "the tool installs\n" << Listing(*tool.files);
        }
    }
    TempFolder dir_;
    int count_ = 0;
};

TEST_F(ReaderDifferential, HostileArchivesAreRefusedByTheToolAndTheCheck) {
    for (const ziptest::Hostile& h : ziptest::HostileArchives()) {
        EXPECT_FALSE(ToolInstalls(h.archive).files) << h.what;
        Agree(h.what, h.archive);
    }
}

// Forms that come close to the hostile ones and are unpacked: every reader sees the same files.
TEST_F(ReaderDifferential, HandMadeArchivesThatAgree) {
    using ziptest::Entry;
    const std::string exe = ziptest::ProgramBytes('g');
    const std::string utf8 = "\xC5\xBC\xC3\xB3\xC5\x82w.txt";
    Agree("plain", ziptest::BuildZip({{.name = "kordavo.Tovi.exe", .data = exe}, {.name = "docs/", .method = 0},
                                      {.name = "docs/a.txt", .data = "a", .method = 0}}));
    Agree("UTF-8 flag", ziptest::BuildZip({{.name = utf8, .data = "w", .flags = 0x800}}));
    Agree("a Unicode Path field giving the name's own reading",
          ziptest::BuildZip({{.name = utf8, .data = "w", .flags = 0x800, .localExtra = ziptest::UnicodePathField(utf8, utf8),
                              .centralExtra = ziptest::UnicodePathField(utf8, utf8)}}));
    Agree("Unix modes of a file and a folder",
          ziptest::BuildZip({{.name = "d/", .method = 0, .madeBy = 3 << 8, .attributes = 0040755u << 16},
                             {.name = "d/a.txt", .data = "a", .madeBy = 3 << 8, .attributes = 0100644u << 16}}));
    ziptest::ZipParts p = ziptest::Split(ziptest::BuildZip({{.name = "kordavo.Tovi.exe", .data = exe}}));
    const auto at = static_cast<uint32_t>(p.locals.size());
    Agree("Zip64 records before an end record that needs none",
          p.locals + p.central + ziptest::Zip64Records(at + p.central.size(), 1, p.central.size(), at) + p.end);
}

// Real writers, as the reader's corpus tests run them, over one tree.
TEST_F(ReaderDifferential, WhatRealWritersMake) {
    const fs::path src = dir_.path() / "src";
    fs::create_directories(src / "emptydir");
    fs::create_directories(src / "sub" / "deeper");
    WriteBytes(src / "kordavo.Tovi.exe", ziptest::ProgramBytes('g'));
    WriteBytes(src / "random.bin", ziptest::Pseudorandom(70'000));
    WriteBytes(src / "empty.txt", "");
    WriteBytes(src / "sub" / "deeper" / "note.txt", "note\r\n");
    WriteBytes(src / "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87.txt", "utf-8 name");
    const std::string python = "python3 -c 'import os, sys, zipfile\n"
                               "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                               "    for root, dirs, files in sorted(os.walk(\".\")):\n"
                               "        for n in sorted(dirs) + sorted(files): z.write(os.path.join(root, n)[2:])' ";
    const struct { const char* name; std::string command; } writers[] = {
        {"python", python + "../out.zip"},
        {"python_stream", python + "/dev/stdout | cat > ../out.zip"},
        {"infozip", "zip -q -r ../out.zip ."},
        {"infozip_zip64", "zip -q -fz -r ../out.zip ."},
        {"infozip_stream", "zip -q -r - . | cat > ../out.zip"},
        {"bsdtar", "bsdtar --format zip -cf ../out.zip ."},
        {"bsdtar_stream", "bsdtar --format zip -cf - . | cat > ../out.zip"},
        {"7z", "7z a -tzip ../out.zip . >/dev/null"},
    };
    for (const auto& w : writers) {
        fs::remove(dir_.path() / "out.zip");
        ASSERT_EQ(RunCommand("cd " + Q(src) + " && LC_ALL=C.UTF-8 " + w.command).status, 0) << w.name;
        Agree(w.name, ReadBytes(dir_.path() / "out.zip"));
    }
}

// fixpack's own archives, plain and signed, with extra files beside the program.
TEST_F(ReaderDifferential, WhatFixpackBuilds) {
    WriteBytes(dir_.path() / "fixed.exe", WindowsProgram());
    WriteBytes(dir_.path() / "extra" / "docs" / "zmiany.txt", std::string(5000, 'z'));
    WriteBytes(dir_.path() / "extra" / "docs" / "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87.txt", "polski");
    const fs::path key = dir_.path() / "private.pem", pub = dir_.path() / "public.pem";
    ASSERT_EQ(RunCommand(FIXPACK_EXE " keygen --private " + Q(key) + " --public " + Q(pub)).status, 0);
    for (const std::string& signing : {std::string(), " --sign-key " + Q(key)}) {
        const fs::path www = dir_.path() / ("www" + std::to_string(count_));
        const CommandResult built = RunCommand(FIXPACK_EXE " build --out " + Q(www) + signing + " --edition Tovi --v2 " +
                                               Q(dir_.path() / "fixed.exe") + " --extra " + Q(dir_.path() / "extra" / "docs"));
        ASSERT_EQ(built.status, 0) << built.output;
        Agree("fixpack" + signing, ReadBytes(www / "download" / "data-fix" / "v2" / "kordavo.Tovi.zip"));
    }
}

}  // namespace
