#pragma once
// Another program's file taking a drive's room, for the tests of the room the tool keeps.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/handle.h"

namespace fixtest {

// Free bytes on the volume of path, as the tool asks them (the reserve not taken off).
inline uint64_t FreeOn(const std::wstring& path) {
    ULARGE_INTEGER free{};
    return GetDiskFreeSpaceExW(path.c_str(), &free, nullptr, nullptr) ? free.QuadPart : 0;
}

// Another program's file at filler, filling its drive until `leave` bytes are free.
inline void FillUntil(const std::wstring& filler, uint64_t leave) {
    const fix::base::UniqueFile file(CreateFileW(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file);
    const std::string zeros(1 << 20, '\0');
    for (uint64_t free = FreeOn(filler.substr(0, 3)); free > leave; free = FreeOn(filler.substr(0, 3))) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<uint64_t>(zeros.size(), free - leave));
        ASSERT_TRUE(WriteFile(file.get(), zeros.data(), piece, &written, nullptr));
    }
}

}  // namespace fixtest
