#include "core/cp437.h"
#include "core/utf8.h"
#include "core/zip_names.h"
#include "zip_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace ziptest;

TEST(ZipNames, Cp437TableMatchesPythonCodec) {
    TempFolder dir;
    const auto file = dir.path() / "cp437.txt";
    // One code point per line, in hex, from an independent decoder.
    RunCommand("python3 -c \"print('\\n'.join('%x' % ord(c) for c in bytes(range(256)).decode('cp437')))\" > '" +
               file.string() + "'");
    // The bytes 0 to 255 are decoded in order, so line n of the listing belongs to byte n.
    std::istringstream lines(ReadBytes(file));
    for (int byte = 0; byte < 256; ++byte) {
        std::string hex;
        ASSERT_TRUE(std::getline(lines, hex));
        EXPECT_EQ(static_cast<unsigned long>(fix::Cp437Char(static_cast<uint8_t>(byte))), std::stoul(hex, nullptr, 16))
            << "byte " << byte;
    }
}

TEST(ZipNames, Utf8InvalidSequencesBecomeReplacementCharacters) {
    struct Case { std::string in; std::wstring out; };
    // One mark stands for each longest run that could still have begun a character. E2 82 is a
    // good start cut short and gives one mark, but 80 may not follow E0, so E0 80 AF gives three.
    const Case cases[] = {
        {"za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87", L"za\u017C\u00F3\u0142\u0107"},
        {"\xE2\x82\xAC", L"\u20AC"},
        {"\xF0\x9F\x98\x80", L"\U0001F600"},
        {"a\x80z", L"a\uFFFDz"},                  // lone continuation byte
        {"\xC0\xAF", L"\uFFFD\uFFFD"},            // overlong "/" must not turn into a separator
        {"\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},  // overlong, three bytes
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // surrogate
        {"\xE2\x82", L"\uFFFD"},                  // truncated at the end
        {"\xE2\x82z", L"\uFFFDz"},
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xFF", L"\uFFFD"},
    };
    for (const Case& c : cases) EXPECT_TRUE(fix::DecodeUtf8(c.in) == c.out) << c.in;
    // Where the bytes were valid, encoding gives them back.
    for (const Case& c : cases) {
        // A mark no longer tells which bytes it replaced: FF decodes to U+FFFD, which encodes as
        // EF BF BD.
        if (c.out.find(L'\uFFFD') != std::wstring::npos) continue;
        EXPECT_EQ(fix::EncodeUtf8(c.out), c.in);
    }
}

TEST(ZipNames, UnicodePathFieldThenFlagThenCodePage437) {
    const std::string utf8 = "\xC5\xBC\xC3\xB3\xC5\x82w.txt";  // "żółw.txt"
    const std::string cp = "caf\x82/b.txt";
    struct Case { const char* what; std::string central; unsigned flags; std::string local; std::string extra; std::wstring name; };
    const Case cases[] = {
        {"code page 437", cp, 0, cp, "", L"caf\u00E9\\b.txt"},
        {"utf-8 flag", utf8, 1u << 11, utf8, "", L"\u017C\u00F3\u0142w.txt"},
        {"utf-8 bytes without the flag", utf8, 0, utf8, "", L"\u253C\u255D\u251C\u2502\u253C\u00E9w.txt"},
        {"unicode path field matching the local name", cp, 0, cp, UnicodePathField(cp, "d/" + utf8), L"d\\\u017C\u00F3\u0142w.txt"},
        {"stale field: renamed after it was written", cp, 0, cp, UnicodePathField("old.txt", utf8), L"caf\u00E9\\b.txt"},
        {"field checked against the local name, not the central one", "x.txt", 0, cp, UnicodePathField(cp, utf8),
         L"\u017C\u00F3\u0142w.txt"},
        {"field after another one", cp, 0, cp, std::string("\x55\x54\x01\x00\x00", 5) + UnicodePathField(cp, utf8),
         L"\u017C\u00F3\u0142w.txt"},
        {"truncated field ignored", cp, 0, cp, UnicodePathField(cp, utf8).substr(0, 8), L"caf\u00E9\\b.txt"},
    };
    for (const Case& c : cases) EXPECT_TRUE(fix::zip::EntryName(c.central, c.flags, c.local, c.extra) == c.name) << c.what;

    // Through a whole archive: a field that gives the UTF-8 reading of the name is the one the file is
    // written and reported under; one that names it otherwise is refused (zip_agreement_test).
    const Outcome out = Extract(BuildZip({{.name = utf8, .data = "x", .localExtra = UnicodePathField(utf8, utf8)}}));
    ASSERT_FALSE(out.error) << ErrorText(out.error);
    EXPECT_EQ(out.tree.files.count(L"\u017C\u00F3\u0142w.txt"), 1u);
    EXPECT_TRUE(out.reports.back().fileName == L"C:\\out\\\u017C\u00F3\u0142w.txt");
}

}  // namespace
