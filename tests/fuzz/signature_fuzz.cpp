// libFuzzer target on what the tool reads of a signature and of a key file: any input either is
// refused or is exactly the one encoding of what was read; never a crash. An archive whose signed
// layout is found names the same central directory as the reader that scans from the end.
#include "core/archive_signature.h"

#include "core/error.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

class Bytes final : public fix::zip::ByteSource {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t Size() const override { return size_; }
    size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override {
        if (offset >= size_) return 0;
        const size_t n = std::min<uint64_t>(size, size_ - offset);
        std::memcpy(buffer, data_ + offset, n);
        return n;
    }

private:
    const uint8_t* data_;
    size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes archive(data, size);
    if (const auto layout = fix::sig::ReadEmbeddedSignature(archive).found) {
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
