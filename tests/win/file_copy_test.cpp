// The copy over an installed file: the path checks with their kinds and order, the copy itself,
// and the system's text when the copy fails.
#include "win/file_copy.h"

#include "common/bytes.h"
#include "common/fixture_server.h"
#include "common/parent_swap.h"
#include "common/temp_folder.h"
#include "common/failure.h"
#include "common/utf8.h"
#include "core/error.h"
#include "win/handle.h"
#include "win/system_error.h"
#include "win/system_library.h"
#include "win/work_folder.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

using fix::win::CopyFileOverwriting;
using fix::win::file_copy_detail::CheckPath;

using fixtest::Expected;
using Kind = fix::ErrorKind;
using Result = std::optional<fixtest::Failure>;

const Result kNoError;

Result CopyError(const std::wstring& source, const std::wstring& dest) {
    return fixtest::FailureFrom([&] { CopyFileOverwriting(source, dest); });
}

Result CheckError(const std::wstring& path, bool lengthLimited) {
    return fixtest::FailureFrom([&] { CheckPath(path, lengthLimited); });
}

class FileCopy : public testing::Test {
protected:
    void SetUp() override {
        fixtest::WriteBytes(source, fixedBytes);
        fixtest::WriteBytes(dest, installedBytes);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    }

    fixtest::TempFolder temp;
    std::wstring source = temp / L"fixed.exe";
    std::wstring dest = temp / L"installed.exe";
    std::wstring folder = temp / L"folder";
    std::wstring missing = temp / L"missing.exe";
    std::wstring inMissingFolder = temp / L"nowhere\\x.exe";
    std::string fixedBytes = fixtest::SampleBytes(70000, 1);
    // Longer than the fixed file, so a copy that only overwrites the start would show.
    std::string installedBytes = fixtest::SampleBytes(90000, 2);
};

TEST_F(FileCopy, ChecksBothPathsInOrderWithTheirKinds) {
    const std::wstring drive = temp.path().wstring().substr(0, 3);  // "C:\"
    ASSERT_EQ(drive.substr(1), L":\\");
    const std::wstring longPrefixed = L"\\\\?\\" + missing;
    struct Case {
        const char* what;
        std::wstring source, dest;
        Result expected;
    } cases[] = {
        {"empty source", L"", dest, Expected(Kind::PathEmpty)},
        {"empty source before a bad destination", L"", L"a|b", Expected(Kind::PathEmpty)},
        {"control character", temp / L"a\tb.exe", dest, Expected(Kind::InvalidCharacters, temp / L"a\tb.exe")},
        {"quote", temp / L"a\"b.exe", dest, Expected(Kind::InvalidCharacters, temp / L"a\"b.exe")},
        {"less than", temp / L"a<b.exe", dest, Expected(Kind::InvalidCharacters, temp / L"a<b.exe")},
        {"greater than", temp / L"a>b.exe", dest, Expected(Kind::InvalidCharacters, temp / L"a>b.exe")},
        {"pipe", temp / L"a|b.exe", dest, Expected(Kind::InvalidCharacters, temp / L"a|b.exe")},
        {"asterisk", temp / L"*.exe", dest, Expected(Kind::InvalidCharacters, temp / L"*.exe")},
        {"question mark", temp / L"a?.exe", dest, Expected(Kind::InvalidCharacters, temp / L"a?.exe")},
        {"question mark after the long-path prefix", L"\\\\?\\" + temp / L"a?.exe", dest,
         Expected(Kind::InvalidCharacters, L"\\\\?\\" + temp / L"a?.exe")},
        {"characters before the colon", temp / L"a:b<.exe", dest, Expected(Kind::InvalidCharacters, temp / L"a:b<.exe")},
        {"stream colon", source + L":stream", dest, Expected(Kind::PathFormat)},
        {"colon behind the long-path prefix and drive", L"\\\\?\\" + source + L":x", dest, Expected(Kind::PathFormat)},
        {"colon without a drive letter", L"1:\\a.exe", dest, Expected(Kind::PathFormat)},
        {"colon before the missing folder", temp / L"nowhere\\a:b.exe", dest, Expected(Kind::PathFormat)},
        {"missing folder", inMissingFolder, dest, Expected(Kind::PathNotFound, inMissingFolder)},
        {"folder part is a file", source + L"\\x.exe", dest, Expected(Kind::PathNotFound, source + L"\\x.exe")},
        {"source is a folder", folder, dest, Expected(Kind::FileNotFound, folder)},
        {"source missing", missing, dest, Expected(Kind::FileNotFound, missing)},
        {"source missing at a drive root", drive + L"no-such-file-1b7e.exe", dest,
         Expected(Kind::FileNotFound, drive + L"no-such-file-1b7e.exe")},
        {"source missing behind the long-path prefix", longPrefixed, dest, Expected(Kind::FileNotFound, longPrefixed)},
        {"empty destination", source, L"", Expected(Kind::PathEmpty)},
        {"bad destination character", source, temp / L"a>b.exe", Expected(Kind::InvalidCharacters, temp / L"a>b.exe")},
        {"destination stream colon", source, dest + L":s", Expected(Kind::PathFormat)},
        {"destination folder missing", source, inMissingFolder, Expected(Kind::PathNotFound, inMissingFolder)},
        {"both paths checked before the source file", missing, inMissingFolder,
         Expected(Kind::PathNotFound, inMissingFolder)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CopyError(c.source, c.dest), c.expected) << c.what;
    }
    EXPECT_TRUE(fixtest::ReadBytes(dest) == installedBytes) << "a failed check must leave the destination alone";
}

