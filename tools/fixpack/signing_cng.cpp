// fixpack.exe's signing: Windows' own CNG (BCrypt), the check the same calls as the tool's.
#include "signing_backend.h"

#include "base/cng_handle.h"

#include <sddl.h>

#include <memory>
#include <vector>

namespace fixpack::backend {
namespace {

using fix::base::UniqueAlgorithm;
using fix::base::UniqueHash;
using fix::base::UniqueKey;

// Throws rather than returning an empty handle, so callers use the result without a check.
UniqueAlgorithm OpenAlgorithm(const wchar_t* id) {
    UniqueAlgorithm algorithm;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(algorithm.put(), id, nullptr, 0)))
        throw Failure("Windows' CNG has no " + ToUtf8(id) + " provider");
    return algorithm;
}

// BCRYPT_ECCPRIVATE_BLOB for P-256: the header, X, Y, then the secret.
struct PrivateBlob {
    // 32 is the length in bytes of each number that follows. The two ULONGs and the byte arrays
    // leave no padding, so the struct is 8 + 64 + 32 = 104 bytes and can go to CNG whole as the
    // blob.
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32};
    UCHAR point[64]{};
    UCHAR secret[32]{};
    ~PrivateBlob() { Wipe(secret, sizeof secret); }
};

// What Sha256's state_ points to. Members are destroyed in reverse order, so the hash goes before
// the provider it was made with; keep them in this order.
struct HashState {
    UniqueAlgorithm algorithm;
    UniqueHash hash;
};

struct PrivateKey {
    UniqueAlgorithm algorithm;  // outlives the key made with it
    UniqueKey key;
};

// A security descriptor that lets only the user running fixpack at the file, as 0600 does.
struct OwnerOnly {
    // Stays null when a step of the constructor fails, which WriteNew checks before it creates a
    // private file.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    OwnerOnly() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        // Holds the TOKEN_USER and, behind it, the SID that its pointer leads to, so it must live
        // until the SID is converted. A SID takes at most 68 bytes, so 256 are enough.
        std::vector<BYTE> user(256);
        DWORD size = 0;
        const bool got = GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size);
        CloseHandle(token);
        wchar_t* sid = nullptr;
        if (!got || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) return;
        // P keeps out entries inherited from the folder; the one entry allows (A) full file access
        // (FA) to this SID. Whoever has no entry gets no access.
        const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
        LocalFree(sid);
        ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr);
    }
    ~OwnerOnly() { LocalFree(descriptor); }
};

}  // namespace

Sha256::Sha256() {
    // Held by a unique_ptr until complete, because ~Sha256 does not run when the constructor
    // throws.
    auto state = std::make_unique<HashState>();
    state->algorithm = OpenAlgorithm(BCRYPT_SHA256_ALGORITHM);
    if (!BCRYPT_SUCCESS(BCryptCreateHash(state->algorithm.get(), state->hash.put(), nullptr, 0, nullptr, 0, 0)))
        throw Failure("cannot start a SHA-256 hash");
    state_ = state.release();
}
Sha256::~Sha256() { delete static_cast<HashState*>(state_); }
void Sha256::Update(const uint8_t* data, size_t size) {
    const BCRYPT_HASH_HANDLE hash = static_cast<HashState*>(state_)->hash.get();
    // BCryptHashData takes its length as a ULONG, so larger input goes in pieces of at most 1 GiB:
    // 2.5 GiB becomes 1, 1 and 0.5. Size 0 makes no call.
    for (size_t done = 0; done < size;) {
        const ULONG n = static_cast<ULONG>(std::min<size_t>(size - done, 1u << 30));
        if (!BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(data + done), n, 0))) throw Failure("cannot hash");
        done += n;
    }
}
Digest Sha256::Final() {
    Digest digest{};
    // The hash was created without the reusable flag, so after this the object takes no more data
    // and gives no second digest.
    if (!BCRYPT_SUCCESS(BCryptFinishHash(static_cast<HashState*>(state_)->hash.get(), digest.data(), 32, 0)))
        throw Failure("cannot hash");
    return digest;
}

