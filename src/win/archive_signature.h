#pragma once
#include <windows.h>

#include <optional>
#include <span>
#include <string_view>

#include "core/archive_signature.h"

namespace fix::win {

// Where the signed archive's parts lie, when file (open for reading, nobody else writing) has the
// signed layout and its embedded signature is one of keys' ECDSA P-256 signature over
// EmbeddedMessagePrefix(serverPath) and the archive as it was signed. The records are read once, and
// the reader must be handed these: what verified is what gets unpacked. Checked with Windows' own
// CNG; anything that cannot be checked is nullopt.
std::optional<sig::EmbeddedSignature> VerifyEmbeddedSignature(HANDLE file, std::string_view serverPath,
                                                              std::span<const sig::PublicKey> keys);

}  // namespace fix::win
