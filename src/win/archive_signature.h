#pragma once
#include <windows.h>

#include <span>
#include <string_view>

#include "core/archive_signature.h"

namespace fix::win {

// Whether signatureDer (DER, as `openssl dgst -sign` writes) is one of keys' ECDSA P-256 signature
// over SignedMessagePrefix(serverPath) followed by the file's bytes, read through file from its
// start to its end. Checked with Windows' own CNG; anything that cannot be checked is false.
bool VerifyArchiveSignature(HANDLE file, std::string_view serverPath, std::span<const uint8_t> signatureDer,
                            std::span<const sig::PublicKey> keys);

}  // namespace fix::win
