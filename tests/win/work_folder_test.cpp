// The work folder: reachable only by SYSTEM and Administrators, whatever its parent allows,
// and passing that on to everything unpacked into it.
#include "win/work_folder.h"

#include "common/bytes.h"
#include "common/links.h"
#include "common/parent_swap.h"
#include "common/temp_folder.h"
#include "common/utf8.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

namespace {

// Accounts are compared as SID text, because their display names change with the language of
// Windows.
constexpr wchar_t kSystem[] = L"S-1-5-18";
constexpr wchar_t kAdministrators[] = L"S-1-5-32-544";

// The system allocates the text, so it is copied before LocalFree releases it. A SID that cannot
// be converted gives a text that equals no expected SID, so the comparison fails visibly.
std::wstring SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"(bad SID)";
    std::wstring result = text;
    LocalFree(text);
    return result;
}

// The longest result is "0x" with eight digits and the terminator, 11 of the 16 characters.
// FILE_ALL_ACCESS comes out as "0x1f01ff".
std::wstring Hex(DWORD value) {
    wchar_t buffer[16];
    swprintf(buffer, 16, L"0x%lx", static_cast<unsigned long>(value));
    return buffer;
}

// A security descriptor flattened into strings, so that whole lists compare with EXPECT_EQ and a
// mismatch prints readably. When the descriptor cannot be read, sddl carries the error and the
// other fields keep their defaults.
struct Security {
    bool protectedDacl = false;
    std::wstring owner;
    std::vector<std::wstring> aces;  // "allow <mask> <inheritance flags> <SID>", in ACL order
    std::wstring sddl;               // for failure messages
};

// The owner and DACL pointers lead into sd itself, so sd must stay allocated for the whole call.
// The result holds copies, and the caller may free sd straight afterwards.
Security Describe(PSECURITY_DESCRIPTOR sd) {
    Security s;
    PSID owner = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorOwner(sd, &owner, &defaulted);
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    s.protectedDacl = (control & SE_DACL_PROTECTED) != 0;
    s.owner = owner ? SidText(owner) : L"(none)";
    // A descriptor may have no DACL, or one that is present but null; neither has an AceCount to
    // read, and both leave the list empty.
    for (DWORD i = 0; present && dacl && i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        GetAce(dacl, i, reinterpret_cast<void**>(&header));
        // The cast below fits the layout of an allow entry. Another kind is recorded by its
        // number, a deny entry as "type 1", which equals no expected string and so fails an exact
        // comparison instead of being passed over.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            s.aces.push_back(L"type " + std::to_wstring(header->AceType));
            continue;
        }
        const auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        // The flags are appended in this fixed order, and expected strings must follow it: an
        // inherited entry that passes on to files and folders reads "OICIID".
        std::wstring flags;
        if (header->AceFlags & OBJECT_INHERIT_ACE) flags += L"OI";
        if (header->AceFlags & CONTAINER_INHERIT_ACE) flags += L"CI";
        if (header->AceFlags & NO_PROPAGATE_INHERIT_ACE) flags += L"NP";
        if (header->AceFlags & INHERIT_ONLY_ACE) flags += L"IO";
        if (header->AceFlags & INHERITED_ACE) flags += L"ID";
        // SidStart is the first DWORD of a SID of variable length stored at the end of the entry,
        // so its address is the SID's address. The const_cast is there because PSID is a pointer
        // to non-const.
        s.aces.push_back(L"allow " + Hex(ace->Mask) + L" " + flags + L" " +
                         SidText(const_cast<DWORD*>(&ace->SidStart)));
    }
    wchar_t* text = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1,
                                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
                                                             nullptr)) {
        s.sddl = text;
        LocalFree(text);
    }
    return s;
}

// Goes by path, so it describes whatever stands at that name now. The separate owner and DACL
// outputs are left null because Describe takes both from the one descriptor, which the system
// allocates and LocalFree releases.
Security Read(const std::wstring& path) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD rc = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, nullptr, nullptr, &sd);
    if (rc != ERROR_SUCCESS) return {.sddl = L"GetNamedSecurityInfoW failed: " + std::to_wstring(rc)};
    Security s = Describe(sd);
    LocalFree(sd);
    return s;
}

// S-1-1-0 is Everyone. The leading space ties the match to the whole SID field at the end of an
// entry. The mask is not looked at: an allow entry for Everyone counts however little it grants.
bool GrantsEveryone(const Security& s) {
    for (const std::wstring& ace : s.aces) {
        if (ace.ends_with(L" S-1-1-0")) return true;
    }
    return false;
}

