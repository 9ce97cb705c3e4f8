#include "check.h"

#include "core/editions.h"
#include "core/error.h"
#include "core/path_safety.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/windows_program.h"
#include "core/zip_names.h"
#include "core/zip_reader.h"
#include "files.h"
#include "windows_names.h"

#include <zlib.h>

#include <algorithm>
#include <cwctype>
#include <optional>

namespace fixpack {
namespace {

using fix::zip::ByteSource;

constexpr size_t kEditionCount = std::size(fix::kEditions);
constexpr const char* kSegments[] = {"v2", "v3"};
constexpr size_t kListed = 5;
constexpr uint16_t kDataDescriptorFlag = 1u << 3;
// Far beyond any fix archive; an archive that unpacks to more is not followed to its end.
constexpr uint64_t kMostUnpacked = uint64_t{8} << 30;

std::string EditionName(size_t edition) { return ToUtf8(fix::kEditions[edition].name); }
std::wstring ExeName(size_t edition) { return fix::ExeNameOf(fix::kEditions[edition].name); }
std::wstring ArchiveName(size_t edition) { return fix::ArchiveNameOf(fix::kEditions[edition].name); }

// Puts last between the final two items only: a, b, c with " and " gives "a, b and c". The test
// for the first item comes before the one for the last, so a single item gets no separator; an
// empty list gives an empty string.
std::string Join(const std::vector<std::string>& items, const char* last) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : i + 1 == items.size() ? last : ", ") + items[i];
    return out;
}

// The tool repairs the editions in table order and stops at the first error.
std::string RunEnds(size_t edition) {
    std::vector<std::string> before, after;
    // The edition itself lands at the front of after, and the erase below drops it because the
    // sentence names it separately. The index must be below kEditionCount, or after would be empty
    // and the erase undefined. For the second of A, B, C: "B is not repaired, nor C after it; A,
    // before it, is".
    for (size_t i = 0; i < kEditionCount; ++i) (i < edition ? before : after).push_back(EditionName(i));
    after.erase(after.begin());
    std::string text = "The run ends there: " + EditionName(edition) + " is not repaired";
    if (!after.empty()) text += ", nor " + Join(after, " or ") + " after it";
    if (!before.empty()) text += "; " + Join(before, " and ") + (before.size() == 1 ? ", before it, is" : ", before it, are");
    return text + "; no closing message appears.";
}

// What the user sees when an archive's download fails: anything at its name was removed before, so
// the unpacking that follows cannot open it.
std::string DownloadFails(const std::string& segment, size_t edition, const wchar_t* systemMessage) {
    // The address keeps a literal <host>, since only the path below it is known here. The system
    // message is the reason for the failed open: kNoSuchFile where nothing is at the name,
    // kAccessDenied where a folder is.
    const std::wstring address = L"https://<host>/" + FromUtf8(ArchiveServerPath(segment, edition));
    const std::wstring archive = std::wstring(kWorkFolder) + ArchiveName(edition);
    return "the tool shows \"" + ToUtf8(fix::WithFinalFullStop(fix::ErrorText(fix::ErrorKind::Download, address))) +
           "\", then \"" +
           ToUtf8(fix::WithFinalFullStop(fix::ErrorText(fix::ErrorKind::CannotOpen, archive, systemMessage))) + "\"";
}

// The tool's words for a name with a colon are about climbing out of the folder; on Windows the colon
// names an alternate data stream (or a drive), which is what the maker needs to hear.
std::string ColonNote(const fix::Error& error) {
    // Empty for every other kind of error, so that Stops can append the result without a test. A
    // note that is given ends in its own line break.
    if (error.kind() != fix::ErrorKind::LeadsOutside) return "";
    const std::wstring& text = error.message();
    // The name is cut out of the message, from its first quote to the last quote followed by a
    // colon and a space, so a quote within the name does not shorten it. If the message has
    // another form, no note is given.
    const size_t open = text.find(L'"'), close = text.rfind(L"\": ");
    if (open == std::wstring::npos || close == std::wstring::npos || close <= open) return "";
    const std::wstring name = text.substr(open + 1, close - open - 1);
    const size_t colon = name.find(L':');
    if (colon == std::wstring::npos) return "";
    // One letter before the first colon reads as a drive, as in "C:x".
    if (colon == 1 && iswalpha(name[0]))
        return "(\"" + Escaped(name.substr(0, 2)) + "\" names a drive on Windows: the tool refuses every name with a ':'; "
               "rename the entry.)\n";
    // The split is at the first colon: "readme.txt:note" is the stream "note" of the file
    // "readme.txt".
    return "(The ':' makes \"" + Escaped(name) + "\" name an alternate data stream on Windows, the stream \"" +
           Escaped(name.substr(colon + 1)) + "\" of the file \"" + Escaped(name.substr(0, colon)) +
           "\", not a file of its own: the tool refuses every name with a ':'; rename the entry.)\n";
}

