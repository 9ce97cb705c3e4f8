// The ZIP writer: what it writes must come back exactly through the tool's reader and through other
// readers, in the form the tool handles best.
#include "core/utf8.h"
#include "core/zip_format.h"
#include "zip_writer.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using namespace fixpacktest;
using fix::zip::kArchive, fix::zip::kHidden, fix::zip::kReadOnly, fix::zip::kSystem;

std::string Text(size_t size) {
    std::string text;
    for (int line = 0; text.size() < size; ++line) text += "line " + std::to_string(line * 7919 % 100003) + " of the fix\n";
    text.resize(size);
    return text;
}

std::string Noise(size_t size, uint32_t seed = 7) {
    std::string out(size, '\0');
    for (char& c : out) {
        // Unsigned arithmetic wraps at 32 bits, so the same seed gives the same bytes on every
        // run. The top byte is used because the low bits of such a generator repeat quickly. Seed
        // 7 first becomes 1025555898, whose top byte is 61, an equals sign.
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

struct Input {
    std::string name;
    std::string data;
    uint8_t attributes;
    // 8 is deflate and 0 is stored; the writer is expected to store entries that deflate would not
    // make shorter.
    uint16_t method;  // expected
};

// The sizes reach both sides of the reader's 1 MiB pieces: the noise is 1048576 + 1 bytes, so its
// last byte falls into a second piece. The last name is not ASCII, which the UTF-8 flag test
// needs.
const Input kInputs[] = {
    {"kordavo.Tovi.exe", WindowsProgram(300'000), kArchive, 8},
    {"empty.txt", "", kArchive, 0},
    {"tiny.txt", "abc", kReadOnly | kArchive, 0},  // deflate would make it longer
    {"docs/text.txt", Text(2'600'000), kHidden | kSystem, 8},  // output crosses the reader's 1 MiB pieces
    {"docs/noise.bin", Noise(1'048'577), 0, 0},
    {"docs/za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87.txt", "utf-8 name", kArchive, 0},
};

std::string WriteInputs(uint16_t date, uint16_t time) {
    MemorySink sink;
    fix::zip::ZipWriter writer(sink);
    writer.AddFolder({"empty folder/", date, time, 0});
    for (const Input& in : kInputs) {
        MemorySource data(in.data);
        const fix::zip::WrittenEntry written = writer.AddFile({in.name, date, time, in.attributes}, data);
        EXPECT_EQ(written.method, in.method) << in.name;
        EXPECT_FALSE(written.zip64);
    }
    writer.Finish();
    return sink.bytes;
}

TEST(ZipWriter, EveryEntryComesBackThroughTheToolsReaderWithProgress) {
    // A leap day and an odd second: the date is 44 << 9 | 2 << 5 | 29 = 0x585D, and the time is 13
    // << 11 | 45 << 5 | 15 = 0x6DAF, where 31 seconds became 15 steps of two.
    const fix::zip::DosStamp stamp = fix::zip::ToDosStamp(2024, 2, 29, 13, 45, 31);
    const Unpacked out = Unpack(WriteInputs(stamp.date, stamp.time));
    ASSERT_FALSE(out.error) << Utf8(*out.error);
    EXPECT_EQ(out.folders.front(), L"empty folder");
    ASSERT_EQ(out.files.size(), std::size(kInputs));
    for (const Input& in : kInputs) {
        std::wstring name = fix::DecodeUtf8(in.name);
        // The reader hands out paths with backslashes, so docs/text.txt is found under
        // docs\text.txt.
        std::replace(name.begin(), name.end(), L'/', L'\\');
        const auto& file = out.files.at(name);
        EXPECT_TRUE(file.data == in.data) << in.name;
        ASSERT_TRUE(file.stamp) << in.name;
        EXPECT_EQ(file.stamp->dosDate, stamp.date);
        EXPECT_EQ(file.stamp->dosTime, stamp.time);  // 13:45:30, seconds halved
        EXPECT_EQ(file.stamp->dosAttributes, std::optional<uint8_t>(in.attributes)) << in.name;
        // An empty file need not report any progress, so it may be missing from barMaximum, where
        // at would throw.
        if (!in.data.empty()) {
            EXPECT_EQ(out.barMaximum.at(name), static_cast<int32_t>(in.data.size())) << in.name;
        }
    }
}

TEST(ZipWriter, HeadersAreCompleteAndFromAnMsDosHost) {
    // 0x21 is 1 << 5 | 1 with year 0, the first of January 1980.
    const std::string archive = WriteInputs(0x21, 0);
    MemorySource source(archive);
    fix::zip::CentralEntry entry;
    size_t count = 0;
    for (fix::zip::CentralDirectoryReader reader(source, fix::zip::FindCentralDirectory(source)); reader.Next(entry); ++count) {
        const fix::zip::LocalHeader local = fix::zip::ReadLocalHeader(source, entry.localHeaderOffset);
        const bool ascii = std::all_of(entry.name.begin(), entry.name.end(), [](char c) { return (c & 0x80) == 0; });
        // The high byte names the host system; 0 is MS-DOS, under which readers take the low
        // attribute bits as DOS attributes.
        EXPECT_EQ(entry.madeBy >> 8, 0) << entry.name;
        // Bit 3 would move the CRC-32 and sizes behind the data. It must be clear, since the local
        // header is expected to hold the real values, as checked below.
        EXPECT_EQ(entry.flags & (1u << 3), 0u) << entry.name << ": data descriptor";
        EXPECT_EQ((entry.flags & (1u << 11)) != 0, !ascii) << entry.name << ": UTF-8 flag";
        EXPECT_EQ(local.flags, entry.flags);
        EXPECT_EQ(local.method, entry.method);
        EXPECT_EQ(local.name, entry.name);
        EXPECT_TRUE(local.extra.empty()) << entry.name;
        EXPECT_EQ(local.uncompressedSize, entry.uncompressedSize) << entry.name;
        uint8_t sizes[12];
        // Offset 14 of a local header holds CRC-32, compressed size and uncompressed size, four
        // bytes each. The fields are read in that order, so the two U32 calls must not be swapped.
        fix::zip::ReadExactly(source, entry.localHeaderOffset + 14, sizes, sizeof sizes);
        fix::zip::FieldReader fields(sizes, sizeof sizes);
        EXPECT_EQ(fields.U32(), entry.crc32) << entry.name;
        EXPECT_EQ(fields.U32(), entry.compressedSize) << entry.name;
    }
    EXPECT_EQ(count, std::size(kInputs) + 1);
}

TEST(ZipWriter, OtherReadersAgree) {
    TempFolder dir;
    const fix::zip::DosStamp stamp = fix::zip::ToDosStamp(2023, 7, 1, 8, 0, 0);
    WriteBytes(dir.path() / "a.zip", WriteInputs(stamp.date, stamp.time));
    const CommandResult unzip = RunCommand("unzip -tq '" + (dir.path() / "a.zip").string() + "'");
    EXPECT_EQ(unzip.status, 0) << unzip.output;
    const CommandResult python = RunCommand(R"(python3 -c "
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist(): print(i.filename, i.compress_type, i.create_system, i.external_attr, i.date_time)
" ')" + (dir.path() / "a.zip").string() + "'");
    ASSERT_EQ(python.status, 0) << python.output;
    // The columns are name, method, host, attributes and time. Attribute 33 is archive 32 plus
    // read-only 1, and 6 is hidden 2 plus system 4. The folder was added with 0 and still shows
    // 16, the directory bit, which the writer sets itself.
    EXPECT_EQ(python.output,
              "empty folder/ 0 0 16 (2023, 7, 1, 8, 0, 0)\n"
              "kordavo.Tovi.exe 8 0 32 (2023, 7, 1, 8, 0, 0)\n"
              "empty.txt 0 0 32 (2023, 7, 1, 8, 0, 0)\n"
              "tiny.txt 0 0 33 (2023, 7, 1, 8, 0, 0)\n"
              "docs/text.txt 8 0 6 (2023, 7, 1, 8, 0, 0)\n"
              "docs/noise.bin 0 0 0 (2023, 7, 1, 8, 0, 0)\n"
              "docs/za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87.txt 0 0 32 (2023, 7, 1, 8, 0, 0)\n");
}

TEST(ZipWriter, DosStampsAreClampedToWhatTheFormatHolds) {
    struct Case {
        int year, month, day, hour, minute, second;
        uint16_t date, time;
    };
    // The date packs years since 1980, month and day: 127 << 9 | 12 << 5 | 31 is 0xFF9F. The time
    // 23 << 11 | 59 << 5 | 29 is 0xBF7D, with 59 seconds halved to 29. Later years get this same
    // last moment.
    const Case cases[] = {
        {1979, 12, 31, 23, 59, 59, 0x0021, 0},                    // before 1980: its first moment
        {1980, 1, 1, 0, 0, 1, 0x0021, 0},                         // odd seconds round down
        {2107, 12, 31, 23, 59, 59, 0xFF9F, 0xBF7D},               // the last moment it holds
        {2150, 6, 1, 12, 0, 0, 0xFF9F, 0xBF7D},
    };
    for (const Case& c : cases) {
        const fix::zip::DosStamp s = fix::zip::ToDosStamp(c.year, c.month, c.day, c.hour, c.minute, c.second);
        EXPECT_EQ(s.date, c.date) << c.year;
        EXPECT_EQ(s.time, c.time) << c.year;
    }
}

TEST(ZipWriter, RefusesAFileThatShrinksWhileItIsRead) {
    // Promises 100000 bytes and delivers 60000, after which ReadAt returns 0; the writer has to
    // notice that the promised size was not reached.
    class Shrinking final : public fix::zip::ByteSource {
    public:
        uint64_t Size() const override { return 100'000; }
        size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override {
            const uint64_t real = 60'000;
            if (offset >= real) return 0;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(size, real - offset));
            std::memset(buffer, 'x', n);
            return n;
        }
    };
    MemorySink sink;
    fix::zip::ZipWriter writer(sink);
    Shrinking data;
    try {
        writer.AddFile({"a.bin"}, data);
        FAIL() << "no error";
    } catch (const fix::zip::WriteError& e) {
        EXPECT_STREQ(e.what(), "the file changed while it was read");
    }
}

// Names that are not what they claim, and use after the end, are refused with a text of their own.
TEST(ZipWriter, RefusesNamesThatAreNotWhatTheyClaimAndUseAfterTheEnd) {
    struct Case {
        const char* what;
        std::function<void(fix::zip::ZipWriter&, fix::zip::ByteSource&)> call;
        const char* text;
    };
    const Case cases[] = {
        {"file without a name", [](auto& w, auto& d) { w.AddFile({""}, d); }, "a file's name must not be empty or end with /"},
        {"file named as a folder", [](auto& w, auto& d) { w.AddFile({"dir/"}, d); }, "a file's name must not be empty or end with /"},
        {"folder without /", [](auto& w, auto&) { w.AddFolder({"dir"}); }, "a folder's name must end with /"},
        {"folder named /", [](auto& w, auto&) { w.AddFolder({"/"}); }, "a folder's name must end with /"},
        {"name past 65535 bytes", [](auto& w, auto& d) { w.AddFile({std::string(0x10000, 'a')}, d); },
         "the entry's name is too long"},
        {"file after the end", [](auto& w, auto& d) { w.Finish(); w.AddFile({"a.txt"}, d); }, "the archive is already finished"},
        {"end twice", [](auto& w, auto&) { w.Finish(); w.Finish(); }, "the archive is already finished"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySink sink;
        // A new writer for each case, because a finished one refuses further calls.
        fix::zip::ZipWriter writer(sink);
        MemorySource data(std::string("abc"));
        try {
            c.call(writer, data);
            ADD_FAILURE() << "no error";
        } catch (const fix::zip::WriteError& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    // The control: the longest name the format holds is taken.
    MemorySink sink;
    fix::zip::ZipWriter writer(sink);
    MemorySource data(std::string("abc"));
    // The name length is a 16-bit field, so 65535 bytes fit and 65536 do not.
    EXPECT_NO_THROW(writer.AddFile({std::string(0xFFFF, 'a')}, data));
}

TEST(ZipWriter, Zip64OnlyForTheEntryThatNeedsIt) {
    const uint64_t big = 0xFFFFFFFFull;
    MemorySource source(BigArchive());
    fix::zip::CentralEntry entry;
    fix::zip::CentralDirectoryReader reader(source, fix::zip::FindCentralDirectory(source));
    ASSERT_TRUE(reader.Next(entry));
    EXPECT_EQ(entry.uncompressedSize, big);
    const fix::zip::LocalHeader local = fix::zip::ReadLocalHeader(source, entry.localHeaderOffset);
    // This value marks a size that stands in the Zip64 field, and here it is also the true size,
    // so the entry needs Zip64 to be unambiguous.
    EXPECT_EQ(local.uncompressedSize, 0xFFFFFFFFu);
    // Two bytes of tag, two of length and two 8-byte sizes make 20.
    ASSERT_EQ(local.extra.size(), 20u);
    EXPECT_EQ(fix::zip::FieldReader(local.extra).U16(), fix::zip::kZip64Tag);
    ASSERT_TRUE(reader.Next(entry));
    EXPECT_EQ(entry.name, "small.txt");
    EXPECT_EQ(fix::zip::ReadLocalHeader(source, entry.localHeaderOffset).uncompressedSize, 17u);
    EXPECT_EQ(fix::zip::ReadLocalHeader(source, entry.localHeaderOffset).extra, "");

    // The tool's reader unpacks both, checking size and CRC-32; the big one without progress.
    struct Counting final : fix::zip::OutputTree {
        std::map<std::wstring, uint64_t> sizes;
        void MakeFolders(std::wstring_view) override {}
        std::unique_ptr<fix::zip::OutputFile> CreateOutputFile(std::wstring_view path, const std::wstring&) override {
            struct Out final : fix::zip::OutputFile {
                // Refers into the map, whose elements stay where they are when others are added.
                // The data is counted and not kept, as it is nearly 4 GiB.
                uint64_t& size;
                explicit Out(uint64_t& s) : size(s) {}
                void Write(const uint8_t*, size_t n) override { size += n; }
                void Finish(const fix::zip::FileStamp&) override {}
            };
            return std::make_unique<Out>(sizes[std::wstring(path)] = 0);
        }
    } tree;
    std::map<std::wstring, int32_t> bar;
    fix::zip::ExtractAll(source, L"W\\", tree, [&](const fix::zip::ProgressReport& report) {
        bar[report.fileName] = report.headerUncompressedSize;
    });
    EXPECT_EQ(tree.sizes.at(L"big.bin"), big);
    EXPECT_EQ(bar.at(L"W\\big.bin"), -1);
    EXPECT_EQ(bar.at(L"W\\small.txt"), 17);
}

TEST(ZipWriter, Zip64EndRecordOnlyForSoManyEntries) {
    // The end record counts entries in 16 bits and 0xFFFF is the Zip64 marker, so 65534 entries
    // still fit and 65535 need the Zip64 end record.
    for (const size_t count : {size_t{0xFFFE}, size_t{0xFFFF}}) {
        MemorySink sink;
        fix::zip::ZipWriter writer(sink);
        MemorySource empty("");
        for (size_t i = 0; i < count; ++i) writer.AddFile({"f" + std::to_string(i)}, empty);
        writer.Finish();
        const bool zip64 = sink.bytes.find(std::string("PK\x06\x06", 4)) != std::string::npos;
        EXPECT_EQ(zip64, count == 0xFFFF) << count;
        const Unpacked out = Unpack(sink.bytes);
        ASSERT_FALSE(out.error) << Utf8(*out.error);
        EXPECT_EQ(out.files.size(), count);
    }
}

}  // namespace
