#pragma once
// Writes the server's tree of fix archives from the maker's fixed executables and extra files.
#include "check.h"
#include "signing.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace fixpack {

struct EditionFiles {
    size_t edition = 0;  // index into fix::kEditions
    std::filesystem::path v2;
    std::filesystem::path v3;  // empty: no archive under v3
    std::vector<std::filesystem::path> extras;  // files, or folders taken with everything in them
};

struct BuildRequest {
    std::filesystem::path out;  // the server's root: archives go below download/data-fix
    std::vector<EditionFiles> editions;
    std::optional<int64_t> epoch;  // every entry's time, in seconds since 1970 UTC
    const SigningKey* signer = nullptr;  // when given, each archive is signed, the signature inside it
    bool signatureBeside = false;        // with a signer, each archive gets a .sig beside it too
    Expected expected;  // strict with --absent, as check judges the tree; otherwise a missing line is only named
};

// Writes every archive aside, checks the tree as it would then stand, and moves the archives into
// place only when the check finds no error. On an error, or a Failure thrown for a file it cannot
// read or write (putting them in place included), the tree is left as it was. With a signer, every
// archive is signed for its address before it is checked, and one that takes its place takes its
// signature with it; a .sig beside it (with signatureBeside) comes right after it, and without that
// an old .sig beside it goes. Without a signer, a rebuild of a signed archive is refused.
ServerCheck Build(const BuildRequest& request);

// The tree's folder, absolute and without a trailing separator.
std::filesystem::path TreeFolder(const std::filesystem::path& out);

// Beside the tree, so that it is never published and the final moves stay renames on one file system:
// <tree>.fixpack-staging-<pid> while a build writes, and <tree>.fixpack-lock, which a build holds.
std::filesystem::path StagingFolder(const std::filesystem::path& tree);
std::filesystem::path LockFile(const std::filesystem::path& tree);

// Warnings naming what builds left in or beside the tree whose root (holding download/data-fix) is given.
std::vector<Finding> Leftovers(const std::filesystem::path& tree);

}  // namespace fixpack