// The box says only "Error reading zip file" for an archive whose structure is refused; the maker hears why.
std::string StructureNote(const fix::Error& error) {
    if (error.kind() != fix::ErrorKind::Format || error.detail().empty()) return "";
    return "(The tool refuses the archive's structure, as other programs would read it otherwise: " +
           ToUtf8(error.detail()) + "; write it with fixpack build.)\n";
}

Finding Stops(const std::string& when, const fix::Error& error, size_t edition) {
    const std::string message = BoxText(fix::WithFinalFullStop(error.message()));
    return {true, when + " the tool stops with this message:\nmessage: \"" + message + "\"\n" + ColonNote(error) +
                      StructureNote(error) + RunEnds(edition),
            error.kind()};
}

// The tool does not install the edition's executable, and the run ends there.
Finding Refuses(const std::string& why, size_t edition) {
    // Built from the tool's own error text, so the quoted message follows any change of wording
    // there.
    const std::wstring message =
        fix::ErrorText(fix::ErrorKind::NotAWindowsProgram, std::wstring(kWorkFolder) + ExeName(edition));
    return {true,
            why + ": the tool refuses to install it and stops with this message:\nmessage: \"" +
                BoxText(fix::WithFinalFullStop(message)) + "\"\n" + EditionName(edition) +
                "'s program stays as it was. " + RunEnds(edition),
            fix::ErrorKind::NotAWindowsProgram};
}

// Entries that share one fault, named in one finding.
class Group {
public:
    explicit Group(std::string what) : what_(std::move(what)) {}
    void Add(std::string item) { items_.push_back(std::move(item)); }
    // An empty group adds nothing, so callers pass all their groups through without a test. What
    // it adds is one warning, never an error.
    void To(std::vector<Finding>& findings) const {
        if (items_.empty()) return;
        std::string text = what_ + ":";
        for (size_t i = 0; i < items_.size() && i < kListed; ++i) text += (i == 0 ? " " : ", ") + items_[i];
        if (items_.size() > kListed) text += " and " + std::to_string(items_.size() - kListed) + " more";
        findings.push_back({false, text});
    }

private:
    std::string what_;
    std::vector<std::string> items_;
};

std::string Quoted(const std::wstring& name) { return "\"" + Escaped(name) + "\""; }

