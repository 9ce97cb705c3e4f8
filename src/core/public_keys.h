#pragma once
// The archive signing keys as the maker's PEM files hold them. On its own, with nothing else of the
// tool: the build reads the keys it pins with this code too (tools/archive_key_reader.cpp).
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

// A SubjectPublicKeyInfo of an EC key on the named curve P-256 with an uncompressed point, as
// `openssl ec -pubout` writes it; anything else is no key.
std::optional<PublicKey> ParseP256Spki(std::span<const uint8_t> der);
std::vector<uint8_t> EncodeP256Spki(const PublicKey& key);

// The bytes of a PEM body, or nothing when it is not base64 (whitespace aside).
std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text);

struct PemKeys {
    std::vector<PublicKey> keys;
    std::vector<std::string> problems;  // one line per "PUBLIC KEY" block that is not a P-256 key
    bool privateKey = false;            // the text holds a private key block
};
// Every "PUBLIC KEY" block of a PEM text; other blocks are ignored.
PemKeys ParsePemPublicKeys(std::string_view pem);

}  // namespace fix::sig
