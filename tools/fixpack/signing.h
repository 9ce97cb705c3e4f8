#pragma once
// Archive signatures for the maker: key pairs, signing and checking, the same files and messages in
// both builds (OpenSSL's libcrypto natively, Windows' CNG in fixpack.exe).
#include "core/archive_signature.h"
#include "files.h"

#include <optional>
#include <string>
#include <vector>

namespace fixpack {

// Where builds of the tool that fetch a second file find an archive's signature: beside it, under its
// name and ".sig". Today's builds read the signature inside the archive.
inline fs::path SignatureFile(const fs::path& archive) { return fs::path(archive) += ".sig"; }

// A new P-256 key pair: the private key (PKCS#8 PEM) into a new file only its owner can read, the
// public key (SubjectPublicKeyInfo PEM, what FIX_ARCHIVE_PUBLIC_KEY takes) into another.
void GenerateKeyPair(const fs::path& privateKey, const fs::path& publicKey);

// A private key in PEM, held only as long as the signing needs it.
class SigningKey {
public:
    // Throws Failure unless it is an EC P-256 private key; source names where the text came from.
    SigningKey(std::string pem, const std::string& source);
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // Signs the archive, which must end with an end record without a comment, for serverPath: its
    // signature becomes that record's comment, laid out as the tool reads it. The signature of the
    // archive published now (when given) is kept when it is this key's over the same bytes.
    void SignInside(const std::string& serverPath, const fs::path& archive, const fs::path& published = {}) const;
    // The DER signature of DetachedMessagePrefix(serverPath) followed by the file's bytes; the one in
    // published (a .sig) when it is this key's over the same bytes.
    std::vector<uint8_t> SignDetached(const std::string& serverPath, const fs::path& file,
                                      const fs::path& published = {}) const;

private:
    void* key_ = nullptr;  // the platform's key
    fix::sig::PublicKey point_{};
};

// The public keys of a PEM file as the build reads them; throws Failure when it holds none.
std::vector<fix::sig::PublicKey> ReadPublicKeys(const fs::path& pem);

struct Verified {
    std::optional<size_t> key;  // which of the keys signed it
    std::string problem;        // otherwise why not, for the maker
    std::optional<fix::sig::SignedLayout> layout = {};  // with a key: what the tool then unpacks from
};
// The layout the tool reads a signed archive by; nullopt when it has none.
std::optional<fix::sig::SignedLayout> SignedLayout(const fs::path& archive);
// Which of keys signed the archive for serverPath, read as the tool reads it: its layout first, then
// the signature inside it.
Verified VerifyArchive(const std::vector<fix::sig::PublicKey>& keys, const std::string& serverPath, const fs::path& archive);
// The same for a signature beside the archive, as builds that fetch <archive>.sig check it.
std::optional<size_t> VerifyDetached(const std::vector<fix::sig::PublicKey>& keys, const std::string& serverPath,
                                     const fs::path& archive, const std::vector<uint8_t>& signature);
// Whether the archive carries a signature block at its end (verified or not).
bool HasSignatureBlock(const fs::path& archive);

// A key's name for the maker: the hex of the SHA-256 of its DER SubjectPublicKeyInfo, what
// `openssl pkey -pubin -outform DER | sha256sum` prints.
std::string Fingerprint(const fix::sig::PublicKey& key);

// The fingerprint of the public half of the key pair in a PEM file keygen just wrote.
std::string FingerprintOfPublicPem(const fs::path& pem);

}  // namespace fixpack
