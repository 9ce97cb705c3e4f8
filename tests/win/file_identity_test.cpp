// The identities the unpacking records for the copy's check: every file it made below the held work
// folder is found again, however it is reached; no other file is, on this volume or another.
#include "win/file_identity.h"
#include "win/work_folder.h"
#include "win/zip_extract.h"

#include "common/bytes.h"
#include "common/temp_folder.h"
#include "common/utf8.h"
#include "common/zip_builder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>

namespace {

using fix::win::FileIdentities;
using fix::win::IsAmong;
using fix::base::UniqueFile;

class UnpackedIdentities : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(held); }

    // Whether the file now at name below the work folder is one of identities.
    bool Among(const std::wstring& name, const FileIdentities& identities) const {
        // Sharing writes: the unpacking still holds the exe open for writing.
        const UniqueFile file =
            fix::win::OpenFileBelow(held.get(), name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
        return file && IsAmong(file.get(), identities);
    }

    fixtest::TempFolder temp;
    std::wstring work = temp / L"vmFix-abcdefABCDEF\\";
    UniqueFile held = fix::win::CreateHeldAdminOnlyFolder(work);
};

TEST_F(UnpackedIdentities, EveryUnpackedFileIsFoundAgainAndNoOther) {
    // The exe last, so that it is recorded as most files are, not as the first one.
    fixtest::WriteBytes(work + L"kordavo.Tovi.zip", ziptest::BuildZip({
                                                        {.name = "readme.txt", .data = "first"},
                                                        {.name = "dane/a.bin", .data = ziptest::Pseudorandom(5000)},
                                                        {.name = "dane/male/b.txt", .data = "b"},
                                                        {.name = "kordavo.Tovi.exe", .data = "MZ maker's"},
                                                    }));
    FileIdentities unpacked;
    fix::win::HeldOutput exe{L"kordavo.Tovi.exe", {}};
    fix::win::ExtractZipFile({held.get(), work}, L"kordavo.Tovi.zip", {}, {.unpacked = &unpacked, .held = &exe});
    ASSERT_EQ(unpacked.size(), 4u);
    for (const wchar_t* name : {L"readme.txt", L"dane\\a.bin", L"dane\\male\\b.txt", L"kordavo.Tovi.exe"})
        EXPECT_TRUE(Among(name, unpacked)) << fixtest::Utf8(name);
    ASSERT_TRUE(exe.file);
    EXPECT_TRUE(IsAmong(exe.file.get(), unpacked));
    const UniqueFile byPath(CreateFileW((work + L"dane\\a.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(byPath && IsAmong(byPath.get(), unpacked));

    // Neither the archive, nor a file put there since, nor another one at an unpacked file's name.
    EXPECT_FALSE(Among(L"kordavo.Tovi.zip", unpacked));
    fixtest::WriteBytes(work + L"planted.txt", "planted");
    EXPECT_FALSE(Among(L"planted.txt", unpacked));
    ASSERT_TRUE(MoveFileW((work + L"readme.txt").c_str(), (work + L"readme.away").c_str()));
    fixtest::WriteBytes(work + L"readme.txt", "first");
    EXPECT_FALSE(Among(L"readme.txt", unpacked));
    EXPECT_TRUE(Among(L"readme.away", unpacked));

    // On NTFS (as Wine reports its drives) the files are known by their index on the work folder's
    // volume, without a volume query each: the volume was asked once, of the first of the run's own
    // files the unpacking looked for (the archive).
    const UniqueFile first = fix::win::OpenFileBelow(held.get(), L"readme.away", GENERIC_READ, FILE_SHARE_READ);
    wchar_t fileSystem[MAX_PATH + 1] = L"";
    GetVolumeInformationByHandleW(first.get(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem, MAX_PATH + 1);
    if (std::wstring(fileSystem) == L"NTFS") {
        EXPECT_EQ(std::count_if(unpacked.begin(), unpacked.end(), [](const auto& id) { return id.byIndex; }), 4);
    }

    // A folder that is no work folder may hold a junction to another volume: each file by its own identity.
    FileIdentities byPathFolder;
    fix::win::ExtractZipFileByPath(work + L"kordavo.Tovi.zip", temp / L"plain\\", {}, &byPathFolder);
    EXPECT_EQ(byPathFolder.size(), 4u);
    EXPECT_TRUE(std::none_of(byPathFolder.begin(), byPathFolder.end(), [](const auto& id) { return id.byIndex; }));
}

// A file reached on another volume (through a junction below the folder, were one there) is recorded
// under the work folder's volume with its index there; the check asks the file it opens for its own
// volume, so the index alone never makes it one of them.
TEST_F(UnpackedIdentities, AFileOnAnotherVolumeIsNotTakenForAnUnpackedOne) {
    fix::win::IdentitiesBelow identities;
    FileIdentities unpacked;
    const UniqueFile first = fix::win::CreateFileBelow(held.get(), L"first.txt", GENERIC_WRITE, 0);
    ASSERT_TRUE(first);
    unpacked.insert(identities.Of(first.get()).value());

    const std::wstring other = L"Z:\\tmp\\fixtest-identity-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    const UniqueFile elsewhere(CreateFileW(other.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    ASSERT_TRUE(elsewhere) << fixtest::Utf8(other);
    const auto here = fix::win::IdentityOf(first.get()), there = fix::win::IdentityOf(elsewhere.get());
    ASSERT_TRUE(here && there);
    if (here->volumeSerial == there->volumeSerial) GTEST_SKIP() << "C: and Z: report the same volume";
    const auto recorded = identities.Of(elsewhere.get());
    ASSERT_TRUE(recorded);
    if (!recorded->byIndex) GTEST_SKIP() << "the work folder's volume is not NTFS: every file has its own identity";
    unpacked.insert(*recorded);

    EXPECT_FALSE(IsAmong(elsewhere.get(), unpacked));
    EXPECT_TRUE(IsAmong(first.get(), unpacked));
    // Control: by its own identity, the other file is found.
    EXPECT_TRUE(IsAmong(elsewhere.get(), FileIdentities{*there}));
}

}  // namespace
