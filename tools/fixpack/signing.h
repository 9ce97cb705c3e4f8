#pragma once
// Archive signatures for the maker: key pairs, signing and checking, with OpenSSL's libcrypto.
// The Windows build of fixpack has no libcrypto and refuses these.
#include "core/archive_signature.h"
#include "files.h"

#include <optional>
#include <string>
#include <vector>

namespace fixpack {

// Where an archive's signature is served: beside it, under its name and ".sig".
inline fs::path SignatureFile(const fs::path& archive) { return fs::path(archive) += ".sig"; }

// A new P-256 key pair: the private key (PKCS#8 PEM) into a new file only its owner can read, the
// public key (SubjectPublicKeyInfo PEM, what FIX_ARCHIVE_PUBLIC_KEY takes) into another.
void GenerateKeyPair(const fs::path& privateKey, const fs::path& publicKey);

// A private key in PEM, held only as long as the signing needs it.
class SigningKey {
public:
    explicit SigningKey(std::string pem);  // throws Failure unless it is an EC P-256 private key
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // The DER signature of SignedMessagePrefix(serverPath) followed by the file's bytes.
    std::vector<uint8_t> Sign(const std::string& serverPath, const fs::path& archive) const;

private:
    void* key_ = nullptr;  // EVP_PKEY
};

// The public keys of a PEM file as the build reads them; throws Failure when it holds none.
std::vector<fix::sig::PublicKey> ReadPublicKeys(const fs::path& pem);

// Which of keys made signature over serverPath and the archive, read as the tool reads it; nullopt
// when none did.
std::optional<size_t> VerifyArchive(const std::vector<fix::sig::PublicKey>& keys, const std::string& serverPath,
                                     const fs::path& archive, const std::vector<uint8_t>& signature);

// A key's name for the maker: the hex of the SHA-256 of its DER SubjectPublicKeyInfo, what
// `openssl pkey -pubin -outform DER | sha256sum` prints.
std::string Fingerprint(const fix::sig::PublicKey& key);

// The fingerprint of the public half of the key pair in a PEM file keygen just wrote.
std::string FingerprintOfPublicPem(const fs::path& pem);

}  // namespace fixpack
