// The native fixpack's signing: OpenSSL's libcrypto.
#include "signing_backend.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace fixpack::backend {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
// Clears the number before freeing it, since Generate keeps the secret in one.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// One signing or verifying context over key, with SHA-256 named so that a DER signature results.
PkeyCtx DigestContext(EVP_PKEY* key, bool sign) {
    // A null result stands for a failure of any step, so callers test it before use. The init call
    // must come before the digest is named, as it sets the operation that setting belongs to.
    PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || (sign ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1)
        return nullptr;
    return ctx;
}

}  // namespace

Sha256::Sha256() : state_(EVP_MD_CTX_new()) {
    if (!state_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(state_), EVP_sha256(), nullptr) != 1)
        throw Failure("cannot start a SHA-256 hash");
}
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_)); }
void Sha256::Update(const uint8_t* data, size_t size) {
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), data, size) != 1) throw Failure("cannot hash");
}
Digest Sha256::Final() {
    Digest digest{};
    unsigned int size = 0;
    // The context takes no more data after this, so Final is called once, after the last Update.
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), digest.data(), &size) != 1 || size != digest.size())
        throw Failure("cannot hash");
    return digest;
}

void Generate(KeyPair& pair) {
    const Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    BIGNUM* secret = nullptr;
    // An uncompressed point: one format byte, then X and Y of 32 bytes each.
    uint8_t point[65];
    size_t length = 0;
    if (!key || EVP_PKEY_get_bn_param(key.get(), "priv", &secret) != 1 ||
        EVP_PKEY_get_octet_string_param(key.get(), "encoded-pub-key", point, sizeof point, &length) != 1)
        throw Failure("cannot make a P-256 key pair");
    // EVP_PKEY_get_bn_param allocated the number, as secret came in null; from here it is cleared
    // and freed on both ways out.
    const std::unique_ptr<BIGNUM, BnFree> owned(secret);
    // 4 marks the uncompressed form. BN_bn2binpad fills up with zeros in front: a secret that
    // needs only 31 bytes still comes out as 32, the first being 0, where an unpadded one would be
    // shifted.
    if (length != sizeof point || point[0] != 4 || BN_bn2binpad(secret, pair.secret.data(), 32) != 32)
        throw Failure("cannot make a P-256 key pair");
    std::copy(point + 1, point + sizeof point, pair.point.begin());
}

void* ImportPrivate(const KeyPair& pair) {
    // The same PEM text keygen writes: what OpenSSL reads of it is what openssl would.
    std::string pem = EncodePrivateKeyPem(pair);
    // The BIO reads pem in place without a copy, so pem must stay unchanged until the key is read.
    const Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    // Done before the check of key, so that the text of the private key is cleared on failure too.
    OPENSSL_cleanse(pem.data(), pem.size());
    if (!key) throw Failure("OpenSSL cannot take the signing key");
    return key;
}

void FreePrivate(void* key) { EVP_PKEY_free(static_cast<EVP_PKEY*>(key)); }

std::optional<fix::sig::RawSignature> Sign(void* key, const Digest& digest) {
    const PkeyCtx ctx = DigestContext(static_cast<EVP_PKEY*>(key), true);
    size_t length = 0;
    // With no buffer this call signs nothing and gives only the largest length the signature can
    // have.
    if (!ctx || EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size()) != 1) return std::nullopt;
    std::vector<uint8_t> der(length);
    if (EVP_PKEY_sign(ctx.get(), der.data(), &length, digest.data(), digest.size()) != 1) return std::nullopt;
    // The real length varies: 2 + 2 * 35 = 72 bytes when both numbers need a leading zero, 70 when
    // neither does and both are full length. The unused tail must go before parsing.
    der.resize(length);
    return fix::sig::ParseDerSignature(der);
}

bool Verify(const fix::sig::PublicKey& point, const Digest& digest, const fix::sig::RawSignature& signature) {
    const std::vector<uint8_t> spki = fix::sig::EncodeP256Spki(point);
    // d2i_PUBKEY moves the pointer it is given past what it read, hence a separate one.
    const unsigned char* at = spki.data();
    const Pkey key(d2i_PUBKEY(nullptr, &at, static_cast<long>(spki.size())));
    const PkeyCtx ctx = key ? DigestContext(key.get(), false) : nullptr;
    const std::vector<uint8_t> der = fix::sig::EncodeDerSignature(signature);
    // Only 1 means a valid signature; 0 (no match) and negative values (errors) both give false,
    // as does a key that OpenSSL did not accept.
    return ctx && EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
}

void WriteNew(const fs::path& path, const std::string& text, bool privateFile) {
    // O_EXCL makes an existing path, even a symbolic link, an error. The mode applies from
    // creation on, and the umask can only take rights away from it.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, privateFile ? 0600 : 0644);
    if (fd < 0) throw Failure(PathText(path) + ": cannot create it (it must not exist yet): " + std::strerror(errno));
    size_t done = 0;
    // write may take only part: if 100 of 300 bytes went out, the next round offers the other 200.
    // Empty text leaves an empty file.
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            close(fd);
            throw Failure(PathText(path) + ": cannot write it");
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only on close, so its result counts too.
    if (close(fd) != 0) throw Failure(PathText(path) + ": cannot write it");
}

}  // namespace fixpack::backend
