#pragma once
#include <span>

#include "core/archive_signature.h"

namespace fix::sig {

// The keys the build pins (FIX_ARCHIVE_PUBLIC_KEY), in a source CMake generates; empty when the
// build asks for no signature.
std::span<const PublicKey> BuiltInArchiveKeys();

}  // namespace fix::sig
