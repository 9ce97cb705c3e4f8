#pragma once
// The maker's private key file, read and written the same way by both builds of fixpack, so that a
// key either makes works in the other and in openssl.
#include "core/archive_signature.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fixpack {

// An EC P-256 key pair: the private scalar and the public point.
struct KeyPair {
    std::array<uint8_t, 32> secret{};
    fix::sig::PublicKey point{};
    ~KeyPair();  // wipes the secret
};

// A PEM block as openssl writes it: base64 in lines of 64.
std::string PemBlock(const std::string& label, std::span<const uint8_t> bytes);

// The PKCS#8 PEM text openssl writes for the pair ("-----BEGIN PRIVATE KEY-----").
std::string EncodePrivateKeyPem(const KeyPair& pair);

struct ReadKey {
    std::optional<KeyPair> pair;
    std::string problem;  // when not read: what the text is and what is wanted, never any of its bytes
};
// A P-256 private key from PEM text as openssl writes it: PKCS#8 ("PRIVATE KEY") or SEC1 ("EC
// PRIVATE KEY"), with its public point (openssl always writes it). source names where the text came
// from, for the problem ("the file k.pem", "FIXPACK_SIGN_KEY").
ReadKey ParsePrivateKeyPem(std::string_view pem, const std::string& source);

// Overwrites bytes the compiler may not leave out.
void Wipe(void* data, size_t size);

}  // namespace fixpack
