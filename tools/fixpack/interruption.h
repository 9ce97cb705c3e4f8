#pragma once
// What an interruption (SIGINT, SIGTERM; Ctrl+C on Windows) does to a build: before the archives move,
// their staging folder goes and the process ends with 128 + the signal, saying the tree is as it was;
// once they move, the moves finish first, so that the tree is never left half old, half new.
#include <filesystem>

namespace fixpack {

// Before any other thread starts.
void WatchInterruptions();

// While one lives, an interruption removes the folder before the process ends.
class Staged {
public:
    explicit Staged(const std::filesystem::path& folder);
    ~Staged();
    Staged(const Staged&) = delete;
    Staged& operator=(const Staged&) = delete;
};

// While one lives, an interruption waits; after it, the process no longer ends on one.
class Committing {
public:
    Committing();
    ~Committing();
    Committing(const Committing&) = delete;
    Committing& operator=(const Committing&) = delete;
};

// From now on an interruption no longer ends the process, nor waits: LateInterruption says it came,
// for the caller to stop between two steps.
void NeverEndOnInterruption();

// The signal that came once the archives had begun to move, or 0.
int LateInterruption();

// Whether an interruption is ending the build: it then writes nothing more, and lets go of its files.
bool Interrupting();

// Does not return while an interruption ends the process, so that nothing else is said meanwhile.
void WaitIfInterrupted();

}  // namespace fixpack
