#include "work_folder_model.h"

#include "core/error.h"
#include "core/path_limits.h"
#include "core/path_safety.h"
#include "core/upcase.h"
#include "core/windows_program.h"
#include "windows_names.h"

#include <algorithm>

namespace fixpack {
namespace {

constexpr uint8_t kProtected = fix::zip::kReadOnly | fix::zip::kHidden | fix::zip::kSystem;
// More of Windows' texts, for failures only the model meets.
constexpr wchar_t kInvalidName[] = L"The filename, directory name, or volume label syntax is incorrect";
constexpr wchar_t kInUse[] = L"The process cannot access the file because it is being used by another process";

// Leading, doubled and trailing separators yield no parts. The parts are views into path and must
// not outlive it.
std::vector<std::wstring_view> Split(std::wstring_view path) {
    std::vector<std::wstring_view> parts;
    for (size_t start = 0; start < path.size();) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring_view::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::wstring Quoted(const std::wstring& name) { return L"\"" + name + L"\""; }

// The characters Windows refuses in a name that the tool's own check lets through ('<', '>', '"', '|'
// and control characters it refuses itself, ':' too): its system refuses the creation.
bool HasWildcard(std::wstring_view name) { return name.find_first_of(L"?*") != std::wstring_view::npos; }

}  // namespace

// Refers to the model and one of its nodes, so the model must outlive it. The node stays put while
// nodes_ grows, because an unordered_map keeps references to its elements valid when it rehashes.
class WorkFolderModel::Output final : public fix::zip::OutputFile {
public:
    Output(WorkFolderModel& model, Node& node) : model_(model), node_(node) {}
    void Write(const uint8_t* data, size_t size) override {
        File& file = node_.file;
        file.size += size;
        // The size counts everything, but head stops at kProgramHeadSize bytes, however the data
        // is cut into calls.
        if (file.head.size() < fix::kProgramHeadSize)
            file.head.append(reinterpret_cast<const char*>(data), std::min(size, fix::kProgramHeadSize - file.head.size()));
    }
    void Finish(const fix::zip::FileStamp& stamp) override {
        // The tool sets an MS-DOS entry's attributes as they are, none meaning a normal file.
        if (stamp.dosAttributes) node_.file.attributes = *stamp.dosAttributes;
        if (model_.recording_) model_.steps_.push_back({TreeStep::Finish, {}, {}, stamp.dosAttributes});
    }

private:
    WorkFolderModel& model_;
    Node& node_;
};

std::wstring WorkFolderModel::EntryName(const std::wstring& display) const {
    return display.starts_with(folder_) ? display.substr(folder_.size()) : display;
}

std::wstring WorkFolderModel::Step(const std::wstring& key, std::wstring_view part, bool* throughShortName) const {
    std::wstring next = key.empty() ? FoldCase(part) : key + L"\\" + FoldCase(part);
    if (throughShortName) *throughShortName = false;
    // A real name goes before a short one. When neither is known the folded path is returned all
    // the same, so that Add can use it as the new key.
    if (nodes_.count(next)) return next;
    const auto alias = shortNames_.find(next);
    if (alias == shortNames_.end()) return next;
    if (throughShortName) *throughShortName = true;
    return alias->second;
}

void WorkFolderModel::Add(const std::wstring& key, std::wstring_view part, std::wstring name, bool folder) {
    Node& node = nodes_[key];
    node.folder = folder;
    node.name = std::move(name);
    // The first free of NAME~1 to NAME~4; Windows hashes the name after those.
    const auto stem = ShortNameOf(part);
    if (!stem) return;
    const size_t slash = key.rfind(L'\\');
    // Short names are unique per folder: for the key "DATA\KORDAVO.TOVI.EXE" the parent is "DATA\"
    // and the first alias tried "DATA\KORDAV~1.EXE". A number is passed over when a real name or
    // another alias holds it; with all four taken no alias is entered.
    const std::wstring parent = slash == std::wstring::npos ? L"" : key.substr(0, slash + 1);
    for (int n = 1; n <= 4; ++n) {
        const std::wstring alias = parent + FoldCase(stem->base + std::to_wstring(n) + stem->extension);
        if (!nodes_.count(alias) && !shortNames_.count(alias)) {
            shortNames_.emplace(alias, key);
            return;
        }
    }
}

// The tool judges an entry's first level by what it opens in the work folder now (win/zip_extract.cpp):
// the run's own files and folder, and files this unpacking made under another name. Which short
// names a volume gives them fixpack cannot know, so every name one of them could be is refused.
void WorkFolderModel::JudgeTop(std::wstring_view relativePath, bool file, const std::wstring& subject) const {
    const std::wstring_view top = relativePath.substr(0, relativePath.find(L'\\'));
    if (CouldBeShortNameOf(top, fix::kKeptProgramsFolder)) fix::Fail(fix::ErrorKind::ReservedName, subject);
    for (const std::wstring& name : fix::RunOwnNames())
        if (CouldBeShortNameOf(top, name)) fix::Fail(fix::ErrorKind::RunName, subject);
    if (!file) return;
    for (const std::wstring& made : madeAtTop_)
        if (!fix::SameNameOnWindows(made, top) && CouldBeShortNameOf(top, made)) fix::Fail(fix::ErrorKind::SameFile, subject);
}

void WorkFolderModel::Refuse(const std::wstring& display, const wchar_t* systemMessage) {
    fix::Fail(fix::ErrorKind::CannotCreate, display, systemMessage);
}

bool WorkFolderModel::Download(const std::wstring& archiveName) {
    for (auto& [key, node] : nodes_) node.inUse = false;
    madeAtTop_.clear();
    const std::wstring key = FoldCase(archiveName);
    Node& node = nodes_[key];
    if (node.folder) return false;
    node.name = archiveName;
    node.file = File{};
    node.inUse = true;
    return true;
}

void WorkFolderModel::MakeFolders(std::wstring_view relativePath) {
    if (recording_) steps_.push_back({TreeStep::Folders, std::wstring(relativePath), {}, {}});
    if (!relativePath.empty()) JudgeTop(relativePath, false, std::wstring(relativePath));
    std::wstring key, name;
    for (std::wstring_view part : Split(relativePath)) {
        name += (name.empty() ? L"" : L"\\") + std::wstring(part);
        // Deeper levels are not made; files in them fail to be created.
        if (folderLength_ + fix::Utf16Length(name) >= fix::kFolderPathLimit) return;
        // Windows makes no folder of such a name; files in it fail to be created.
        if (HasWildcard(part)) return;
        key = Step(key, part);
        const auto it = nodes_.find(key);
        if (it == nodes_.end()) Add(key, part, name, true);
        else if (!it->second.folder) return;  // the tool's folder creation fails here and says nothing
    }
}

std::unique_ptr<fix::zip::OutputFile> WorkFolderModel::CreateOutputFile(std::wstring_view relativePath,
                                                                        const std::wstring& displayPath) {
    if (recording_) steps_.push_back({TreeStep::Create, std::wstring(relativePath), displayPath, {}});
    // Checked first, so that thousands of levels cost no walk through them.
    const size_t slash = relativePath.rfind(L'\\');
    const size_t parentLength = slash == std::wstring_view::npos ? 0 : folderLength_ + fix::Utf16Length(relativePath.substr(0, slash));
    const size_t length = folderLength_ + fix::Utf16Length(relativePath);
    if (length >= fix::kFilePathLimit || parentLength >= fix::kFolderPathLimit) {
        refusedForLength_ = true;
        Refuse(displayPath, kPathNotFound);
    }
    const std::vector<std::wstring_view> parts = Split(relativePath);
    // "" and "a\.." name the work folder itself: the tool opens nothing below it by such a name.
    if (parts.empty() || HasWildcard(relativePath)) Refuse(displayPath, kInvalidName);
    const std::wstring name = EntryName(displayPath);
    if (parts.size() == 1) {
        JudgeTop(relativePath, true, name);
        madeAtTop_.emplace_back(relativePath);
    }
    if (recording_) {
        const size_t room = std::min(fix::kFilePathLimit - 1 - length,
                                     parentLength ? fix::kFolderPathLimit - 1 - parentLength : SIZE_MAX);
        if (room < headroom_) {
            headroom_ = room;
            tightest_ = displayPath;
        }
    }
    std::wstring key;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        key = Step(key, parts[i]);
        const auto it = nodes_.find(key);
        if (it == nodes_.end() || !it->second.folder) Refuse(displayPath, kPathNotFound);
    }
    bool throughShortName = false;
    key = Step(key, parts.back(), &throughShortName);
    const auto it = nodes_.find(key);
    if (it == nodes_.end()) {
        Add(key, parts.back(), name, false);
        return std::make_unique<Output>(*this, nodes_.at(key));
    }
    Node& node = it->second;
    if (node.folder) Refuse(displayPath, kAccessDenied);
    if (node.inUse) Refuse(displayPath, kInUse);
    // Creating over an existing file fails for read-only ones, and for hidden or system ones when
    // asked for a normal file, as the tool asks.
    if (node.file.attributes & kProtected) Refuse(displayPath, kAccessDenied);
    if (recording_) {
        if (node.name == name)
            replacements_.push_back(Quoted(name) + L" appears twice: the later entry replaces the earlier one");
        else if (throughShortName)
            replacements_.push_back(Quoted(name) + L" is the short name Windows gives " + Quoted(node.name) +
                                    L" (where it makes short names): the later entry replaces it");
        else
            replacements_.push_back(Quoted(node.name) + L" and " + Quoted(name) +
                                    L" are one file on Windows: the later entry replaces the earlier one");
    }
    node.file = File{};  // Windows keeps the first name's spelling
    return std::make_unique<Output>(*this, node);
}

void WorkFolderModel::Replay(const std::vector<TreeStep>& steps) {
    struct Recording {
        // Turns recording on again even when a refusal throws out of the loop.
        bool& flag;
        ~Recording() { flag = true; }
    } restore{recording_};
    recording_ = false;
    for (const TreeStep& step : steps) {
        switch (step.kind) {
        case TreeStep::Folders: MakeFolders(step.relative); break;
        // Steps carry no data, so a replayed file has size 0 and an empty head. The output is held
        // until its Finish step; one that never gets there is dropped when the next Create
        // replaces it.
        case TreeStep::Create: replaying_ = CreateOutputFile(step.relative, step.display); break;
        case TreeStep::Finish:
            if (replaying_) replaying_->Finish(fix::zip::FileStamp{0, 0, step.attributes});
            replaying_.reset();
            break;
        }
    }
}

const WorkFolderModel::File* WorkFolderModel::FindFile(std::wstring_view relativePath) const {
    std::wstring key;
    for (std::wstring_view part : Split(relativePath)) key = Step(key, part);
    // An unknown part only leads to a key that is not in nodes_, so a missing folder ends as
    // nullptr too. The pointer refers to the live node: a later entry of the same name changes
    // what it shows.
    const auto it = nodes_.find(key);
    return it == nodes_.end() || it->second.folder ? nullptr : &it->second.file;
}

}  // namespace fixpack
