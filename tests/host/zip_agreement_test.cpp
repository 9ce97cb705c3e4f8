// Archives that other readers would unpack otherwise: refused before anything is written, with the
// reason a maker can act on; and the forms real writers use that come close, still unpacked.
#include "common/hostile_zips.h"
#include "zip_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace ziptest;
using fixtest::FailureOf;

TEST(ZipAgreement, RefusesWhatOtherReadersUnpackOtherwiseBeforeWritingAnything) {
    for (const Hostile& h : HostileArchives()) {
        MemorySource source(h.archive);
        MemoryTree tree;
        try {
            fix::zip::ExtractAll(source, L"C:\\out\\", tree, nullptr);
            ADD_FAILURE() << h.what << ": unpacked";
        } catch (const fix::Error& e) {
            EXPECT_EQ(FailureOf(e), Expected(h.kind, h.subject)) << h.what;
            EXPECT_EQ(Utf8(e.detail()), Utf8(h.reason)) << h.what;
        }
        EXPECT_TRUE(tree.log.empty()) << h.what;
    }
}

// The same records where they agree: a Zip64 end record before an end record that needs none, a
// Unicode Path field that gives the name's own UTF-8 reading, Unix modes of a file and a folder.
TEST(ZipAgreement, UnpacksTheFormsThatAgree) {
    const std::string utf8 = "\xC5\xBC\xC3\xB3\xC5\x82w.txt";
    ZipParts p = Split(BuildZip({
        {.name = "a.txt", .data = "a", .madeBy = 3 << 8, .attributes = 0100644u << 16},
        {.name = "d/", .method = 0, .madeBy = 3 << 8, .attributes = 0040755u << 16},
        {.name = utf8, .data = "w", .localExtra = UnicodePathField(utf8, utf8), .centralExtra = UnicodePathField(utf8, utf8)},
    }));
    const auto at = static_cast<uint32_t>(p.locals.size());
    const std::string zip = p.locals + p.central + Zip64Records(at + p.central.size(), 3, p.central.size(), at) + p.end;
    const Outcome out = Extract(zip);
    ASSERT_FALSE(out.error) << ErrorText(out.error);
    EXPECT_EQ(out.tree.files.size(), 2u);
    EXPECT_EQ(out.tree.files.count(L"\u017C\u00F3\u0142w.txt"), 1u);
    EXPECT_EQ(out.tree.folders.count(L"d"), 1u);
}

}  // namespace