// What the user sees for a name written without the UTF-8 flag, and what its writer meant.
// Nullopt for a name the tool reads as meant, or takes from a Unicode Path field.
std::optional<std::string> Mojibake(const fix::zip::CentralEntry& entry, const std::wstring& used,
                                    const std::wstring& asCodePage437) {
    // With the flag set the name is read as UTF-8 and nothing is garbled. A used name that differs
    // from the code page 437 reading came from a Unicode Path field.
    if ((entry.flags & fix::zip::kUtf8NameFlag) || used != asCodePage437) return std::nullopt;
    // ASCII bytes read the same in code page 437 and UTF-8, so such a name needs no warning.
    if (std::all_of(entry.name.begin(), entry.name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::nullopt;
    std::wstring meant = fix::DecodeUtf8(entry.name);
    std::replace(meant.begin(), meant.end(), L'/', L'\\');
    std::string text = Quoted(used);
    // A replacement character means the bytes are not valid UTF-8, so the writer used some other
    // encoding and no meant name is offered. The bytes C3 A9 appear as "├⌐" and are meant as "é".
    if (meant.find(L'\xFFFD') == std::wstring::npos) text += " (meant as " + Quoted(meant) + ")";
    return text;
}

// The work folder is %TMP%\vmFix-XXXXXXXXXXXX\ and TMP is unknown: by default it is
// C:\Users\<user name>\AppData\Local\Temp, 29 characters for a one-letter user name and 48 for
// the longest (20 letters). Errors assume the shortest, warnings the longest.
constexpr size_t kShortestTmp = 29, kLongestTmp = 48;
// Takes off the terminating null and the five characters of "%TMP%", then adds the length assumed
// for it. With the folder written as above, that is 20 + 29 = 49 characters at the shortest and 20
// + 48 = 68 at the longest.
constexpr size_t kFolderLength(size_t tmp) { return std::size(kWorkFolder) - 1 - 5 + tmp; }
constexpr char kLimitNote[] =
    "(Windows makes no folder whose path has 248 characters or more, and creates no file whose path has 260 or "
    "more, for a program without long-path support; fixpack counts %TMP% as C:\\Users\\<user name>\\AppData\\Local"
    "\\Temp with a one-letter user name, 29 characters, the shortest it is by default.)";

// Reads the directory and every local header as the tool will, for what its unpacking does not
// report. A fault stops this quietly: the tool's own run meets it and reports it.
void Inspect(ByteSource& archive, const std::optional<fix::zip::CentralDirectory>& given, ArchiveCheck& out) {
    Group noSize("no progress on the bar while these unpack: their local headers give no size (a streaming "
                 "writer leaves it to a data descriptor after the data); for a moving bar, write the archive to a file, "
                 "not a pipe, or with fixpack build");
    Group descriptor("these entries leave their CRC-32 and compressed size to a data descriptor after the data (a "
                     "streaming writer's form): the tool takes both from the central directory and the bar gets the "
                     "size from the local header, so they unpack with progress: nothing to do for the tool (Info-ZIP zip "
                     "writes this form to a pipe, bsdtar always)");
    Group zip64("no progress on the bar while these unpack: their local headers are Zip64 and give no 32-bit size");
    Group tooLarge("these are larger than the bar's 32-bit maximum (2 GiB - 1 byte), so it shows nothing useful");
    Group mojibake("these names hold non-ASCII bytes but lack the UTF-8 flag, so the tool reads them as code page 437 "
                   "and the user finds them in the work folder as shown here (Info-ZIP zip stores UTF-8 names so; "
                   "fixpack build sets the flag)");
    struct Extent {
        fix::zip::EntryExtent bytes;
        std::wstring name;
    };
    std::vector<Extent> extents;
    try {
        const fix::zip::CentralDirectory directory = given ? *given : fix::zip::FindCentralDirectory(archive);
        fix::zip::CentralEntry entry;
        for (fix::zip::CentralDirectoryReader reader(archive, directory); reader.Next(entry);) {
            ++out.entries;
            out.unpackedBytes += entry.uncompressedSize;
            const fix::zip::LocalHeader local = fix::zip::ReadLocalHeader(archive, entry.localHeaderOffset);
            const std::wstring name = fix::zip::EntryName(entry.name, entry.flags, local.name, local.extra);
            const std::wstring central = fix::zip::EntryName(entry.name, entry.flags, entry.name, {});
            // Another name, an encryption flag or local sizes that differ: the unpacking refuses them.
            if (const auto seen = Mojibake(entry, name, central)) mojibake.Add(*seen);
            const bool folder = !name.empty() && name.back() == L'\\';
            if (!folder && entry.uncompressedSize > 0) {
                if (local.uncompressedSize == 0) noSize.Add(Quoted(name));
                else if (local.uncompressedSize == 0xFFFFFFFF) zip64.Add(Quoted(name));
                else if (local.flags & kDataDescriptorFlag) descriptor.Add(Quoted(name));
            }
            if (entry.uncompressedSize > 0x7FFFFFFF) tooLarge.Add(Quoted(name) + " (" + std::to_string(entry.uncompressedSize) + " bytes)");
            extents.push_back({fix::zip::ExtentOf(archive, entry), name});
        }
    } catch (const fix::Error&) {
    }
    for (const Group* g : {&noSize, &zip64, &descriptor, &tooLarge, &mojibake})
        g->To(out.findings);

    Group overlap("these entries share bytes of the archive, as ZIP bombs do (they would unpack to " +
                  std::to_string(out.unpackedBytes) + " bytes in all from an archive of " +
                  std::to_string(archive.Size()) + " bytes), so the tool refuses the archive before unpacking anything");
    // The tool's own rule, so that the check cannot drift from the exe.
    std::vector<fix::zip::EntryExtent> bytes;
    for (const Extent& e : extents) bytes.push_back(e.bytes);
    for (const auto& [first, second] : fix::zip::OverlappingEntries(bytes))
        overlap.Add(Quoted(extents[first].name) + " and " + Quoted(extents[second].name));
    overlap.To(out.findings);
}

// Expects the folder as a complete unpacking leaves it. The tests on the edition's own executable
// form one chain, so it gets at most one finding; an empty file is tested before the program
// header, which it would fail as well, to get the clearer reason.
void CheckExecutables(const WorkFolderModel& folder, size_t edition, ArchiveCheck& out) {
    const std::wstring exe = ExeName(edition);
    const WorkFolderModel::File* file = folder.FindFile(exe);
    if (!file) {
        // Never thrown: it only supplies the words the tool would show.
        const fix::Error missing(fix::ErrorKind::FileNotFound, std::wstring(kWorkFolder) + exe);
        out.findings.push_back(
            Stops("There is no " + ToUtf8(exe) + " at its top level: after unpacking everything,", missing, edition));
    } else if (file->size == 0) {
        out.findings.push_back(Refuses(ToUtf8(exe) + " is empty", edition));
    } else if (!fix::IsWindowsProgram(file->head)) {
        out.findings.push_back(Refuses(ToUtf8(exe) + " is not a Windows x86 or x64 program", edition));
    } else if (const uint8_t marks = file->attributes & (fix::zip::kReadOnly | fix::zip::kHidden | fix::zip::kSystem)) {
        std::vector<std::string> names;
        if (marks & fix::zip::kReadOnly) names.push_back("read-only");
        if (marks & fix::zip::kHidden) names.push_back("hidden");
        if (marks & fix::zip::kSystem) names.push_back("system");
        out.findings.push_back({false, ToUtf8(exe) + " is marked " + Join(names, " and ") +
                                           ": the copy passes that on to the installed program" +
                                           ((marks & fix::zip::kReadOnly) ? ", which no later repair can then replace" : "")});
    }
    // Runs whatever was found above, so a missing executable and a foreign one are both reported.
    for (size_t other = 0; other < kEditionCount; ++other) {
        if (other == edition || !folder.FindFile(ExeName(other))) continue;
        out.findings.push_back({false, "it carries " + ToUtf8(ExeName(other)) + ": all editions share one work folder, "
                                       "so where " + EditionName(other) + " is installed too and its own archive has no "
                                       "executable, the tool installs this one over it"});
    }
}

}  // namespace

bool ArchiveCheck::HasError() const {
    return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.error; });
}