TEST_F(FileCopy, PathLengthLimitOnlyWhereTheSystemHasIt) {
    const auto pathOfLength = [&](size_t length, const std::wstring& base) {
        return base + L"\\" + std::wstring(length - base.size() - 1, L'n');
    };
    const std::wstring at259 = pathOfLength(259, temp.path().wstring());
    const std::wstring at260 = pathOfLength(260, temp.path().wstring());
    const std::wstring prefixed300 = pathOfLength(300, L"\\\\?\\" + temp.path().wstring());
    const std::wstring missing300 = pathOfLength(300, inMissingFolder);
    ASSERT_EQ(at260.size(), 260u);

    EXPECT_EQ(CheckError(at259, true), kNoError);
    EXPECT_EQ(CheckError(at260, true), Expected(Kind::PathTooLong, at260));
    EXPECT_EQ(CheckError(prefixed300, true), kNoError);
    // After the format check, before the folder check.
    EXPECT_EQ(CheckError(missing300 + L":s", true), Expected(Kind::PathFormat));
    EXPECT_EQ(CheckError(missing300, true), Expected(Kind::PathTooLong, missing300));
    EXPECT_EQ(CheckError(missing300, false), Expected(Kind::PathNotFound, missing300));
    EXPECT_EQ(CheckError(at260, false), kNoError);
}

TEST_F(FileCopy, LengthLimitFollowsTheRunningWindowsVersion) {
    // Wine 8 reports Windows 7 (6.1.7601) to a new prefix, later Wine Windows 10.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    const auto rtlGetVersion = fix::win::FunctionFrom<RtlGetVersionFn>(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
    ASSERT_NE(rtlGetVersion, nullptr);
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_EQ(rtlGetVersion(&version), 0);
    const bool before14393 =
        version.dwMajorVersion < 10 || (version.dwMajorVersion == 10 && version.dwBuildNumber < 14393);
    EXPECT_EQ(fix::win::file_copy_detail::PathLengthLimited(), before14393)
        << version.dwMajorVersion << "." << version.dwMinorVersion << "." << version.dwBuildNumber;

    // Components stay below the 255 characters a file name may have.
    const std::wstring deep = L"\\\\?\\" + temp.path().wstring() + L"\\" + std::wstring(120, L'a');
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((deep + L"\\" + std::wstring(120, L'b')).c_str(), nullptr));
    const std::wstring longDest = deep.substr(4) + L"\\" + std::wstring(120, L'b') + L"\\installed.exe";
    ASSERT_GT(longDest.size(), 280u);
    if (before14393) {
        EXPECT_EQ(CopyError(source, longDest), Expected(Kind::PathTooLong, longDest));
        EXPECT_EQ(CopyError(L"\\\\?\\" + source, L"\\\\?\\" + longDest), kNoError);
    } else {
        EXPECT_EQ(CopyError(source, longDest), kNoError);
    }
    EXPECT_TRUE(fixtest::ReadBytes(L"\\\\?\\" + longDest) == fixedBytes);
    // The temporary folder's removal may not reach this deep.
    DeleteFileW((L"\\\\?\\" + longDest).c_str());
    RemoveDirectoryW((deep + L"\\" + std::wstring(120, L'b')).c_str());
    RemoveDirectoryW(deep.c_str());
}

