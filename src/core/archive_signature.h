#pragma once
// Signed fix archives: what the maker signs and how a signature is read (a public key: public_keys.h).
// Portable: the hashing and the ECDSA check itself belong to the platform (CNG on Windows).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/public_keys.h"
#include "core/zip_format.h"

namespace fix::sig {

// An ECDSA P-256 signature as r then s, each big-endian and padded to 32 bytes.
using RawSignature = std::array<uint8_t, 64>;

// A signed message starts with a fixed line that versions the scheme, then the archive's path on
// the server, which binds a signature to one edition and one version line.
//
// The signature travels inside the archive, as its end record's comment, so that no publication and
// no cache can hand out an archive with another archive's signature. The archive ends with exactly
//   end record (22 bytes, comment length 80) | kEmbeddedMagic (16 bytes) | r | s (32 bytes each)
// and the signed message is EmbeddedMessagePrefix followed by the archive as it was before it was
// signed: its bytes up to the comment length, then a comment length of 0.
std::string EmbeddedMessagePrefix(std::string_view serverPath);
// For builds of the tool that fetch <archive>.sig: the prefix, then every byte of the file served.
std::string DetachedMessagePrefix(std::string_view serverPath);

inline constexpr char kEmbeddedMagic[] = "KordavoFix sig 1";
inline constexpr size_t kEmbeddedCommentSize = sizeof kEmbeddedMagic - 1 + 64;
// The bytes at the end that the signature does not cover: the comment's length and the comment.
inline constexpr size_t kUnsignedTailSize = 2 + kEmbeddedCommentSize;
inline constexpr size_t kSignedEndSize = zip::kEndSize + kEmbeddedCommentSize;

// Where a signed archive's parts lie, read only from its fixed layout at the end.
struct SignedLayout {
    RawSignature signature{};
    uint64_t signedSize = 0;            // the message takes bytes [0, signedSize), then two zero bytes
    zip::CentralDirectory directory;    // from the end record the signature covers
    uint64_t endRecordOffset = 0;       // everything the unpacking may read lies before it
};

// What reading an archive's signed layout found, or why it found none.
struct LayoutReading {
    std::optional<SignedLayout> found;
    std::string problem;  // when not found: why, for the maker
};

// The archive's signed layout when the archive has exactly the layout above and nothing the
// layout does not allow: its central directory (with its Zip64 records, when the end record's values
// are saturated) ends where the end record begins, on one disk, and the signature holds no end record
// signature that a reader scanning from the end could take for the end record. Reads only those records.
LayoutReading ReadSignedLayout(zip::ByteSource& archive);

// What replaces the final two bytes (a comment length of 0) of an unsigned archive to sign it; nullopt
// for a signature that holds an end record signature, which the signer makes anew.
std::optional<std::array<uint8_t, kUnsignedTailSize>> EmbeddedTail(const RawSignature& signature);

// Whether the archive ends with an end record without a comment, as an archive to be signed must.
bool EndsWithBareEndRecord(zip::ByteSource& archive);

// The archive's path on the server as in its address, without scheme, host and the slash after it
// ("download/data-fix/v3/kordavo.Tovi.zip"); empty when the address has no path.
std::string ServerPathOf(std::wstring_view address);

// What `openssl dgst -sign` writes for an EC key: DER SEQUENCE { INTEGER r, INTEGER s }. Read
// strictly: short-form lengths, minimal positive integers of at most 32 significant bytes, nothing
// after the sequence. Anything else is no signature.
std::optional<RawSignature> ParseDerSignature(std::span<const uint8_t> der);
std::vector<uint8_t> EncodeDerSignature(const RawSignature& raw);

}  // namespace fix::sig
