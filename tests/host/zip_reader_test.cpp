// Hand-made archives for what real writers never produce: faults, exact block layouts, odd headers.
#include "zip_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace ziptest;
using fix::zip::FileStamp;

// Four block reports at 65,536-byte steps and one final report are expected, in that order. The
// comparison is of the whole list, so an extra, missing or reordered report fails the test.
TEST(ZipProgress, OneReportPerCompressedBlockThenFinal) {
    // Five stored deflate blocks of 39,995 bytes: 200,000 compressed bytes with headers at known offsets.
    const std::string data = Pseudorandom(199'975);
    // Each block is 39,995 bytes of data behind a 5-byte header, 40,000 in all, so headers stand
    // at 0, 40,000, 80,000, 120,000 and 160,000. The positions expected below depend on this exact
    // layout.
    const std::string stored = StoredBlocks(data, 39'995);
    ASSERT_EQ(stored.size(), 200'000u);
    const Outcome out = Extract(BuildZip({{.name = "big.bin", .data = data, .stored = stored}}));
    ASSERT_FALSE(out.error) << ErrorText(out.error);
    // Position 65,536 lies past two headers, hence 65,536 - 10 = 65,526; 131,072 lies past four,
    // hence 131,052; 196,608 lies past all five, hence 196,583.
    const std::wstring f = L"C:\\out\\big.bin";
    // Blocks start at compressed offsets 0, 65,536, 131,072 and 196,608; before each the output
    // holds everything read so far minus the 5-byte block headers already passed.
    const std::vector<Report> expected = {
        {f, 199'975, 0}, {f, 199'975, 65'526}, {f, 199'975, 131'052}, {f, 199'975, 196'583}, {f, 199'975, 199'975}};
    EXPECT_EQ(out.reports, expected);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 199,975 bytes of binary data.
    EXPECT_TRUE(out.tree.files.at(L"big.bin").data == data);
}

// The total in a report comes from the size in the local header, even where that is not the real
// one: a local size of 0 is reported as 0, and 0xFFFFFFFF as -1 because the value is read as a
// signed 32-bit number. The last position still counts the bytes really written. Stored entries
// get the final report alone, and the folder gets none.
TEST(ZipProgress, FinalReportsFoldersSilentHeaderSizeAsSigned) {
    const Outcome out = Extract(BuildZip({
        {.name = "dir/", .method = 0},
        {.name = "dir/empty.txt", .method = 8},
        {.name = "stored.txt", .data = "abc", .method = 0},
        {.name = "descriptor.txt", .data = "hello", .localSize = 0},
        {.name = "wide.txt", .data = "hi", .method = 0, .localSize = 0xFFFFFFFF},
    }));
    ASSERT_FALSE(out.error) << ErrorText(out.error);
    const std::vector<Report> expected = {
        {L"C:\\out\\dir\\empty.txt", 0, 0},
        {L"C:\\out\\stored.txt", 3, 3},
        {L"C:\\out\\descriptor.txt", 0, 0},  // its one compressed block
        {L"C:\\out\\descriptor.txt", 0, 5},
        {L"C:\\out\\wide.txt", -1, 2},
    };
    EXPECT_EQ(out.reports, expected);
}

// Most archives start with a good a.txt, so the creation log shows how far the reader came. An
// empty log means the archive was refused as a whole, a.txt alone means the second entry was
// refused before its file was made, and a.txt with b.txt means the failure came while unpacking
// b.txt.
TEST(ZipExtract, StopsAtFirstErrorOfItsKind) {
    const std::string data = "some content, long enough to compress a little: aaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    const Entry good{.name = "a.txt", .data = "first"};
    struct Case {
        const char* what;
        std::string archive;
        Failure error;
        std::vector<std::wstring> made;  // creation log at the moment of failure
    };
    // Method, link and overlap problems are found before any file is made, while names are judged
    // only when their entry's turn comes. For d/x<y.txt not even the folder d is logged, so the
    // name check must run before folders are made. The four 0xff bytes fail at once, since their
    // first three bits announce a deflate block of the reserved type. In the last case the
    // declared 400 compressed bytes run past the short data into the header of c.txt.
    const Case cases[] = {
        {"empty file", "", Expected(Kind::EmptyArchive), {}},
        {"too short", "PK\x05\x06", Expected(Kind::Format), {}},
        {"no end record", std::string(300, 'x'), Expected(Kind::Format), {}},
        {"bad central signature checked before anything is made",
         BuildZip({good, {.name = "b.txt", .data = data, .centralSignature = 0x02014b51}}),
         Expected(Kind::CentralSignature), {}},
        {"bad local signature", BuildZip({good, {.name = "b.txt", .data = data, .localSignature = 0x04034b51}}),
         Expected(Kind::LocalSignature), {L"file:a.txt"}},
        // Refused before anything is written: no reader would unpack it as the tool does.
        {"bzip2 entry", BuildZip({good, {.name = "d/b.txt", .data = data, .method = 12}, {.name = "c.txt"}}),
         Expected(Kind::UnsupportedMethod), {}},
        {"stored data shorter than its size", BuildZip({good, {.name = "b.txt", .data = data, .method = 0, .size = 500}}),
         Expected(Kind::Format), {L"file:a.txt", L"file:b.txt"}},
        {"deflate data cut short",
         BuildZip({good, {.name = "b.txt", .data = Pseudorandom(5000), .stored = RawDeflate(Pseudorandom(5000)).substr(0, 3000)}}),
         Expected(Kind::Format), {L"file:a.txt", L"file:b.txt"}},
        {"crc mismatch", BuildZip({good, {.name = "b.txt", .data = data, .crc = Crc(data) ^ 1}}),
         Expected(Kind::Checksum), {L"file:a.txt", L"file:b.txt"}},
        {"damaged deflate data", BuildZip({good, {.name = "b.txt", .data = data, .stored = "\xff\xff\xff\xff"}}),
         Expected(Kind::Inflate, L"data error"), {L"file:a.txt", L"file:b.txt"}},
        {"invalid character", BuildZip({good, {.name = "d/x<y.txt"}}), Expected(Kind::InvalidCharacters, L"d\\x<y.txt"),
         {L"file:a.txt"}},
        {"control character", BuildZip({good, {.name = "x\ty"}}), Expected(Kind::InvalidCharacters, L"x\ty"), {L"file:a.txt"}},
        {"leaves the folder", BuildZip({good, {.name = "d/../../evil.txt"}}),
         Expected(Kind::LeadsOutside, L"d\\..\\..\\evil.txt"), {L"file:a.txt"}},
        {"drive letter", BuildZip({good, {.name = "C:/evil.txt"}}),
         Expected(Kind::LeadsOutside, L"C:\\evil.txt"), {L"file:a.txt"}},
        {"device name", BuildZip({good, {.name = "d/con.txt"}}),
         Expected(Kind::NamesDevice, L"d\\con.txt"), {L"file:a.txt"}},
        {"symbolic link", BuildZip({good, {.name = "d/link", .data = "../../x", .method = 0, .attributes = 0x40}}),
         Expected(Kind::SymbolicLink, L"d\\link"), {}},
        {"the tool's own folder", BuildZip({good, {.name = "vmFix-previous/kordavo.Tovi.exe", .data = "MZ"}}),
         Expected(Kind::ReservedName, L"vmFix-previous\\kordavo.Tovi.exe"), {L"file:a.txt"}},
        {"the tool's own folder by its short name", BuildZip({good, {.name = "VMFIX-~1/x"}}),
         Expected(Kind::ReservedName, L"VMFIX-~1\\x"), {L"file:a.txt"}},
        // Overlapping entries are a bomb: refused before the first file is made.
        {"an entry sharing another's header", BuildZip({good, {.name = "b.txt", .data = data}, {.name = "c.txt", .offset = 0}}),
         Expected(Kind::Format), {}},
        {"an entry whose data holds the next one",
         BuildZip({good, {.name = "b.txt", .data = data, .method = 0, .compressedSize = 400}, {.name = "c.txt", .data = "c"}}),
         Expected(Kind::Format), {}},
    };
    for (const Case& c : cases) {
        const Outcome out = Extract(c.archive);
        EXPECT_EQ(out.error, c.error) << c.what;
        // The log is compared with its order, and anything created after the failure would show up
        // here as an extra item.
        EXPECT_EQ(out.tree.log, c.made) << c.what;
        // A failing file keeps what was written but gets no stamp and no final report.
        for (const auto& [path, file] : out.tree.files) EXPECT_EQ(file.stamp.has_value(), path == L"a.txt") << c.what;
        // The failing file may have its opening block report at position 0. Reaching 500 would
        // mean that the cut deflate entry of 5,000 bytes, or the stored one declared as 500, was
        // reported as complete.
        for (const Report& r : out.reports) EXPECT_TRUE(r.fileName == L"C:\\out\\a.txt" || r.position < 500) << c.what;
    }
}

// The central directory in another order than the data: no overlap, so it unpacks as written.
TEST(ZipExtract, EntriesOutOfOrderButApartUnpack) {
    // Both names are five characters long, so the two central records have equal size and can
    // trade places without moving anything else.
    const std::string zip = BuildZip({{.name = "a.txt", .data = "first"}, {.name = "b.txt", .data = "second"}});
    // The end record is 22 bytes when it carries no archive comment, as here.
    const size_t end = zip.size() - 22;
    // The directory's offset is a little-endian field at byte 16 of the end record. Its low two
    // bytes are enough for an archive this small, and the casts keep bytes of 0x80 and above from
    // being sign-extended.
    const uint32_t centralOffset = static_cast<uint8_t>(zip[end + 16]) | static_cast<uint8_t>(zip[end + 17]) << 8;
    const size_t firstSize = 46 + 5;  // each central record: fixed part and a 5-byte name
    const std::string first = zip.substr(centralOffset, firstSize), second = zip.substr(centralOffset + firstSize, firstSize);
    // The end record stays valid because the directory's offset, size and entry count are
    // unchanged. Each central record carries the offset of its own local header, so the data need
    // not move.
    const std::string swapped = zip.substr(0, centralOffset) + second + first + zip.substr(end);
    const Outcome out = Extract(swapped);
    ASSERT_FALSE(out.error) << ErrorText(out.error);
    // Files are made in the order of the central directory, not in the order of their data.
    const std::vector<std::wstring> made = {L"file:b.txt", L"file:a.txt"};
    EXPECT_EQ(out.tree.log, made);
    EXPECT_EQ(out.tree.files.at(L"a.txt").data, "first");
}

// What the entries declare is weighed against the room before anything is made: a small archive that
// declares gigabytes never fills the drive. The entry named is the first that would not fit.
TEST(ZipExtract, RefusesWhatWouldNotFitBeforeMakingAnything) {
    // The declared sizes add up to 5 + 0 + 3 = 8 bytes, the boundary that the cases below test
    // from both sides.
    const std::string small = BuildZip({{.name = "a.exe", .data = "12345"}, {.name = "d/", .data = ""},
                                        {.name = "b.bin", .data = "678"}});
    // Three entries of 0xFFFFFF00 declared bytes each, as a bomb's central directory may say.
    const std::string huge = BuildZip({{.name = "x.bin", .data = "x", .size = 0xFFFFFF00u},
                                       {.name = "y.bin", .data = "y", .size = 0xFFFFFF00u},
                                       {.name = "z.bin", .data = "z", .size = 0xFFFFFF00u}});
    // With 7 bytes of room a.exe leaves 2, too few for the 3 of b.bin. In the huge archive the
    // first two entries take 0x1FFFFFE00 bytes and leave 1 for z.bin; a sum kept in 32 bits would
    // wrap to 0xFFFFFD00 and seem to fit. The zip member is a reference, so both archives must
    // outlive this array.
    struct Case { const char* what; const std::string& zip; std::optional<uint64_t> room; std::optional<Failure> error; } const cases[] = {
        {"room unknown", small, std::nullopt, std::nullopt},
        {"exactly the room", small, 8, std::nullopt},
        {"one byte short", small, 7, Expected(Kind::CannotWrite, L"C:\\out\\b.bin", L"Disk full")},
        {"no room", small, 0, Expected(Kind::CannotWrite, L"C:\\out\\a.exe", L"Disk full")},
        {"declared past 4 GiB in all", huge, 0x1FFFFFE00u + 1, Expected(Kind::CannotWrite, L"C:\\out\\z.bin", L"Disk full")},
    };
    for (const Case& c : cases) {
        const Outcome out = Extract(c.zip, L"C:\\out\\", c.room);
        EXPECT_EQ(out.error, c.error) << c.what;
        // An empty log covers folders too, so d/ must not be made either. On success only a.exe
        // and b.bin count as files.
        if (c.error) EXPECT_TRUE(out.tree.log.empty()) << c.what;
        else EXPECT_EQ(out.tree.files.size(), 2u) << c.what;
    }
}

// The stored entry declares 3,100 bytes but has 3,000. The reader writes what it has before it
// notices the shortage, and the error does not remove the file.
TEST(ZipExtract, PartialFileKeepsWhatWasWritten) {
    const std::string data = Pseudorandom(3000);
    const Outcome out = Extract(BuildZip({{.name = "b.bin", .data = data, .method = 0, .size = 3100}}));
    EXPECT_EQ(out.error, Expected(Kind::Format));
    EXPECT_TRUE(out.tree.files.at(L"b.bin").data == data);
}

// Surplus input is no error: three of the six stored bytes are taken, and inflating stops after
// five of the eleven characters that the deflate stream would give.
TEST(ZipExtract, ReadsExactlyTheCentralSizeIgnoringWhatFollows) {
    const Outcome out = Extract(BuildZip({
        {.name = "stored.txt", .data = "abc", .method = 0, .stored = "abcdef"},
        {.name = "deflated.txt", .data = "hello", .stored = RawDeflate("hello world")},
    }));
    ASSERT_FALSE(out.error) << ErrorText(out.error);
    EXPECT_EQ(out.tree.files.at(L"stored.txt").data, "abc");
    EXPECT_EQ(out.tree.files.at(L"deflated.txt").data, "hello");
}

TEST(ZipExtract, StampFromLocalHeaderAttributesOnlyFromDosHost) {
    // The two dates differ so that the result shows which header the stamp was taken from.
    const uint16_t localDate = DosDate(2021, 3, 4), centralDate = DosDate(1999, 12, 31);
    const Outcome out = Extract(BuildZip({
        // Volume label (0x08) and folder (0x10) bits are not file attributes.
        {.name = "dos.txt", .data = "x", .attributes = 0x3F, .dosDate = localDate, .centralDosDate = centralDate},
        {.name = "unix.txt", .data = "y", .madeBy = 0x031E, .attributes = 0x81A40001},
    }));
    ASSERT_FALSE(out.error) << ErrorText(out.error);
    const FileStamp dos = *out.tree.files.at(L"dos.txt").stamp;
    EXPECT_EQ(dos.dosDate, localDate);
    EXPECT_EQ(dos.dosTime, DosTime(5, 6, 8));
    // 0x3F without the bits 0x08 and 0x10 leaves 0x27.
    EXPECT_EQ(dos.dosAttributes, std::optional<uint8_t>(0x27));
    // The low byte of this entry's attributes is 0x01, so a reader that ignored the host would
    // return a value here instead of none.
    EXPECT_EQ(out.tree.files.at(L"unix.txt").stamp->dosAttributes, std::nullopt);
}

// The packed fields can hold values beyond the calendar's: the month has 4 bits, the hour 5 and
// the minute 6, so 13, 24 and 60 all fit and must be refused by range. Seconds are stored halved,
// so 29 is the largest valid raw value and 30 would mean 60. The year 2100 is no leap year, being
// divisible by 100 but not by 400.
TEST(DosDateTime, RejectsMomentsThatDoNotExist) {
    struct Case { uint16_t date, time; bool valid; };
    const Case cases[] = {
        {DosDate(2021, 3, 4), DosTime(5, 6, 8), true},
        {DosDate(1980, 1, 1), 0, true},
        {DosDate(2020, 2, 29), DosTime(23, 59, 58), true},
        {DosDate(2021, 2, 29), 0, false},
        {DosDate(2100, 2, 29), 0, false},
        {DosDate(2021, 4, 31), 0, false},
        {0, 0, false},  // month and day 0
        {DosDate(2021, 13, 1), 0, false},
        {DosDate(2021, 1, 1), DosTime(24, 0, 0), false},
        {DosDate(2021, 1, 1), DosTime(0, 60, 0), false},
        {DosDate(2021, 1, 1), 30, false},  // 60 seconds
    };
    for (const Case& c : cases) EXPECT_EQ(fix::zip::DecodeDosDateTime(c.date, c.time).has_value(), c.valid) << c.date << " " << c.time;
    // The seconds are even because the format keeps them in steps of two; 8 is stored as 4 and
    // comes back as 8.
    const auto t = *fix::zip::DecodeDosDateTime(DosDate(2021, 3, 4), DosTime(5, 6, 8));
    EXPECT_EQ((std::array{t.year, t.month, t.day, t.hour, t.minute, t.second}), (std::array{2021, 3, 4, 5, 6, 8}));
}

}  // namespace