// The tree's own findings and those of each archive are kept apart, so both have to be searched.
bool ServerCheck::HasError() const {
    return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.error; }) ||
           std::any_of(archives.begin(), archives.end(), [](const auto& a) { return a.second.HasError(); });
}

// Keeps a name or message on one line by showing control characters: a tab becomes \x09, DEL
// becomes \x7F. Backslashes are not doubled, so the result is for reading and cannot be turned
// back with certainty.
std::string Escaped(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'\r') out += L"\\r";
        else if (c == L'\n') out += L"\\n";
        else if (c < 0x20 || c == 0x7F) {
            static const wchar_t kHex[] = L"0123456789ABCDEF";
            out += L"\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += c;
        }
    }
    return ToUtf8(out);
}

// Only a CR LF pair counts as a line break and becomes kLineBreak. A lone CR or LF stays within
// its piece, where Escaped makes it visible. A pair at the end leaves a kLineBreak at the end.
std::string BoxText(const std::wstring& text) {
    std::string out;
    for (size_t start = 0;;) {
        const size_t end = text.find(L"\r\n", start);
        out += Escaped(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos) return out;
        out += kLineBreak;
        start = end + 2;
    }
}

ArchiveCheck CheckArchive(ByteSource& whole, size_t edition, const fix::sig::SignedLayout* verified) {
    ArchiveCheck out;
    // What the tool reads and nothing else: a signed archive ends, for it, where its end record begins.
    fix::zip::PrefixSource archive(whole, verified ? verified->endRecordOffset : whole.Size());
    std::optional<fix::zip::CentralDirectory> directory;
    if (verified) directory = verified->directory;
    Inspect(archive, directory, out);
    if (out.unpackedBytes > kMostUnpacked) {
        out.findings.push_back({true, "its entries add up to " + std::to_string(out.unpackedBytes) +
                                          " bytes, which the tool would write into the user's temporary folder; "
                                          "fixpack does not follow an unpacking that large"});
        return out;
    }
    WorkFolderModel folder(kWorkFolder, kFolderLength(kShortestTmp));
    folder.Download(ArchiveName(edition));
    try {
        if (directory) fix::zip::ExtractAll(archive, *directory, kWorkFolder, folder, nullptr);
        else fix::zip::ExtractAll(archive, kWorkFolder, folder, nullptr);
        out.unpacks = true;
    } catch (const fix::Error& e) {
        out.findings.push_back(Stops("While it unpacks this archive", e, edition));
        if (folder.RefusedForLength()) out.findings.back().text += std::string("\n") + kLimitNote;
    }
    for (const std::wstring& r : folder.Replacements()) out.findings.push_back({false, Escaped(r)});
    if (out.unpacks && folder.Headroom() < kLongestTmp - kShortestTmp) {
        const size_t tmp = kShortestTmp + folder.Headroom();
        Finding f = Stops("Where %TMP% is longer than " + std::to_string(tmp) + " characters (by default, for user names of " +
                              std::to_string(tmp - kShortestTmp + 2) + " letters or more),",
                          fix::Error(fix::ErrorKind::CannotCreate, folder.TightestFile(), kPathNotFound),
                          edition);
        f.error = false;
        f.text += std::string("\n") + kLimitNote;
        out.findings.push_back(f);
    }
    out.steps = folder.Steps();
    if (out.unpacks) CheckExecutables(folder, edition, out);
    return out;
}

