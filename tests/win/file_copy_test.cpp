// The copy over an installed file: the path checks with their kinds and order, the copy itself,
// and the system's text when the copy fails.
#include "win/file_copy.h"

#include "common/bytes.h"
#include "common/env_path.h"
#include "common/fixture_server.h"
#include "common/drive_fill.h"
#include "common/links.h"
#include "common/parent_swap.h"
#include "common/temp_folder.h"
#include "common/failure.h"
#include "common/utf8.h"
#include "core/error.h"
#include "base/handle.h"
#include "base/system_library.h"
#include "win/hold_retry.h"
#include "win/ntdll.h"
#include "win/system_error.h"
#include "win/volume.h"
#include "win/work_folder.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace {

using fix::win::file_copy_detail::CheckPath;

using fixtest::Expected;
using Kind = fix::ErrorKind;
using Result = std::optional<fixtest::Failure>;

const Result kNoError;

// The run's two steps for a source given by its path: the file is reached below its folder, opened
// by path here, as the run reaches its own below the work folder; the texts name the path as given.
void CopyByPath(const std::wstring& source, const std::wstring& dest, const fix::win::FileIdentities* expected = nullptr) {
    const size_t separator = source.find_last_of(L'\\');
    const std::wstring folder = separator == std::wstring::npos ? L"" : source.substr(0, separator + 1);
    const fix::base::UniqueFile opened = fix::win::OpenFolder(folder);
    fix::win::CopyOver(fix::win::OpenCopySource({opened.get(), folder}, source.substr(folder.size()), dest, expected), dest);
}

Result CopyError(const std::wstring& source, const std::wstring& dest) {
    return fixtest::FailureFrom([&] { CopyByPath(source, dest); });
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
    const auto rtlGetVersion = fix::base::NtdllFunction<fix::win::RtlGetVersionFn>("RtlGetVersion");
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
        fix::base::UniqueFile h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        return fix::win::IdentityOf(h.get()).value_or(fix::win::FileIdentity{});
    };
    const fix::win::FileIdentities unpacked = {identityOf(source)};
    EXPECT_EQ(fixtest::FailureFrom([&] { CopyByPath(source, dest, &unpacked); }), kNoError);
    EXPECT_TRUE(fixtest::ReadBytes(dest) == fixedBytes);

    fixtest::WriteBytes(dest, installedBytes);
    ASSERT_TRUE(MoveFileW(source.c_str(), (source + L".away").c_str()));
    fixtest::WriteBytes(source, "MZ put there by another program");
    try {
        CopyByPath(source, dest, &unpacked);
        ADD_FAILURE() << "copied a file the unpacking did not write";
    } catch (const fix::Error& e) {
        EXPECT_EQ(fixtest::FailureOf(e), Expected(Kind::FileNotFound, source));
    }
    EXPECT_TRUE(fixtest::ReadBytes(dest) == installedBytes);

    // Control: the same replacement is copied when it is the expected one.
    const fix::win::FileIdentities replacement = {identityOf(source)};
    EXPECT_NO_THROW(CopyByPath(source, dest, &replacement));
    EXPECT_EQ(fixtest::ReadBytes(dest), "MZ put there by another program");
}

