// The reader's inflater (ISA-L) against zlib's, the one it replaced: on every stream, whole, cut,
// corrupted or longer than declared, the same bytes come out up to the declared size and the same
// outcome ends them.
#include "common/zip_builder.h"
#include "core/error.h"
#include "core/inflater.h"
#include "core/zip_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using fix::zip::Crc32;
using fix::zip::Inflater;
using ziptest::RawDeflate;

// How a stream ended, as the reader tells it: all the declared bytes, a data error, or too few.
enum class End { kWhole, kDataError, kShort };

struct Result {
    End end = End::kWhole;
    std::string out;  // never more than declared
    bool operator==(const Result&) const = default;
};

void PrintTo(const Result& r, std::ostream* os) {
    *os << (r.end == End::kWhole ? "whole" : r.end == End::kDataError ? "data error" : "short") << ", "
        << r.out.size() << " bytes, CRC " << Crc32(0, reinterpret_cast<const uint8_t*>(r.out.data()), r.out.size());
}

// The reader's pieces: 64 KiB of input at a time, at most 1 MiB of output per call.
constexpr size_t kIn = 64 * 1024, kOut = 1024 * 1024;

// What the reader writes of it: a piece only once it is whole, so nothing of the piece a data error
// ends (which inflaters fill to different points before they see the error).
void Written(Result& r) {
    if (r.end == End::kDataError) r.out.resize(r.out.size() / kOut * kOut);
}

Result WithIsal(const std::string& stream, size_t declared) {
    Result r;
    Inflater z;
    std::vector<uint8_t> buffer(kOut);
    size_t offset = 0;
    bool ended = false;
    try {
        while (r.out.size() < declared && !ended) {
            if (z.InputLeft() == 0 && offset < stream.size()) {
                const size_t got = std::min(kIn, stream.size() - offset);
                z.GiveInput(reinterpret_cast<const uint8_t*>(stream.data()) + offset, got);
                offset += got;
            }
            const size_t made = z.Inflate(buffer.data(), std::min(kOut, declared - r.out.size()), ended);
            r.out.append(reinterpret_cast<const char*>(buffer.data()), made);
            if (!ended && made == 0 && z.InputLeft() == 0 && offset == stream.size()) break;
        }
    } catch (const fix::Error&) {
        r.end = End::kDataError;
    }
    Written(r);
    if (r.end == End::kWhole && r.out.size() < declared) r.end = End::kShort;
    return r;
}

Result WithZlib(const std::string& stream, size_t declared) {
    Result r;
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    std::vector<uint8_t> buffer(kOut);
    size_t offset = 0;
    bool ended = false;
    while (r.out.size() < declared && !ended) {
        if (z.avail_in == 0 && offset < stream.size()) {
            const size_t got = std::min(kIn, stream.size() - offset);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data())) + offset;
            z.avail_in = static_cast<uInt>(got);
            offset += got;
        }
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(std::min(kOut, declared - r.out.size()));
        const uInt room = z.avail_out;
        const int rc = inflate(&z, Z_NO_FLUSH);
        r.out.append(reinterpret_cast<const char*>(buffer.data()), room - z.avail_out);
        if (rc == Z_STREAM_END) ended = true;
        else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            r.end = End::kDataError;
            break;
        } else if (z.avail_out == room && z.avail_in == 0 && offset == stream.size()) break;
    }
    inflateEnd(&z);
    if (r.end == End::kWhole && r.out.size() < declared) r.end = End::kShort;
    Written(r);
    return r;
}

struct Stream {
    std::string what;
    std::string bytes;
    size_t declared;
};

// Deflate blocks written bit by bit, for the streams no compressor makes.
struct Bits {
    std::string out;
    uint32_t acc = 0;
    int n = 0;
    Bits& Put(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            acc |= ((value >> i) & 1u) << n;
            if (++n == 8) out += static_cast<char>(acc), acc = 0, n = 0;
        }
        return *this;
    }
    // A fixed-Huffman code, most significant bit first.
    Bits& Code(uint32_t code, int count) {
        for (int i = count - 1; i >= 0; --i) Put((code >> i) & 1u, 1);
        return *this;
    }
    std::string Done() { return n ? out + static_cast<char>(acc) : out; }
};

