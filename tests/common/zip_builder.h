/*
 * Assembles a ZIP archive in a string from a list of entries. BuildZip writes each entry's local
 * header, name, extra field and data to the output while collecting the central directory in a
 * second string, then appends that and the end record. Header values follow from the entry unless
 * a field overrides them, and nothing is checked for consistency. The helpers make contents,
 * compressed streams, DOS stamps and extra fields to put into an Entry.
 */
#pragma once
// Hand-made ZIP bytes for the faults real writers never produce. Shared by every test family.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ziptest {

inline uint32_t Crc(std::string_view data) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

inline std::string RawDeflate(std::string_view data, int level = 6) {
    z_stream z{};
    // Negative window bits give a bare deflate stream without zlib header or checksum, the form
    // that ZIP method 8 holds.
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    // deflateBound makes the buffer large enough for a single Z_FINISH call to end the stream.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A deflate stream of stored blocks, so compressed offsets are known exactly (5 bytes of header each).
inline std::string StoredBlocks(std::string_view data, size_t blockSize) {
    // blockSize must be from 1 to 65535, as the length field has 16 bits. Ten bytes in blocks of 4
    // become blocks of 4, 4 and 2, 25 bytes in all; the data of block i, from 0, starts at i *
    // (blockSize + 5) + 5.
    std::string out;
    // The at == 0 case lets empty data still produce one final, empty block.
    for (size_t at = 0; at < data.size() || at == 0; at += blockSize) {
        const size_t n = std::min(blockSize, data.size() - at);
        const bool last = at + n >= data.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<char>(n & 0xFF));
        out.push_back(static_cast<char>(n >> 8));
        // Deflate wants the length followed by its ones' complement: 4 is written as 04 00 FB FF.
        out.push_back(static_cast<char>(~n & 0xFF));
        out.push_back(static_cast<char>((~n >> 8) & 0xFF));
        out.append(data.substr(at, n));
        if (last) break;
    }
    return out;
}

inline std::string Pseudorandom(size_t size, uint32_t seed = 1) {
    std::string out(size, '\0');
    for (char& c : out) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // cycles.
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// The year must lie in 1980 to 2107 to fit 7 bits. 4 March 2021 gives 41 << 9 | 3 << 5 | 4 =
// 0x5264.
constexpr uint16_t DosDate(int year, int month, int day) { return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day); }
// Seconds are kept in steps of two, so 05:06:08 and 05:06:09 both give 0x28C4.
constexpr uint16_t DosTime(int hour, int minute, int second) { return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2); }

struct Entry {
    std::string name = {};                     // central name bytes
    std::string data = {};                     // content after unpacking
    uint16_t method = 8;
    std::optional<std::string> stored = {};    // bytes as stored; default: data deflated or copied
    uint16_t flags = 0;
    uint16_t madeBy = 20;                 // MS-DOS host
    uint32_t attributes = 0;
    uint16_t dosDate = DosDate(2021, 3, 4);
    uint16_t dosTime = DosTime(5, 6, 8);
    std::optional<uint16_t> centralDosDate = {};  // default: the local one
    std::optional<std::string> localName = {};
    std::string localExtra = {};
    // The local header gets this value too, so the two CRC fields agree.
    std::optional<uint32_t> crc = {};          // central CRC-32; default: CRC of data
    // Also used for the local header unless localSize is set.
    std::optional<uint32_t> size = {};         // central uncompressed size
    std::optional<uint32_t> localSize = {};    // local header's uncompressed size
    std::optional<uint32_t> compressedSize = {};  // central compressed size; default: that of stored
    std::optional<uint32_t> offset = {};       // central local header offset; default: where it is
    std::string centralExtra = {};
    uint32_t localSignature = 0x04034b50;
    uint32_t centralSignature = 0x02014b50;
};

