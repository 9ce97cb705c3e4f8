// The CNG check against archives and signatures the openssl command line made at build time
// (FIX_SIGNED_ARCHIVES, see tests/e2e/make_signed_archives.sh), read through one held handle.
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
#include <string>

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(const fs::path& path) {
    const std::string b = fixtest::ReadBytes(path);
    return std::vector<uint8_t>(b.begin(), b.end());
}

fix::win::UniqueFile Held(const fs::path& path) {
    return fix::win::UniqueFile(CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

class ArchiveSignatureWin : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fixtest::PathFromEnv("FIX_SIGNED_ARCHIVES");
        ASSERT_FALSE(root_.empty()) << "FIX_SIGNED_ARCHIVES is not set";
        const std::string pem = fixtest::ReadBytes(root_ / L"pinned.pem");
        keys_ = fix::sig::ParsePemPublicKeys(pem).keys;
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
        {"a changed byte", root_ / L"refused" / L"changed-byte" / L"kordavo.Tovi.zip", tovi, keys_, false},
        {"signed for another edition", root_ / L"refused" / L"other-edition" / L"kordavo.Tovi.zip", tovi, keys_, false},
        {"an unknown key", root_ / L"refused" / L"unknown-key" / L"kordavo.Tovi.zip", tovi, keys_, false},
        {"random bytes", root_ / L"refused" / L"random-bytes" / L"kordavo.Tovi.zip", tovi, keys_, false},
        {"a trailing byte", root_ / L"refused" / L"trailing-byte" / L"kordavo.Tovi.zip", tovi, keys_, false},
    };
    for (const Case& c : cases) {
        const fix::win::UniqueFile file = Held(c.archive);
        ASSERT_TRUE(file) << c.what;
        // The check reads by offset: where the handle's own position stands does not matter.
        SetFilePointer(file.get(), 0, nullptr, FILE_END);
        EXPECT_EQ(fix::win::VerifyArchiveSignature(file.get(), c.path, Bytes(c.archive.wstring() + L".sig"), c.keys),
                  c.verifies)
            << c.what;
    }
}

TEST_F(ArchiveSignatureWin, TheHeldArchiveCannotChangeAndUnpacksThroughItsHandle) {
    fixtest::TempFolder temp;
    const fs::path archive = fs::path(temp.path()) / L"kordavo.Tovi.zip";
    fs::copy_file(root_ / L"good" / L"v3" / L"kordavo.Tovi.zip", archive);
    const fix::win::UniqueFile held = Held(archive);
    ASSERT_TRUE(held);
    ASSERT_TRUE(fix::win::VerifyArchiveSignature(held.get(), "download/data-fix/v3/kordavo.Tovi.zip",
                                                 Bytes(root_ / L"good" / L"v3" / L"kordavo.Tovi.zip.sig"), keys_));
    // Nobody writes, renames or deletes it meanwhile...
    EXPECT_EQ(CreateFileW(archive.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileW(archive.c_str(), (archive.wstring() + L".away").c_str()));
    EXPECT_FALSE(DeleteFileW(archive.c_str()));
    // ...and the unpacking reads the very handle that was checked.
    const std::wstring folder = temp.path().wstring() + L"\\out\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    fix::win::ExtractZipFile(archive.wstring(), folder, {}, nullptr, held.get());
    EXPECT_TRUE(fixtest::ReadBytes(folder + L"kordavo.Tovi.exe") ==
                fixtest::ReadBytes(root_ / L"good" / L"v3" / L"kordavo.Tovi.exe"));
}

}  // namespace
