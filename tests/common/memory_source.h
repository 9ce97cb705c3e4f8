#pragma once
// An archive held in memory, read as the reader reads files. Shared by the native test families.
#include "core/zip_format.h"

#include <algorithm>
#include <string>

namespace fixtest {

class MemorySource final : public fix::zip::ByteSource {
public:
    explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
    uint64_t Size() const override { return bytes_.size(); }
    size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override {
        if (offset >= bytes_.size()) return 0;
        const size_t n = std::min<size_t>(size, bytes_.size() - offset);
        std::copy_n(bytes_.data() + offset, n, buffer);
        return n;
    }

private:
    std::string bytes_;
};

}  // namespace fixtest
