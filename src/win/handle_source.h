#pragma once
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "core/error.h"
#include "core/zip_format.h"
#include "base/read_at.h"

namespace fix::win {

// An archive read through an open handle, by offset; a failed read fails as ReadFailure.
class HandleSource final : public zip::ByteSource {
public:
    HandleSource(HANDLE file, uint64_t size) : file_(file), size_(size) {}
    uint64_t Size() const override { return size_; }
    size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override {
        DWORD got = 0;
        const auto want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        if (!base::ReadFileAt(file_, offset, buffer, want, got)) Fail(ErrorKind::ReadFailure);
        return got;
    }

private:
    HANDLE file_;
    uint64_t size_;
};

}  // namespace fix::win
