// libFuzzer target on what the tool reads of a signature and of a key file: any input either is
// refused or is exactly the one encoding of what was read; never a crash.
#include "core/archive_signature.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    if (const auto raw = fix::sig::ParseDerSignature(bytes)) {
        const std::vector<uint8_t> again = fix::sig::EncodeDerSignature(*raw);
        if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
    }
    if (const auto key = fix::sig::ParseP256Spki(bytes)) {
        if (fix::sig::EncodeP256Spki(*key) != std::vector<uint8_t>(data, data + size)) std::abort();
    }
    fix::sig::ParsePemPublicKeys(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
