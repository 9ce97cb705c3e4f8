// libFuzzer target on what the tool reads of a signature and of a key file: any input either is
// refused or is exactly the one encoding of what was read; never a crash. An archive whose signed
// layout is found names the same central directory as the reader that scans from the end.
#include "core/archive_signature.h"

#include "common/memory_source.h"
#include "core/error.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fixtest::MemorySource archive(std::string(reinterpret_cast<const char*>(data), size));
    if (const auto layout = fix::sig::ReadSignedLayout(archive).found) {
        if (layout->signedSize + fix::sig::kUnsignedTailSize != size) std::abort();
        if (layout->endRecordOffset + fix::sig::kSignedEndSize != size) std::abort();
        if (layout->directory.offset > layout->endRecordOffset) std::abort();
        const fix::zip::CentralDirectory scanned = fix::zip::FindCentralDirectory(archive);
        if (scanned.offset != layout->directory.offset || scanned.entryCount != layout->directory.entryCount) std::abort();
    }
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
