#pragma once
// What makes an entry mean one thing to every common reader: the rules the unpacking applies to each
// entry before it writes anything, so that what a maker looked at is what the tool installs.
#include "core/zip_format.h"

namespace fix::zip {

// Fails unless the entry is a plain file or folder, neither encrypted nor of a method the tool cannot
// read, named only by its central header and described by its local header as by its central one.
// A local header that cannot be read is left to the unpacking, which reports it where it gets there.
void RefuseAmbiguousEntry(ByteSource& archive, const CentralEntry& entry);

}  // namespace fix::zip
