// The reader against a real file system: same result as Info-ZIP's unzip, system messages in the texts.
#include "posix/file_source.h"
#include "posix/output_tree.h"
#include "zip_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace ziptest;
namespace fs = std::filesystem;

// The tree gets the folder where files land, and ExtractAll gets the text put before names in
// reports and messages. Both are the same folder here, so the errors show real paths. Source and
// tree are gone before the caller looks at the result.
std::optional<Failure> ExtractOnDisk(const fs::path& archive, const fs::path& folder) {
    return fixtest::FailureFrom([&] {
        fix::zip::PosixFileSource source(archive.string());
        fix::zip::PosixOutputTree tree(folder.string() + "/");
        fix::zip::ExtractAll(source, folder.wstring() + L"/", tree, {});
    });
}

TEST(ZipOnDisk, SameTreeAsUnzip) {
    TempFolder dir;
    const fs::path src = dir.path() / "src";
    // Noise hardly shrinks and spans many input blocks, whereas the run of 'z' below turns a
    // little input into much output.
    WriteBytes(src / "a" / "b" / "deep.bin", Pseudorandom(1'500'000));
    WriteBytes(src / "top.txt", std::string(3'000'000, 'z'));
    WriteBytes(src / "empty", "");
    // No file inside implies this folder, so it appears only if its own entry is honoured.
    fs::create_directories(src / "hollow");
    RunCommand("cd '" + src.string() + "' && zip -q -r ../in.zip .");

    EXPECT_EQ(ExtractOnDisk(dir.path() / "in.zip", dir.path() / "ours"), std::nullopt);
    RunCommand("unzip -q '" + (dir.path() / "in.zip").string() + "' -d '" + (dir.path() / "theirs").string() + "'");
    // Compares names and contents but not times, which are therefore checked separately.
    RunCommand("diff -r '" + (dir.path() / "ours").string() + "' '" + (dir.path() / "theirs").string() + "'");
    // unzip takes the exact Unix time from an extra field; the DOS time has 2-second steps.
    const auto skew = fs::last_write_time(dir.path() / "ours" / "top.txt") - fs::last_write_time(dir.path() / "theirs" / "top.txt");
    EXPECT_LE(std::chrono::abs(skew), std::chrono::seconds(2));
}

TEST(ZipOnDisk, ErrorsCarryTheSystemMessage) {
    TempFolder dir;
    const std::string missing = (dir.path() / "missing.zip").string();
    EXPECT_EQ(ExtractOnDisk(missing, dir.path() / "out"),
              Expected(Kind::CannotOpen, fix::DecodeUtf8(missing), L"No such file or directory"));
    // A folder opens on POSIX; the source refuses it, as Windows does, instead of failing at the first read.
    EXPECT_EQ(ExtractOnDisk(dir.path(), dir.path() / "out"),
              Expected(Kind::CannotOpen, fix::DecodeUtf8(dir.path().string()), L"Is a directory"));

    // The first entry makes "d" a file, so the second cannot have a folder of that name.
    WriteBytes(dir.path() / "in.zip", BuildZip({{.name = "d", .data = "file"}, {.name = "d/x.txt", .data = "x"}}));
    // The slash comes from the folder text and the backslash from the converted entry name.
    EXPECT_EQ(ExtractOnDisk(dir.path() / "in.zip", dir.path() / "out"),
              Expected(Kind::CannotCreate, fix::DecodeUtf8((dir.path() / "out").string() + "/d\\x.txt"), L"Not a directory"));
}

TEST(ZipOnDisk, NothingLandsOutsideTheFolder) {
    TempFolder dir;
    WriteBytes(dir.path() / "in.zip", BuildZip({{.name = "ok.txt", .data = "ok"},
                                                 {.name = "sub/../../escaped.txt", .data = "bad"},
                                                 {.name = "later.txt", .data = "never"}}));
    // Joined to "out", the second name would end up beside it, which is where the test looks for
    // escaped.txt. The path is judged before folders are made, so not even "sub" appears, and the
    // entry after it is not reached.
    const auto error = ExtractOnDisk(dir.path() / "in.zip", dir.path() / "out");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, Kind::LeadsOutside);
    EXPECT_TRUE(fs::exists(dir.path() / "out" / "ok.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "out" / "later.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "out" / "sub"));
}

}  // namespace
