// Archives made by real writers, unpacked into memory and compared with the files they were made from.
#include "zip_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace ziptest;
namespace fs = std::filesystem;

// Has each writer's command archive the same set of files, unpacks the result in memory and
// compares files, folders and progress reports with a map of expected contents. The rows of
// kWriters drive one parameterized test, and HeaderSize picks the size its reports must carry. The
// archive lands beside the source folder, so it never becomes part of what is archived.
enum class HeaderSize { Exact, DataDescriptor, Zip64 };

struct Writer {
    std::string name;
    std::string command;  // run inside the source folder; writes ../out.zip
    HeaderSize header;
    // Appears in report paths but not in the tree's keys: for bsdtar, text.txt is reported as
    // C:\out\.\text.txt yet looked up as text.txt.
    std::wstring prefix = L"";  // what the writer puts before every name
    bool rawNames = false;      // UTF-8 bytes stored without the UTF-8 flag: read back as code page 437
};

// The slice [2:] drops the "./" that os.walk puts first, so ./sub/deeper is stored as sub/deeper.
// The limits are lowered after the last member is written but before the with block closes the
// archive, which is when the central directory goes out.
constexpr const char* kPython = R"(python3 -c "
import os, sys, zipfile
method = zipfile.ZIP_STORED if sys.argv[1] == 'stored' else zipfile.ZIP_DEFLATED
zip64 = sys.argv[1] == 'zip64'
# An unseekable output makes sizes go to data descriptors after the data.
out = sys.stdout.buffer if sys.argv[1] == 'stream' else '../out.zip'
with zipfile.ZipFile(out, 'w', method) as z:
    for root, dirs, files in sorted(os.walk('.')):
        for d in sorted(dirs): z.write(os.path.join(root, d)[2:])
        for f in sorted(files):
            name = os.path.join(root, f)[2:]
            if zip64:
                with z.open(name, 'w', force_zip64=True) as out, open(name, 'rb') as src: out.write(src.read())
            else:
                z.write(name)
    if zip64:
        # Small limits make the central directory and its end record take their Zip64 forms too.
        zipfile.ZIP64_LIMIT = 1
        zipfile.ZIP_FILECOUNT_LIMIT = 1
")";

const Writer kWriters[] = {
    {"python_deflate", std::string(kPython) + " deflate", HeaderSize::Exact},
    {"python_stored", std::string(kPython) + " stored", HeaderSize::Exact},
    {"python_zip64", std::string(kPython) + " zip64", HeaderSize::Zip64},
    {"python_stream", std::string(kPython) + " stream | cat > ../out.zip", HeaderSize::DataDescriptor},
    {"infozip", "zip -q -r ../out.zip .", HeaderSize::Exact, L"", true},
    {"infozip_zip64", "zip -q -fz -r ../out.zip .", HeaderSize::Zip64, L"", true},
    {"bsdtar", "bsdtar --format zip -cf ../out.zip .", HeaderSize::Exact, L".\\"},
    {"7z", "7z a -tzip -mm=Deflate ../out.zip . >/dev/null", HeaderSize::Exact},
};

// The changing number keeps lines from being plain repeats, and resize cuts the last one to the
// exact size. At 2,600,000 bytes there are about 119,000 lines, so line * 7919 stays below a
// billion and fits an int; near 6 MB it would no longer fit.
std::string Compressible(size_t size) {
    std::string text;
    for (int line = 0; text.size() < size; ++line) text += "line " + std::to_string(line * 7919 % 100003) + " of the fix\n";
    text.resize(size);
    return text;
}

void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

class RealWriters : public testing::TestWithParam<Writer> {};

TEST_P(RealWriters, UnpackEveryFileAndFolderExactly) {
    const Writer& writer = GetParam();
    const std::wstring utf8Name = L"za\u017C\u00F3\u0142\u0107.txt";
    // The same bytes read as code page 437: U+017C is C5 BC in UTF-8, and those two bytes become
    // U+253C and U+255D.
    const std::wstring asCp437 = L"za\u253C\u255D\u251C\u2502\u253C\u00E9\u2500\u00E7.txt";
    std::map<std::wstring, std::string> expected = {
        {L"empty.txt", ""},
        {L"text.txt", Compressible(2'600'000)},  // crosses two 1 MiB write pieces
        {L"random.bin", Pseudorandom(300'000)},
        {L"sub\\deeper\\note.txt", "note\r\n"},
    };
    TempFolder dir;
    const fs::path src = dir.path() / "src";
    fs::create_directories(src / "emptydir");
    for (const auto& [name, data] : expected) {
        WriteBytes(src / NativeName(name), data);
    }
    WriteBytes(src / NativeName(utf8Name), "utf-8 name");
    // Added after the loop because the name on disk is the UTF-8 one for all writers; just the
    // name expected back differs.
    expected[writer.rawNames ? asCp437 : utf8Name] = "utf-8 name";
    RunCommand("cd '" + src.string() + "' && LC_ALL=C.UTF-8 " + writer.command);

    const Outcome out = Extract(ReadBytes(dir.path() / "out.zip"));
    ASSERT_FALSE(out.error) << ErrorText(out.error);

    ASSERT_EQ(out.tree.files.size(), expected.size());
    for (const auto& [name, data] : expected) {
        const auto it = out.tree.files.find(name);
        ASSERT_NE(it, out.tree.files.end()) << writer.name;
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of content.
        EXPECT_TRUE(it->second.data == data) << writer.name << " content differs";
        EXPECT_TRUE(it->second.stamp.has_value());
    }
    for (const wchar_t* folder : {L"emptydir", L"sub", L"sub\\deeper"}) EXPECT_EQ(out.tree.folders.count(folder), 1u) << writer.name;

    // Every file ends with one report of its full size; its header size follows the writer's layout.
    std::map<std::wstring, Report> finals;
    // Later reports overwrite earlier ones, which leaves the last report of each path.
    for (const Report& r : out.reports) finals[r.fileName] = r;
    ASSERT_EQ(finals.size(), expected.size());
    for (const auto& [name, data] : expected) {
        const std::wstring path = L"C:\\out\\" + writer.prefix + name;
        ASSERT_EQ(finals.count(path), 1u) << writer.name;
        const Report& r = finals[path];
        EXPECT_EQ(r.position, static_cast<int64_t>(data.size()));
        if (data.empty()) continue;
        // For text.txt this gives 2,600,000, 0 or -1. With a data descriptor the size is not yet
        // known when the header is written; Zip64 fills the 32-bit field with 0xFFFFFFFF, which is
        // -1 as int32_t.
        const int32_t header = writer.header == HeaderSize::Exact            ? static_cast<int32_t>(data.size())
                               : writer.header == HeaderSize::DataDescriptor ? 0
                                                                             : -1;
        EXPECT_EQ(r.headerUncompressedSize, header) << writer.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Zip, RealWriters, testing::ValuesIn(kWriters),
                         [](const testing::TestParamInfo<Writer>& info) { return info.param.name; });

}  // namespace
