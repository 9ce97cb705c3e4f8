#include "build.h"

#include "core/editions.h"
#include "core/error.h"
#include "core/path_safety.h"
#include "zip_writer.h"
#include "files.h"
#include "interruption.h"
#include "windows_names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace fixpack {
namespace {

// Where builds before this one staged, inside the tree.
constexpr const char* kOldStaging = ".fixpack-staging";
constexpr const char* kStagingMark = ".fixpack-staging-";

// StagingFolder makes names from this prefix and StagingFolders finds them by it, so the two
// cannot drift apart. It starts with the tree's own name, which keeps the staging of a
// neighbouring tree out of the search.
std::string StagingPrefix(const fs::path& tree) { return PathText(tree.filename()) + kStagingMark; }

// Looks for staging of any process id among the tree's siblings. A parent that is missing or
// cannot be listed is no error here: the loop ends and what was found so far is returned.
std::vector<fs::path> StagingFolders(const fs::path& tree) {
    std::vector<fs::path> found;
    std::error_code ec;
    const std::string prefix = StagingPrefix(tree);
    for (fs::directory_iterator it(tree.parent_path(), ec), end; !ec && it != end; it.increment(ec))
        if (PathText(it->path().filename()).rfind(prefix, 0) == 0) found.push_back(it->path());
    // Directory order is unspecified; sorting gives Leftovers a stable order of findings.
    std::sort(found.begin(), found.end());
    return found;
}

// One build at a time per tree: the second would replace the first's staging under it.
class TreeLock {
public:
    // exclusive: to build; otherwise only to see whether a build holds it, left at once.
    TreeLock(const fs::path& tree, bool exclusive) : file_(LockFile(tree)) {
#if defined(_WIN32)
        // Share mode 0 is the lock itself: while this handle is open, another open of the file
        // fails with a sharing violation. The mere existence of the file means nothing.
        handle_ = CreateFileW(file_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              exclusive ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle_ != INVALID_HANDLE_VALUE) return;
        const DWORD error = GetLastError();
        // Being held by another is an answer, not a failure, so the constructor returns normally
        // and the caller has to ask HeldElsewhere. For a probe, other errors, such as a lock file
        // that was never made, count as not held.
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) held_ = true;
        else if (exclusive) throw Failure(PathText(file_) + ": cannot create the build's lock file (error " + std::to_string(error) + ")");
#else
        // A probe opens without O_CREAT, so that checking a tree leaves no lock file beside it.
        // O_CLOEXEC keeps the descriptor, and the lock with it, from passing to a program this
        // process might start.
        fd_ = open(file_.c_str(), exclusive ? O_RDWR | O_CREAT | O_CLOEXEC : O_RDONLY | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            if (exclusive) throw Failure(PathText(file_) + ": cannot create the build's lock file: " + std::strerror(errno));
            return;
        }
        // LOCK_NB makes a held lock return at once instead of waiting. Probes take the shared
        // kind, so two of them do not take each other for a build, while a build's exclusive lock
        // still shows.
        if (flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return;
        if (errno != EWOULDBLOCK) throw Failure(PathText(file_) + ": cannot lock it: " + std::strerror(errno));
        held_ = true;
#endif
    }
    // Closing releases the lock but leaves the file. The system closes it as well when a process
    // is killed, so a lock file left behind does not block the next build.
    ~TreeLock() {
#if defined(_WIN32)
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
#else
        if (fd_ >= 0) close(fd_);
#endif
    }
    TreeLock(const TreeLock&) = delete;
    TreeLock& operator=(const TreeLock&) = delete;
    bool HeldElsewhere() const { return held_; }
    const fs::path& File() const { return file_; }

private:
    fs::path file_;
    bool held_ = false;
#if defined(_WIN32)
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
};

// The sum goes only into the texts of Leftovers, so an error while listing ends it early instead
// of failing the check.
uint64_t SizeBelow(const fs::path& folder) {
    uint64_t size = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) size += it->file_size(ec);
    return size;
}

// One entry to be packed. An empty source is what marks a folder entry, and the name then ends in
// '/'.
struct Item {
    std::string name;   // entry name, UTF-8, '/'-separated
    fs::path source;    // empty for a folder entry
};

