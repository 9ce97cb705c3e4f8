/*
 * Makes P-256 key pairs, signs files and checks the signatures. A signature is either embedded in
 * the archive's own end or kept detached beside it; both cover a SHA-256 of a prefix built from
 * the server path followed by the file's bytes, so a file signed for one path does not verify for
 * another. HashMessage builds that digest for signing and verifying alike, and the two sides must
 * feed it the same bytes. Signing an archive inside changes it, so a detached signature over it
 * has to be made afterwards.
 */
#include "signing.h"

#include "signing_backend.h"

#include <cerrno>
#include <cstring>

#include "posix/file_source.h"

namespace fixpack {

namespace {

// Both modes need an existing file and keep its contents, which matters for signing in place: "wb"
// would empty the archive. The caller closes the handle.
std::FILE* OpenFile(const fs::path& path, bool write) {
#if defined(_WIN32)
    return _wfopen(path.c_str(), write ? L"r+b" : L"rb");
#else
    return std::fopen(path.c_str(), write ? "r+b" : "rb");
#endif
}

// The SHA-256 of a signed message: the prefix, the file's first size bytes (all when nullopt), then
// the suffix.
backend::Digest HashMessage(const std::string& prefix, const fs::path& archive, std::optional<uint64_t> size,
                            std::string_view suffix) {
    backend::Sha256 hash;
    hash.Update(reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size());
    std::FILE* in = OpenFile(archive, false);
    if (!in) throw Failure(PathText(archive) + ": cannot read it: " + std::strerror(errno));
    std::vector<uint8_t> buffer(1 << 20);
    // Without a size the limit is the largest 64-bit number, so the loop runs to the end of the
    // file.
    uint64_t left = size.value_or(UINT64_MAX);
    // With a size of 2,500,000 the reads take 1,048,576, 1,048,576 and 402,848 bytes; bytes after
    // the limit are never hashed.
    for (size_t n; left > 0 && (n = std::fread(buffer.data(), 1, std::min<uint64_t>(buffer.size(), left), in)) > 0;) {
        hash.Update(buffer.data(), n);
        left -= n;
    }
    // Saved before fclose, which may change errno.
    const int error = std::ferror(in) ? errno : 0;
    std::fclose(in);
    if (error) throw Failure(PathText(archive) + ": cannot read it: " + std::strerror(error));
    if (size && left > 0) throw Failure(PathText(archive) + ": cannot read it: it changed while it was read");
    hash.Update(reinterpret_cast<const uint8_t*>(suffix.data()), suffix.size());
    return hash.Final();
}

// read(source) over the archive as the tool reads it; a read that fails is a Failure naming the archive.
template <class Read>
auto ReadArchive(const fs::path& archive, Read read) {
    // The read runs inside the try as well, so an error in the middle of parsing is reported like
    // a failed open. The source is closed on return, so a result must not refer to it.
    try {
        fix::zip::PosixFileSource source(archive);
        return read(source);
    } catch (const fix::Error& e) {
        throw Failure(PathText(archive) + ": cannot read it: " + ToUtf8(e.message()));
    }
}

fix::sig::LayoutReading LayoutOf(const fs::path& archive) {
    return ReadArchive(archive, [](fix::zip::ByteSource& source) { return fix::sig::ReadSignedLayout(source); });
}

std::optional<size_t> VerifyDigest(const std::vector<fix::sig::PublicKey>& keys, const backend::Digest& digest,
                                   const fix::sig::RawSignature& signature) {
    // Gives the index of the first key that verifies, or nullopt when none does or keys is empty.
    for (size_t i = 0; i < keys.size(); ++i)
        if (backend::Verify(keys[i], digest, signature)) return i;
    return std::nullopt;
}

}  // namespace

void GenerateKeyPair(const fs::path& privateKey, const fs::path& publicKey) {
    KeyPair pair;
    backend::Generate(pair);
    std::string privateText = EncodePrivateKeyPem(pair);
    const std::vector<uint8_t> spki = fix::sig::EncodeP256Spki(pair.point);
    // The public key first: a failure then leaves no private key without its public half.
    backend::WriteNew(publicKey, PemBlock("PUBLIC KEY", spki), false);
    // If the private key cannot be written, the public file just made is removed again, so no half
    // of a pair stays behind. The encoded secret is wiped on this path and on the normal one.
    try {
        backend::WriteNew(privateKey, privateText, true);
    } catch (...) {
        Wipe(privateText.data(), privateText.size());
        std::error_code ec;
        fs::remove(publicKey, ec);
        throw;
    }
    Wipe(privateText.data(), privateText.size());
}

SigningKey::SigningKey(std::string pem, const std::string& source) {
    const ReadKey read = ParsePrivateKeyPem(pem, source);
    // The text was taken by value, so this clears the constructor's own copy; it comes before the
    // check so that a key that fails to parse is wiped too.
    Wipe(pem.data(), pem.size());
    if (!read.pair) throw Failure(read.problem);
    key_ = backend::ImportPrivate(*read.pair);
    point_ = read.pair->point;
    // A point that is not the secret's would sign archives that no key named after it verifies.
    const backend::Digest probe{1, 2, 3};
    const auto signature = backend::Sign(key_, probe);
    if (!signature || !backend::Verify(point_, probe, *signature)) {
        // Freed by hand because the destructor does not run when a constructor throws.
        backend::FreePrivate(key_);
        throw Failure(source + " holds a key whose public point does not belong to its secret: make a new pair with fixpack keygen");
    }
}

SigningKey::~SigningKey() { backend::FreePrivate(key_); }

void SigningKey::SignInside(const std::string& serverPath, const fs::path& archive, const fs::path& published) const {
    // The last two bytes of a bare end record are its comment length, zero here. The signature
    // goes in as the comment, so there must not be one already.
    if (!ReadArchive(archive, [](fix::zip::ByteSource& source) { return fix::sig::EndsWithBareEndRecord(source); }))
        throw Failure(PathText(archive) + ": cannot sign it: it does not end with an end record without a comment");
    const uint64_t size = fs::file_size(archive);
    // Hashed while the archive is still unsigned, including the two zero bytes that the write
    // below replaces.
    const backend::Digest digest = HashMessage(fix::sig::EmbeddedMessagePrefix(serverPath), archive, size, {});
    std::optional<std::array<uint8_t, fix::sig::kUnsignedTailSize>> tail;
    // ECDSA signatures differ each time: the one already published is kept when it is this key's over
    // exactly these bytes, so that a rebuild of the same inputs changes no byte.
    std::error_code ec;
    if (!published.empty() && fs::is_regular_file(published, ec)) {
        std::optional<fix::sig::LayoutReading> reading;
        // A published archive that cannot be read is no reason to stop: reading stays empty and a
        // new signature is made.
        try {
            reading = LayoutOf(published);
        } catch (const Failure&) {
        }
        // The old signature is tested against the new digest, so a changed byte, another server
        // path or another key makes it fail and a fresh one is made.
        if (reading && reading->found && backend::Verify(point_, digest, reading->found->signature))
            tail = fix::sig::EmbeddedTail(reading->found->signature);
    }
    // One that a reader scanning from the end could take for an end record (about one in 70 million)
    // is made anew.
    for (int attempt = 0; !tail && attempt < 8; ++attempt) {
        const auto raw = backend::Sign(key_, digest);
        if (!raw) throw Failure("cannot sign " + PathText(archive) + ": no P-256 signature was made");
        tail = fix::sig::EmbeddedTail(*raw);
    }
    if (!tail) throw Failure("cannot sign " + PathText(archive));
    std::FILE* out = OpenFile(archive, true);
    if (!out) throw Failure(PathText(archive) + ": cannot write it: " + std::strerror(errno));
    // Starts on the comment length: in an archive of 1000 bytes the tail begins at offset 998,
    // replaces the two zero bytes and extends the file.
    const bool written = std::fseek(out, static_cast<long>(size - 2), SEEK_SET) == 0 &&
                         std::fwrite(tail->data(), 1, tail->size(), out) == tail->size();
    // fclose comes first in the condition so that the file is closed even after a failed write,
    // and so that an error while flushing is noticed.
    if (std::fclose(out) != 0 || !written) throw Failure(PathText(archive) + ": cannot write it");
    // What the tool will read: the layout, whole, or nothing is published.
    const fix::sig::LayoutReading reading = LayoutOf(archive);
    if (!reading.found) throw Failure(PathText(archive) + ": cannot sign it: " + reading.problem);
}

std::vector<uint8_t> SigningKey::SignDetached(const std::string& serverPath, const fs::path& file,
                                              const fs::path& published) const {
    // Covers the whole file as it stands, an embedded signature included.
    const backend::Digest digest = HashMessage(fix::sig::DetachedMessagePrefix(serverPath), file, std::nullopt, {});
    std::error_code ec;
    if (!published.empty() && fs::is_regular_file(published, ec)) {
        const std::string old = ReadFile(published);
        const std::vector<uint8_t> der(old.begin(), old.end());
        const auto raw = fix::sig::ParseDerSignature(der);
        // Returns the published bytes themselves, so the .sig stays identical as long as the file,
        // the path and the key do. One that does not parse is replaced.
        if (raw && backend::Verify(point_, digest, *raw)) return der;
    }
    const auto raw = backend::Sign(key_, digest);
    if (!raw) throw Failure("cannot sign " + PathText(file));
    return fix::sig::EncodeDerSignature(*raw);
}

std::vector<fix::sig::PublicKey> ReadPublicKeys(const fs::path& pem) {
    const std::string text = ReadFile(pem);
    const fix::sig::PemKeys read = fix::sig::ParsePemPublicKeys(text);
    // Refused even when public keys stand beside it, so that a private key given by mistake is
    // noticed.
    if (read.privateKey) throw Failure(PathText(pem) + " holds a private key: give the public key only");
    // One bad entry rejects the whole file, even if other keys in it were read.
    if (!read.problems.empty()) throw Failure(PathText(pem) + ": " + read.problems.front());
    if (read.keys.empty()) throw Failure(PathText(pem) + " holds no EC P-256 public key");
    return read.keys;
}

Verified VerifyArchive(const std::vector<fix::sig::PublicKey>& keys, const std::string& serverPath, const fs::path& archive) {
    const fix::sig::LayoutReading reading = LayoutOf(archive);
    if (!reading.found) return {std::nullopt, reading.problem};
    // SignInside hashed the archive with a zero comment length, which the tail has since
    // overwritten. Hashing the signed part and then two zero bytes rebuilds that message: 998
    // bytes plus 2 for an archive that had 1000. The view needs its explicit length, as a plain C
    // string would end at the first zero.
    const auto key = VerifyDigest(keys,
                                  HashMessage(fix::sig::EmbeddedMessagePrefix(serverPath), archive,
                                              reading.found->signedSize, std::string_view("\0\0", 2)),
                                  reading.found->signature);
    if (!key) return {std::nullopt, "its signature does not verify with any of the keys for " + serverPath};
    return {key, std::string(), reading.found};
}

std::optional<fix::sig::SignedLayout> SignedLayout(const fs::path& archive) { return LayoutOf(archive).found; }

std::optional<size_t> VerifyDetached(const std::vector<fix::sig::PublicKey>& keys, const std::string& serverPath,
                                     const fs::path& archive, const std::vector<uint8_t>& signature) {
    // Read as strictly as the tool reads it.
    const auto raw = fix::sig::ParseDerSignature(signature);
    // A malformed signature gives the same nullopt as one that matches no key, while an archive
    // that cannot be read throws.
    if (!raw) return std::nullopt;
    return VerifyDigest(keys, HashMessage(fix::sig::DetachedMessagePrefix(serverPath), archive, std::nullopt, {}), *raw);
}

std::string Fingerprint(const fix::sig::PublicKey& key) {
    const std::vector<uint8_t> der = fix::sig::EncodeP256Spki(key);
    backend::Sha256 hash;
    hash.Update(der.data(), der.size());
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    // Each byte becomes two lowercase digits, high half first: 0xAF gives "af", and the whole
    // digest 64 characters.
    for (uint8_t byte : hash.Final()) text += {kHex[byte >> 4], kHex[byte & 15]};
    return text;
}

// front() has a key to return because ReadPublicKeys throws rather than return an empty list.
std::string FingerprintOfPublicPem(const fs::path& pem) { return Fingerprint(ReadPublicKeys(pem).front()); }

// Looks only for the marks of an embedded signature and verifies nothing. A file that cannot be
// opened or is too short gives false instead of a Failure.
bool HasSignatureBlock(const fs::path& archive) {
    std::error_code error;
    fix::zip::PosixFileSource source(archive, error);
    // The size test also keeps the subtraction below from wrapping around on a short file.
    if (error || source.Size() < fix::sig::kSignedEndSize) return false;
    uint8_t tail[fix::sig::kSignedEndSize];
    if (source.ReadAt(source.Size() - sizeof tail, tail, sizeof tail) != sizeof tail) return false;
    // The magic is expected directly after the end record, at the start of its comment; the 1
    // taken off is the literal's closing zero.
    const std::string_view magic(reinterpret_cast<const char*>(tail) + fix::zip::kEndSize, sizeof fix::sig::kEmbeddedMagic - 1);
    return tail[0] == 'P' && tail[1] == 'K' && tail[2] == 5 && tail[3] == 6 && magic == fix::sig::kEmbeddedMagic;
}

}  // namespace fixpack
