// Where a work folder's protection holds: the probe the run asks before and after making it.
#include "win/volume.h"

#include "base/handle.h"
#include "common/temp_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using fix::win::ProtectsItsFiles;
using fix::win::VolumeFacts;

// Each refused row differs from the first row in exactly one fact, so a failure names the
// condition that was missed.
TEST(Volume, OnlyALocalVolumeThatKeepsAclsProtects) {
    // The two masks differ in FILE_PERSISTENT_ACLS alone, so the FAT row turns on that one bit.
    constexpr DWORD kNtfs = FILE_PERSISTENT_ACLS | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
    constexpr DWORD kFat = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;  // FAT32 and exFAT keep no ACLs
    struct Case { const char* what; VolumeFacts volume; bool protects; } const cases[] = {
        {"a fixed NTFS drive", {true, DRIVE_FIXED, kNtfs, false}, true},
        {"a removable NTFS drive", {true, DRIVE_REMOVABLE, kNtfs, false}, true},
        {"a FAT or exFAT drive", {true, DRIVE_FIXED, kFat, false}, false},
        {"a network drive", {true, DRIVE_REMOTE, kNtfs, false}, false},
        {"a network file system seen through the handle", {true, DRIVE_FIXED, kNtfs, true}, false},
        {"no drive there", {true, DRIVE_NO_ROOT_DIR, kNtfs, false}, false},
        {"nothing known", {false, DRIVE_FIXED, kNtfs, false}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(ProtectsItsFiles(c.volume), c.protects) << c.what;
}

TEST(Volume, TheTestFoldersDriveProtectsByPathAndByHandle) {
    fixtest::TempFolder temp;
    // Nothing here makes the folder "not-yet": the volume has to be told from a path that does not
    // exist, as it is before a work folder is made.
    EXPECT_TRUE(ProtectsItsFiles(fix::win::VolumeOfPath(temp / L"not-yet\\")));
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
    const fix::base::UniqueFile folder(CreateFileW(temp.path().wstring().c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(folder);
    EXPECT_TRUE(ProtectsItsFiles(fix::win::VolumeOfHandle(folder.get())));
    // This relies on the machine having no drive Q:.
    EXPECT_FALSE(ProtectsItsFiles(fix::win::VolumeOfPath(L"Q:\\nowhere\\")));
}

// A drive the system reports as a network drive (the test runner declares one to Wine).
TEST(Volume, ANetworkDriveDoesNotProtect) {
    const char* drive = std::getenv("FIX_NETWORK_DRIVE");
    if (!drive) GTEST_SKIP() << "FIX_NETWORK_DRIVE is not set";
    // The variable holds a bare drive: "Z:" becomes "Z:\tmp\". Widening char by char is enough for
    // ASCII.
    const std::wstring root = std::wstring(drive, drive + std::strlen(drive)) + L"\\tmp\\";
    const VolumeFacts facts = fix::win::VolumeOfPath(root);
    // Checked first, so that the refusal below is known to meet a drive reported as remote.
    EXPECT_EQ(facts.driveType, static_cast<UINT>(DRIVE_REMOTE));
    EXPECT_FALSE(ProtectsItsFiles(facts));
}

}  // namespace
