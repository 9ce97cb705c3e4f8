#pragma once
// The tool's work folder as Windows would keep it, without writing anything: what the unpacking
// creates, which names Windows takes for one another (case, trailing dots, short names), and which
// creations Windows refuses. Its refusals carry the texts the tool would show.
#include "core/zip_reader.h"

#include <cstdint>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace fixpack {

// Windows' own English texts for the failures the model foresees, as the tool trims them.
inline constexpr wchar_t kAccessDenied[] = L"Access is denied";
inline constexpr wchar_t kPathNotFound[] = L"The system cannot find the path specified";
inline constexpr wchar_t kNoSuchFile[] = L"The system cannot find the file specified";

// One step of an unpacking, kept to replay an archive after another one in the same folder.
struct TreeStep {
    enum Kind { Folders, Create, Finish } kind;
    std::wstring relative;
    std::wstring display;
    std::optional<uint8_t> attributes;
};

class WorkFolderModel final : public fix::zip::OutputTree {
public:
    struct File {
        uint64_t size = 0;
        std::string head;  // the first bytes, enough to recognise a program
        uint8_t attributes = 0;
    };

    // folder: the work folder as the tool's texts show it, ending with a separator; folderLength:
    // the length of its real path, which the path limits below count (0: folder's own length).
    explicit WorkFolderModel(std::wstring folder, size_t folderLength = 0)
        : folder_(std::move(folder)), folderLength_(folderLength ? folderLength : folder_.size()) {}

    // The tool removes a file at the archive's name, downloads the archive into the work folder and
    // holds it open while it unpacks. False when a folder holds the name: the download fails and the
    // unpacking cannot open the folder.
    bool Download(const std::wstring& archiveName);

    void MakeFolders(std::wstring_view relativePath) override;
    std::unique_ptr<fix::zip::OutputFile> CreateOutputFile(std::wstring_view relativePath,
                                                           const std::wstring& displayPath) override;

    // Replays another unpacking's steps here; throws fix::Error where Windows would refuse one.
    void Replay(const std::vector<TreeStep>& steps);

    // The file Windows opens for this relative path, if it is a file.
    const File* FindFile(std::wstring_view relativePath) const;

    const std::vector<TreeStep>& Steps() const { return steps_; }
    // Entries that replaced others because Windows takes their names for one another.
    const std::vector<std::wstring>& Replacements() const { return replacements_; }

    // How many characters longer the work folder's path could be with every file still made,
    // and the file that would fail first (its text as the tool shows it).
    size_t Headroom() const { return headroom_; }
    const std::wstring& TightestFile() const { return tightest_; }
    // Whether the refusal thrown was one of Windows' path limits (core/path_limits.h).
    bool RefusedForLength() const { return refusedForLength_; }

private:
    struct Node {
        bool folder = false;
        bool inUse = false;
        std::wstring name;  // the entry's name as first created
        File file;
    };
    class Output;

    // Folded path of part below the folded path key, through a short name when only that matches.
    std::wstring Step(const std::wstring& key, std::wstring_view part, bool* throughShortName = nullptr) const;
    void Add(const std::wstring& key, std::wstring_view part, std::wstring name, bool folder);
    std::wstring EntryName(const std::wstring& display) const;
    void JudgeTop(std::wstring_view relativePath, bool file, const std::wstring& subject) const;
    [[noreturn]] static void Refuse(const std::wstring& display, const wchar_t* systemMessage);

    std::wstring folder_;
    size_t folderLength_;
    size_t headroom_ = SIZE_MAX;
    std::wstring tightest_;
    bool refusedForLength_ = false;
    std::unordered_map<std::wstring, Node> nodes_;               // by folded relative path
    std::unordered_map<std::wstring, std::wstring> shortNames_;  // folded short path -> folded long path
    std::vector<TreeStep> steps_;
    std::vector<std::wstring> replacements_;
    std::vector<std::wstring> madeAtTop_;  // the files this unpacking made at the top level
    std::unique_ptr<fix::zip::OutputFile> replaying_;
    bool recording_ = true;
};

}  // namespace fixpack
