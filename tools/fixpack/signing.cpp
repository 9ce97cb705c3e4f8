#include "signing.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "posix/file_source.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#endif

namespace fixpack {

#if defined(_WIN32)

namespace {
[[noreturn]] void Unavailable() {
    throw Failure("archive signatures need the native fixpack (built with OpenSSL on Linux); this one cannot sign or check them");
}
}  // namespace

void GenerateKeyPair(const fs::path&, const fs::path&) { Unavailable(); }
SigningKey::SigningKey(std::string) { Unavailable(); }
SigningKey::~SigningKey() = default;
fix::sig::EmbeddedSignature SigningKey::SignInside(const std::string&, const fs::path&) const { Unavailable(); }
std::vector<uint8_t> SigningKey::SignDetached(const std::string&, const fs::path&) const { Unavailable(); }
std::vector<fix::sig::PublicKey> ReadPublicKeys(const fs::path&) { Unavailable(); }
Verified VerifyArchive(const std::vector<fix::sig::PublicKey>&, const std::string&, const fs::path&) { Unavailable(); }
std::optional<size_t> VerifyDetached(const std::vector<fix::sig::PublicKey>&, const std::string&, const fs::path&,
                                     const std::vector<uint8_t>&) {
    Unavailable();
}
std::string Fingerprint(const fix::sig::PublicKey&) { Unavailable(); }
std::string FingerprintOfPublicPem(const fs::path&) { Unavailable(); }

#else

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

bool IsP256(EVP_PKEY* key) {
    char group[64] = "";
    size_t length = 0;
    return EVP_PKEY_base_id(key) == EVP_PKEY_EC &&
           EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &length) && std::string(group) == "prime256v1";
}

// Feeds a signed message to update: the prefix, the file's first size bytes (all when nullopt) in
// pieces, then the suffix.
template <typename Update>
void FeedMessage(const std::string& prefix, const fs::path& archive, std::optional<uint64_t> size,
                 std::string_view suffix, Update update) {
    update(reinterpret_cast<const unsigned char*>(prefix.data()), prefix.size());
    std::FILE* in = std::fopen(archive.c_str(), "rb");
    if (!in) throw Failure(PathText(archive) + ": cannot read it: " + std::strerror(errno));
    std::vector<unsigned char> buffer(1 << 20);
    uint64_t left = size.value_or(UINT64_MAX);
    for (size_t n; left > 0 && (n = std::fread(buffer.data(), 1, std::min<uint64_t>(buffer.size(), left), in)) > 0;) {
        update(buffer.data(), n);
        left -= n;
    }
    const int error = std::ferror(in) ? errno : 0;
    std::fclose(in);
    if (error) throw Failure(PathText(archive) + ": cannot read it: " + std::strerror(error));
    if (size && left > 0) throw Failure(PathText(archive) + ": cannot read it: it changed while it was read");
    update(reinterpret_cast<const unsigned char*>(suffix.data()), suffix.size());
}

// read(source) over the archive as the tool reads it; a read that fails is a Failure naming the archive.
template <class Read>
auto ReadArchive(const fs::path& archive, Read read) {
    try {
        fix::zip::PosixFileSource source(archive);
        return read(source);
    } catch (const fix::Error& e) {
        throw Failure(PathText(archive) + ": cannot read it: " + ToUtf8(e.message()));
    }
}

fix::sig::EmbeddedLayout LayoutOf(const fs::path& archive) {
    return ReadArchive(archive, [](fix::zip::ByteSource& source) { return fix::sig::ReadEmbeddedSignature(source); });
}

std::vector<uint8_t> SignMessage(EVP_PKEY* key, const fs::path& archive, const std::string& prefix,
                                 std::optional<uint64_t> size, std::string_view suffix) {
    const MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1)
        throw Failure("cannot start a signature");
    FeedMessage(prefix, archive, size, suffix, [&](const unsigned char* data, size_t n) {
        if (EVP_DigestSignUpdate(ctx.get(), data, n) != 1) throw Failure("cannot sign " + PathText(archive));
    });
    size_t length = 0;
    if (EVP_DigestSignFinal(ctx.get(), nullptr, &length) != 1) throw Failure("cannot sign " + PathText(archive));
    std::vector<uint8_t> signature(length);
    if (EVP_DigestSignFinal(ctx.get(), signature.data(), &length) != 1) throw Failure("cannot sign " + PathText(archive));
    signature.resize(length);
    return signature;
}