TEST_F(FileCopy, OverwritesByteForByteAndCreatesMissingDestination) {
    ASSERT_EQ(CopyError(source, dest), kNoError);
    EXPECT_TRUE(fixtest::ReadBytes(dest) == fixedBytes);
    EXPECT_TRUE(fixtest::ReadBytes(source) == fixedBytes);

    const std::wstring fresh = folder + L"\\fresh.exe";
    ASSERT_EQ(CopyError(source, fresh), kNoError);
    EXPECT_TRUE(fixtest::ReadBytes(fresh) == fixedBytes);
}

// The run copies only a file its own unpacking wrote; another one put at that name (after the
// original was deleted, or renamed away) counts as a missing source.
TEST_F(FileCopy, OnlyAnExpectedFileIsCopied) {
    const auto identityOf = [](const std::wstring& path) {
        fix::win::UniqueFile h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        return fix::win::IdentityOf(h.get()).value_or(fix::win::FileIdentity{});
    };
    const fix::win::FileIdentities unpacked = {identityOf(source)};
    EXPECT_EQ(fixtest::FailureFrom([&] { CopyFileOverwriting(source, dest, &unpacked); }), kNoError);
    EXPECT_TRUE(fixtest::ReadBytes(dest) == fixedBytes);

    fixtest::WriteBytes(dest, installedBytes);
    ASSERT_TRUE(MoveFileW(source.c_str(), (source + L".away").c_str()));
    fixtest::WriteBytes(source, "MZ put there by another program");
    try {
        CopyFileOverwriting(source, dest, &unpacked);
        ADD_FAILURE() << "copied a file the unpacking did not write";
    } catch (const fix::Error& e) {
        EXPECT_EQ(fixtest::FailureOf(e), Expected(Kind::FileNotFound, source));
    }
    EXPECT_TRUE(fixtest::ReadBytes(dest) == installedBytes);

    // Control: the same replacement is copied when it is the expected one.
    const fix::win::FileIdentities replacement = {identityOf(source)};
    EXPECT_NO_THROW(CopyFileOverwriting(source, dest, &replacement));
    EXPECT_EQ(fixtest::ReadBytes(dest), "MZ put there by another program");
}

TEST_F(FileCopy, DestinationInUseGivesTheSystemMessageAndTheSourcePath) {
    // Another process running or reading the installed exe without letting others write. (A
    // read-only destination would be the other natural case, but Wine running as root ignores it.)
    HANDLE held = CreateFileW(dest.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const Result error = CopyError(source, dest);
    CloseHandle(held);

    EXPECT_EQ(error, Expected(Kind::CopyFailed, source, fix::win::SystemMessage(ERROR_SHARING_VIOLATION)));
    EXPECT_EQ(fix::win::SystemMessage(ERROR_SHARING_VIOLATION), L"Sharing violation");
    EXPECT_TRUE(fixtest::ReadBytes(dest) == installedBytes);
}

TEST_F(FileCopy, DestinationThatIsAFolderGivesTheSystemMessage) {
    EXPECT_EQ(CopyError(source, folder), Expected(Kind::CopyFailed, source, fix::win::SystemMessage(ERROR_ACCESS_DENIED)));
    EXPECT_EQ(fix::win::SystemMessage(ERROR_ACCESS_DENIED), L"Access denied");
}

std::wstring DaclOf(const std::wstring& path) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &sd) != ERROR_SUCCESS)
        return L"(none)";
    wchar_t* text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
    std::wstring out = text ? text : L"(none)";
    LocalFree(text);
    LocalFree(sd);
    return out;
}

