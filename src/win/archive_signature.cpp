#include "win/archive_signature.h"

#include "base/cng_handle.h"
#include "base/read_at.h"
#include "win/handle_source.h"

#include <optional>
#include <vector>

namespace fix::win {
namespace {

base::UniqueAlgorithm OpenAlgorithm(const wchar_t* id) {
    base::UniqueAlgorithm algorithm;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(algorithm.put(), id, nullptr, 0))) return {};
    return algorithm;
}

// SHA-256 of the prefix, the file's first size bytes (read by offset, so that nothing else moves it)
// and the suffix.
std::optional<std::vector<UCHAR>> HashMessage(HANDLE file, std::string_view prefix, uint64_t size,
                                              std::string_view suffix) {
    const base::UniqueAlgorithm sha256 = OpenAlgorithm(BCRYPT_SHA256_ALGORITHM);
    if (!sha256) return std::nullopt;
    base::UniqueHash hash;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(sha256.get(), hash.put(), nullptr, 0, nullptr, 0, 0))) return std::nullopt;
    const BCRYPT_HASH_HANDLE h = hash.get();
    if (!BCRYPT_SUCCESS(BCryptHashData(h, reinterpret_cast<PUCHAR>(const_cast<char*>(prefix.data())),
                                       static_cast<ULONG>(prefix.size()), 0)))
        return std::nullopt;
    std::vector<UCHAR> buffer(1 << 20);
    for (uint64_t offset = 0; offset < size;) {
        DWORD got = 0;
        const auto want = static_cast<DWORD>(std::min<uint64_t>(buffer.size(), size - offset));
        if (!base::ReadFileAt(file, offset, buffer.data(), want, got) || got == 0) return std::nullopt;
        if (!BCRYPT_SUCCESS(BCryptHashData(h, buffer.data(), got, 0))) return std::nullopt;
        offset += got;
    }
    if (!BCRYPT_SUCCESS(BCryptHashData(h, reinterpret_cast<PUCHAR>(const_cast<char*>(suffix.data())),
                                       static_cast<ULONG>(suffix.size()), 0)))
        return std::nullopt;
    std::vector<UCHAR> digest(32);
    if (!BCRYPT_SUCCESS(BCryptFinishHash(h, digest.data(), static_cast<ULONG>(digest.size()), 0))) return std::nullopt;
    return digest;
}

}  // namespace

std::optional<sig::SignedLayout> VerifyEmbeddedSignature(HANDLE file, std::string_view serverPath,
                                                              std::span<const sig::PublicKey> keys) {
    if (keys.empty() || serverPath.empty()) return std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return std::nullopt;
    std::optional<sig::SignedLayout> layout;
    try {
        HandleSource source(file, static_cast<uint64_t>(size.QuadPart));
        layout = sig::ReadSignedLayout(source).found;
    } catch (const Error&) {
        return std::nullopt;  // a read that failed
    }
    if (!layout) return std::nullopt;
    const base::UniqueAlgorithm ecdsa = OpenAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    if (!ecdsa) return std::nullopt;
    // The archive as it was signed: its comment length 0, and no comment.
    std::optional<std::vector<UCHAR>> digest =
        HashMessage(file, sig::EmbeddedMessagePrefix(serverPath), layout->signedSize, std::string_view("\0\0", 2));
    if (!digest) return std::nullopt;
    for (const sig::PublicKey& key : keys)
        if (base::VerifiesWithP256(ecdsa.get(), key.data(), digest->data(), layout->signature.data())) return layout;
    return std::nullopt;
}

}  // namespace fix::win
