#pragma once
// The floors the benchmarks hold the unpacking to: one entry's data inflated (or copied) by zlib alone,
// or by ISA-L alone, in pieces, CRC-32 over what came out, each piece handed to write. Shared by the
// native and the Wine benchmark so that both measure against the same loops.
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/zip_format.h"

namespace fixbench {

struct Zlib {
    z_stream z{};
    Zlib() { inflateInit2(&z, -MAX_WBITS); }
    ~Zlib() { inflateEnd(&z); }
    bool InputLeft() const { return z.avail_in > 0; }
    void Give(uint8_t* in, size_t n) { z.next_in = in, z.avail_in = static_cast<uInt>(n); }
    void Out(uint8_t* out, size_t n) { z.next_out = out, z.avail_out = static_cast<uInt>(n); }
    size_t OutLeft() const { return z.avail_out; }
    bool Step() { return inflate(&z, Z_NO_FLUSH) == Z_STREAM_END; }  // true at the stream's end
    static uint32_t Crc(uint32_t crc, const uint8_t* p, size_t n) { return crc32(crc, p, static_cast<uInt>(n)); }
};

struct Isal {
    inflate_state s;
    Isal() { isal_inflate_init(&s); }
    bool InputLeft() const { return s.avail_in > 0; }
    void Give(uint8_t* in, size_t n) { s.next_in = in, s.avail_in = static_cast<uint32_t>(n); }
    void Out(uint8_t* out, size_t n) { s.next_out = out, s.avail_out = static_cast<uint32_t>(n); }
    size_t OutLeft() const { return s.avail_out; }
    bool Step() { return isal_inflate(&s) != ISAL_DECOMP_OK || s.block_state == ISAL_BLOCK_FINISH; }
    static uint32_t Crc(uint32_t crc, const uint8_t* p, size_t n) { return crc32_gzip_refl(crc, p, n); }
};

// Returns the CRC-32 of the entry's bytes; write(data, size) returns false to stop (then 0 is returned
// with ok set false).
template <class Engine = Zlib, class Write>
uint32_t PlainInflate(fix::zip::ByteSource& source, const fix::zip::CentralEntry& entry,
                      const fix::zip::LocalHeader& local, std::vector<uint8_t>& in, std::vector<uint8_t>& out,
                      Write write, bool& ok) {
    Engine engine;
    uint32_t crc = 0;
    uint64_t offset = local.dataOffset, left = entry.uncompressedSize, inputLeft = entry.compressedSize;
    ok = true;
    while (left > 0) {
        const size_t piece = std::min<uint64_t>(left, out.size());
        if (entry.method == 0) {
            fix::zip::ReadExactly(source, offset, out.data(), piece);
            offset += piece;
        } else {
            engine.Out(out.data(), piece);
            while (engine.OutLeft() > 0) {
                if (!engine.InputLeft()) {
                    const size_t n = source.ReadAt(offset, in.data(), std::min<uint64_t>(inputLeft, in.size()));
                    offset += n;
                    inputLeft -= n;
                    engine.Give(in.data(), n);
                }
                if (engine.Step()) break;
            }
        }
        crc = Engine::Crc(crc, out.data(), piece);
        if (!write(out.data(), piece)) {
            ok = false;
            break;
        }
        left -= piece;
    }
    return crc;
}

}  // namespace fixbench
