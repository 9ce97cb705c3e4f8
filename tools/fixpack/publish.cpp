/*
 * Brings a web folder in line with a tree: it lists the archives and signatures the tree holds,
 * copies those that differ, then deletes served names the tree lacks. The list from ServedFiles
 * sets the copy order and later decides what is stale, so both passes of Publish depend on it.
 * Each copy goes to a part file that gets its final name only once it is whole. A failed copy or
 * an interruption during one ends the run before the deletions start.
 */
#include "publish.h"

#include "core/editions.h"
#include "interruption.h"

#include <algorithm>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace fixpack {
namespace {

constexpr const char* kSegments[] = {"v2", "v3"};
constexpr const char* kPartMark = ".fixpack-part-";

// The served files below download/data-fix of root, relative to root, archives before their .sig.
std::vector<fs::path> ServedFiles(const fs::path& root) {
    // A missing file is skipped without an error, and a .sig is listed even when its archive is
    // absent.
    std::vector<fs::path> files;
    std::error_code ec;
    for (const char* segment : kSegments) {
        for (const fix::Edition& e : fix::kEditions) {
            const fs::path archive = fs::path("download") / "data-fix" / segment / PathFromUtf8("kordavo." + ToUtf8(e.name) + ".zip");
            if (fs::is_regular_file(root / archive, ec)) files.push_back(archive);
            const fs::path sig = fs::path(archive) += ".sig";
            if (fs::is_regular_file(root / sig, ec)) files.push_back(sig);
        }
    }
    return files;
}

bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // A path that does not exist makes equivalent report an error, which counts as not the same
    // file.
    return fs::equivalent(a, b, ec) && !ec;
}

// Copies from to part, a chunk at a time; false when an interruption came first (part is removed).
bool CopyUnlessInterrupted(const fs::path& from, const fs::path& part) {
    const auto source = OpenSource(from);
    FileSink sink(part);
    std::vector<uint8_t> buffer(1 << 20);
    // With the 1 MiB buffer, a file of 2.5 MiB goes over in pieces of 1, 1 and 0.5 MiB.
    for (uint64_t at = 0, size = source->Size(); at < size;) {
        // Returning here leaves part on disk; Publish removes it once sink is gone.
        if (LateInterruption()) return false;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - at));
        if (source->ReadAt(at, buffer.data(), n) != n) throw Failure(PathText(from) + ": cannot read it: it changed while it was read");
        sink.WriteAt(at, buffer.data(), n);
        at += n;
    }
    sink.Close();
    // Asked once more, so that an interruption during the last piece also keeps the part from
    // being renamed.
    return !LateInterruption();
}

}  // namespace

Published Publish(const fs::path& tree, const fs::path& destination) {
    std::error_code ec;
    if (!fs::is_directory(destination, ec))
        throw Failure(PathText(destination) + ": not a folder (publish copies into a folder that exists, such as the web root)");
    // By identity, whatever path names either: a link, "..", another drive letter for a share.
    const std::string elsewhere = " (" + PathText(tree) + "): publish to the folder the web server serves, elsewhere";
    if (SameFile(destination, tree)) throw Failure(PathText(destination) + " is the tree itself" + elsewhere);
    // Walks up from the destination: for /srv/tree/out/web it compares web, out and then tree,
    // which matches.
    for (fs::path at = fs::absolute(destination).lexically_normal(); at.has_relative_path(); at = at.parent_path())
        if (SameFile(at, tree)) throw Failure(PathText(destination) + " lies inside the tree" + elsewhere);
    Published result;
    const std::vector<fs::path> files = ServedFiles(tree);
#if defined(_WIN32)
    const std::string pid = std::to_string(_getpid());
#else
    const std::string pid = std::to_string(getpid());
#endif
    // An interruption stops the copy at its next piece: the part is removed, and publish stops.
    NeverEndOnInterruption();
    for (const fs::path& file : files) {
        const fs::path from = tree / file, to = destination / file;
        // Files that already match are left alone, so a run after an interrupted one copies only
        // what still differs.
        if (SameBytes(from, to)) {
            ++result.unchanged;
            continue;
        }
        fs::create_directories(to.parent_path(), ec);
        if (ec) throw Failure(PathText(to.parent_path()) + ": cannot create it: " + ec.message());
        std::string partName = PathText(to.filename());
        // For kordavo.x.zip and process 4711 this gives .kordavo.x.zip.fixpack-part-4711, which
        // neither starts with "kordavo." nor ends in .zip.
        partName.insert(0, 1, '.');
        partName += kPartMark + pid;
        // The part lies in the folder of its target because a rename cannot cross file systems.
        const fs::path part = to.parent_path() / PathFromUtf8(partName);
        bool copied = false;
        try {
            copied = CopyUnlessInterrupted(from, part);
        } catch (...) {
            // The overload with ec does not throw, so the copy's own exception is the one that
            // reaches the caller.
            fs::remove(part, ec);
            throw;
        }
        if (!copied) {
            fs::remove(part, ec);
            // Files renamed before this point stay in place and are counted in written; nothing
            // has been removed yet.
            result.interrupted = LateInterruption();
            return result;
        }
        fs::rename(part, to, ec);
        if (ec) {
            // Kept before the removal below, which overwrites ec.
            const std::string why = ec.message();
            fs::remove(part, ec);
            throw Failure(PathText(to) + ": cannot put the new file in place: " + why);
        }
        ++result.written;
    }
    // Last, what the tree no longer holds, and parts an interrupted publish left.
    for (const char* segment : kSegments) {
        const fs::path folder = destination / "download" / "data-fix" / segment;
        // Collected first and deleted afterwards, since an iterator may or may not notice changes
        // made to its folder during the walk.
        std::vector<std::pair<fs::path, bool>> gone;  // the file, whether it is a part
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = PathText(it->path().filename());
            const bool part = name.find(kPartMark) != std::string::npos;
            const bool served = name.rfind("kordavo.", 0) == 0 && (name.ends_with(".zip") || name.ends_with(".zip.sig"));
            const fs::path relative = fs::path("download") / "data-fix" / segment / it->path().filename();
            // Other files in the folder are left alone. An archive of an edition no longer in
            // kEditions is missing from files, so it goes too.
            if (part || (served && std::find(files.begin(), files.end(), relative) == files.end()))
                gone.emplace_back(it->path(), part);
        }
        for (const auto& [path, part] : gone) {
            std::error_code removed;
            if (fs::remove(path, removed) && !part) ++result.removed;
        }
    }
    return result;
}

}  // namespace fixpack
