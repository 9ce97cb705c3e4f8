// The CNG check against archives the openssl command line signed at build time (FIX_SIGNED_ARCHIVES,
// see tests/e2e/make_signed_archives.sh), read through one held handle.
#include "base/handle.h"
#include "win/archive_signature.h"
#include "win/zip_extract.h"

#include "common/bytes.h"
#include "common/env_path.h"
#include "common/temp_folder.h"
#include "core/error.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

fix::base::UniqueFile Held(const fs::path& path) {
    return fix::base::UniqueFile(CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

class ArchiveSignatureWin : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fixtest::PathFromEnv("FIX_SIGNED_ARCHIVES");
        ASSERT_FALSE(root_.empty()) << "FIX_SIGNED_ARCHIVES is not set";
        const std::string pem = fixtest::ReadBytes(root_ / L"pinned.pem");
        keys_ = fix::sig::ParsePemPublicKeys(pem).keys;
        // The cases index keys_[0] and keys_[1], and their order in the file matters: the first
        // key signed the v3 archive, the second the one made by Info-ZIP. A failed assertion here
        // keeps the test body from running.
        ASSERT_EQ(keys_.size(), 2u);
    }
    fs::path root_;
    std::vector<fix::sig::PublicKey> keys_;
};

TEST_F(ArchiveSignatureWin, OnlyAPinnedKeysSignatureForThatPathAndThoseBytesVerifies) {
    const std::string tovi = "download/data-fix/v3/kordavo.Tovi.zip";
    const fs::path good = root_ / L"good" / L"v3" / L"kordavo.Tovi.zip";
    struct Case {
        const char* what;
        fs::path archive;
        std::string path;
        std::vector<fix::sig::PublicKey> keys;
        bool verifies;
    } cases[] = {
        {"signed by the first key", good, tovi, keys_, true},
        {"the first key alone", good, tovi, {keys_[0]}, true},
        {"the second key alone", good, tovi, {keys_[1]}, false},
        {"no key", good, tovi, {}, false},
        {"another path", good, "download/data-fix/v2/kordavo.Tovi.zip", keys_, false},
        {"by Info-ZIP, the second key", root_ / L"good" / L"v2" / L"kordavo.Mernal.zip",
         "download/data-fix/v2/kordavo.Mernal.zip", keys_, true},
        {"by bsdtar, the first key", root_ / L"good" / L"v2" / L"kordavo.Quessa.zip",
         "download/data-fix/v2/kordavo.Quessa.zip", keys_, true},
    };
    auto check = [&](const Case& c) {
        const fix::base::UniqueFile file = Held(c.archive);
        ASSERT_TRUE(file) << c.what;
        // The check reads by offset: where the handle's own position stands does not matter.
        SetFilePointer(file.get(), 0, nullptr, FILE_END);
        EXPECT_EQ(fix::win::VerifyEmbeddedSignature(file.get(), c.path, c.keys).has_value(), c.verifies) << c.what;
    };
    for (const Case& c : cases) check(c);
    for (const char* refused : {"changed-byte", "other-edition", "other-version", "unsigned", "unknown-key",
                                "random-bytes", "signature-moved", "signature-cut", "signature-doubled", "trailing-junk",
                                "end-record-before", "end-record-after", "directory-into-block"})
        check({refused, root_ / L"refused" / refused / L"kordavo.Tovi.zip", tovi, keys_, false});
}

TEST_F(ArchiveSignatureWin, TheHeldArchiveCannotChangeAndUnpacksThroughItsHandle) {
    fixtest::TempFolder temp;
    const fs::path archive = fs::path(temp.path()) / L"kordavo.Tovi.zip";
    fs::copy_file(root_ / L"good" / L"v3" / L"kordavo.Tovi.zip", archive);
    const fix::base::UniqueFile held = Held(archive);
    ASSERT_TRUE(held);
    const std::optional<fix::sig::SignedLayout> layout =
        fix::win::VerifyEmbeddedSignature(held.get(), "download/data-fix/v3/kordavo.Tovi.zip", keys_);
    ASSERT_TRUE(layout);
    // Nobody writes, renames or deletes it meanwhile...
    EXPECT_EQ(CreateFileW(archive.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileW(archive.c_str(), (archive.wstring() + L".away").c_str()));
    EXPECT_FALSE(DeleteFileW(archive.c_str()));
    // ...and the unpacking reads the very handle that was checked, from the end record that was
    // checked: handed another directory, it unpacks what that one lists.
    const std::wstring folder = temp.path().wstring() + L"\\out\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    const fix::base::UniqueFile out = fix::win::OpenFolder(folder);
    ASSERT_TRUE(out);
    fix::sig::SignedLayout firstOnly = *layout;
    firstOnly.directory.entryCount = 1;
    // The first central record alone: its fixed 46 bytes, its name, extra field and comment.
    const std::string bytes = fixtest::ReadBytes(root_ / L"good" / L"v3" / L"kordavo.Tovi.zip");  // the held copy's bytes
    const auto field = [&](size_t at) {
        return static_cast<uint8_t>(bytes[firstOnly.directory.offset + at]) | static_cast<uint8_t>(bytes[firstOnly.directory.offset + at + 1]) << 8;
    };
    firstOnly.directory.size = 46 + field(28) + field(30) + field(32);
    fix::win::ExtractZipFile({out.get(), folder}, L"kordavo.Tovi.zip", {}, {.verified = {{held.get(), firstOnly}}});
    EXPECT_TRUE(fixtest::ReadBytes(folder + L"kordavo.Tovi.exe") ==
                fixtest::ReadBytes(root_ / L"good" / L"v3" / L"kordavo.Tovi.exe"));
    EXPECT_FALSE(fs::exists(folder + L"docs"));
    // Nothing past the end record it was handed is read: a directory beyond it is no directory.
    fix::sig::SignedLayout cut = *layout;
    cut.endRecordOffset = cut.directory.offset;
    EXPECT_THROW(fix::win::ExtractZipFile({out.get(), folder}, L"kordavo.Tovi.zip", {}, {.verified = {{held.get(), cut}}}),
                 fix::Error);
}

}  // namespace
