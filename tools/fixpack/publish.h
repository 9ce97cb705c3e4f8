#pragma once
// Publishing a checked tree to a folder a web server serves (a local or mounted one: an IIS root, a
// share), for hosts that rsync does not reach: no client ever meets a partial archive there.
#include "files.h"

#include <string>

namespace fixpack {

struct Published {
    size_t written = 0, unchanged = 0, removed = 0;
    int interrupted = 0;  // the signal that stopped it, or 0
};

// Copies each archive of tree (and a .sig beside one) that destination lacks or holds otherwise,
// each beside its final name first and then renamed into it, archives before their .sig; removes
// last what destination serves that tree no longer holds. Refuses a destination that is the tree or
// lies inside it. An interruption stops it between two writes: every final name then holds a whole
// file, the new or the old one. Throws Failure.
Published Publish(const fs::path& tree, const fs::path& destination);

}  // namespace fixpack