ServerCheck CheckServer(const std::vector<ServedArchive>& archives, bool wholeTree, const Expected& expected) {
    ServerCheck out;
    for (const ServedArchive& a : archives) {
        const auto source = OpenSource(a.file);
        out.archives.emplace_back(a.label, CheckArchive(*source, a.edition, a.verified ? &*a.verified : nullptr));
    }
    if (wholeTree) {
        for (size_t edition = 0; edition < kEditionCount; ++edition) {
            for (const char* segment : kSegments) {
                const auto served = std::find_if(archives.begin(), archives.end(), [&](const ServedArchive& a) {
                    return a.edition == edition && a.segment == segment;
                });
                const bool absent = std::find(expected.absent.begin(), expected.absent.end(),
                                              std::pair<size_t, std::string>{edition, segment}) != expected.absent.end();
                const std::string line = EditionName(edition) + "/" + segment;
                if (served != archives.end()) {
                    if (absent)
                        out.findings.push_back({true, served->label + " is there, but --absent says the tree leaves " + line +
                                                          " out: remove the archive, or leave " + line + " out of --absent"});
                    continue;
                }
                const std::string version = std::string(segment) == "v3" ? "3" : "other than 3";
                std::string text = "no archive for " + EditionName(edition) + " under " + segment + ": where version " +
                                   version + " is installed, " + DownloadFails(segment, edition, kNoSuchFile) + ". " +
                                   RunEnds(edition);
                const bool error = expected.strict && !absent;
                if (!expected.strict && !absent) out.missing.push_back(line);
                if (error) text += "\nIf the tree leaves it out on purpose, say so: --absent " + line;
                else if (absent) text = "absent, as --absent says: " + text;
                out.findings.push_back({error, text});
            }
        }
    }
    // Editions installed together unpack into one folder, in table order.
    for (size_t i = 0; i < archives.size(); ++i) {
        for (size_t j = 0; j < archives.size(); ++j) {
            const ServedArchive& a = archives[i];
            const ServedArchive& b = archives[j];
            if (a.edition >= b.edition || !out.archives[i].second.unpacks || !out.archives[j].second.unpacks) continue;
            WorkFolderModel folder(kWorkFolder, kFolderLength(kShortestTmp));
            const std::string together = "Where " + EditionName(a.edition) + " (" + a.label + ") and " +
                                         EditionName(b.edition) + " (" + b.label + ") are installed together, ";
            try {
                folder.Download(ArchiveName(a.edition));
                folder.Replay(out.archives[i].second.steps);
                if (!folder.Download(ArchiveName(b.edition))) {
                    out.findings.push_back({true, together + "the first leaves a folder at the second's archive name: " +
                                                      DownloadFails(b.segment, b.edition, kAccessDenied) + ". " +
                                                      RunEnds(b.edition)});
                    continue;
                }
                folder.Replay(out.archives[j].second.steps);
            } catch (const fix::Error& e) {
                out.findings.push_back(Stops(together + "while it unpacks the second", e, b.edition));
            }
        }
    }
    return out;
}

