#include "win/archive_signature.h"

#include <bcrypt.h>

#include "win/read_at.h"

#include <memory>
#include <optional>
#include <vector>

namespace fix::win {
namespace {

struct AlgorithmCloser {
    void operator()(BCRYPT_ALG_HANDLE h) const { BCryptCloseAlgorithmProvider(h, 0); }
};
struct HashCloser {
    void operator()(BCRYPT_HASH_HANDLE h) const { BCryptDestroyHash(h); }
};
struct KeyCloser {
    void operator()(BCRYPT_KEY_HANDLE h) const { BCryptDestroyKey(h); }
};
using Algorithm = std::unique_ptr<void, AlgorithmCloser>;
using Hash = std::unique_ptr<void, HashCloser>;
using Key = std::unique_ptr<void, KeyCloser>;

Algorithm OpenAlgorithm(const wchar_t* id) {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, id, nullptr, 0))) return nullptr;
    return Algorithm(h);
}

// SHA-256 of the prefix and then the whole file, read by offset so that nothing else moves it.
std::optional<std::vector<UCHAR>> HashMessage(HANDLE file, std::string_view prefix) {
    const Algorithm sha256 = OpenAlgorithm(BCRYPT_SHA256_ALGORITHM);
    if (!sha256) return std::nullopt;
    BCRYPT_HASH_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(sha256.get(), &h, nullptr, 0, nullptr, 0, 0))) return std::nullopt;
    const Hash hash(h);
    if (!BCRYPT_SUCCESS(BCryptHashData(h, reinterpret_cast<PUCHAR>(const_cast<char*>(prefix.data())),
                                       static_cast<ULONG>(prefix.size()), 0)))
        return std::nullopt;
    std::vector<UCHAR> buffer(1 << 20);
    for (uint64_t offset = 0;;) {
        DWORD got = 0;
        if (!ReadFileAt(file, offset, buffer.data(), static_cast<DWORD>(buffer.size()), got)) return std::nullopt;
        if (got == 0) break;
        if (!BCRYPT_SUCCESS(BCryptHashData(h, buffer.data(), got, 0))) return std::nullopt;
        offset += got;
    }
    std::vector<UCHAR> digest(32);
    if (!BCRYPT_SUCCESS(BCryptFinishHash(h, digest.data(), static_cast<ULONG>(digest.size()), 0))) return std::nullopt;
    return digest;
}

bool VerifiesWith(BCRYPT_ALG_HANDLE ecdsa, const sig::PublicKey& publicKey, std::vector<UCHAR>& digest,
                  sig::RawSignature& signature) {
    struct {
        BCRYPT_ECCKEY_BLOB header;
        UCHAR point[64];
    } blob{{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32}, {}};
    std::copy(publicKey.begin(), publicKey.end(), blob.point);
    BCRYPT_KEY_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptImportKeyPair(ecdsa, nullptr, BCRYPT_ECCPUBLIC_BLOB, &h,
                                            reinterpret_cast<PUCHAR>(&blob), sizeof blob, 0)))
        return false;
    const Key key(h);
    return BCRYPT_SUCCESS(BCryptVerifySignature(h, nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                                signature.data(), static_cast<ULONG>(signature.size()), 0));
}

}  // namespace

bool VerifyArchiveSignature(HANDLE file, std::string_view serverPath, std::span<const uint8_t> signatureDer,
                            std::span<const sig::PublicKey> keys) {
    std::optional<sig::RawSignature> signature = sig::ParseDerSignature(signatureDer);
    if (!signature || keys.empty() || serverPath.empty()) return false;
    const Algorithm ecdsa = OpenAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    if (!ecdsa) return false;
    std::optional<std::vector<UCHAR>> digest = HashMessage(file, sig::SignedMessagePrefix(serverPath));
    if (!digest) return false;
    for (const sig::PublicKey& key : keys)
        if (VerifiesWith(ecdsa.get(), key, *digest, *signature)) return true;
    return false;
}

}  // namespace fix::win
