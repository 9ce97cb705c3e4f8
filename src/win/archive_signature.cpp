#include "win/archive_signature.h"

#include "base/cng_handle.h"
#include "base/read_at.h"

#include <optional>
#include <vector>

namespace fix::win {
namespace {

UniqueAlgorithm OpenAlgorithm(const wchar_t* id) {
    UniqueAlgorithm algorithm;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(algorithm.put(), id, nullptr, 0))) return {};
    return algorithm;
}

// SHA-256 of the prefix and then the whole file, read by offset so that nothing else moves it.
std::optional<std::vector<UCHAR>> HashMessage(HANDLE file, std::string_view prefix) {
    const UniqueAlgorithm sha256 = OpenAlgorithm(BCRYPT_SHA256_ALGORITHM);
    if (!sha256) return std::nullopt;
    UniqueHash hash;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(sha256.get(), hash.put(), nullptr, 0, nullptr, 0, 0))) return std::nullopt;
    const BCRYPT_HASH_HANDLE h = hash.get();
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
    UniqueKey key;
    if (!BCRYPT_SUCCESS(BCryptImportKeyPair(ecdsa, nullptr, BCRYPT_ECCPUBLIC_BLOB, key.put(),
                                            reinterpret_cast<PUCHAR>(&blob), sizeof blob, 0)))
        return false;
    return BCRYPT_SUCCESS(BCryptVerifySignature(key.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                                signature.data(), static_cast<ULONG>(signature.size()), 0));
}

}  // namespace

bool VerifyArchiveSignature(HANDLE file, std::string_view serverPath, std::span<const uint8_t> signatureDer,
                            std::span<const sig::PublicKey> keys) {
    std::optional<sig::RawSignature> signature = sig::ParseDerSignature(signatureDer);
    if (!signature || keys.empty() || serverPath.empty()) return false;
    const UniqueAlgorithm ecdsa = OpenAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    if (!ecdsa) return false;
    std::optional<std::vector<UCHAR>> digest = HashMessage(file, sig::SignedMessagePrefix(serverPath));
    if (!digest) return false;
    for (const sig::PublicKey& key : keys)
        if (VerifiesWith(ecdsa.get(), key, *digest, *signature)) return true;
    return false;
}

}  // namespace fix::win
