// The reader's structure against the reference reading (tests/fuzz/reference_zip.h) that the fuzz
// target holds it to: on the hostile archives, on good ones, and on every one-byte change of a few.
#include "common/hostile_zips.h"
#include "fuzz/reference_compare.h"
#include "zip_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace ziptest;

std::vector<std::pair<std::string, std::string>> Archives() {
    std::vector<std::pair<std::string, std::string>> all;
    for (const Hostile& h : HostileArchives()) all.emplace_back(h.what, h.archive);
    const std::string exe = ProgramBytes('g');
    ZipParts p = Split(BuildZip({{.name = "a.txt", .data = "a"}, {.name = "d/", .method = 0}}));
    const auto at = static_cast<uint32_t>(p.locals.size());
    all.emplace_back("Zip64 records before the end record", p.locals + p.central + Zip64Records(at + p.central.size(), 2, p.central.size(), at) + p.end);
    all.emplace_back("Zip64 values in the entries",
                     BuildZip({{.name = "w.txt", .data = "w", .size = 0xFFFFFFFF, .compressedSize = 0xFFFFFFFF, .offset = 0xFFFFFFFF,
                                .centralExtra = Zip64Field({1, 3, 0})}}));
    all.emplace_back("two Zip64 fields", BuildZip({{.name = "w.txt", .data = "w", .size = 0xFFFFFFFF,
                                                    .centralExtra = Zip64Field({1}) + Zip64Field({2})}}));
    all.emplace_back("a good archive", BuildZip({{.name = "kordavo.Tovi.exe", .data = exe}, {.name = "docs/", .method = 0}}));
    return all;
}

TEST(ZipReference, TheReaderAndTheReferenceReadTheSameEntries) {
    size_t read = 0;
    for (const auto& [what, archive] : Archives()) {
        MemorySource source(archive);
        EXPECT_EQ(reference::Disagreement(source, archive), "") << what;
        read += reference::Read(archive).has_value();
    }
    EXPECT_GE(read, 3u);  // the good ones are read, not only refused alike
}

// Every byte of the small archives set to a few values: structure the fuzz target reaches slowly.
TEST(ZipReference, AgreeOnEveryOneByteChange) {
    for (const auto& [what, archive] : Archives()) {
        if (archive.size() > 4096) continue;
        for (size_t i = 0; i < archive.size(); ++i) {
            for (const char value : {'\x00', '\x01', '\xFF', static_cast<char>(archive[i] + 1)}) {
                std::string changed = archive;
                changed[i] = value;
                MemorySource source(changed);
                const std::string disagreement = reference::Disagreement(source, changed);
                ASSERT_EQ(disagreement, "") << what << ", byte " << i << " set to " << int(static_cast<uint8_t>(value));
            }
        }
    }
}

}  // namespace