// A held installed exe is reported by its own path, the program the user knows, not the fixed one's.
TEST_F(FileCopy, DestinationInUseGivesTheSharingViolationAndTheInstalledPath) {
    // Another process running or reading the installed exe without letting others write. (A
    // read-only destination would be the other natural case, but Wine running as root ignores it.)
    HANDLE held = CreateFileW(dest.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const Result error = CopyError(source, dest);
    CloseHandle(held);

    EXPECT_EQ(error, Expected(Kind::CopyFailed, dest, fix::win::SystemMessage(ERROR_SHARING_VIOLATION)));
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
    fix::base::UniqueLocal<PSECURITY_DESCRIPTOR> own;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwn, SDDL_REVISION_1, own.put(), nullptr));
    ASSERT_TRUE(SetFileSecurityW(installed.c_str(), DACL_SECURITY_INFORMATION, own.get()));
    const std::wstring dacl = DaclOf(installed);
    // Control: a file made new in the folder has another DACL, which a swap alone would leave.
    fixtest::WriteBytes(installedDir + L"\\fresh", "x");
    const bool keepsDacls = DaclOf(installedDir + L"\\fresh") != dacl;
    DeleteFileW((installedDir + L"\\fresh").c_str());

    const fix::base::UniqueFile work(fix::win::CreateHeldAdminOnlyFolder(temp / L"work"));
    ASSERT_TRUE(work);
    const fix::win::FolderRef held{work.get(), temp / L"work\\"};
    const fix::win::KeptCopy keep{&held, L"previous\\kordavo.Tovi.exe"};
    fix::win::CopySource held_source{fix::base::UniqueFile(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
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

// New files ended runs left beside the installed one are removed by the next copy, unless a run
// still holds one; files of any other name are never touched.
TEST_F(FileCopy, LeftReplacementsGoAndNothingElse) {
    struct Case { std::wstring name; bool held; bool removed; } const cases[] = {
        {fix::win::ReplacementName(dest, 0), false, true},
        {dest + L".4242-17.new", false, true},
        {dest + L".4243-0.new", true, false},       // a live run's: it holds its own, denying everyone
        {dest + L".new", false, false},
        {dest + L".x-0.new", false, false},
        {dest + L".1-0.new.bak", false, false},
        {temp / L"other.exe.1-0.new", false, false},
        {dest + L".tmp", false, false},
    };
    std::vector<fix::base::UniqueFile> holds;
    for (const Case& c : cases) {
        fixtest::WriteBytes(c.name, "left by an ended run");
        if (c.held)
            holds.emplace_back(CreateFileW(c.name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    }
    SetFileAttributesW(cases[1].name.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(CopyError(source, dest), kNoError);
    holds.clear();
    EXPECT_TRUE(fixtest::ReadBytes(dest) == fixedBytes);
    for (const Case& c : cases) {
        EXPECT_EQ(GetFileAttributesW(c.name.c_str()) == INVALID_FILE_ATTRIBUTES, c.removed) << fixtest::Utf8(c.name);
        SetFileAttributesW(c.name.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(c.name.c_str());
    }
}

fix::win::CopySource OpenSource(const std::wstring& path) {
    return {fix::base::UniqueFile(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)),
            path};
}

// What a file is, for showing it untouched: its bytes, its attributes and its last-write time.
struct FileState {
    std::string bytes;
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    uint64_t lastWrite = 0;
    bool operator==(const FileState&) const = default;
};

FileState StateOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return {};
    return {fixtest::ReadBytes(path), data.dwFileAttributes,
            (uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime};
}

// Another program's file, read-only and dated, that a link of a leftover's name leads to.
std::wstring Precious(const std::wstring& path) {
    fixtest::WriteBytes(path, "another program's file " + fixtest::Utf8(path));
    const fix::base::UniqueFile file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    const FILETIME old{0x12345678, 0x01c00000};
    SetFileTime(file.get(), nullptr, nullptr, &old);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    return path;
}

enum class Link { kHard, kFileSymbolic, kFolderSymbolic };

// A link at `at` to a fresh target below outside; the path of what it leads to, empty when this
// system cannot make such a link.
std::wstring MakeLink(Link kind, const std::wstring& at, const std::wstring& outside) {
    static int made = 0;
    const std::wstring target = outside + L"\\" + std::to_wstring(made++);
    std::filesystem::create_directories(outside);
    switch (kind) {
        case Link::kHard: return CreateHardLinkW(at.c_str(), Precious(target).c_str(), nullptr) ? target : L"";
        case Link::kFileSymbolic: return fixtest::MakeSymbolicLink(at, Precious(target), false) ? target : L"";
        case Link::kFolderSymbolic:
            Precious(target + L"\\inside.bin");
            return fixtest::MakeSymbolicLink(at, target, true) ? target + L"\\inside.bin" : L"";
    }
    return L"";
}

// Symbolic links go before the temporary folder is removed, which must not follow them; a hard
// link is a name like any other.
void RemoveLink(Link kind, const std::wstring& at) {
    if (kind != Link::kHard) fixtest::RemoveSymbolicLink(at, kind == Link::kFolderSymbolic);
}

// A file of a leftover's name that is a link, beside the installed exe or in an install folder whose
// parent leads elsewhere, is left exactly as it is, and so is what it leads to (the copy ran as
// administrator, the folder may be the user's); a file the tool left there is still removed.
TEST_F(FileCopy, ALinkOfALeftoversNameIsLeftAsItIs) {
    const std::wstring outside = temp / L"outside";
    // The install folder itself, and one reached through a link on its parent (a junction on Windows).
    const std::wstring real = temp / L"real", via = temp / L"via";
    ASSERT_TRUE(CreateDirectoryW(real.c_str(), nullptr));
    const bool parentLinked = fixtest::MakeSymbolicLink(via, real, true);
    if (!parentLinked) std::printf("[ NOTE     ] no folder link could be made: the linked parent is not tried\n");
    struct Case { const char* what; Link kind; const wchar_t* suffix; } const cases[] = {
        {"a hard link", Link::kHard, L".9-10.new"},
        {"a symbolic link to a file", Link::kFileSymbolic, L".9-11.new"},
        {"a symbolic link to a folder", Link::kFolderSymbolic, L".9-12.new"},
    };
    for (const std::wstring& installed : {dest, via + L"\\installed.exe"}) {
        if (installed.starts_with(via) && !parentLinked) continue;
        SCOPED_TRACE(fixtest::Utf8(installed));
        fixtest::WriteBytes(installed, installedBytes);
        std::vector<std::pair<const Case*, std::wstring>> made;
        std::vector<FileState> before;
        for (const Case& c : cases) {
            const std::wstring target = MakeLink(c.kind, installed + c.suffix, outside);
            if (target.empty()) {
                std::printf("[ NOTE     ] %s cannot be made here\n", c.what);
                continue;
            }
            made.emplace_back(&c, target);
            before.push_back(StateOf(target));
        }
        ASSERT_FALSE(made.empty());
        // Control: what an ended run left is removed.
        const std::wstring left = installed + L".9-13.new";
        fixtest::WriteBytes(left, "left by an ended run");

        EXPECT_EQ(CopyError(source, installed), kNoError);
        EXPECT_TRUE(fixtest::ReadBytes(installed) == fixedBytes);
        EXPECT_EQ(GetFileAttributesW(left.c_str()), INVALID_FILE_ATTRIBUTES) << "the ended run's file stays";
        for (size_t i = 0; i < made.size(); ++i) {
            const auto& [c, target] = made[i];
            EXPECT_TRUE(StateOf(target) == before[i]) << c->what << ": what it leads to was changed";
            EXPECT_NE(GetFileAttributesW((installed + c->suffix).c_str()), INVALID_FILE_ATTRIBUTES) << c->what << " is gone";
            RemoveLink(c->kind, installed + c->suffix);
        }
    }
    if (parentLinked) fixtest::RemoveSymbolicLink(via, true);
}

// The kept copy's partial file likewise: a link at its name is never emptied or written through, and
// a copy that cannot keep the old program does not replace it.
TEST_F(FileCopy, ALinkAtTheKeptCopysPartialNameIsLeftAsItIs) {
    const std::wstring workPath = temp / L"work";
    const fix::base::UniqueFile work(fix::win::CreateHeldAdminOnlyFolder(workPath));
    ASSERT_TRUE(work);
    ASSERT_TRUE(fix::win::CreateFolderBelow(work.get(), L"previous"));
    const fix::win::FolderRef held{work.get(), workPath + L"\\"};
    for (const Link kind : {Link::kHard, Link::kFileSymbolic}) {
        SCOPED_TRACE(kind == Link::kHard ? "a hard link" : "a symbolic link");
        const std::wstring name = kind == Link::kHard ? L"kordavo.Tovi.exe" : L"kordavo.Mernal.exe";
        const fix::win::KeptCopy keep{&held, L"previous\\" + name};
        const std::wstring part = workPath + L"\\previous\\" + name + L".part";
        const std::wstring target = MakeLink(kind, part, temp / L"outside");
        ASSERT_FALSE(target.empty());
        const FileState before = StateOf(target);
        fixtest::WriteBytes(dest, installedBytes);
        const Result error = fixtest::FailureFrom([&] { fix::win::CopyOver(OpenSource(source), dest, &keep); });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind, Kind::CopyFailed);
        EXPECT_TRUE(fixtest::ReadBytes(dest) == installedBytes);
        EXPECT_TRUE(StateOf(target) == before) << "what the partial name leads to was changed";
        RemoveLink(kind, part);
    }
    // Control: with the name free, the old program is kept.
    const fix::win::KeptCopy keep{&held, L"previous\\kordavo.Quessa.exe"};
    fixtest::WriteBytes(dest, installedBytes);
    EXPECT_EQ(fixtest::FailureFrom([&] { fix::win::CopyOver(OpenSource(source), dest, &keep); }), kNoError);
    EXPECT_TRUE(fixtest::ReadBytes(workPath + L"\\previous\\kordavo.Quessa.exe") == installedBytes);
}

// Another thread of ours opening a file as another program would: Wine checks share modes between
// handles of one process too.
class Hold {
public:
    Hold(const std::wstring& path, DWORD share, DWORD ms, DWORD flags = 0)
        : file_(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr)),
          thread_([this, ms] {
              Sleep(ms);
              file_.reset();
          }) {}
    ~Hold() { thread_.join(); }
    bool held() const { return static_cast<bool>(file_); }

private:
    fix::base::UniqueFile file_;
    std::thread thread_;
};

// A brief hold on the installed file (a scanner's) is waited out; one past the bound fails as a hold
// that never ends did, leaving the old file whole and nothing beside it. A reader that lets others
// write and delete is waited for only where the system cannot replace a file it holds (Wine, older
// Windows).
TEST_F(FileCopy, ABriefHoldOfTheInstalledFileIsWaitedOut) {
    struct Case { const char* what; DWORD share, holdMs; bool installed; } const cases[] = {
        {"a reader sharing read, 400 ms", FILE_SHARE_READ, 400, true},
        {"a polite reader, 1 s", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 1000, true},
        {"a reader sharing read, past the bound", FILE_SHARE_READ, fix::win::kHoldPatienceMs + 1500, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtest::WriteBytes(dest, installedBytes);
        const auto start = std::chrono::steady_clock::now();
        Result error;
        {
            const Hold hold(dest, c.share, c.holdMs);
            ASSERT_TRUE(hold.held());
            error = CopyError(source, dest);
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (c.installed) {
            EXPECT_EQ(error, kNoError);
            EXPECT_TRUE(fixtest::ReadBytes(dest) == fixedBytes);
        } else {
            EXPECT_EQ(error, Expected(Kind::CopyFailed, dest, fix::win::SystemMessage(ERROR_SHARING_VIOLATION)));
            EXPECT_TRUE(fixtest::ReadBytes(dest) == installedBytes);
            EXPECT_GE(ms, fix::win::kHoldPatienceMs);
        }
        EXPECT_EQ(NamesIn(temp.path().wstring()), (std::vector<std::wstring>{L"fixed.exe", L"folder", L"installed.exe"}));
    }
}

// Another program holding the install folder itself, sharing read only (a backup agent's walk): the
// folder's opening for the swap waits it out like any hold. (Before, it failed at once.)
TEST_F(FileCopy, ABriefHoldOfTheInstallFolderIsWaitedOut) {
    fixtest::WriteBytes(dest, installedBytes);
    Result error;
    {
        const Hold hold(temp.path().wstring(), FILE_SHARE_READ, 400, FILE_FLAG_BACKUP_SEMANTICS);
        ASSERT_TRUE(hold.held());
        error = CopyError(source, dest);
    }
    EXPECT_EQ(error, kNoError);
    EXPECT_TRUE(fixtest::ReadBytes(dest) == fixedBytes);
}

// The outcomes Microsoft documents for the swap's calls, put in through the seam (Wine's rename and
// flush never fail these ways): what each leaves at the installed path and beside it. The rename by
// handle (FILE_RENAME_INFORMATION) either replaces the target or fails with both files as they were.
TEST_F(FileCopy, EachDocumentedOutcomeOfTheSwapLeavesTheOldOrTheNewProgram) {
    const fix::win::SwapCalls& system = fix::win::SystemSwapCalls();
    // The rename failing with code for its first `times` calls, then the system's.
    const auto renameFailing = [&system](DWORD code, int times) {
        auto left = std::make_shared<int>(times);
        return [=, &system](HANDLE file, HANDLE folder, std::wstring_view name) {
            if ((*left)-- > 0) {
                SetLastError(code);
                return false;
            }
            return system.rename(file, folder, name);
        };
    };
    // The flush failing with code at its nth call (1: the new file before the rename; 2: the folder
    // after it).
    const auto flushFailing = [&system](DWORD code, int nth) {
        auto calls = std::make_shared<int>(0);
        return [=, &system](HANDLE handle) {
            if (++*calls == nth) {
                SetLastError(code);
                return false;
            }
            return system.flush(handle);
        };
    };
    struct Case {
        const char* what;
        fix::win::SwapCalls calls;
        bool installed;  // the new program in place, else the old one whole
        DWORD error;     // of the copy's failure; 0 for none
        long minMs, maxMs;
    } const cases[] = {
        {"rename: the target open elsewhere (ACCESS_DENIED), the hold ends",
         {renameFailing(ERROR_ACCESS_DENIED, 3), system.flush}, true, 0, 60, 3000},
        // Reported as what it is, the installed program in use, by its path.
        {"rename: the target open elsewhere past the bound",
         {renameFailing(ERROR_ACCESS_DENIED, 1 << 20), system.flush}, false, ERROR_SHARING_VIOLATION,
         static_cast<long>(fix::win::kHoldPatienceMs), 9000},
        {"rename: an opener of the target that does not share delete (SHARING_VIOLATION), briefly",
         {renameFailing(ERROR_SHARING_VIOLATION, 2), system.flush}, true, 0, 20, 3000},
        {"rename: another volume (NOT_SAME_DEVICE)", {renameFailing(ERROR_NOT_SAME_DEVICE, 1), system.flush}, false,
         ERROR_NOT_SAME_DEVICE, 0, 1000},
        {"rename: the folder cannot grow (DISK_FULL)", {renameFailing(ERROR_DISK_FULL, 1), system.flush}, false,
         ERROR_DISK_FULL, 0, 1000},
        {"flush of the new file fails (IO_DEVICE)", {system.rename, flushFailing(ERROR_IO_DEVICE, 1)}, false,
         ERROR_IO_DEVICE, 0, 1000},
        {"flush of the folder refused by its file system (INVALID_FUNCTION)",
         {system.rename, flushFailing(ERROR_INVALID_FUNCTION, 2)}, true, 0, 0, 1000},
        // The rename is done and cannot be taken back; what the disk holds is not known.
        {"flush of the folder fails (IO_DEVICE) after the rename", {system.rename, flushFailing(ERROR_IO_DEVICE, 2)},
         true, ERROR_IO_DEVICE, 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtest::WriteBytes(dest, installedBytes);
        const auto start = std::chrono::steady_clock::now();
        const Result error = fixtest::FailureFrom([&] { fix::win::CopyOver(OpenSource(source), dest, nullptr, c.calls); });
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        const std::wstring named = c.error == ERROR_SHARING_VIOLATION ? dest : source;
        if (c.error) EXPECT_EQ(error, Expected(Kind::CopyFailed, named, fix::win::SystemMessage(c.error)));
        else EXPECT_EQ(error, kNoError);
        EXPECT_TRUE(fixtest::ReadBytes(dest) == (c.installed ? fixedBytes : installedBytes));
        EXPECT_GE(ms, c.minMs);
        EXPECT_LE(ms, c.maxMs);
        EXPECT_EQ(NamesIn(temp.path().wstring()), (std::vector<std::wstring>{L"fixed.exe", L"folder", L"installed.exe"}));
    }
}

// The old program kept in the work folder is whole or not there: a copy that fills the drive is
// removed, and nothing is replaced. Control: one that fits is kept. The drive is smaller than the
// reserve the room check keeps, so the check is left out (a file system that cannot say its room):
// the copy runs into the full disk.
TEST_F(FileCopy, AKeptCopyIsWholeOrNotThere) {
    const std::wstring drive = fixtest::PathFromEnv("FIX_SMALL_DRIVE");
    if (drive.empty()) GTEST_SKIP() << "FIX_SMALL_DRIVE is not set (no small tmpfs drive: mount refused)";
    const std::wstring workPath = drive + L"\\keep-test";
    std::filesystem::remove_all(workPath);
    const fix::base::UniqueFile work(fix::win::CreateHeldAdminOnlyFolder(workPath));
    ASSERT_TRUE(work);
    const fix::win::FolderRef held{work.get(), workPath + L"\\"};
    const fix::win::KeptCopy keep{&held, L"previous\\kordavo.Tovi.exe"};
    for (const size_t size : {size_t{8} << 20, size_t{1} << 20}) {
        const bool fits = size < (size_t{6} << 20);
        SCOPED_TRACE(fits ? "fits" : "fills the drive");
        const std::string installed = fixtest::SampleBytes(size, 4);
        fixtest::WriteBytes(dest, installed);
        const fix::win::SwapCalls& system = fix::win::SystemSwapCalls();
        const fix::win::SwapCalls unknownRoom{system.rename, system.flush, [](HANDLE) { return std::optional<uint64_t>(); }};
        const Result error = fixtest::FailureFrom([&] { fix::win::CopyOver(OpenSource(source), dest, &keep, unknownRoom); });
        if (fits) {
            EXPECT_EQ(error, kNoError);
            EXPECT_TRUE(fixtest::ReadBytes(workPath + L"\\previous\\kordavo.Tovi.exe") == installed);
            EXPECT_EQ(NamesIn(workPath + L"\\previous"), std::vector<std::wstring>{L"kordavo.Tovi.exe"});
        } else {
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->kind, Kind::CopyFailed);
            EXPECT_TRUE(fixtest::ReadBytes(dest) == installed);
            EXPECT_EQ(NamesIn(workPath + L"\\previous"), std::vector<std::wstring>{});
        }
    }
}

// Room for every byte the copy writes, before it writes: the kept copy in the work folder and the
// new exe beside the installed one, counted together on one drive, keeping the system's reserve; a
// copy that does not fit is refused with the disk-full message and the drive is as it was. Control:
// each alone fits. Another program filling the drive while the copy writes stops it before the
// reserve, and what it wrote is removed.
TEST_F(FileCopy, RoomIsCountedForEveryByteTheCopyWrites) {
    const std::wstring drive = fixtest::PathFromEnv("FIX_TMP_DRIVE");
    if (drive.empty()) GTEST_SKIP() << "FIX_TMP_DRIVE is not set (no small tmpfs drive: mount refused)";
    const std::wstring root = drive + L"\\room-test", app = root + L"\\app", installed = app + L"\\kordavo.Tovi.exe";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(app);
    const fix::base::UniqueFile work(fix::win::CreateHeldAdminOnlyFolder(root + L"\\work"));
    ASSERT_TRUE(work);
    const fix::win::FolderRef held{work.get(), root + L"\\work\\"};
    const fix::win::KeptCopy keep{&held, L"previous\\kordavo.Tovi.exe"};
    constexpr uint64_t kMiB = 1 << 20;
    const std::string fixed2 = fixtest::SampleBytes(2 * kMiB, 5), old2 = fixtest::SampleBytes(2 * kMiB, 6);
    fixtest::WriteBytes(source, fixed2);
    fixtest::WriteBytes(installed, old2);
    // 3 MiB past the reserve: the kept copy (2 MiB) or the new exe (2 MiB) alone would fit, not both.
    fixtest::FillUntil(root + L"\\filler", fix::win::kSystemReserveBytes + 3 * kMiB);
    const uint64_t before = fixtest::FreeOn(drive + L"\\");
    const Result error = fixtest::FailureFrom([&] { fix::win::CopyOver(OpenSource(source), installed, &keep); });
    EXPECT_EQ(error, Expected(Kind::CopyFailed, source, fix::win::SystemMessage(ERROR_DISK_FULL)));
    EXPECT_TRUE(fixtest::ReadBytes(installed) == old2);
    EXPECT_EQ(NamesIn(app), std::vector<std::wstring>{L"kordavo.Tovi.exe"});
    EXPECT_EQ(fixtest::FreeOn(drive + L"\\"), before) << "the refused copy wrote something";

    // Control: without the kept copy the new exe fits.
    EXPECT_EQ(fixtest::FailureFrom([&] { fix::win::CopyOver(OpenSource(source), installed); }), kNoError);
    EXPECT_TRUE(fixtest::ReadBytes(installed) == fixed2);

    // The drive filling while the copy writes: the room is plenty when asked first, none from the
    // second piece on.
    fixtest::WriteBytes(installed, old2);
    const fix::win::SwapCalls& system = fix::win::SystemSwapCalls();
    auto asked = std::make_shared<int>(0);
    const fix::win::SwapCalls filling{system.rename, system.flush, [asked](HANDLE) {
                                          return std::optional<uint64_t>(++*asked <= 2 ? 1ull << 40 : 0);
                                      }};
    EXPECT_EQ(fixtest::FailureFrom([&] { fix::win::CopyOver(OpenSource(source), installed, &keep, filling); }),
              Expected(Kind::CopyFailed, source, fix::win::SystemMessage(ERROR_DISK_FULL)));
    EXPECT_TRUE(fixtest::ReadBytes(installed) == old2);
    EXPECT_EQ(NamesIn(app), std::vector<std::wstring>{L"kordavo.Tovi.exe"});
    EXPECT_EQ(NamesIn(root + L"\\work\\previous"), std::vector<std::wstring>{});
    std::filesystem::remove(root + L"\\filler");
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
        fix::base::UniqueFile file = fix::win::CreateFileBelow(held.get(), name, GENERIC_WRITE, 0);
        ASSERT_TRUE(file);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        unpacked.insert(identities.Of(file.get()).value());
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
    fix::base::UniqueFile held;
    fix::win::IdentitiesBelow identities;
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

// No held file, in either spelling of "no handle" (an empty owner holds INVALID_HANDLE_VALUE, which is
// also the process's own pseudo-handle), is the file at the name, opened through the folder: never a
// copy of the process's handle.
TEST_F(CopyFromHeldFolder, NoHeldFileInEitherSpellingOpensTheSourceByItsName) {
    const std::string fixed = fixtest::WindowsProgram(3000) + "fixed";
    Unpack(L"kordavo.Tovi.exe", fixed);
    struct Case { const char* what; fix::base::UniqueFile held; } cases[] = {
        {"an empty owner, as the unpacking returns it", fix::base::UniqueFile()},
        {"an owner of nullptr", fix::base::UniqueFile(HANDLE{nullptr})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.held);
        EXPECT_EQ(fixtest::FailureFrom([&] {
                      const fix::win::CopySource source =
                          fix::win::OpenCopySource({held.get(), work}, L"kordavo.Tovi.exe", dest, &unpacked, c.held);
                      EXPECT_EQ(GetFileType(source.file.get()), static_cast<DWORD>(FILE_TYPE_DISK));
                      fix::win::CopyOver(source, dest);
                  }),
                  kNoError);
        EXPECT_TRUE(fixtest::ReadBytes(dest) == fixed);
    }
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