void Generate(KeyPair& pair) {
    const UniqueAlgorithm ecdsa = OpenAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    UniqueKey key;
    PrivateBlob blob;
    ULONG size = 0;
    // The order matters: CNG lets a new pair be exported only after it is finalized. The size and
    // magic checks make sure that the blob has PrivateBlob's layout before its fields are read.
    if (!BCRYPT_SUCCESS(BCryptGenerateKeyPair(ecdsa.get(), key.put(), 256, 0)) ||
        !BCRYPT_SUCCESS(BCryptFinalizeKeyPair(key.get(), 0)) ||
        !BCRYPT_SUCCESS(BCryptExportKey(key.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, reinterpret_cast<PUCHAR>(&blob),
                                        sizeof blob, &size, 0)) ||
        size != sizeof blob || blob.header.dwMagic != BCRYPT_ECDSA_PRIVATE_P256_MAGIC)
        throw Failure("cannot make a P-256 key pair");
    std::copy(std::begin(blob.point), std::end(blob.point), pair.point.begin());
    std::copy(std::begin(blob.secret), std::end(blob.secret), pair.secret.begin());
}

// The caller owns the result and must give it back to FreePrivate, the one place that knows its
// real type.
void* ImportPrivate(const KeyPair& pair) {
    auto key = std::make_unique<PrivateKey>();
    key->algorithm = OpenAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    PrivateBlob blob;
    std::copy(pair.point.begin(), pair.point.end(), blob.point);
    std::copy(pair.secret.begin(), pair.secret.end(), blob.secret);
    if (!BCRYPT_SUCCESS(BCryptImportKeyPair(key->algorithm.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, key->key.put(),
                                            reinterpret_cast<PUCHAR>(&blob), sizeof blob, 0)))
        throw Failure("Windows' CNG cannot take the signing key");
    return key.release();
}

void FreePrivate(void* key) { delete static_cast<PrivateKey*>(key); }

std::optional<fix::sig::RawSignature> Sign(void* key, const Digest& digest) {
    fix::sig::RawSignature signature{};
    ULONG size = 0;
    // CNG writes the two numbers of the signature as 32 bytes each, without DER, so anything but
    // 64 bytes counts as no signature.
    if (!BCRYPT_SUCCESS(BCryptSignHash(static_cast<PrivateKey*>(key)->key.get(), nullptr, const_cast<PUCHAR>(digest.data()),
                                       32, signature.data(), 64, &size, 0)) ||
        size != 64)
        return std::nullopt;
    return signature;
}

bool Verify(const fix::sig::PublicKey& point, const Digest& digest, const fix::sig::RawSignature& signature) {
    // A missing provider throws here; it is not reported as a signature that fails to verify.
    const UniqueAlgorithm ecdsa = OpenAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    return fix::base::VerifiesWithP256(ecdsa.get(), point.data(), digest.data(), signature.data());
}

void WriteNew(const fs::path& path, const std::string& text, bool privateFile) {
    const OwnerOnly owner;
    if (privateFile && !owner.descriptor)
        throw Failure(PathText(path) + ": cannot make it readable by you alone (error " + std::to_string(GetLastError()) + ")");
    // The descriptor is only borrowed, so owner must live until CreateFileW returns. FALSE keeps
    // child processes from inheriting the handle.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, owner.descriptor, FALSE};
    // The access list is set as the file is created, so a private key is at no moment readable
    // under the folder's own rights. CREATE_NEW refuses an existing file, and share mode 0 keeps
    // others from opening it during the write.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, privateFile ? &attributes : nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw Failure(PathText(path) + ": cannot create it (it must not exist yet): error " + std::to_string(GetLastError()));
    DWORD written = 0;
    const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    // CloseHandle stands first so that the handle is closed even when the write failed.
    if (!CloseHandle(file) || !ok) throw Failure(PathText(path) + ": cannot write it");
}

}  // namespace fixpack::backend
