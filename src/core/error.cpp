/*
 * Turns a failure's kind into the text shown for it, working the subject and detail in where that
 * kind has a place for them. The Error constructor calls ErrorText once and stores the result, so
 * the wording is settled when the failure is raised. One switch picks the wording, and small
 * helpers build the shapes that several kinds share: a path in brackets, a file operation with its
 * reason, a refused archive entry. Nothing here keeps state, and the returned string owns its
 * characters, so the views passed in need to live only for the call.
 */
#include "core/error.h"

namespace fix {
namespace {

// Pieces left out are empty views and add nothing.
std::wstring Text(std::wstring_view a, std::wstring_view b = {}, std::wstring_view c = {}, std::wstring_view d = {},
                  std::wstring_view e = {}) {
    std::wstring out;
    // Sized for all five pieces up front, so the appends below need no further allocation.
    out.reserve(a.size() + b.size() + c.size() + d.size() + e.size());
    return out.append(a).append(b).append(c).append(d).append(e);
}

// How a failure about one path names it: the text, a line break, the path in brackets.
std::wstring WithPath(std::wstring_view text, std::wstring_view path) { return Text(text, L"\r\n[", path, L"]"); }

std::wstring FileText(std::wstring_view verb, std::wstring_view path, std::wstring_view reason) {
    // The fixed words, verb and path already fill Text's five places, so the reason is appended
    // afterwards. With "open", "a.zip" and "Access is denied." the result is: Cannot open file
    // "a.zip". Access is denied.
    return Text(L"Cannot ", verb, L" file \"", path, L"\". ").append(reason);
}

std::wstring Refusal(std::wstring_view name, std::wstring_view why) {
    return Text(L"Refusing to unpack \"", name, L"\": ", why);
}

}  // namespace

std::wstring ErrorText(ErrorKind kind, std::wstring_view subject, std::wstring_view detail) {
    // There is no default label, so a compiler that checks enum switches can point out a kind
    // added without a text.
    switch (kind) {
        case ErrorKind::EmptyArchive: return L"Stream read error";
        // These three read alike to the user; code that must tell them apart uses Error::kind(). A
        // detail given with Format is dropped here but stays available through Error::detail(),
        // where ReadSignedLayout picks it up.
        case ErrorKind::Format:
        case ErrorKind::Checksum:
        case ErrorKind::ReadFailure: return L"Error reading zip file";
        case ErrorKind::CentralSignature: return L"Invalid Zip Central Header signature";
        case ErrorKind::LocalSignature: return L"Invalid Zip Local Header signature";
        // Reads like a failed lookup, but support knows the case by these words, so they stay.
        case ErrorKind::UnsupportedMethod: return L"Item not found";
        // The subject is the whole message here, so an empty one gives an empty text.
        case ErrorKind::Inflate: return std::wstring(subject);
        case ErrorKind::InvalidCharacters: return WithPath(L"Invalid characters in path", subject);
        case ErrorKind::LeadsOutside: return Refusal(subject, L"its path leads outside the target folder");
        case ErrorKind::NamesDevice: return Refusal(subject, L"it names a device, not a file");
        case ErrorKind::SymbolicLink: return Refusal(subject, L"symbolic links are not unpacked");
        case ErrorKind::ReservedName: return Refusal(subject, L"the tool keeps the programs it replaces there");
        case ErrorKind::RunName: return Refusal(subject, L"the tool downloads the fix archives under that name");
        case ErrorKind::SameFile: return Refusal(subject, L"Windows takes it for a file unpacked before it under another name");
        case ErrorKind::NotAFile:
            return Refusal(subject, L"its attributes make it a device, a pipe, a socket or a folder, not a file");
        case ErrorKind::Encrypted: return Refusal(subject, L"it is encrypted, and encrypted entries are not unpacked");
        case ErrorKind::OtherName:
            return Refusal(subject, L"its local header or a Unicode Path field names it otherwise than the central directory");
        case ErrorKind::HeaderMismatch:
            return Refusal(subject, L"its local header gives another method, size or CRC-32 than the central directory");
        case ErrorKind::CannotOpen: return FileText(L"open", subject, detail);
        case ErrorKind::CannotCreate: return FileText(L"create", subject, detail);
        case ErrorKind::CannotWrite: return FileText(L"write", subject, detail);
        case ErrorKind::PathEmpty: return L"Path is empty";
        case ErrorKind::PathFormat: return L"The path format is not supported";
        case ErrorKind::PathTooLong: return WithPath(L"The specified path is too long", subject);
        case ErrorKind::PathNotFound: return WithPath(L"The specified path was not found", subject);
        case ErrorKind::FileNotFound: return WithPath(L"The specified file was not found", subject);
        // Here the detail is the sentence and the subject the path in brackets below it; an empty
        // detail leaves just the line break and the path.
        case ErrorKind::CopyFailed: return WithPath(detail, subject);
        case ErrorKind::NotAWindowsProgram:
            return WithPath(L"The file is not a Windows x86 or x64 program and was not installed", subject);
        case ErrorKind::RegistryRead: return Text(L"Failed to get data for '", subject, L"'");
        case ErrorKind::RegistryType: return Text(L"Invalid data type for '", subject, L"'");
        case ErrorKind::Download: return Text(L"Error downloading URL: ", subject);
        case ErrorKind::ServiceMissing: return Text(L"Unable to load ", subject);
        case ErrorKind::Signature: return Text(L"Error verifying the fix archive's signature: ", subject);
        case ErrorKind::WindowCreation: return Text(L"Cannot create window ", subject);
        case ErrorKind::OutOfMemory: return L"Out of memory";
        case ErrorKind::Unknown: return L"Unknown error";
        case ErrorKind::NoRandomNumbers: return L"No random numbers available";
        case ErrorKind::WorkFolder: return L"Problem z katalogiem tmp";
        // The subject arrives as text already: "5" gives "GetFileVersionInfo failed: (5) "
        // followed by the detail.
        case ErrorKind::VersionInfo: return Text(L"GetFileVersionInfo failed: (", subject, L") ", detail);
    }
    // Reached only by a value that is no listed enumerator, since the listed ones all return
    // above.
    return {};
}

}  // namespace fix