// Gives one path component as it will stand in the archive, or throws. The check converts the name
// to wide characters and back: bytes that do not come back unchanged would have been published
// under another name.
std::string EntryPart(const fs::path& file) {
    const std::string name = PathText(file.filename());
    if (ToUtf8(FromUtf8(name)) != name) throw Failure(PathText(file) + ": its name is not UTF-8");
    // On POSIX a backslash is part of a name; in the tool it separates folders.
    if (name.find('\\') != std::string::npos) throw Failure(PathText(file) + ": its name holds a backslash");
    return name;
}

// A folder's files and empty folders below prefix, in name order so that the archive does not
// depend on the order the file system lists them in. Symbolic links are collected, never followed:
// one may lead out of the tree, to files the maker never meant to publish.
void AddFolder(const fs::path& folder, const std::string& prefix, std::vector<Item>& items, std::vector<fs::path>& links) {
    std::vector<fs::path> children;
    for (const auto& e : fs::directory_iterator(folder)) children.push_back(e.path());
    std::sort(children.begin(), children.end(),
              [](const fs::path& a, const fs::path& b) { return PathText(a.filename()) < PathText(b.filename()); });
    // Only an empty folder needs an entry of its own, named by the prefix, which already ends in
    // '/'. Other folders are implied by the paths of their files.
    if (children.empty()) items.push_back({prefix, {}});
    for (const fs::path& child : children) {
        const std::string name = prefix + EntryPart(child);
        // symlink_status looks at the link itself; status would report the type of its target and
        // the link would be packed as a file or walked as a folder.
        const fs::file_status status = fs::symlink_status(child);
        if (fs::is_symlink(status)) links.push_back(child);
        else if (fs::is_directory(status)) AddFolder(child, name + "/", items, links);
        else if (fs::is_regular_file(status)) items.push_back({name, child});
        else throw Failure(PathText(child) + ": neither a file nor a folder");
    }
}

// Names the first five links and counts the rest: with seven links the text ends in "and 2 more".
[[noreturn]] void RefuseLinks(const std::vector<fs::path>& links) {
    std::string text = "symbolic links are not packed (copy what they point to into the folder instead):";
    for (size_t i = 0; i < links.size() && i < 5; ++i) text += (i == 0 ? " " : ", ") + PathText(links[i]);
    if (links.size() > 5) text += " and " + std::to_string(links.size() - 5) + " more";
    throw Failure(text);
}

std::vector<Item> Contents(size_t edition, const fs::path& exe, const std::vector<fs::path>& extras) {
    if (!fs::is_regular_file(exe)) throw Failure(PathText(exe) + ": not a file");
    std::vector<Item> items{{ToUtf8(fix::ExeNameOf(fix::kEditions[edition].name)), exe}};
    std::vector<fs::path> links;
    for (const fs::path& extra : extras) {
        const fs::path path = extra.has_filename() ? extra : extra.parent_path();
        // The folder or file named on the command line is the maker's choice, even through a link.
        if (fs::is_directory(path)) AddFolder(path, EntryPart(path) + "/", items, links);
        else if (fs::is_regular_file(path)) items.push_back({EntryPart(path), path});
        else throw Failure(PathText(extra) + ": no such file or folder");
    }
    if (!links.empty()) RefuseLinks(links);
    // Names the tool would take for one file: the later would silently replace the earlier.
    std::map<std::wstring, std::string> seen;
    for (const Item& item : items) {
        std::wstring name = FromUtf8(item.name);
        std::replace(name.begin(), name.end(), L'/', L'\\');
        const auto resolved = fix::ResolveInsideFolder(name);
        if (!resolved) continue;  // refused by the tool: the check names the exact text
        const auto [it, fresh] = seen.emplace(FoldCase(*resolved) + (item.source.empty() ? L"\\" : L""), item.name);
        if (!fresh) throw Failure("\"" + it->second + "\" and \"" + item.name + "\" would be one file on Windows");
    }
    return items;
}

