#pragma once
// What the tool will do with fix archives, found by running its own reader over them into a model of
// its work folder.
#include "core/archive_signature.h"
#include "core/error.h"
#include "core/zip_format.h"
#include "work_folder_model.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fixpack {

// Stands for the tool's work folder, whose name is random, in the texts quoted.
inline constexpr wchar_t kWorkFolder[] = L"%TMP%\\vmFix-XXXXXXXXXXXX\\";

struct Finding {
    bool error = false;
    std::string text;  // UTF-8
    std::optional<fix::ErrorKind> box = {};  // the kind of the box the text quotes, when it quotes one
};

struct ArchiveCheck {
    std::vector<Finding> findings;
    std::vector<TreeStep> steps;  // what its unpacking makes in the work folder
    bool unpacks = false;         // the unpacking ends without an error
    uint64_t entries = 0;
    uint64_t unpackedBytes = 0;
    std::string signedBy;  // the fingerprint of the key whose signature verified, when one was checked
    bool HasError() const;
};

// The run of the tool on a machine where only this edition (index into fix::kEditions) is installed.
// With verified, as a build that pins keys reads a signed archive: only the bytes before the end
// record the signature covers, from the directory that record gives.
ArchiveCheck CheckArchive(fix::zip::ByteSource& archive, size_t edition, const fix::sig::SignedLayout* verified = nullptr);

struct ServedArchive {
    size_t edition = 0;
    std::string segment;  // "v2" or "v3"
    std::string label;    // how reports name it
    std::filesystem::path file;
    std::optional<fix::sig::SignedLayout> verified = {};  // its signature verified: read as CheckArchive says
};

struct ServerCheck {
    std::vector<std::pair<std::string, ArchiveCheck>> archives;  // label, check
    std::vector<Finding> findings;                               // about the tree as a whole
    std::vector<std::string> missing;  // lines ("Tovi/v3") a whole tree checked leniently lacks, unnamed by absent
    bool HasError() const;
};

// What a whole tree must hold: with strict, a missing archive is an error unless absent names it
// (edition, "v2" or "v3"), and an archive absent names is an error too; otherwise a missing one is a warning
// (and in the result line: check, which is strict, refuses such a tree).
struct Expected {
    bool strict = false;
    std::vector<std::pair<size_t, std::string>> absent;
};

// Checks each archive, then each two editions installed together (they share one work folder).
// wholeTree: the archives are all the server holds, so a missing one counts as expected says.
// Throws Failure for an archive it cannot read.
ServerCheck CheckServer(const std::vector<ServedArchive>& archives, bool wholeTree, const Expected& expected = {});

// The six archives under root (a folder holding download/data-fix, or data-fix itself), with
// warnings for files there that the tool never asks for. Throws Failure when there is no such folder.
std::vector<ServedArchive> FindServedArchives(const std::filesystem::path& root, std::vector<Finding>& findings);

// Lines ("Tovi/v3") as --absent takes them, an edition whose both lines are named by its name alone.
std::string AbsentList(const std::vector<std::string>& lines);

// Prints the report; returns the number of errors.
size_t PrintReport(const ServerCheck& check, std::FILE* out);

// A name as the tool's box shows it: control characters written as \r, \n or \xNN.
std::string Escaped(const std::wstring& text);

// Stands for a line break of a box: the quote stays on one line of the report, whole.
inline constexpr char kLineBreak[] = "\u23CE";

// A box's text, its line breaks as kLineBreak and any other control character as Escaped writes it.
std::string BoxText(const std::wstring& text);

}  // namespace fixpack
