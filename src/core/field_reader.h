#pragma once
#include "core/error.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fix {

// Little-endian fields taken in the order a record lays them out, so that reading a record shows
// its layout. Reading past the end of the bytes fails as ErrorKind::Format (a damaged record).
class FieldReader {
public:
    FieldReader(const uint8_t* data, size_t size) : p_(data), left_(size) {}
    explicit FieldReader(std::string_view bytes)
        : FieldReader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) {}

    uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
    uint64_t U64() { return Take(8); }
    void Skip(size_t n) {
        Need(n);
        p_ += n;
        left_ -= n;
    }
    std::string_view Bytes(size_t n) {
        Need(n);
        const std::string_view bytes(reinterpret_cast<const char*>(p_), n);
        Skip(n);
        return bytes;
    }
    size_t Left() const { return left_; }

private:
    void Need(size_t n) const {
        if (n > left_) Fail(ErrorKind::Format);
    }
    uint64_t Take(size_t n) {
        Need(n);
        uint64_t value = 0;
        for (size_t i = 0; i < n; ++i) value |= static_cast<uint64_t>(p_[i]) << (8 * i);
        Skip(n);
        return value;
    }

    const uint8_t* p_;
    size_t left_;
};

}  // namespace fix
