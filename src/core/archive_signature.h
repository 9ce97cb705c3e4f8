#pragma once
// Signed fix archives: what the maker signs and how a signature and a public key are read.
// Portable: the hashing and the ECDSA check itself belong to the platform (CNG on Windows).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fix::sig {

// An EC P-256 public key as its two affine coordinates, X then Y, big-endian.
using PublicKey = std::array<uint8_t, 64>;
// An ECDSA P-256 signature as r then s, each big-endian and padded to 32 bytes.
using RawSignature = std::array<uint8_t, 64>;

// The signed message is this prefix followed by the archive's bytes: a fixed line that versions
// the scheme, then the archive's path on the server, which binds a signature to one edition and
// one version line.
std::string SignedMessagePrefix(std::string_view serverPath);

// The archive's path on the server as in its address, without scheme, host and the slash after it
// ("download/data-fix/v3/kordavo.Tovi.zip"); empty when the address has no path.
std::string ServerPathOf(std::wstring_view address);

// What `openssl dgst -sign` writes for an EC key: DER SEQUENCE { INTEGER r, INTEGER s }. Read
// strictly: short-form lengths, minimal positive integers of at most 32 significant bytes, nothing
// after the sequence. Anything else is no signature.
std::optional<RawSignature> ParseDerSignature(std::span<const uint8_t> der);
std::vector<uint8_t> EncodeDerSignature(const RawSignature& raw);

// A SubjectPublicKeyInfo of an EC key on the named curve P-256 with an uncompressed point, as
// `openssl ec -pubout` writes it; anything else is no key.
std::optional<PublicKey> ParseP256Spki(std::span<const uint8_t> der);
std::vector<uint8_t> EncodeP256Spki(const PublicKey& key);

struct PemKeys {
    std::vector<PublicKey> keys;
    std::vector<std::string> problems;  // one line per "PUBLIC KEY" block that is not a P-256 key
    bool privateKey = false;            // the text holds a private key block
};
// Every "PUBLIC KEY" block of a PEM text; other blocks are ignored.
PemKeys ParsePemPublicKeys(std::string_view pem);

}  // namespace fix::sig