// Writes the items in the given order and turns the errors of reading or packing one into a
// Failure that names it. Finish must come before Close, because a ZIP's directory follows its
// entries and still goes through the sink.
void WriteArchive(const fs::path& path, const std::vector<Item>& items, std::optional<int64_t> epoch) {
    FileSink sink(path);
    fix::zip::ZipWriter writer(sink);
    for (const Item& item : items) {
        // A folder has no source file: its entry's name says which it is.
        const std::string what = item.source.empty() ? item.name : PathText(item.source);
        try {
            if (item.source.empty()) {
                // 0x21 is the DOS date 1 January 1980: year offset 0, month 1 (1 << 5), day 1. A
                // fixed date keeps the folder's real time out of the archive, so it does not
                // differ between builds.
                writer.AddFolder({item.name, 0x21, 0, 0});
                continue;
            }
            const FileFacts facts = FactsOf(item.source, epoch);
            const auto source = OpenSource(item.source);
            writer.AddFile({item.name, facts.dosDate, facts.dosTime, facts.dosAttributes}, *source);
        } catch (const fix::Error& e) {
            throw Failure(what + ": " + ToUtf8(e.message()));
        } catch (const fix::zip::WriteError& e) {
            throw Failure(what + ": " + e.what());
        }
    }
    writer.Finish();
    sink.Close();
}

// Why a rename failed across file systems: a link inside the tree leads elsewhere.
std::string CrossDevice(const std::error_code& ec, const fs::path& to) {
    if (ec != std::errc::cross_device_link) return "";
    return " (" + PathText(to.parent_path()) + " lies on another file system than the staging folder beside the tree: a "
           "symbolic link inside the tree leads there, and a move between file systems is no rename; make that folder "
           "a real one inside the tree, or give --out the folder it leads to)";
}

// Folders made for the tree, removed again (when empty) if the build does not finish.
class MadeFolders {
public:
    // Makes missing parents first, so made_ lists a parent before its child. A folder that already
    // exists returns early and is not recorded, which keeps the destructor from touching it.
    void Make(const fs::path& folder) {
        if (fs::is_directory(folder)) return;
        if (folder.has_parent_path() && folder.parent_path() != folder) Make(folder.parent_path());
        std::error_code ec;
        if (!fs::create_directory(folder, ec) && !fs::is_directory(folder))
            throw Failure(PathText(folder) + ": cannot create: " + ec.message());
        made_.push_back(folder);
    }
    // Forgets the folders so that they stay. Build calls it as its last step; an exception or an
    // early return before that leaves the removal in force.
    void Keep() { made_.clear(); }
    // Goes backwards so that children go before their parents. fs::remove does not delete a folder
    // that still holds something, and that error is ignored.
    ~MadeFolders() {
        std::error_code ec;
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) fs::remove(*it, ec);
    }

private:
    std::vector<fs::path> made_;
};

}  // namespace

fs::path TreeFolder(const fs::path& out) {
    fs::path tree = fs::absolute(out).lexically_normal();
    if (!tree.has_filename() && tree.has_relative_path()) tree = tree.parent_path();
    // The real folder, through any link to it or above it: the lock and the staging belong beside
    // it, whatever path names it, and on its file system.
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(tree, ec);
    return ec || real.empty() ? tree : real;
}

// The process id tells this build's folder from one left by another. It lies beside the tree, not
// in it, so half-written archives are not published with the tree.
fs::path StagingFolder(const fs::path& tree) {
#if defined(_WIN32)
    const int pid = _getpid();
#else
    const int pid = static_cast<int>(getpid());
#endif
    return tree.parent_path() / PathFromUtf8(StagingPrefix(tree) + std::to_string(pid));
}

// Holds no process id, since all builds of one tree must meet at the same file. The name does not
// match the staging prefix, so the sweep of old staging passes it by.
fs::path LockFile(const fs::path& tree) { return tree.parent_path() / PathFromUtf8(PathText(tree.filename()) + ".fixpack-lock"); }

std::vector<Finding> Leftovers(const fs::path& root) {
    const fs::path tree = TreeFolder(root);
    std::vector<Finding> found;
    std::error_code ec;
    const fs::path old = tree / kOldStaging;
    if (fs::exists(fs::symlink_status(old, ec)))
        found.push_back({false, PathText(old) + ": left inside the tree by an interrupted fixpack build (" +
                                    std::to_string(SizeBelow(old)) + " bytes of partial archives), and published with "
                                    "it: remove it (the next build does)"});
    const std::vector<fs::path> staged = StagingFolders(tree);
    if (staged.empty()) return found;
    // The temporary lives only to the end of this statement, so the probe's lock is gone before
    // the findings are written.
    const bool running = TreeLock(tree, false).HeldElsewhere();
    for (const fs::path& s : staged)
        found.push_back({false, PathText(s) + (running ? ": a fixpack build is writing into this tree now; check it again "
                                                         "when the build has ended"
                                                       : ": left beside the tree by a fixpack build that was killed (" +
                                                             std::to_string(SizeBelow(s)) + " bytes); no build is "
                                                             "running: remove it (the next build does)")});
    return found;
}

