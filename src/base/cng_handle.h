#pragma once
// CNG's owners, apart from handle.h so that only their users take in <bcrypt.h>.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "base/handle.h"

namespace fix::base {

inline void CloseAlgorithm(BCRYPT_ALG_HANDLE h) { BCryptCloseAlgorithmProvider(h, 0); }
inline void DestroyHash(BCRYPT_HASH_HANDLE h) { BCryptDestroyHash(h); }
inline void DestroyKey(BCRYPT_KEY_HANDLE h) { BCryptDestroyKey(h); }

// A provider, a hash in progress, a key.
using UniqueAlgorithm = UniqueHandle<BCRYPT_ALG_HANDLE, CloseAlgorithm>;
using UniqueHash = UniqueHandle<BCRYPT_HASH_HANDLE, DestroyHash>;
using UniqueKey = UniqueHandle<BCRYPT_KEY_HANDLE, DestroyKey>;

// Whether signature (r then s, 32 bytes each) is the ECDSA P-256 signature of the SHA-256 digest by
// the public key whose point (X then Y, 32 bytes each) is given; ecdsa is a BCRYPT_ECDSA_P256 provider.
inline bool VerifiesWithP256(BCRYPT_ALG_HANDLE ecdsa, const UCHAR* point, const UCHAR* digest, const UCHAR* signature) {
    struct {
        BCRYPT_ECCKEY_BLOB header;
        UCHAR point[64];
    } blob{{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32}, {}};
    std::copy(point, point + 64, blob.point);
    UniqueKey key;
    if (!BCRYPT_SUCCESS(BCryptImportKeyPair(ecdsa, nullptr, BCRYPT_ECCPUBLIC_BLOB, key.put(),
                                            reinterpret_cast<PUCHAR>(&blob), sizeof blob, 0)))
        return false;
    return BCRYPT_SUCCESS(BCryptVerifySignature(key.get(), nullptr, const_cast<PUCHAR>(digest), 32,
                                                const_cast<PUCHAR>(signature), 64, 0));
}

}  // namespace fix::base