std::vector<std::wstring> NamesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().wstring());
    std::sort(names.begin(), names.end());
    return names;
}

// The new bytes take the installed file's place in one step: the file there keeps its DACL, as a
// copy over it did, the old bytes are kept first, and nothing is left beside it.
TEST_F(FileCopy, ReplacesInOneStepWithTheInstalledDaclAndKeepsTheOldBytes) {
    const std::wstring installedDir = folder + L"\\app";
    const std::wstring installed = installedDir + L"\\kordavo.Tovi.exe";
    ASSERT_TRUE(CreateDirectoryW(installedDir.c_str(), nullptr));
    fixtest::WriteBytes(installed, installedBytes);
    const wchar_t kOwn[] = L"D:P(A;;FA;;;BA)(A;;FR;;;WD)";
    fix::win::UniqueLocal<PSECURITY_DESCRIPTOR> own;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwn, SDDL_REVISION_1, own.put(), nullptr));
    ASSERT_TRUE(SetFileSecurityW(installed.c_str(), DACL_SECURITY_INFORMATION, own.get()));
    const std::wstring dacl = DaclOf(installed);
    // Control: a file made new in the folder has another DACL, which a swap alone would leave.
    fixtest::WriteBytes(installedDir + L"\\fresh", "x");
    const bool keepsDacls = DaclOf(installedDir + L"\\fresh") != dacl;
    DeleteFileW((installedDir + L"\\fresh").c_str());

    const fix::win::UniqueFile work(fix::win::CreateHeldAdminOnlyFolder(temp / L"work"));
    ASSERT_TRUE(work);
    const fix::win::FolderRef held{work.get(), temp / L"work\\"};
    const fix::win::KeptCopy keep{&held, L"previous\\kordavo.Tovi.exe"};
    fix::win::CopySource held_source{fix::win::UniqueFile(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                                      OPEN_EXISTING, 0, nullptr)),
                                     source};
    ASSERT_EQ(fixtest::FailureFrom([&] { fix::win::CopyOver(held_source, installed, &keep); }), kNoError);
    EXPECT_TRUE(fixtest::ReadBytes(installed) == fixedBytes);
    if (keepsDacls) {
        EXPECT_EQ(fixtest::Utf8(DaclOf(installed)), fixtest::Utf8(dacl));
    } else {
        std::printf("[ NOTE     ] this file system keeps no DACL set on a file (Wine without extended attributes): "
                    "the DACL is not compared\n");
    }
    EXPECT_TRUE(fixtest::ReadBytes(temp / L"work\\previous\\kordavo.Tovi.exe") == installedBytes);
    EXPECT_EQ(NamesIn(installedDir), std::vector<std::wstring>{L"kordavo.Tovi.exe"});

    // A place for the old bytes that cannot take them (a folder at the name): nothing is replaced.
    fixtest::WriteBytes(installed, installedBytes);
    ASSERT_TRUE(fix::win::CreateFolderBelow(work.get(), L"blocked"));
    ASSERT_TRUE(fix::win::CreateFolderBelow(work.get(), L"blocked\\kordavo.Tovi.exe"));
    const fix::win::KeptCopy blocked{&held, L"blocked\\kordavo.Tovi.exe"};
    const Result error = fixtest::FailureFrom([&] { fix::win::CopyOver(held_source, installed, &blocked); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, Kind::CopyFailed);
    EXPECT_TRUE(fixtest::ReadBytes(installed) == installedBytes);
    EXPECT_EQ(NamesIn(installedDir), std::vector<std::wstring>{L"kordavo.Tovi.exe"});
}

