#pragma once
#include <exception>
#include <string>
#include <string_view>

namespace fix {

// What went wrong, for the code and tests that must tell failures apart. Each kind has one fixed
// text (ErrorText), some with a subject (a path, a name, an address) and a detail (the system's own
// words) put into it.
enum class ErrorKind {
    // Reading an archive.
    EmptyArchive,       // the archive has no bytes
    Format,             // a record missing, cut short, out of range, or a saturated field with no Zip64 value
    Checksum,           // an entry's data does not match its CRC-32
    ReadFailure,        // the system would not read the archive
    CentralSignature,
    LocalSignature,
    UnsupportedMethod,  // any method but stored and deflate
    Inflate,            // subject: zlib's text
    // Insecure or unusable paths. Subject: the path, or the entry's name.
    InvalidCharacters,
    LeadsOutside,
    NamesDevice,
    SymbolicLink,
    ReservedName,  // the folder where the tool keeps the programs it replaced
    RunName,       // a name the run downloads an archive under
    SameFile,      // a file an entry before it wrote, under another name
    // An entry that readers would not all unpack alike, refused before anything is written.
    NotAFile,        // its attributes make it a device, a pipe, a socket, or a folder under a file's name
    Encrypted,
    OtherName,       // its local header or a Unicode Path field names it otherwise than the central directory
    HeaderMismatch,  // its local header gives another method, size or CRC-32 than the central directory
    // Files the unpacking opens (the archive), creates or writes. Subject: the path shown, detail: the system's reason.
    CannotOpen,
    CannotCreate,
    CannotWrite,
    // The copy over the installed program. Subject: the path.
    PathEmpty,
    PathFormat,
    PathTooLong,
    PathNotFound,
    FileNotFound,
    CopyFailed,  // detail: the system's message
    NotAWindowsProgram,
    // The registry. Subject: the value's name.
    RegistryRead,
    RegistryType,
    // The download. Subject: the address, or for ServiceMissing the DLL.
    Download,
    ServiceMissing,
    Signature,
    // The window and the run.
    WindowCreation,  // subject: the window class
    OutOfMemory,
    Unknown,  // a handler threw something that is no exception class of ours or the library's
    NoRandomNumbers,
    WorkFolder,
    VersionInfo,  // subject: the error code as a number, detail: the system's message
};

// The one place every failure's text comes from, whatever layer fails. The window's other texts live
// with the window: captions and labels in ufix.cpp, the log's lines in ufix_repair.cpp, the closing
// messages in ufix_run.cpp, the unpacking caption in ufix_transfer.cpp; the box for when not even a
// text can be made in ui/control.cpp, and the file's description in res/KordavoFix.rc.
std::wstring ErrorText(ErrorKind kind, std::wstring_view subject = {}, std::wstring_view detail = {});

// Every failure the user may see travels as this: its kind, and the exact text shown for it.
class Error : public std::exception {
public:
    explicit Error(ErrorKind kind, std::wstring_view subject = {}, std::wstring_view detail = {})
        : kind_(kind), message_(ErrorText(kind, subject, detail)), detail_(detail) {}
    ErrorKind kind() const noexcept { return kind_; }
    const std::wstring& message() const noexcept { return message_; }
    // For Format, which texts ignore: what of the archive's structure was refused, for the maker.
    const std::wstring& detail() const noexcept { return detail_; }
    const char* what() const noexcept override { return "fix::Error"; }

private:
    ErrorKind kind_;
    std::wstring message_;
    std::wstring detail_;
};

[[noreturn]] inline void Fail(ErrorKind kind, std::wstring_view subject = {}, std::wstring_view detail = {}) {
    throw Error(kind, subject, detail);
}

}  // namespace fix