std::vector<ServedArchive> FindServedArchives(const fs::path& root, std::vector<Finding>& findings) {
    std::error_code ec;
    // Either the server's root or the data-fix folder itself is accepted; in the second case the
    // labels carry no prefix. Stray items are added to the caller's findings, and a root that is
    // neither throws a Failure.
    fs::path dataFix = root / "download" / "data-fix";
    std::string prefix = "download/data-fix/";
    if (!fs::is_directory(dataFix, ec)) {
        if (root.filename() != "data-fix" || !fs::is_directory(root, ec))
            throw Failure(PathText(root) + ": holds no download/data-fix folder");
        dataFix = root;
        prefix = "";
    }
    std::vector<ServedArchive> found;
    std::vector<fs::directory_entry> entries;
    for (const auto& e : fs::directory_iterator(dataFix)) entries.push_back(e);
    // Directory iteration has no fixed order; sorting keeps the findings the same from run to run.
    std::sort(entries.begin(), entries.end());
    for (const auto& top : entries) {
        const std::string name = PathText(top.path().filename());
        const bool segment = top.is_directory() && (name == "v2" || name == "v3");
        if (!segment) {
            findings.push_back({false, prefix + name + ": the tool never asks for it (it asks for v2/ and v3/ only)"});
            continue;
        }
        std::vector<fs::directory_entry> files;
        for (const auto& e : fs::directory_iterator(top.path())) files.push_back(e);
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            const std::string fileName = PathText(f.path().filename());
            const std::string label = prefix + name + "/" + fileName;
            size_t edition = 0;
            while (edition < kEditionCount && ToUtf8(ArchiveName(edition)) != fileName) ++edition;
            size_t signed_ = 0;  // a signature beside an archive: a build that pins keys asks for it
            while (signed_ < kEditionCount && ToUtf8(ArchiveName(signed_)) + ".sig" != fileName) ++signed_;
            // Passed over without a finding, whether or not its archive is there. A folder with
            // such a name goes on to the warning below.
            if (signed_ < kEditionCount && f.is_regular_file()) continue;
            // The name must match exactly, letter case included, and belong to a regular file.
            if (edition == kEditionCount || !f.is_regular_file()) {
                findings.push_back({false, label + ": the tool never asks for it (names are case-sensitive on most servers)"});
                continue;
            }
            found.push_back({edition, name, label, f.path()});
        }
    }
    // Table order, with v2 before v3 within an edition; the report lists the archives in this
    // order.
    std::stable_sort(found.begin(), found.end(), [](const ServedArchive& a, const ServedArchive& b) {
        return a.edition != b.edition ? a.edition < b.edition : a.segment < b.segment;
    });
    return found;
}

std::string AbsentList(const std::vector<std::string>& lines) {
    std::string list;
    for (size_t edition = 0; edition < kEditionCount; ++edition) {
        const std::string name = EditionName(edition);
        const bool v2 = std::find(lines.begin(), lines.end(), name + "/v2") != lines.end();
        const bool v3 = std::find(lines.begin(), lines.end(), name + "/v3") != lines.end();
        if (v2 || v3) list += (list.empty() ? "" : ",") + (v2 && v3 ? name : name + (v2 ? "/v2" : "/v3"));
    }
    return list;
}

size_t PrintReport(const ServerCheck& check, std::FILE* out) {
    size_t errors = 0, warnings = 0;
    auto print = [&](const std::vector<Finding>& findings) {
        for (bool error : {true, false}) {
            for (const Finding& f : findings) {
                if (f.error != error) continue;
                (error ? errors : warnings) += 1;
                std::string text = f.text;
                for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 12) text.replace(at, 1, "\n           ");
                std::fprintf(out, "  %s %s\n", error ? "error:  " : "warning:", text.c_str());
            }
        }
    };
    for (const auto& [label, archive] : check.archives) {
        std::fprintf(out, "%s: %s (entries: %llu, bytes unpacked: %llu%s%s)\n", label.c_str(),
                     archive.HasError() ? "ERROR" : archive.findings.empty() ? "ok" : "ok with warnings",
                     static_cast<unsigned long long>(archive.entries), static_cast<unsigned long long>(archive.unpackedBytes),
                     archive.signedBy.empty() ? "" : "; signed with key ", archive.signedBy.c_str());
        print(archive.findings);
    }
    if (!check.findings.empty()) {
        std::fprintf(out, "server tree:\n");
        print(check.findings);
    }
    if (errors == 0 && !check.missing.empty())
        std::fprintf(out, "result: the tree is not complete (warnings: %zu): it lacks %s, so check refuses it until they are "
                          "there or named by --absent\n", warnings, AbsentList(check.missing).c_str());
    else if (errors == 0)
        std::fprintf(out, "result: the tool repairs from these archives (warnings: %zu)\n", warnings);
    else
        std::fprintf(out, "result: the tool would not repair every installation (errors: %zu, warnings: %zu)\n", errors, warnings);
    return errors;
}

}  // namespace fixpack
