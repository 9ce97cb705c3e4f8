// The one place the failures' texts come from: each kind's exact words, written out here on their own.
#include "core/error.h"
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace {

using fix::ErrorKind;

// Each row is turned into an Error, and its message is compared with a literal rather than with
// text put together by the same rules, so a changed word, quote or line break in the core fails
// here. The row count leans on VersionInfo having the highest number: a kind added before it
// raises the expected count until its row exists, and one added after it needs that line to name
// the new last kind.
TEST(ErrorText, EachKindReadsExactly) {
    // An aggregate filled by position, so the order of the fields is the order of the values in
    // every row.
    struct Case {
        ErrorKind kind;
        // subject and detail go to the constructor in this order. Both are wide strings, so
        // swapping them in a row still compiles and shows only as a wrong text. A kind whose text
        // is fixed leaves both empty.
        std::wstring subject, detail, text;
    };
    // No size is given, so the count below follows the rows. The place of the subject and detail
    // differs by kind: CannotOpen quotes the subject and ends with the detail, CopyFailed starts
    // with the detail and puts the subject in brackets after \r\n, and VersionInfo puts the
    // subject "2" in parentheses before the detail. For Inflate the subject is the whole message.
    const Case cases[] = {
        {ErrorKind::EmptyArchive, L"", L"", L"Stream read error"},
        {ErrorKind::Format, L"", L"", L"Error reading zip file"},
        {ErrorKind::Checksum, L"", L"", L"Error reading zip file"},
        {ErrorKind::ReadFailure, L"", L"", L"Error reading zip file"},
        {ErrorKind::CentralSignature, L"", L"", L"Invalid Zip Central Header signature"},
        {ErrorKind::LocalSignature, L"", L"", L"Invalid Zip Local Header signature"},
        {ErrorKind::UnsupportedMethod, L"", L"", L"Item not found"},
        {ErrorKind::Inflate, L"invalid block type", L"", L"invalid block type"},
        {ErrorKind::InvalidCharacters, L"d\\x<y.txt", L"", L"Invalid characters in path\r\n[d\\x<y.txt]"},
        {ErrorKind::LeadsOutside, L"..\\evil.txt", L"",
         L"Refusing to unpack \"..\\evil.txt\": its path leads outside the target folder"},
        {ErrorKind::NamesDevice, L"d\\con.txt", L"", L"Refusing to unpack \"d\\con.txt\": it names a device, not a file"},
        {ErrorKind::SymbolicLink, L"link", L"", L"Refusing to unpack \"link\": symbolic links are not unpacked"},
        {ErrorKind::ReservedName, L"vmFix-previous\\a.exe", L"",
         L"Refusing to unpack \"vmFix-previous\\a.exe\": the tool keeps the programs it replaces there"},
        {ErrorKind::RunName, L"kordavo.Tovi.zip", L"",
         L"Refusing to unpack \"kordavo.Tovi.zip\": the tool downloads the fix archives under that name"},
        {ErrorKind::SameFile, L"KORDAV~1.EXE", L"",
         L"Refusing to unpack \"KORDAV~1.EXE\": Windows takes it for a file unpacked before it under another name"},
        {ErrorKind::NotAFile, L"fifo", L"",
         L"Refusing to unpack \"fifo\": its attributes make it a device, a pipe, a socket or a folder, not a file"},
        {ErrorKind::Encrypted, L"s.txt", L"", L"Refusing to unpack \"s.txt\": it is encrypted, and encrypted entries are not unpacked"},
        {ErrorKind::OtherName, L"a.txt", L"",
         L"Refusing to unpack \"a.txt\": its local header or a Unicode Path field names it otherwise than the central directory"},
        {ErrorKind::HeaderMismatch, L"a.txt", L"",
         L"Refusing to unpack \"a.txt\": its local header gives another method, size or CRC-32 than the central directory"},
        {ErrorKind::CannotOpen, L"C:\\w\\a.zip", L"Access is denied", L"Cannot open file \"C:\\w\\a.zip\". Access is denied"},
        {ErrorKind::CannotCreate, L"C:\\w\\a.txt", L"Access is denied",
         L"Cannot create file \"C:\\w\\a.txt\". Access is denied"},
        {ErrorKind::CannotWrite, L"C:\\w\\a.txt", L"There is not enough space on the disk",
         L"Cannot write file \"C:\\w\\a.txt\". There is not enough space on the disk"},
        {ErrorKind::PathEmpty, L"", L"", L"Path is empty"},
        {ErrorKind::PathFormat, L"", L"", L"The path format is not supported"},
        {ErrorKind::PathTooLong, L"C:\\x", L"", L"The specified path is too long\r\n[C:\\x]"},
        {ErrorKind::PathNotFound, L"C:\\x", L"", L"The specified path was not found\r\n[C:\\x]"},
        {ErrorKind::FileNotFound, L"C:\\x", L"", L"The specified file was not found\r\n[C:\\x]"},
        {ErrorKind::CopyFailed, L"C:\\x", L"Access is denied", L"Access is denied\r\n[C:\\x]"},
        {ErrorKind::NotAWindowsProgram, L"C:\\x.exe", L"",
         L"The file is not a Windows x86 or x64 program and was not installed\r\n[C:\\x.exe]"},
        {ErrorKind::RegistryRead, L"DisplayIcon", L"", L"Failed to get data for 'DisplayIcon'"},
        {ErrorKind::RegistryType, L"DisplayIcon", L"", L"Invalid data type for 'DisplayIcon'"},
        {ErrorKind::Download, L"https://h/a.zip", L"", L"Error downloading URL: https://h/a.zip"},
        {ErrorKind::ServiceMissing, L"wininet.dll", L"", L"Unable to load wininet.dll"},
        {ErrorKind::Signature, L"https://h/a.zip", L"", L"Error verifying the fix archive's signature: https://h/a.zip"},
        {ErrorKind::WindowCreation, L"FixLabel", L"", L"Cannot create window FixLabel"},
        {ErrorKind::OutOfMemory, L"", L"", L"Out of memory"},
        {ErrorKind::Unknown, L"", L"", L"Unknown error"},
        {ErrorKind::NoRandomNumbers, L"", L"", L"No random numbers available"},
        {ErrorKind::WorkFolder, L"", L"", L"Problem z katalogiem tmp"},
        {ErrorKind::VersionInfo, L"2", L"The system cannot find the file specified",
         L"GetFileVersionInfo failed: (2) The system cannot find the file specified"},
    };
    // Every kind has its row.
    EXPECT_EQ(std::size(cases), static_cast<size_t>(ErrorKind::VersionInfo) + 1);
    // The checks inside are EXPECT, not ASSERT, so one run reports every row that differs.
    for (const Case& c : cases) {
        const fix::Error error(c.kind, c.subject, c.detail);
        // Both sides become UTF-8 so that a mismatch prints as readable text. The number after it
        // is the kind's value, which tells the failing row.
        EXPECT_EQ(fixtest::Utf8(error.message()), fixtest::Utf8(c.text)) << static_cast<int>(c.kind);
        // The text alone cannot prove the kind: Format, Checksum and ReadFailure all read "Error
        // reading zip file".
        EXPECT_EQ(error.kind(), c.kind);
    }
}

}  // namespace