// Replacing fails where writing over the file did on Windows: CREATE_ALWAYS over a hidden or system
// file fails unless the new attributes keep them, and a read-only file refuses writing. Wine running
// as root refuses neither, so the rule is the tool's own. A refused file is left as it was.
TEST_F(FileCopy, RefusesWhatWritingOverItRefused) {
    struct Case { const char* what; DWORD installed, fixed; bool refused; } const cases[] = {
        {"hidden over plain", FILE_ATTRIBUTE_HIDDEN, 0, true},
        {"system over plain", FILE_ATTRIBUTE_SYSTEM, 0, true},
        {"system over hidden", FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN, true},
        {"hidden over hidden", FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN, false},
        {"hidden and system over both", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE, false},
        {"plain over read-only", 0, FILE_ATTRIBUTE_READONLY, false},
        {"read-only", FILE_ATTRIBUTE_READONLY, 0, true},
    };
    const auto reset = [&] {
        for (const std::wstring* f : {&dest, &source}) SetFileAttributesW(f->c_str(), FILE_ATTRIBUTE_NORMAL);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        fixtest::WriteBytes(dest, installedBytes);
        SetFileAttributesW(dest.c_str(), c.installed ? c.installed : FILE_ATTRIBUTE_NORMAL);
        SetFileAttributesW(source.c_str(), c.fixed ? c.fixed : FILE_ATTRIBUTE_NORMAL);
        const Result error = CopyError(source, dest);
        if (c.refused) {
            EXPECT_EQ(error, Expected(Kind::CopyFailed, source, fix::win::SystemMessage(ERROR_ACCESS_DENIED)));
            EXPECT_TRUE(fixtest::ReadBytes(dest) == installedBytes);
            EXPECT_EQ(GetFileAttributesW(dest.c_str()) & c.installed, c.installed);
        } else {
            EXPECT_EQ(error, kNoError);
            EXPECT_TRUE(fixtest::ReadBytes(dest) == fixedBytes);
            constexpr DWORD kShown = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
            EXPECT_EQ(GetFileAttributesW(dest.c_str()) & kShown, c.fixed & kShown);
        }
    }
    reset();
}

// A new file a killed run left beside the installed one is not in the way of the next.
TEST_F(FileCopy, AnotherRunsLeftoverIsLeftAlone) {
    const std::wstring leftover = fix::win::ReplacementName(dest, 0);
    fixtest::WriteBytes(leftover, "left by a killed run");
    EXPECT_EQ(CopyError(source, dest), kNoError);
    EXPECT_TRUE(fixtest::ReadBytes(dest) == fixedBytes);
    EXPECT_EQ(fixtest::ReadBytes(leftover), "left by a killed run");
}

// The run's copy: its source opened through the held work folder's handle, checked, then copied.
class CopyFromHeldFolder : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateDirectoryW(parent.c_str(), nullptr));
        held = fix::win::CreateHeldAdminOnlyFolder(work);
        ASSERT_TRUE(held);
        fixtest::WriteBytes(dest, "installed");
    }

    // Writes name in the held folder as the unpacking does, counting it among the unpacked files.
    void Unpack(const std::wstring& name, const std::string& bytes) {
        fix::win::UniqueFile file = fix::win::CreateFileBelow(held.get(), name, GENERIC_WRITE, 0);
        ASSERT_TRUE(file);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        unpacked.insert(fix::win::IdentityOf(file.get()).value());
    }

    // The source's check, then the copy unless the source is no Windows program; the error text, if any.
    Result Install(const std::wstring& name, bool* program = nullptr) {
        return fixtest::FailureFrom([&] {
            const fix::win::CopySource source = fix::win::OpenCopySource({held.get(), work}, name, dest, &unpacked);
            const bool isProgram = fix::win::IsWindowsProgram(source);
            if (program) *program = isProgram;
            if (isProgram) fix::win::CopyOver(source, dest);
        });
    }

    fixtest::TempFolder temp;
    std::wstring parent = temp / L"tmp";
    std::wstring work = parent + L"\\vmFix-abcdefABCDEF\\";
    std::wstring dest = temp / L"installed.exe";
    fix::win::UniqueFile held;
    fix::win::FileIdentities unpacked;
};