namespace {

struct Planned {
    ServedArchive served;
    fs::path final;
    std::vector<Item> items;
};

std::vector<Planned> Plan(const BuildRequest& request, const fs::path& treeFolder) {
    std::vector<Planned> planned;
    for (const EditionFiles& e : request.editions) {
        for (const auto& [segment, exe] : {std::pair<const char*, fs::path>{"v2", e.v2}, {"v3", e.v3}}) {
            if (exe.empty()) continue;
            const std::string name = ToUtf8(fix::ArchiveNameOf(fix::kEditions[e.edition].name));
            const std::string label = ArchiveServerPath(segment, e.edition);
            planned.push_back({{e.edition, segment, label, {}},
                               treeFolder / "download" / "data-fix" / segment / PathFromUtf8(name),
                               Contents(e.edition, exe, e.extras)});
        }
    }
    return planned;
}

// An unsigned rebuild would replace signed archives by archives that every tool pinning keys
// refuses: the maker decides, not fixpack.
void RefuseUnsignedRebuild(const std::vector<Planned>& planned) {
    std::vector<std::string> signed_;
    for (const Planned& p : planned) {
        if (fs::exists(fs::symlink_status(SignatureFile(p.final)))) signed_.push_back(PathText(SignatureFile(p.final)));
        else if (HasSignatureBlock(p.final)) signed_.push_back(PathText(p.final));
    }
    if (signed_.empty()) return;
    std::string text = "the tree's archives are signed, but this build has no signing key: the new archives would "
                       "have no signature, which a tool built with keys refuses (";
    for (size_t i = 0; i < signed_.size() && i < 2; ++i) text += (i == 0 ? "" : ", ") + signed_[i];
    if (signed_.size() > 2) text += " and " + std::to_string(signed_.size() - 2) + " more";
    throw Failure(text + "). Nothing was written. Give the signing key (--sign-key, --sign-key-fd or "
                         "FIXPACK_SIGN_KEY), or, to publish unsigned archives, remove those archives (and any .sig beside them) first");
}

// With the lock held, no other build's staging is alive: any there is a killed build's.
void RemoveKilledStaging(const fs::path& treeFolder) {
    std::error_code ec;
    fs::remove_all(treeFolder / kOldStaging, ec);
    for (const fs::path& s : StagingFolders(treeFolder)) fs::remove_all(s, ec);
}

void WriteStaged(const BuildRequest& request, const fs::path& staging, std::vector<Planned>& planned) {
    for (size_t i = 0; i < planned.size(); ++i) {
        planned[i].served.file = staging / (std::to_string(i) + ".zip");
        WriteArchive(planned[i].served.file, planned[i].items, request.epoch);
        if (request.signer) {
            request.signer->SignInside(planned[i].served.label, planned[i].served.file, planned[i].final);
            planned[i].served.verified = SignedLayout(planned[i].served.file);
        }
    }
}

// The tree as it will stand: what is there already, with the new archives in their places.
ServerCheck CheckAsItWillStand(const BuildRequest& request, const std::vector<Planned>& planned) {
    std::vector<Finding> strays;
    std::vector<ServedArchive> tree;
    if (fs::is_directory(request.out / "download" / "data-fix")) tree = FindServedArchives(request.out, strays);
    for (const Planned& p : planned) {
        std::erase_if(tree, [&](const ServedArchive& a) { return a.edition == p.served.edition && a.segment == p.served.segment; });
        tree.push_back(p.served);
    }
    std::stable_sort(tree.begin(), tree.end(), [](const ServedArchive& a, const ServedArchive& b) {
        return a.edition != b.edition ? a.edition < b.edition : a.segment < b.segment;
    });
    ServerCheck check = CheckServer(tree, true, request.expected);
    check.findings.insert(check.findings.begin(), strays.begin(), strays.end());
    return check;
}

struct Move {
    fs::path from, to, kept;  // kept: the old file's second name, or empty when there was none
    bool done = false;
};

// The signatures beside are written here too, so that everything is made before anything moves.
std::vector<Move> MovesOf(const BuildRequest& request, const std::vector<Planned>& planned) {
    std::vector<Move> moves;
    for (const Planned& p : planned) {
        moves.push_back({p.served.file, p.final, {}});
        if (request.signer && request.signatureBeside) {
            const std::vector<uint8_t> signature = request.signer->SignDetached(p.served.label, p.served.file, SignatureFile(p.final));
            FileSink sink(SignatureFile(p.served.file));
            sink.WriteAt(0, signature.data(), signature.size());
            sink.Close();
            moves.push_back({SignatureFile(p.served.file), SignatureFile(p.final), {}});
        }
    }
    // What is published already, byte for byte, stays untouched, its time too: a rebuild of unchanged
    // inputs changes no file a mirror compares.
    std::erase_if(moves, [](const Move& m) { return SameBytes(m.from, m.to); });
    return moves;
}

// A second name for every file that will be replaced, so that a failure part-way can put it back.
void KeepOldFiles(const fs::path& kept, std::vector<Move>& moves) {
    std::error_code ec;
    for (size_t i = 0; i < moves.size(); ++i) {
        if (!fs::exists(fs::symlink_status(moves[i].to))) continue;
        moves[i].kept = kept / std::to_string(i);
        fs::create_hard_link(moves[i].to, moves[i].kept, ec);
        if (ec) fs::copy(moves[i].to, moves[i].kept, fs::copy_options::copy_symlinks, ec);
        if (ec) throw Failure(PathText(moves[i].to) + ": cannot keep the old file while the new one takes its place: " + ec.message());
    }
}

// Each archive carries its own signature; a .sig beside comes right after it, for older builds.
// A move that fails undoes those before it.
void PutInPlace(std::vector<Move>& moves) {
    std::error_code ec;
    for (Move& m : moves) {
        fs::rename(m.from, m.to, ec);
        if (!ec) {
            m.done = true;
            continue;
        }
        const std::string why = PathText(m.to) + ": cannot put the new file in place: " + ec.message();
        std::vector<std::string> stuck;
        for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
            if (!it->done) continue;
            std::error_code back;
            if (it->kept.empty()) fs::remove(it->to, back);
            else fs::rename(it->kept, it->to, back);
            if (back) stuck.push_back(PathText(it->to));
        }
        if (stuck.empty()) throw Failure(why + CrossDevice(ec, m.to) + "; the tree is as it was");
        std::string text = why + "; these could not be put back as they were:";
        for (const std::string& s : stuck) text += " " + s;
        throw Failure(text);
    }
}

