#pragma once
#include <windows.h>

#include <cstdint>

namespace fix::base {

// Reads up to size bytes at offset, so that readers sharing a handle never depend on where another
// left its position. The position itself does move (to the end of what was read) on a synchronous
// handle: a plain ReadFile after this one reads on from there. Past the end: true, with nothing read.
inline bool ReadFileAt(HANDLE file, uint64_t offset, void* buffer, DWORD size, DWORD& got) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    got = 0;
    return ReadFile(file, buffer, size, &got, &at) || GetLastError() == ERROR_HANDLE_EOF;
}

}  // namespace fix::base
