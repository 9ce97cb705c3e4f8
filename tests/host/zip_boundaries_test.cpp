// Differential test against Python's zipfile: archives from real writers holding contents of sizes around
// the reader's write pieces and input blocks must unpack to the very bytes the reference reads, with one
// progress report per block of compressed input and a final one.
// And the 32-bit boundary: a field saturated to 0xFFFFFFFF is a value only with its Zip64 value.
#include "zip_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace ziptest;
namespace fs = std::filesystem;

struct Writer {
    const char* name;
    const char* command;  // run inside the source folder; writes ../out.zip
};

const Writer kWriters[] = {
    {"infozip_1", "zip -q -1 -r ../out.zip ."},
    {"infozip_6", "zip -q -6 -r ../out.zip ."},
    {"infozip_9", "zip -q -9 -r ../out.zip ."},
    {"bsdtar", "bsdtar --format zip -cf ../out.zip ."},
    {"python", "python3 -c \"import os, zipfile\n"
               "with zipfile.ZipFile('../out.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
               "    for f in sorted(os.listdir('.')): z.write(f)\""},
    {"7z", "7z a -tzip -mm=Deflate ../out.zip . >/dev/null"},
};

// Compressible data ending its compressed stream long before its output is what once cut unpacking short.
std::string Content(const std::string& kind, size_t size) {
    if (kind == "zeros") return std::string(size, '\0');
    if (kind == "random") return Pseudorandom(size, static_cast<uint32_t>(size));
    std::string text;
    for (int line = 0; text.size() < size; ++line) text += "line " + std::to_string(line % 977) + " of the fix\n";
    text.resize(size);
    if (kind == "mixed") {
        const std::string noise = Pseudorandom(size / 3, 7);
        std::copy(noise.begin(), noise.end(), text.begin());
        std::fill(text.begin() + static_cast<std::ptrdiff_t>(size / 3), text.begin() + static_cast<std::ptrdiff_t>(size / 2), '\0');
    }
    return text;
}

std::vector<size_t> BoundarySizes() {
    std::vector<size_t> sizes;
    for (size_t unit : {fix::zip::kInputBlockSize, fix::zip::kWritePieceSize})
        for (size_t k = 1; k <= 3; ++k)
            for (long delta : {-1L, 0L, 1L, 50L}) sizes.push_back(k * unit + static_cast<size_t>(delta));
    return sizes;
}

void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

class BoundaryArchives : public testing::TestWithParam<Writer> {
protected:
    static void SetUpTestSuite() {
        source_ = new TempFolder;
        for (const char* kind : {"zeros", "text", "random", "mixed"})
            for (size_t size : BoundarySizes())
                WriteBytes(source_->path() / (std::string(kind) + "-" + std::to_string(size) + ".bin"), Content(kind, size));
    }
    static void TearDownTestSuite() {
        delete source_;
        source_ = nullptr;
    }
    static TempFolder* source_;
};
TempFolder* BoundaryArchives::source_ = nullptr;