std::vector<Stream> Streams() {
    const std::string text = [] {
        std::string t;
        for (int i = 0; i < 40; ++i) t += "the quick brown fox ";
        return t;
    }();
    const std::string sample = ziptest::Pseudorandom(300'000, 3);  // barely compressible
    const std::string zeros(3'000'000, '\0');                      // ends its stream long before its output
    std::vector<Stream> whole = {
        {"text (the fuzz corpus' entry)", RawDeflate(text), text.size()},
        {"one byte", RawDeflate("x"), 1},
        {"empty", RawDeflate(""), 0},
        {"sample, level 1", RawDeflate(sample, 1), sample.size()},
        {"sample, level 9", RawDeflate(sample, 9), sample.size()},
        {"sample, stored blocks", RawDeflate(sample, 0), sample.size()},
        {"zeros", RawDeflate(zeros), zeros.size()},
        {"stored blocks of the builder", ziptest::StoredBlocks(text, 100), text.size()},
    };
    std::vector<Stream> all;
    for (const Stream& s : whole) {
        all.push_back(s);
        // Declared longer and shorter than what the stream holds.
        all.push_back({s.what + ", declared 1000 longer", s.bytes, s.declared + 1000});
        if (s.declared > 0) all.push_back({s.what + ", declared 1 shorter", s.bytes, s.declared - 1});
        // Cut at a spread of places, and with its last byte gone.
        for (size_t cut : {size_t{0}, size_t{1}, s.bytes.size() / 3, s.bytes.size() / 2, s.bytes.size() - 1})
            if (cut < s.bytes.size()) all.push_back({s.what + ", cut at " + std::to_string(cut), s.bytes.substr(0, cut), s.declared});
        // Corrupted: bytes changed at positions drawn from a fixed seed.
        std::mt19937 random(static_cast<uint32_t>(s.bytes.size()));
        for (int i = 0; i < 40 && !s.bytes.empty(); ++i) {
            std::string bad = s.bytes;
            const size_t at = random() % bad.size();
            bad[at] = static_cast<char>(bad[at] ^ (1 + random() % 255));
            all.push_back({s.what + ", byte " + std::to_string(at) + " changed", bad, s.declared});
        }
    }
    // The reader tests' own: damaged and cut data, and the boundary table's contents around the input
    // blocks and write pieces, deflated at three levels, whole, cut in half and declared longer.
    const std::string five = ziptest::Pseudorandom(5000);
    all.push_back({"damaged deflate data (reader test)", "\xff\xff\xff\xff", 400});
    all.push_back({"deflate data cut short (reader test)", RawDeflate(five).substr(0, 3000), five.size()});
    all.push_back({"stored blocks of 39,995 (reader test)", ziptest::StoredBlocks(sample, 39'995), sample.size()});
    for (const char* kind : {"zeros", "text", "random"})
        for (size_t unit : {fix::zip::kInputBlockSize, fix::zip::kWritePieceSize})
            for (size_t k = 1; k <= 3; ++k)
                for (long delta : {-1L, 0L, 1L}) {
                    const size_t size = k * unit + static_cast<size_t>(delta);
                    std::string data = std::string(kind) == "random" ? ziptest::Pseudorandom(size, static_cast<uint32_t>(size))
                                                                     : std::string(size, '\0');
                    if (std::string(kind) == "text")
                        for (size_t i = 0; i < size; ++i) data[i] = "line of the fix\n"[i % 16];
                    for (int level : {1, 6, 9}) {
                        const std::string what = std::string(kind) + " " + std::to_string(size) + ", level " + std::to_string(level);
                        const std::string bytes = RawDeflate(data, level);
                        all.push_back({what, bytes, size});
                        all.push_back({what + ", cut in half", bytes.substr(0, bytes.size() / 2), size});
                        all.push_back({what + ", declared 1000 longer", bytes, size + 1000});
                    }
                }
    // Hostile blocks.
    all.push_back({"block type 3", Bits().Put(1, 1).Put(3, 2).Done(), 10});
    all.push_back({"stored block whose length fails its complement", std::string("\x01\x05\x00\x00\x00hello", 10), 5});
    // Fixed Huffman: 'a' (0x30 + 0x61), then a match at distance 2 before anything but one byte.
    all.push_back({"distance past the start", Bits().Put(1, 1).Put(1, 2).Code(0x30 + 'a', 8).Code(1, 7).Code(1, 5).Code(0, 7).Done(), 10});
    // Length symbol 286 and distance symbol 30 exist in the fixed code but mean nothing.
    all.push_back({"length symbol 286", Bits().Put(1, 1).Put(1, 2).Code(0xC6, 8).Code(0, 7).Done(), 10});
    all.push_back({"distance symbol 30", Bits().Put(1, 1).Put(1, 2).Code(0x30 + 'a', 8).Code(1, 7).Code(30, 5).Code(0, 7).Done(), 10});
    // A dynamic block whose code lengths' code is oversubscribed (every length 1).
    {
        Bits b;
        b.Put(1, 1).Put(2, 2).Put(0, 5).Put(0, 5).Put(15, 4);
        for (int i = 0; i < 19; ++i) b.Put(1, 3);
        all.push_back({"oversubscribed code lengths", b.Done() + std::string(8, '\0'), 10});
    }
    all.push_back({"a stream of zero bytes", std::string(100, '\0'), 10});
    all.push_back({"a stream of 0xFF bytes", std::string(100, '\xFF'), 10});
    return all;
}

TEST(Inflater, GivesWhatZlibGaveOnEveryStream) {
    int whole = 0, errors = 0, shorts = 0;
    for (const Stream& s : Streams()) {
        SCOPED_TRACE(s.what);
        const Result isal = WithIsal(s.bytes, s.declared), zlib = WithZlib(s.bytes, s.declared);
        EXPECT_EQ(isal, zlib);
        EXPECT_LE(isal.out.size(), s.declared);
        (isal.end == End::kWhole ? whole : isal.end == End::kDataError ? errors : shorts) += 1;
    }
    // The table reaches every outcome, so a comparison that always agreed would show.
    EXPECT_GT(whole, 0);
    EXPECT_GT(errors, 0);
    EXPECT_GT(shorts, 0);
}

TEST(Inflater, Crc32IsZipsInOneCallOrMany) {
    const std::string data = ziptest::Pseudorandom(1'000'003, 5);
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    const uint32_t expected = static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(data.size())));
    EXPECT_EQ(Crc32(0, p, data.size()), expected);
    uint32_t pieces = 0;
    for (size_t at = 0; at < data.size(); at += 4099) pieces = Crc32(pieces, p + at, std::min<size_t>(4099, data.size() - at));
    EXPECT_EQ(pieces, expected);
    EXPECT_EQ(Crc32(0, p, 0), 0u);
    EXPECT_EQ(Crc32(0, reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
}

}  // namespace