// Low byte first, as ZIP stores its numbers; bits above the 16th are dropped.
inline void Put16(std::string& s, uint32_t v) { s.push_back(static_cast<char>(v)); s.push_back(static_cast<char>(v >> 8)); }
inline void Put32(std::string& s, uint32_t v) { Put16(s, v & 0xFFFF); Put16(s, v >> 16); }

// Unicode Path extra field (0x7075) naming utf8Name, bound to the name bytes it describes.
inline std::string UnicodePathField(std::string_view forName, std::string_view utf8Name, std::optional<uint32_t> crc = {}) {
    std::string f;
    Put16(f, 0x7075);
    // The 5 covers the version byte and the CRC. Passing a crc that differs from the name's makes
    // a field that readers should ignore as out of date.
    Put16(f, static_cast<uint32_t>(5 + utf8Name.size()));
    f.push_back(1);
    Put32(f, crc.value_or(Crc(forName)));
    f.append(utf8Name);
    return f;
}

// Zip64 extended information (0x0001) holding values, in the order of the fields they stand for.
inline std::string Zip64Field(const std::vector<uint64_t>& values) {
    std::string f;
    Put16(f, 0x0001);
    Put16(f, static_cast<uint32_t>(8 * values.size()));
    for (uint64_t v : values) {
        Put32(f, static_cast<uint32_t>(v));
        Put32(f, static_cast<uint32_t>(v >> 32));
    }
    return f;
}

inline std::string BuildZip(const std::vector<Entry>& entries) {
    std::string out, central;
    for (const Entry& e : entries) {
        // Explicit stored bytes win; otherwise method 8 deflates and any other method number gets
        // the data unchanged.
        const std::string stored = e.stored ? *e.stored : (e.method == 8 ? RawDeflate(e.data) : e.data);
        const uint32_t crc = e.crc.value_or(Crc(e.data));
        const uint32_t size = e.size.value_or(static_cast<uint32_t>(e.data.size()));
        const std::string localName = e.localName.value_or(e.name);
        // Taken before the header is written, so it is where the header starts. After a first
        // entry with a 1-byte name, no extra field and 3 stored bytes, the next offset is 30 + 1 +
        // 3 = 34.
        const auto offset = static_cast<uint32_t>(out.size());

        Put32(out, e.localSignature);
        Put16(out, 20);
        Put16(out, e.flags);
        Put16(out, e.method);
        Put16(out, e.dosTime);
        Put16(out, e.dosDate);
        Put32(out, crc);
        // This stays the true stored length even when compressedSize changes the central one.
        Put32(out, static_cast<uint32_t>(stored.size()));
        Put32(out, e.localSize.value_or(size));
        Put16(out, static_cast<uint32_t>(localName.size()));
        Put16(out, static_cast<uint32_t>(e.localExtra.size()));
        out += localName + e.localExtra + stored;

        Put32(central, e.centralSignature);
        Put16(central, e.madeBy);
        Put16(central, 20);
        Put16(central, e.flags);
        Put16(central, e.method);
        Put16(central, e.dosTime);
        Put16(central, e.centralDosDate.value_or(e.dosDate));
        Put32(central, crc);
        Put32(central, e.compressedSize.value_or(static_cast<uint32_t>(stored.size())));
        Put32(central, size);
        Put16(central, static_cast<uint32_t>(e.name.size()));
        Put16(central, static_cast<uint32_t>(e.centralExtra.size()));
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, e.attributes);
        Put32(central, e.offset.value_or(offset));
        central += e.name + e.centralExtra;
    }
    const auto centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    // The end record gives the entry count twice, for this disk and in total, then the size and
    // start of the central directory, and closes with an empty comment.
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<uint32_t>(entries.size()));
    Put16(out, static_cast<uint32_t>(entries.size()));
    Put32(out, static_cast<uint32_t>(central.size()));
    Put32(out, centralOffset);
    Put16(out, 0);
    return out;
}

}  // namespace ziptest