TEST_F(CopyFromHeldFolder, CopiesTheHeldFoldersFileWhenTheFolderAboveIsSwapped) {
    const std::string maker = fixtest::WindowsProgram(70000) + "maker's";
    Unpack(L"kordavo.Tovi.exe", maker);
    if (!fixtest::SwapParent(parent, work)) GTEST_SKIP() << "this system does not rename a folder above an open one";
    fixtest::WriteBytes(work + L"kordavo.Tovi.exe", fixtest::WindowsProgram(5000) + "attacker's");
    // Control: by its path the source is the attacker's file, which only the identity check stops.
    EXPECT_EQ(CopyError(work + L"kordavo.Tovi.exe", dest), kNoError);
    EXPECT_EQ(fixtest::ReadBytes(dest), fixtest::WindowsProgram(5000) + "attacker's");

    EXPECT_EQ(Install(L"kordavo.Tovi.exe"), kNoError);
    EXPECT_TRUE(fixtest::ReadBytes(dest) == maker);
}

TEST_F(CopyFromHeldFolder, SourceChecksKeepTheirKindsAndNameTheSourceByItsPath) {
    ASSERT_TRUE(fix::win::CreateFolderBelow(held.get(), L"kordavo.Mernal.exe"));
    fixtest::WriteBytes(work + L"planted.exe", fixtest::WindowsProgram());  // not written by the unpacking
    struct Case { const wchar_t* name; Result expected; } const cases[] = {
        {L"kordavo.Tovi.exe", Expected(Kind::FileNotFound, work + L"kordavo.Tovi.exe")},
        {L"kordavo.Mernal.exe", Expected(Kind::FileNotFound, work + L"kordavo.Mernal.exe")},
        {L"planted.exe", Expected(Kind::FileNotFound, work + L"planted.exe")},
        {L"a|b.exe", Expected(Kind::InvalidCharacters, work + L"a|b.exe")},
    };
    for (const Case& c : cases) EXPECT_EQ(Install(c.name), c.expected) << fixtest::Utf8(c.name);
    EXPECT_EQ(fixtest::ReadBytes(dest), "installed");
}

// Only a Windows x86 or x64 program may replace an installed one.
TEST_F(CopyFromHeldFolder, OnlyAWindowsProgramIsInstalled) {
    std::string x86 = fixtest::WindowsProgram(5000);
    x86[0x44] = 0x4C;
    x86[0x45] = 0x01;
    std::string farHeader = fixtest::WindowsProgram(5000);
    farHeader[0x3D] = 0x20;  // the PE header's offset beyond the file
    const struct Case { const char* what; std::string bytes; bool program; } cases[] = {
        {"empty", "", false},
        {"text", "This is not a program.\r\n", false},
        {"MZ only", "MZ" + std::string(3000, 'x'), false},
        {"header beyond the file", farHeader, false},
        {"DLL", fixtest::WindowsProgram(5000, 0x2022), false},
        {"x64", fixtest::WindowsProgram(5000), true},
        {"x86", x86, true},
    };
    for (const Case& c : cases) {
        fixtest::WriteBytes(dest, "installed");
        Unpack(L"kordavo.Tovi.exe", c.bytes);
        bool program = !c.program;
        EXPECT_EQ(Install(L"kordavo.Tovi.exe", &program), kNoError) << c.what;
        EXPECT_EQ(program, c.program) << c.what;
        EXPECT_TRUE(fixtest::ReadBytes(dest) == (c.program ? c.bytes : "installed")) << c.what;
    }
}

}  // namespace
