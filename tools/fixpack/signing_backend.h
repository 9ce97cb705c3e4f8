#pragma once
// What signing needs of the platform: OpenSSL's libcrypto natively, CNG (BCrypt) in fixpack.exe.
// Everything else about keys and signatures is shared, so both builds read and write the same files.
#include "core/archive_signature.h"
#include "files.h"
#include "key_file.h"

#include <array>
#include <cstdint>
#include <optional>

namespace fixpack::backend {

using Digest = std::array<uint8_t, 32>;

class Sha256 {
public:
    Sha256();  // throws Failure
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Update(const uint8_t* data, size_t size);
    Digest Final();

private:
    void* state_ = nullptr;
};

// A new random P-256 pair.
void Generate(KeyPair& pair);
// The platform's key for signing; throws Failure.
void* ImportPrivate(const KeyPair& pair);
void FreePrivate(void* key);
// An ECDSA signature of the SHA-256 digest; nullopt when the platform gave none.
std::optional<fix::sig::RawSignature> Sign(void* key, const Digest& digest);
bool Verify(const fix::sig::PublicKey& key, const Digest& digest, const fix::sig::RawSignature& signature);

// Creates the file, which must not exist yet, with the text; a private one only its owner can read.
void WriteNew(const fs::path& path, const std::string& text, bool privateFile);

}  // namespace fixpack::backend