// Wine 8 keeps no security descriptor for files: it shows one made from the unix owner and mode.
bool FileSystemKeepsDescriptors() {
    // Wine's ntdll exports wine_get_version and Windows' does not, so the missing export means
    // real file descriptors.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
}

// The exact list expected: SYSTEM first, then Administrators. Comparing it with Security::aces
// checks order and count too, so one entry more fails. For "OICI" the first string is "allow
// 0x1f01ff OICI S-1-5-18".
std::vector<std::wstring> FullControlFor(const std::wstring& flags) {
    const std::wstring all = Hex(FILE_ALL_ACCESS);
    return {L"allow " + all + L" " + flags + L" " + kSystem, L"allow " + all + L" " + flags + L" " + kAdministrators};
}

class WorkFolder : public testing::Test {
protected:
    // Makes the parent but not the work folder, whose creation is what the tests exercise.
    void SetUp() override {
        // A parent as open as a user's TMP can be: everyone may do anything, inherited downwards.
        PSECURITY_DESCRIPTOR open = nullptr;
        // WD is Everyone, SY is SYSTEM and BA is Administrators; each gets FA, full access, with
        // OICI passing it on to files and folders made inside.
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:(A;OICI;FA;;;WD)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1, &open, nullptr));
        // The descriptor is needed just while CreateDirectoryW runs, so it is freed right after
        // the call.
        SECURITY_ATTRIBUTES attributes{sizeof attributes, open, FALSE};
        ASSERT_TRUE(CreateDirectoryW(parent.c_str(), &attributes));
        LocalFree(open);
    }

    // Declared first because the two paths below are built from it; members are initialised in the
    // order of their declaration.
    fixtest::TempFolder temp;
    std::wstring parent = temp / L"tmp";
    std::wstring work = parent + L"\\vmFix-abcdefABCDEF\\";  // the way the run names it
};

// Parses the descriptor's text without touching a disk, so it needs no WorkFolder fixture and also
// holds where the file system keeps no descriptors.
TEST(WorkFolderDescriptor, ProtectedOwnedByAdministratorsFullControlForSystemAndAdministratorsInherited) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(fix::win::work_folder_detail::AdminOnlySddl(),
                                                                     SDDL_REVISION_1, &sd, nullptr));
    const Security s = Describe(sd);
    LocalFree(sd);
    EXPECT_TRUE(s.protectedDacl) << "the parent's inheritable entries must not come in";
    EXPECT_EQ(s.owner, kAdministrators) << "the owner may always rewrite the DACL";
    // There is no ID flag here: these entries are set on the folder itself, not inherited from its
    // parent.
    EXPECT_EQ(s.aces, FullControlFor(L"OICI"));
}

// Compares just the grant to Everyone and not the exact entries, so it also runs where descriptors
// are derived from the unix mode. The exact entries are left to the next test.
TEST_F(WorkFolder, NothingForEveryoneWhereTheParentGrantsEveryoneEverything) {
    const std::wstring plain = parent + L"\\plain";
    // Made with no security attributes, so it takes what the parent passes on. It is the control:
    // if this sibling did not grant Everyone, the work folder's lack of that grant would prove
    // nothing.
    ASSERT_TRUE(CreateDirectoryW(plain.c_str(), nullptr));
    const fix::base::UniqueFile held = fix::win::CreateHeldAdminOnlyFolder(work);
    ASSERT_TRUE(held);
    const DWORD attributes = GetFileAttributesW(work.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);

    const Security ours = Read(work);
    const Security sibling = Read(plain);
    EXPECT_TRUE(GrantsEveryone(sibling)) << fixtest::Utf8(sibling.sddl);
    EXPECT_FALSE(GrantsEveryone(ours)) << fixtest::Utf8(ours.sddl);
}

