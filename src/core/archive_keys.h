#pragma once
#include <cstdint>
#include <span>

#include "core/archive_signature.h"

namespace fix::sig {

// The keys the build pins (FIX_ARCHIVE_PUBLIC_KEY), in a source CMake generates; empty when the
// build asks for no signature.
std::span<const PublicKey> BuiltInArchiveKeys();

// The largest fix archive the tool downloads (FIX_MAX_ARCHIVE_BYTES), in a generated source of its
// own, so that a test build can link a smaller one.
uint64_t MostArchiveBytes();

}  // namespace fix::sig
