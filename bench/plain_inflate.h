#pragma once
// The floor the benchmarks hold the unpacking to: one entry's data inflated (or copied) by zlib alone,
// in pieces, CRC-32 over what came out, each piece handed to write. Shared by the native and the Wine
// benchmark so that both measure against the same loop.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/zip_format.h"

namespace fixbench {

// Returns the CRC-32 of the entry's bytes; write(data, size) returns false to stop (then 0 is returned
// with ok set false).
template <class Write>
uint32_t PlainInflate(fix::zip::ByteSource& source, const fix::zip::CentralEntry& entry,
                      const fix::zip::LocalHeader& local, std::vector<uint8_t>& in, std::vector<uint8_t>& out,
                      Write write, bool& ok) {
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    uLong crc = crc32(0, nullptr, 0);
    uint64_t offset = local.dataOffset, left = entry.uncompressedSize, inputLeft = entry.compressedSize;
    ok = true;
    while (left > 0) {
        const size_t piece = std::min<uint64_t>(left, out.size());
        if (entry.method == 0) {
            fix::zip::ReadExactly(source, offset, out.data(), piece);
            offset += piece;
        } else {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(piece);
            while (z.avail_out > 0) {
                if (z.avail_in == 0) {
                    const size_t n = source.ReadAt(offset, in.data(), std::min<uint64_t>(inputLeft, in.size()));
                    offset += n;
                    inputLeft -= n;
                    z.next_in = in.data();
                    z.avail_in = static_cast<uInt>(n);
                }
                if (inflate(&z, Z_NO_FLUSH) == Z_STREAM_END) break;
            }
        }
        crc = crc32(crc, out.data(), static_cast<uInt>(piece));
        if (!write(out.data(), piece)) {
            ok = false;
            break;
        }
        left -= piece;
    }
    inflateEnd(&z);
    return static_cast<uint32_t>(crc);
}

}  // namespace fixbench