// Checks the descriptor as the file system stored it, then what a file and a folder made inside
// receive from it.
TEST_F(WorkFolder, ExactlyTheDescriptorOnDiskAndInheritedInside) {
    if (!FileSystemKeepsDescriptors()) GTEST_SKIP() << "Wine keeps no file security descriptors; checked on Windows";
    const fix::base::UniqueFile held = fix::win::CreateHeldAdminOnlyFolder(work);
    ASSERT_TRUE(held);
    const Security s = Read(work);
    SCOPED_TRACE(fixtest::Utf8(s.sddl));
    EXPECT_TRUE(s.protectedDacl);
    EXPECT_EQ(s.owner, kAdministrators);
    EXPECT_EQ(s.aces, FullControlFor(L"OICI"));

    const std::wstring file = work + L"kordavo.Tovi.exe";
    const std::wstring sub = work + L"data";
    // Neither the file nor the folder below is given security attributes, so their entries can
    // come from the work folder alone.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    ASSERT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
    const Security f = Read(file);
    const Security d = Read(sub);
    // A file has nothing to pass on, so its inherited entries drop OI and CI and keep ID. The
    // folder in the next check keeps OICI for its own contents and gains ID.
    EXPECT_EQ(f.aces, FullControlFor(L"ID")) << fixtest::Utf8(f.sddl);
    EXPECT_EQ(d.aces, FullControlFor(L"OICIID")) << fixtest::Utf8(d.sddl);
}