void WriteNew(const fs::path& path, const std::string& text, mode_t mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) throw Failure(PathText(path) + ": cannot create it (it must not exist yet): " + std::strerror(errno));
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            close(fd);
            throw Failure(PathText(path) + ": cannot write it");
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0) throw Failure(PathText(path) + ": cannot write it");
}

std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(size));
}

Pkey PublicKeyOf(const fix::sig::PublicKey& point) {
    const std::vector<uint8_t> der = fix::sig::EncodeP256Spki(point);
    const unsigned char* at = der.data();
    return Pkey(d2i_PUBKEY(nullptr, &at, static_cast<long>(der.size())));
}

}  // namespace

void GenerateKeyPair(const fs::path& privateKey, const fs::path& publicKey) {
    const Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) throw Failure("cannot make a P-256 key pair");
    const Bio priv(BIO_new(BIO_s_secmem())), pub(BIO_new(BIO_s_mem()));
    if (!priv || !pub || !PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ||
        !PEM_write_bio_PUBKEY(pub.get(), key.get()))
        throw Failure("cannot write the key pair");
    std::string privateText = BioText(priv.get());
    // The public key first: a failure then leaves no private key without its public half.
    WriteNew(publicKey, BioText(pub.get()), 0644);
    try {
        WriteNew(privateKey, privateText, 0600);
    } catch (...) {
        OPENSSL_cleanse(privateText.data(), privateText.size());
        std::error_code ec;
        fs::remove(publicKey, ec);
        throw;
    }
    OPENSSL_cleanse(privateText.data(), privateText.size());
}

SigningKey::SigningKey(std::string pem) {
    const Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    OPENSSL_cleanse(pem.data(), pem.size());
    if (!key) throw Failure("the signing key is not a PEM private key without a passphrase");
    if (!IsP256(key)) {
        EVP_PKEY_free(key);
        throw Failure("the signing key is not an EC P-256 key");
    }
    key_ = key;
}

SigningKey::~SigningKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

fix::sig::EmbeddedSignature SigningKey::SignInside(const std::string& serverPath, const fs::path& archive) const {
    if (!ReadArchive(archive, [](fix::zip::ByteSource& source) { return fix::sig::EndsWithBareEndRecord(source); }))
        throw Failure(PathText(archive) + ": cannot sign it: it does not end with an end record without a comment");
    const uint64_t size = fs::file_size(archive);
    // ECDSA signatures differ each time: one that a reader scanning from the end could take for an
    // end record (about one in 70 million) is made anew.
    std::optional<std::array<uint8_t, fix::sig::kUnsignedTailSize>> tail;
    for (int attempt = 0; !tail && attempt < 8; ++attempt) {
        const auto raw = fix::sig::ParseDerSignature(SignMessage(static_cast<EVP_PKEY*>(key_), archive,
                                                                 fix::sig::EmbeddedMessagePrefix(serverPath), size, {}));
        if (!raw) throw Failure("cannot sign " + PathText(archive) + ": OpenSSL gave no P-256 signature");
        tail = fix::sig::EmbeddedTail(*raw);
    }
    if (!tail) throw Failure("cannot sign " + PathText(archive));
    std::FILE* out = std::fopen(archive.c_str(), "r+b");
    if (!out) throw Failure(PathText(archive) + ": cannot write it: " + std::strerror(errno));
    const bool written = std::fseek(out, static_cast<long>(size - 2), SEEK_SET) == 0 &&
                         std::fwrite(tail->data(), 1, tail->size(), out) == tail->size();
    if (std::fclose(out) != 0 || !written) throw Failure(PathText(archive) + ": cannot write it");
    // What the tool will read: the layout, whole, or nothing is published.
    const fix::sig::EmbeddedLayout layout = LayoutOf(archive);
    if (!layout.found) throw Failure(PathText(archive) + ": cannot sign it: " + layout.problem);
    return *layout.found;
}