TEST_P(BoundaryArchives, UnpackLikeTheReferenceReaderWithOrderedProgress) {
    const Writer& writer = GetParam();
    TempFolder work;
    const fs::path archive = work.path() / "out.zip";
    const fs::path ours = work.path() / "ours";
    fs::create_directories(ours);
    // Each writer gets its own copy so that "../out.zip" lands in this test's folder.
    RunCommand("cp -r '" + source_->path().string() + "' '" + (work.path() / "src").string() + "'");
    RunCommand("cd '" + (work.path() / "src").string() + "' && " + writer.command);

    std::vector<Report> reports;
    try {
        fix::zip::PosixFileSource source(archive.string());
        fix::zip::PosixOutputTree tree(ours.string() + "/");
        fix::zip::ExtractAll(source, L"C:\\out\\", tree, [&](const Report& r) { reports.push_back(r); });
    } catch (const fix::Error& e) {
        FAIL() << writer.name << ": " << Utf8(e.message());
    }

    // The reference compares every entry with what we wrote and lists name, size and compressed size.
    const fs::path listing = work.path() / "listing.txt";
    RunCommand("python3 - '" + archive.string() + "' '" + ours.string() + "' > '" + listing.string() + "' <<'PY'\n"
               "import os, sys, zipfile\n"
               "ours = sys.argv[2]\n"
               "bad = 0\n"
               "with zipfile.ZipFile(sys.argv[1]) as z:\n"
               "    for i in z.infolist():\n"
               "        if i.is_dir(): continue\n"
               "        path = os.path.join(ours, os.path.normpath(i.filename))\n"
               "        with open(path, 'rb') as f:\n"
               "            if f.read() != z.read(i): bad += 1; print('differs', i.filename, file=sys.stderr)\n"
               "        print(i.filename.replace('/', '\\\\'), i.file_size, i.compress_size, i.compress_type)\n"
               "sys.exit(1 if bad else 0)\n"
               "PY");

    std::map<std::wstring, std::vector<int64_t>> positions;
    for (const Report& r : reports) positions[r.fileName].push_back(r.position);
    std::istringstream lines(ReadBytes(listing));
    std::string name;
    int64_t size = 0, compressed = 0;
    int method = 0;
    size_t entries = 0;
    for (; lines >> name >> size >> compressed >> method; ++entries) {
        const std::wstring path = L"C:\\out\\" + std::wstring(name.begin(), name.end());
        ASSERT_TRUE(positions.count(path)) << writer.name << ": no report for " << name;
        const std::vector<int64_t>& seen = positions[path];
        const size_t blocks = method == 8 ? static_cast<size_t>((compressed + 65535) / 65536) : 0;
        ASSERT_EQ(seen.size(), blocks + 1) << writer.name << " " << name;
        EXPECT_EQ(seen.front(), blocks ? 0 : size) << writer.name << " " << name;
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << writer.name << " " << name;
        EXPECT_EQ(seen.back(), size) << writer.name << " " << name;
    }
    EXPECT_EQ(entries, 4 * BoundarySizes().size()) << writer.name;
    EXPECT_EQ(positions.size(), entries) << writer.name;
}

// The end record's field at offset, set to 0xFFFFFFFF.
std::string SaturateEndField(std::string zip, size_t offset) {
    zip.replace(zip.size() - fix::zip::kEndSize + offset, 4, "\xFF\xFF\xFF\xFF");
    return zip;
}

// 0xFFFFFFFF in a 32-bit size or offset only says that the Zip64 field holds the value: without that
// value there is no number, and the archive is refused before anything is made.
TEST(SaturatedFields, WithoutTheirZip64ValueAreFormatErrors) {
    const Entry good{.name = "a.txt", .data = "first"};
    const std::string data = "the second entry's content";
    const std::string stored = RawDeflate(data);
    struct Case {
        const char* what;
        std::string archive;
        bool refused;
    };
    const Case cases[] = {
        {"compressed size, stored", BuildZip({good, {.name = "b.txt", .data = data, .method = 0, .compressedSize = 0xFFFFFFFF}}), true},
        {"compressed size, deflated", BuildZip({good, {.name = "b.txt", .data = data, .compressedSize = 0xFFFFFFFF}}), true},
        {"uncompressed size", BuildZip({good, {.name = "b.txt", .data = data, .size = 0xFFFFFFFF}}), true},
        {"local header offset", BuildZip({good, {.name = "b.txt", .data = data, .offset = 0xFFFFFFFF}}), true},
        {"a Zip64 field holding only the first of two",
         BuildZip({good, {.name = "b.txt", .data = data, .size = 0xFFFFFFFF, .compressedSize = 0xFFFFFFFF,
                          .centralExtra = Zip64Field({data.size()})}}),
         true},
        {"directory size in the end record", SaturateEndField(BuildZip({good}), 12), true},
        {"directory offset in the end record", SaturateEndField(BuildZip({good}), 16), true},
        {"both sizes with their Zip64 values",
         BuildZip({good, {.name = "b.txt", .data = data, .size = 0xFFFFFFFF, .compressedSize = 0xFFFFFFFF,
                          .centralExtra = Zip64Field({data.size(), stored.size()})}}),
         false},
    };
    for (const Case& c : cases) {
        const Outcome out = Extract(c.archive);
        if (!c.refused) {
            EXPECT_FALSE(out.error) << c.what << ": " << ErrorText(out.error);
            EXPECT_EQ(out.tree.files.at(L"b.txt").data, data) << c.what;
            continue;
        }
        EXPECT_EQ(out.error, Expected(Kind::Format)) << c.what;
        EXPECT_TRUE(out.tree.log.empty()) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Zip, BoundaryArchives, testing::ValuesIn(kWriters),
                         [](const testing::TestParamInfo<Writer>& info) { return std::string(info.param.name); });

}  // namespace
