// Extraction onto the (Wine) file system: times, attributes, overwriting, sharing, system texts.
#include "win/system_error.h"
#include "win/volume.h"
#include "win/work_folder.h"
#include "win/zip_extract.h"

#include "common/bytes.h"
#include "common/drive_fill.h"
#include "common/env_path.h"
#include "common/parent_swap.h"
#include "common/temp_folder.h"
#include "common/failure.h"
#include "common/utf8.h"
#include "core/error.h"
#include "common/zip_builder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <filesystem>
#include <optional>

namespace {

using namespace ziptest;

// Runs the extraction; returns the failure, if any.
std::optional<fixtest::Failure> Extract(const std::wstring& archive, const std::wstring& folder,
                                    const fix::zip::ProgressFn& onProgress = {}) {
    return fixtest::FailureFrom([&] { fix::win::ExtractZipFileByPath(archive, folder, onProgress); });
}

using fixtest::ErrorText;
using fixtest::Expected;
using Kind = fix::ErrorKind;
using fixtest::ReadBytes;
using fixtest::Utf8;
using fixtest::WriteBytes;

// The system's text as every error of ours embeds it (Wine's English texts pinned beside it).
std::wstring Message(DWORD code) { return fix::win::SystemMessage(code); }

SYSTEMTIME LocalTime(const FILETIME& t) {
    SYSTEMTIME utc, local;
    FileTimeToSystemTime(&t, &utc);
    SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
    return local;
}

class ZipExtractWin : public testing::Test {
protected:
    fixtest::TempFolder temp;
    std::wstring folder = temp / L"out\\";
    std::wstring archive = temp / L"in.zip";
};

TEST_F(ZipExtractWin, CreationAndWriteTimeFromDosStampAsLocalTime) {
    WriteBytes(archive, BuildZip({{.name = "dated.txt", .data = "x", .method = 0, .dosDate = DosDate(2021, 3, 4), .dosTime = DosTime(5, 6, 8)},
                             {.name = "undated.txt", .data = "y", .method = 0, .dosDate = DosDate(2021, 13, 1)}}));
    std::vector<std::wstring> reported;
    ASSERT_EQ(ErrorText(Extract(archive, folder, [&](const fix::zip::ProgressReport& r) { reported.push_back(r.fileName); })),
              "(no error)");
    EXPECT_EQ(reported, (std::vector<std::wstring>{folder + L"dated.txt", folder + L"undated.txt"}));

    WIN32_FILE_ATTRIBUTE_DATA dated{}, undated{};
    ASSERT_TRUE(GetFileAttributesExW((folder + L"dated.txt").c_str(), GetFileExInfoStandard, &dated));
    ASSERT_TRUE(GetFileAttributesExW((folder + L"undated.txt").c_str(), GetFileExInfoStandard, &undated));
    for (const FILETIME& t : {dated.ftCreationTime, dated.ftLastWriteTime}) {
        const SYSTEMTIME s = LocalTime(t);
        EXPECT_EQ((std::array{s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute, s.wSecond}),
                  (std::array<WORD, 6>{2021, 3, 4, 5, 6, 8}));
    }
    // Month 13 names no moment: the file keeps the time it was written at.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& t) { return (static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    EXPECT_LT(std::llabs(ticks(now) - ticks(undated.ftLastWriteTime)), 600LL * 10'000'000);
}

TEST_F(ZipExtractWin, DosAttributesReplaceTheNewFilesOnes) {
    struct Case { const char* name; uint16_t madeBy; uint32_t attributes; DWORD expected; };
    const Case cases[] = {
        {"plain.txt", 20, 0x00, FILE_ATTRIBUTE_NORMAL},
        {"ro.txt", 20, 0x01, FILE_ATTRIBUTE_READONLY},
        {"hidden.txt", 20, 0x02, FILE_ATTRIBUTE_HIDDEN},
        {"system.txt", 20, 0x04, FILE_ATTRIBUTE_SYSTEM},
        {"archive.txt", 20, 0x20, FILE_ATTRIBUTE_ARCHIVE},
        {"all.txt", 20, 0x3F, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
    };
    std::vector<Entry> entries;
    for (const Case& c : cases) entries.push_back({.name = c.name, .data = c.name, .madeBy = c.madeBy, .attributes = c.attributes});
    entries.push_back({.name = "unix.txt", .data = "u", .madeBy = 0x031E, .attributes = 0x81A40001});
    WriteBytes(archive, BuildZip(entries));
    ASSERT_EQ(ErrorText(Extract(archive, folder)), "(no error)");

    // Wine shows every regular file with the archive bit, so only the others are compared exactly.
    constexpr DWORD kCompared = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    for (const Case& c : cases) {
        const std::wstring path = folder + std::wstring(c.name, c.name + strlen(c.name));
        const DWORD actual = GetFileAttributesW(path.c_str());
        EXPECT_EQ(actual & kCompared, c.expected & kCompared) << c.name;
        if (c.expected & FILE_ATTRIBUTE_ARCHIVE) {
            EXPECT_TRUE(actual & FILE_ATTRIBUTE_ARCHIVE) << c.name;
        }
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);  // so the folder can be removed
    }
    EXPECT_EQ(GetFileAttributesW((folder + L"unix.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(ZipExtractWin, OverwritesExistingFilesAndMakesFolders) {
    CreateDirectoryW(folder.c_str(), nullptr);
    WriteBytes(folder + L"a.txt", std::string(10'000, 'o'));
    WriteBytes(archive, BuildZip({{.name = "a.txt", .data = "new"}, {.name = "d/e/f.txt", .data = "deep"}, {.name = "g/", .method = 0}}));
    ASSERT_EQ(ErrorText(Extract(archive, folder)), "(no error)");
    EXPECT_EQ(ReadBytes(folder + L"a.txt"), "new");
    EXPECT_EQ(ReadBytes(folder + L"d\\e\\f.txt"), "deep");
    EXPECT_EQ(GetFileAttributesW((folder + L"g").c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(ZipExtractWin, DeepEntriesMakeTheirFoldersUpToWhatWindowsAllows) {
    // A path just short of what Windows makes for a folder is made level by level.
    std::string nested;
    while (folder.size() + nested.size() + 2 < MAX_PATH - 12) nested += "d/";
    std::string deeper;
    for (int i = 0; i < 16000; ++i) deeper += "e/";  // once a stack overflow
    WriteBytes(archive, BuildZip({{.name = nested + "f.txt", .data = "near the limit"}}));
    ASSERT_EQ(ErrorText(Extract(archive, folder)), "(no error)");
    std::wstring made = folder;
    for (char c : nested) made.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
    EXPECT_EQ(ReadBytes(made + L"f.txt"), "near the limit");

    // A file path of MAX_PATH characters is not made, one shorter is, in a folder that exists.
    for (const size_t length : {size_t(MAX_PATH) - 1, size_t(MAX_PATH)}) {
        const std::string name(length - folder.size(), 'n');
        WriteBytes(archive, BuildZip({{.name = name, .data = "long"}}));
        const std::wstring path = folder + std::wstring(name.begin(), name.end());
        const auto error = Extract(archive, folder);
        if (length < MAX_PATH) EXPECT_EQ(error, std::nullopt) << length;
        else EXPECT_EQ(error, Expected(Kind::CannotCreate, path, Message(ERROR_PATH_NOT_FOUND))) << length;
    }

    // Far beyond it: the file's creation fails with the system's text.
    WriteBytes(archive, BuildZip({{.name = deeper + "f.txt", .data = "too deep"}}));
    const auto error = Extract(archive, folder);
    std::wstring display = folder;
    for (char c : deeper + "f.txt") display.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, Kind::CannotCreate);
    // The path, then whatever reason the system gives.
    const std::wstring withoutReason = Expected(Kind::CannotCreate, display).text;
    EXPECT_TRUE(error->text.starts_with(withoutReason)) << ErrorText(error).substr(0, 200);
    EXPECT_GT(error->text.size(), withoutReason.size());
}

TEST_F(ZipExtractWin, ArchiveMayBeReadButNotWrittenMeanwhile) {
    WriteBytes(archive, BuildZip({{.name = "a.txt", .data = Pseudorandom(100'000)}}));
    int checks = 0;
    ASSERT_EQ(ErrorText(Extract(archive, folder, [&](const fix::zip::ProgressReport&) {
                  if (checks++) return;
                  HANDLE w = CreateFileW(archive.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, 0, nullptr);
                  EXPECT_EQ(w, INVALID_HANDLE_VALUE);
                  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
                  if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
                  HANDLE r = CreateFileW(archive.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
                  EXPECT_NE(r, INVALID_HANDLE_VALUE);
                  if (r != INVALID_HANDLE_VALUE) CloseHandle(r);
              })),
              "(no error)");
    EXPECT_GT(checks, 0);
    // Released afterwards: the download of the next run may replace it.
    HANDLE w = CreateFileW(archive.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(w, INVALID_HANDLE_VALUE);
    CloseHandle(w);
}

TEST_F(ZipExtractWin, FailuresCarryTheSystemMessage) {
    const std::wstring missing = temp / L"missing.zip";
    const auto openError = Extract(missing, folder);
    EXPECT_EQ(openError, Expected(Kind::CannotOpen, missing, Message(ERROR_FILE_NOT_FOUND)));
    EXPECT_EQ(Message(ERROR_FILE_NOT_FOUND), L"File not found");
    ASSERT_TRUE(openError);
    EXPECT_NE(openError->text.back(), L'.');  // the system's sentence without its full stop: the error box adds one

    WriteBytes(archive, "");
    EXPECT_EQ(Extract(archive, folder), Expected(Kind::EmptyArchive));

    // A folder already holds the file's name.
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW((folder + L"taken").c_str(), nullptr);
    WriteBytes(archive, BuildZip({{.name = "taken", .data = "new"}}));
    EXPECT_EQ(Extract(archive, folder), Expected(Kind::CannotCreate, folder + L"taken", Message(ERROR_ACCESS_DENIED)));
}

TEST_F(ZipExtractWin, RefusedEntriesCreateNothingOutsideTheFolder) {
    const std::wstring parentBefore = temp.path().wstring();
    struct Case { const char* name; Kind kind; };
    const Case cases[] = {{"../escaped.txt", Kind::LeadsOutside}, {"..\\escaped.txt", Kind::LeadsOutside},
                          {"d/../../escaped.txt", Kind::LeadsOutside}, {"\\escaped-root.txt", Kind::LeadsOutside},
                          {"C:escaped.txt", Kind::LeadsOutside}, {"x.txt:stream", Kind::LeadsOutside},
                          {".. /escaped.txt", Kind::LeadsOutside}, {"NUL", Kind::NamesDevice},
                          {"aux.txt", Kind::NamesDevice}, {"d/CONIN$", Kind::NamesDevice}};
    for (const Case& c : cases) {
        WriteBytes(archive, BuildZip({{.name = c.name, .data = "bad"}}));
        const auto error = Extract(archive, folder);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->kind, c.kind) << c.name << ": " << ErrorText(error);
    }
    WriteBytes(archive, BuildZip({{.name = "link", .data = "C:\\Windows", .method = 0, .attributes = 0x40}}));
    const auto link = Extract(archive, folder);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->kind, Kind::SymbolicLink);

    EXPECT_EQ(GetFileAttributesW((temp / L"escaped.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(L"C:\\escaped-root.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(L"escaped.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((folder + L"link").c_str()), INVALID_FILE_ATTRIBUTES);
}

// The run's unpacking: the archive and everything it holds through the held work folder's handle.
// A program of the user renames the folder above the work folder while the archive downloads and
// makes the work folder's path again, with an archive of its own there.
TEST(ZipExtractHeld, UnpacksTheHeldFoldersArchiveIntoItWhenTheFolderAboveIsSwapped) {
    fixtest::TempFolder temp;
    const std::wstring parent = temp / L"tmp";
    ASSERT_TRUE(CreateDirectoryW(parent.c_str(), nullptr));
    const std::wstring work = parent + L"\\vmFix-abcdefABCDEF\\";
    const fix::base::UniqueFile held = fix::win::CreateHeldAdminOnlyFolder(work);
    ASSERT_TRUE(held);
    WriteBytes(work + L"kordavo.Tovi.zip",
               BuildZip({{.name = "kordavo.Tovi.exe", .data = "maker's", .method = 0},
                         {.name = "docs/a.txt", .data = "notes", .method = 0, .attributes = 1}}));
    if (!fixtest::SwapParent(parent, work)) GTEST_SKIP() << "this system does not rename a folder above an open one";
    WriteBytes(work + L"kordavo.Tovi.zip", BuildZip({{.name = "kordavo.Tovi.exe", .data = "attacker's"}}));

    std::vector<std::wstring> reported;
    const fix::win::FolderRef folder{held.get(), work};
    try {
        fix::win::ExtractZipFile(folder, L"kordavo.Tovi.zip",
                                 [&](const fix::zip::ProgressReport& r) { reported.push_back(r.fileName); });
    } catch (const fix::Error& e) {
        FAIL() << Utf8(e.message());
    }
    // Texts still name the files by the work folder's path.
    EXPECT_EQ(reported, (std::vector<std::wstring>{work + L"kordavo.Tovi.exe", work + L"docs\\a.txt"}));
    const std::wstring real = fixtest::AwayPath(parent, work);
    EXPECT_EQ(ReadBytes(real + L"kordavo.Tovi.exe"), "maker's");
    EXPECT_EQ(ReadBytes(real + L"docs\\a.txt"), "notes");
    EXPECT_EQ(GetFileAttributesW((real + L"docs\\a.txt").c_str()) & FILE_ATTRIBUTE_READONLY,
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    SetFileAttributesW((real + L"docs\\a.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesW((work + L"kordavo.Tovi.exe").c_str()), INVALID_FILE_ATTRIBUTES);

    // Control: opened by their paths, the archive and its files are the attacker's.
    EXPECT_EQ(ErrorText(Extract(work + L"kordavo.Tovi.zip", work)), "(no error)");
    EXPECT_EQ(ReadBytes(work + L"kordavo.Tovi.exe"), "attacker's");

    // A missing archive is reported by its path, as before.
    const auto missing = fixtest::FailureFrom([&] { fix::win::ExtractZipFile(folder, L"kordavo.Mernal.zip", {}); });
    EXPECT_EQ(missing, Expected(Kind::CannotOpen, work + L"kordavo.Mernal.zip", Message(ERROR_FILE_NOT_FOUND)));
}

TEST_F(ZipExtractWin, NamesThatResolveToTheFolderItself) {
    // "" and "a/.." pass the path rules (they stay inside) but name the target folder: nothing below
    // the folder's handle takes such a name.
    for (const char* name : {"", "a/.."}) {
        WriteBytes(archive, BuildZip({{.name = name, .data = "x"}}));
        const auto error = Extract(archive, folder);
        std::wstring display = folder;
        for (const char* c = name; *c; ++c) display.push_back(*c == '/' ? L'\\' : static_cast<wchar_t>(*c));
        EXPECT_EQ(error, Expected(Kind::CannotCreate, display, Message(ERROR_INVALID_NAME))) << name;
    }
}

// Another program filling the drive while an entry is unpacked: the unpacking stops with the disk-full
// box before the drive's reserve is taken, and what it wrote of the entry is removed. Control: room
// that stays, and the writing keeps the reserve the check before it kept; and the kept copy, written
// after the unpacking, counts in that check.
TEST(ZipExtractRoom, KeepsTheReserveWhileItWritesAndRemovesWhatItWrote) {
    const std::wstring drive = fixtest::PathFromEnv("FIX_TMP_DRIVE");
    if (drive.empty()) GTEST_SKIP() << "FIX_TMP_DRIVE is not set (no small tmpfs drive: mount refused)";
    const std::wstring root = drive + L"\\unpack-room\\", work = root + L"vmFix-abcdefABCDEF\\";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    const fix::base::UniqueFile held = fix::win::CreateHeldAdminOnlyFolder(work);
    ASSERT_TRUE(held);
    const fix::win::FolderRef folder{held.get(), work};
    constexpr uint64_t kMiB = 1 << 20;
    // Deflated: its progress is reported while it is written.
    WriteBytes(work + L"kordavo.Tovi.zip", BuildZip({{.name = "kordavo.Tovi.exe", .data = Pseudorandom(8 * kMiB)}}));
    struct Case { const char* what; uint64_t leaveWhileWriting, writtenAfter; bool unpacked; } const cases[] = {
        {"the drive filled while it writes", fix::win::kSystemReserveBytes + 2 * kMiB, 0, false},
        {"control: the room stays", 0, 0, true},
        {"the kept copy counted before", 0, fixtest::FreeOn(drive + L"\\") - fix::win::kSystemReserveBytes - 4 * kMiB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool filled = false;
        const auto fillOnce = [&](const fix::zip::ProgressReport& r) {
            if (c.leaveWhileWriting && r.position > 0 && !filled) {
                filled = true;
                fixtest::FillUntil(root + L"filler", c.leaveWhileWriting);
            }
        };
        const auto error = fixtest::FailureFrom(
            [&] { fix::win::ExtractZipFile(folder, L"kordavo.Tovi.zip", fillOnce, {.writtenAfter = c.writtenAfter}); });
        if (c.unpacked) {
            EXPECT_EQ(error, std::nullopt);
        } else {
            EXPECT_EQ(error, Expected(Kind::CannotWrite, work + L"kordavo.Tovi.exe", Message(ERROR_DISK_FULL)));
            EXPECT_EQ(GetFileAttributesW((work + L"kordavo.Tovi.exe").c_str()), INVALID_FILE_ATTRIBUTES) << "the partial file stays";
        }
        EXPECT_GE(fixtest::FreeOn(drive + L"\\"), fix::win::kSystemReserveBytes) << "the reserve was written into";
        std::filesystem::remove(root + L"filler");
        DeleteFileW((work + L"kordavo.Tovi.exe").c_str());
    }
}

}  // namespace