ServerCheck BuildTree(const BuildRequest& request) {
    const fs::path treeFolder = TreeFolder(request.out);
    std::vector<Planned> planned = Plan(request, treeFolder);
    if (!request.signer) RefuseUnsignedRebuild(planned);

    MadeFolders folders;
    folders.Make(treeFolder.parent_path());
    const TreeLock lock(treeFolder, true);
    if (lock.HeldElsewhere())
        throw Failure("a build is running in " + PathText(treeFolder) + " (another fixpack holds " + PathText(lock.File()) +
                      "): nothing was done; build again once it has ended");
    RemoveKilledStaging(treeFolder);
    const fs::path staging = StagingFolder(treeFolder);
    const Staged interruptible(staging);
    struct Cleanup {
        const fs::path& path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{staging};
    folders.Make(staging);
    WriteStaged(request, staging, planned);

    ServerCheck check = CheckAsItWillStand(request, planned);
    if (check.HasError()) return check;

    std::vector<Move> moves = MovesOf(request, planned);
    const Committing committing;
    for (const Planned& p : planned) folders.Make(p.final.parent_path());
    const fs::path kept = staging / "old";
    folders.Make(kept);
    KeepOldFiles(kept, moves);
    PutInPlace(moves);
    // An old signature beside an archive it no longer signs would only mislead older builds.
    std::error_code ec;
    if (request.signer && !request.signatureBeside)
        for (const Planned& p : planned) fs::remove(SignatureFile(p.final), ec);
    folders.Keep();
    return check;
}

}  // namespace

ServerCheck Build(const BuildRequest& request) {
    try {
        return BuildTree(request);
    } catch (const std::exception& e) {
        // Before anything moved (and after a move that failed and was undone) the tree is untouched.
        const std::string text = e.what();
        if (text.ends_with("the tree is as it was") || text.find("could not be put back") != std::string::npos) throw;
        throw Failure(text + "; nothing was put in place: the tree is as it was");
    }
}

}  // namespace fixpack
