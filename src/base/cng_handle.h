#pragma once
// CNG's owners, apart from handle.h so that only their users take in <bcrypt.h>.
#include <windows.h>
#include <bcrypt.h>

#include "base/handle.h"

namespace fix::win {

inline void CloseAlgorithm(BCRYPT_ALG_HANDLE h) { BCryptCloseAlgorithmProvider(h, 0); }
inline void DestroyHash(BCRYPT_HASH_HANDLE h) { BCryptDestroyHash(h); }
inline void DestroyKey(BCRYPT_KEY_HANDLE h) { BCryptDestroyKey(h); }

// A provider, a hash in progress, a key.
using UniqueAlgorithm = UniqueHandle<BCRYPT_ALG_HANDLE, CloseAlgorithm>;
using UniqueHash = UniqueHandle<BCRYPT_HASH_HANDLE, DestroyHash>;
using UniqueKey = UniqueHandle<BCRYPT_KEY_HANDLE, DestroyKey>;

}  // namespace fix::win