// An existing folder is refused and not taken over, since somebody else may have made it with
// other rights. A missing parent is refused too, and not created on the way. The last error must
// tell the two apart.
TEST_F(WorkFolder, FailsWhenItExistsOrItsParentIsMissing) {
    const fix::base::UniqueFile held = fix::win::CreateHeldAdminOnlyFolder(work);
    ASSERT_TRUE(held);
    EXPECT_FALSE(fix::win::CreateHeldAdminOnlyFolder(work));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(fix::win::CreateHeldAdminOnlyFolder(parent + L"\\missing\\vmFix-x\\"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// What a program of the user would do to put a folder of its own in the work folder's place.
TEST_F(WorkFolder, CannotBeRenamedOrDeletedWhileHeld) {
    std::wstring folder = work;
    // Drops the trailing backslash, so that the calls below get the folder's plain name.
    folder.pop_back();
    const std::wstring away = parent + L"\\moved-away";
    fix::base::UniqueFile held = fix::win::CreateHeldAdminOnlyFolder(work);
    ASSERT_TRUE(held);
    EXPECT_FALSE(MoveFileW(folder.c_str(), away.c_str()));
    EXPECT_FALSE(MoveFileExW(folder.c_str(), away.c_str(), MOVEFILE_REPLACE_EXISTING));
    // Tried while the folder is still empty: RemoveDirectoryW refuses a folder with contents
    // anyway, so after the file below is made this check would say nothing about the hold.
    EXPECT_FALSE(RemoveDirectoryW(folder.c_str()));
    EXPECT_EQ(GetFileAttributesW(away.c_str()), INVALID_FILE_ATTRIBUTES);
    // Files are still made inside it as usual.
    const std::wstring file = work + L"kordavo.Tovi.exe";
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    // Closed before the control below, because Windows does not rename a folder while a file
    // inside it is open.
    CloseHandle(h);

    // Control: released, the same rename goes through.
    held.reset();
    // The folder now has a file in it and still moves, so it was the held handle that stopped the
    // earlier attempts.
    EXPECT_TRUE(MoveFileW(folder.c_str(), away.c_str())) << GetLastError();
}

// Files and folders reached through the held folder's handle.
class BelowHeldFolder : public WorkFolder {
protected:
    // The base comes first, because the held folder can be made only once its parent exists.
    void SetUp() override {
        WorkFolder::SetUp();
        held = fix::win::CreateHeldAdminOnlyFolder(work);
        ASSERT_TRUE(held);
    }

    // Reads from the handle's current position and moves it to the end, so a second call on the
    // same handle returns nothing. A failed read ends the loop like the end of the file does, and
    // the caller's comparison shows the missing bytes.
    static std::string ReadAll(HANDLE file) {
        std::string bytes;
        char buffer[4096];
        for (DWORD got; ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0;) bytes.append(buffer, got);
        return bytes;
    }
    // A short write counts as a failure. Writing starts at the handle's position, so two calls on
    // one handle join up: "maker's" and then " archive" give "maker's archive".
    static bool WriteAll(HANDLE file, const std::string& bytes) {
        DWORD written = 0;
        return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
    }

    // A member of the derived class, so it is released before the base's temp is destroyed.
    fix::base::UniqueFile held;
};

// Every name goes through each of the calls. ERROR_INVALID_NAME is what shows that a name was
// refused for its form; a missing file or a denied access would give a different error.
TEST_F(BelowHeldFolder, NamesThatCouldLeadElsewhereAreRefused) {
    // The folder d exists, so names that pass through it cannot fail merely because it is missing.
    ASSERT_TRUE(fix::win::CreateFolderBelow(held.get(), L"d"));
    fix::base::UniqueFile existing = fix::win::CreateFileBelow(held.get(), L"a.txt", GENERIC_WRITE, 0);
    ASSERT_TRUE(existing);
    // It was opened without sharing, so it has to be closed or the renames below could fail on the
    // open handle instead of on the new name.
    existing.reset();
    // Covers dot components, rooted and device paths, drive-relative names, alternate streams,
    // forward slashes, and empty components in the middle or at the end.
    const wchar_t* const names[] = {
        L"", L".", L"..", L"..\\escaped.txt", L"d\\..\\..\\escaped.txt", L".\\escaped.txt", L"d\\.\\x.txt",
        L"\\escaped.txt", L"\\\\?\\C:\\escaped.txt", L"\\??\\C:\\escaped.txt", L"C:escaped.txt", L"C:\\escaped.txt",
        L"a.txt:stream", L"a.txt::$DATA", L"d/../../escaped.txt", L"d\\\\x.txt", L"d\\", L"..\\tmp-sibling"};
    for (const wchar_t* name : names) {
        const std::string what = fixtest::Utf8(name);
        EXPECT_FALSE(fix::win::CreateFileBelow(held.get(), name, GENERIC_WRITE, 0)) << what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME)) << what;
        EXPECT_FALSE(fix::win::OpenFileBelow(held.get(), name, GENERIC_READ, FILE_SHARE_READ)) << what;
        EXPECT_FALSE(fix::win::CreateFolderBelow(held.get(), name)) << what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME)) << what;
        EXPECT_EQ(fix::win::AttributesBelow(held.get(), name), INVALID_FILE_ATTRIBUTES) << what;
        EXPECT_FALSE(fix::win::RenameBelow(held.get(), L"a.txt", name)) << what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME)) << what;
    }
    // From the work folder, "..\escaped.txt" and "d\..\..\escaped.txt" both land in the parent.
    // The folder above that and the drive's root are looked at as well.
    EXPECT_EQ(GetFileAttributesW((parent + L"\\escaped.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((temp / L"escaped.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(L"C:\\escaped.txt"), INVALID_FILE_ATTRIBUTES);
    // One check for two things: INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too,
    // so a missing a.txt fails here just as a folder at that name would.
    EXPECT_EQ(GetFileAttributesW((work + L"a.txt").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u) << "a.txt was renamed";
    // Control: the same calls with names below the folder.
    EXPECT_TRUE(fix::win::CreateFileBelow(held.get(), L"d\\x.txt", GENERIC_WRITE, 0));
    // The owner returned by the call before was a temporary and closed at the end of its
    // statement, so its lack of sharing does not block this open.
    EXPECT_TRUE(fix::win::OpenFileBelow(held.get(), L"d\\x.txt", GENERIC_READ, FILE_SHARE_READ));
    EXPECT_TRUE(fix::win::CreateFolderBelow(held.get(), L"d\\e"));
    EXPECT_FALSE(fix::win::CreateFolderBelow(held.get(), L"d\\e"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The new name is taken from the held folder, not from the folder the file is in.
    EXPECT_TRUE(fix::win::RenameBelow(held.get(), L"a.txt", L"d\\e\\b.txt"));
    EXPECT_NE(GetFileAttributesW((work + L"d\\e\\b.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(BelowHeldFolder, OpenExistingFilesOnlyAndCreateAlwaysAsCreateFileDoes) {
    EXPECT_FALSE(fix::win::OpenFileBelow(held.get(), L"missing.txt", GENERIC_READ, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A missing folder on the way gives ERROR_PATH_NOT_FOUND, while a missing last component, as
    // above, gives ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(fix::win::CreateFileBelow(held.get(), L"missing\\x.txt", GENERIC_WRITE, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    ASSERT_TRUE(fix::win::CreateFolderBelow(held.get(), L"folder"));
    // A folder is refused as CreateFileW refuses one without FILE_FLAG_BACKUP_SEMANTICS, though
    // AttributesBelow still reports it.
    EXPECT_FALSE(fix::win::OpenFileBelow(held.get(), L"folder", GENERIC_READ, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(fix::win::AttributesBelow(held.get(), L"folder") & FILE_ATTRIBUTE_DIRECTORY,
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(fix::win::AttributesBelow(held.get(), L"missing.txt"), INVALID_FILE_ATTRIBUTES);

    {
        // The inner scope closes this handle, which shares nothing, before the same file is
        // created again.
        fix::base::UniqueFile file = fix::win::CreateFileBelow(held.get(), L"a.txt", GENERIC_WRITE, 0);
        ASSERT_TRUE(file);
        ASSERT_TRUE(WriteAll(file.get(), "a longer first content"));
    }
    {
        // The other case must reach the same file and empty it. The second content is shorter on
        // purpose: without truncation the file would read "seconder first content".
        fix::base::UniqueFile again = fix::win::CreateFileBelow(held.get(), L"A.TXT", GENERIC_WRITE, 0);
        ASSERT_TRUE(again);
        ASSERT_TRUE(WriteAll(again.get(), "second"));
    }
    EXPECT_EQ(fixtest::ReadBytes(work + L"a.txt"), "second");
    // Without write sharing nobody changes it meanwhile.
    const fix::base::UniqueFile reading = fix::win::OpenFileBelow(held.get(), L"a.txt", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(reading);
    EXPECT_EQ(ReadAll(reading.get()), "second");
    // FILE_SHARE_READ tolerates the reader that is already open, so the refusal comes from the
    // reader's side: it did not share writing.
    EXPECT_FALSE(fix::win::CreateFileBelow(held.get(), L"a.txt", GENERIC_WRITE, FILE_SHARE_READ));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

// A file is removed only when it is provably one of ours: a plain file, read-only too, goes; a hard
// link, a symbolic link to a file or to a folder, and a folder are left as they are, with what they
// lead to (bytes and attributes), as ERROR_FILE_EXISTS; a missing name is no failure.
TEST_F(BelowHeldFolder, RemovesOnlyFilesOfItsOwnNeverThroughALink) {
    const std::wstring outside = temp / L"outside", target = outside + L"\\precious.bin";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    fixtest::WriteBytes(target, "another program's file");
    // Read-only on purpose. Removing a read-only file takes extra work, such as clearing the
    // attribute, and done through a link that would change this file. The attributes are therefore
    // recorded next and compared after each case.
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
    const DWORD attributes = GetFileAttributesW(target.c_str());
    fixtest::WriteBytes(work + L"own.bin", "ours");
    ASSERT_TRUE(SetFileAttributesW((work + L"own.bin").c_str(), FILE_ATTRIBUTE_READONLY));
    // A hard link is a second name for the same file, with the same bytes and attributes, so
    // nothing about it as a file says that it belongs elsewhere except its link count.
    ASSERT_TRUE(CreateHardLinkW((work + L"hard.bin").c_str(), target.c_str(), nullptr));
    // Creating symbolic links can need a privilege the test lacks, so the result is kept and the
    // rows for links that were not made are skipped.
    const bool fileLink = fixtest::MakeSymbolicLink(work + L"file-link.bin", target, false);
    const bool folderLink = fixtest::MakeSymbolicLink(work + L"folder-link.bin", outside, true);
    ASSERT_TRUE(fix::win::CreateFolderBelow(held.get(), L"folder.bin"));
    // "made" says whether the row can be run, "removed" whether the call should succeed.
    // missing.bin is marked as made although nothing creates it: its row expects success with no
    // file there.
    struct Case { const wchar_t* name; bool made, removed; } const cases[] = {
        {L"own.bin", true, true},           {L"missing.bin", true, true},       {L"hard.bin", true, false},
        {L"file-link.bin", fileLink, false}, {L"folder-link.bin", folderLink, false}, {L"folder.bin", true, false},
    };
    for (const Case& c : cases) {
        if (!c.made) continue;
        SCOPED_TRACE(fixtest::Utf8(c.name));
        const bool removed = fix::win::DeleteFileBelow(held.get(), c.name);
        EXPECT_EQ(removed, c.removed);
        if (!removed) EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
        // The name must be gone exactly when success is expected. For a symbolic link
        // GetFileAttributesW describes the link and not its target, so this sees the link itself
        // still in place.
        EXPECT_EQ(GetFileAttributesW((work + c.name).c_str()) == INVALID_FILE_ATTRIBUTES, c.removed);
        EXPECT_EQ(fixtest::ReadBytes(target), "another program's file");
        EXPECT_EQ(GetFileAttributesW(target.c_str()), attributes);
    }
    if (fileLink) fixtest::RemoveSymbolicLink(work + L"file-link.bin", false);
    if (folderLink) fixtest::RemoveSymbolicLink(work + L"folder-link.bin", true);
}

// The attacker renames the folder above the work folder while the run waits on the download, and
// makes a folder of its own under the work folder's path, holding its own files.
TEST_F(BelowHeldFolder, EverythingStaysInTheHeldFolderWhenTheFolderAboveIsSwapped) {
    // Records which way the rename went, as the checks after the block depend on it: the body ends
    // up under the archive's name or stays under the .part name.
    bool renamed = false;
    {
        // Renaming through an open handle needs DELETE access on it, so it is asked for here. The
        // block closes this handle, which shares nothing, before the body is opened again.
        fix::base::UniqueFile part =
            fix::win::CreateFileBelow(held.get(), L"kordavo.Tovi.zip.part", GENERIC_WRITE | DELETE, 0);
        ASSERT_TRUE(part);
        ASSERT_TRUE(WriteAll(part.get(), "maker's"));
        if (!fixtest::SwapParent(parent, work)) GTEST_SKIP() << "this system does not rename a folder above an open one";
        // Decoys with other contents at both names, so a step that went by path would be seen to
        // read or replace the wrong file.
        fixtest::WriteBytes(work + L"kordavo.Tovi.zip", "attacker's");
        fixtest::WriteBytes(work + L"kordavo.Tovi.zip.part", "attacker's part");
        // The body's last bytes arrive after the swap, then it takes the archive's name: on Windows
        // in the held folder; under Wine the rename goes by path, and is then reported as failed.
        ASSERT_TRUE(WriteAll(part.get(), " archive"));
        // This form takes the open file's own handle and not a name, so no lookup can pick another
        // file at the .part name.
        renamed = fix::win::RenameBelow(part.get(), held.get(), L"kordavo.Tovi.zip");
        if (!renamed) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
        }
    }
    // The path at which the held folder is found after the swap; work now leads to the other
    // folder.
    const std::wstring real = fixtest::AwayPath(parent, work);
    const std::wstring body = renamed ? L"kordavo.Tovi.zip" : L"kordavo.Tovi.zip.part";
    const fix::base::UniqueFile archive = fix::win::OpenFileBelow(held.get(), body, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(archive);
    // The two halves were written before and after the swap, so the joined text shows that the
    // open file stayed the same one throughout.
    EXPECT_EQ(ReadAll(archive.get()), "maker's archive");
    EXPECT_EQ(fixtest::ReadBytes(real + body), "maker's archive");
    if (renamed) {
        EXPECT_EQ(GetFileAttributesW((real + L"kordavo.Tovi.zip.part").c_str()), INVALID_FILE_ATTRIBUTES);
    } else {
        // After a failed rename nothing may stand under the archive's name in the held folder.
        EXPECT_FALSE(fix::win::OpenFileBelow(held.get(), L"kordavo.Tovi.zip", GENERIC_READ, FILE_SHARE_READ));
    }
    // Control: by its path the work folder is the attacker's now.
    EXPECT_NE(GetFileAttributesW((work + L"kordavo.Tovi.zip").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(fixtest::ReadBytes(work + L"kordavo.Tovi.zip"), "maker's archive");

    ASSERT_TRUE(fix::win::CreateFolderBelow(held.get(), L"docs"));
    ASSERT_TRUE(fix::win::CreateFileBelow(held.get(), L"docs\\a.txt", GENERIC_WRITE, 0));
    // Each of these owners is a temporary and closes at once, so note.txt is not open when it is
    // renamed.
    ASSERT_TRUE(fix::win::CreateFileBelow(held.get(), L"note.txt", GENERIC_WRITE, 0));
    const bool noteRenamed = fix::win::RenameBelow(held.get(), L"note.txt", L"renamed.txt");
    EXPECT_EQ(noteRenamed, renamed) << "one system, one way of renaming";
    EXPECT_NE(GetFileAttributesW((real + L"docs\\a.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    // Found by path in the moved folder, under whichever name the rename left it; the loop below
    // checks that none of these names appeared at the old path.
    EXPECT_NE(GetFileAttributesW((real + (noteRenamed ? L"renamed.txt" : L"note.txt")).c_str()), INVALID_FILE_ATTRIBUTES);
    // The attacker's folder got nothing of it.
    for (const wchar_t* name : {L"docs", L"note.txt", L"renamed.txt"})
        EXPECT_EQ(GetFileAttributesW((work + name).c_str()), INVALID_FILE_ATTRIBUTES) << fixtest::Utf8(name);
}

}  // namespace
