#pragma once
#include <windows.h>

#include <optional>
#include <span>
#include <string_view>

#include "base/handle.h"
#include "core/archive_signature.h"

namespace fix::win {

// Where the signed archive's parts lie, when file (open for reading, nobody else writing) has the
// signed layout and its embedded signature is one of keys' ECDSA P-256 signature over
// EmbeddedMessagePrefix(serverPath) and the archive as it was signed. The records are read once, and
// the reader must be handed these: what verified is what gets unpacked. Checked with Windows' own
// CNG; anything that cannot be checked is nullopt.
std::optional<sig::SignedLayout> VerifyEmbeddedSignature(HANDLE file, std::string_view serverPath,
                                                         std::span<const sig::PublicKey> keys);

// A verified archive as its readers see it: the handle its owner keeps open, and where its verified
// parts lie. Borrows both.
struct VerifiedArchiveView {
    HANDLE file;
    const sig::SignedLayout& layout;
};

// A signed archive whose signature verified, held (nobody may write, rename or delete it) until the
// unpacking has read it, with where its verified parts lie.
struct HeldArchive {
    base::UniqueFile file;
    sig::SignedLayout layout;
    VerifiedArchiveView View() const { return {file.get(), layout}; }
};

}  // namespace fix::win