std::vector<uint8_t> SigningKey::SignDetached(const std::string& serverPath, const fs::path& file) const {
    return SignMessage(static_cast<EVP_PKEY*>(key_), file, fix::sig::DetachedMessagePrefix(serverPath), std::nullopt, {});
}

std::vector<fix::sig::PublicKey> ReadPublicKeys(const fs::path& pem) {
    const std::string text = ReadFile(pem);
    const fix::sig::PemKeys read = fix::sig::ParsePemPublicKeys(text);
    if (read.privateKey) throw Failure(PathText(pem) + " holds a private key: give the public key only");
    if (!read.problems.empty()) throw Failure(PathText(pem) + ": " + read.problems.front());
    if (read.keys.empty()) throw Failure(PathText(pem) + " holds no EC P-256 public key");
    return read.keys;
}

namespace {

std::optional<size_t> VerifyMessage(const std::vector<fix::sig::PublicKey>& keys, const fs::path& archive,
                                    const std::string& prefix, std::optional<uint64_t> size, std::string_view suffix,
                                    const std::vector<uint8_t>& der) {
    // Read as strictly as the tool reads it, whatever OpenSSL would let pass.
    if (!fix::sig::ParseDerSignature(der)) return std::nullopt;
    for (size_t i = 0; i < keys.size(); ++i) {
        const Pkey key = PublicKeyOf(keys[i]);
        const MdCtx ctx(EVP_MD_CTX_new());
        if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) continue;
        FeedMessage(prefix, archive, size, suffix,
                    [&](const unsigned char* data, size_t n) { EVP_DigestVerifyUpdate(ctx.get(), data, n); });
        if (EVP_DigestVerifyFinal(ctx.get(), der.data(), der.size()) == 1) return i;
    }
    return std::nullopt;
}

}  // namespace

Verified VerifyArchive(const std::vector<fix::sig::PublicKey>& keys, const std::string& serverPath, const fs::path& archive) {
    const fix::sig::EmbeddedLayout layout = LayoutOf(archive);
    if (!layout.found) return {std::nullopt, layout.problem, std::nullopt};
    const std::vector<uint8_t> der = fix::sig::EncodeDerSignature(layout.found->signature);
    const auto key = VerifyMessage(keys, archive, fix::sig::EmbeddedMessagePrefix(serverPath), layout.found->signedSize,
                                   std::string_view("\0\0", 2), der);
    if (!key) return {std::nullopt, "its signature does not verify with any of the keys for " + serverPath, std::nullopt};
    return {key, std::string(), layout.found};
}

std::optional<size_t> VerifyDetached(const std::vector<fix::sig::PublicKey>& keys, const std::string& serverPath,
                                     const fs::path& archive, const std::vector<uint8_t>& signature) {
    return VerifyMessage(keys, archive, fix::sig::DetachedMessagePrefix(serverPath), std::nullopt, {}, signature);
}

std::string Fingerprint(const fix::sig::PublicKey& key) {
    const std::vector<uint8_t> der = fix::sig::EncodeP256Spki(key);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha256(), nullptr) != 1) throw Failure("cannot hash a key");
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) text += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
    return text;
}

std::string FingerprintOfPublicPem(const fs::path& pem) { return Fingerprint(ReadPublicKeys(pem).front()); }

#endif

bool HasSignatureBlock(const fs::path& archive) {
    std::error_code error;
    fix::zip::PosixFileSource source(archive, error);
    if (error || source.Size() < fix::sig::kSignedEndSize) return false;
    uint8_t tail[fix::sig::kSignedEndSize];
    if (source.ReadAt(source.Size() - sizeof tail, tail, sizeof tail) != sizeof tail) return false;
    const std::string_view magic(reinterpret_cast<const char*>(tail) + fix::zip::kEndSize, sizeof fix::sig::kEmbeddedMagic - 1);
    return tail[0] == 'P' && tail[1] == 'K' && tail[2] == 5 && tail[3] == 6 && magic == fix::sig::kEmbeddedMagic;
}

}  // namespace fixpack
