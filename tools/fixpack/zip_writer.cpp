/*
 * Writes a ZIP archive front to back into a ByteSink, going back only to rewrite a local header or
 * to store data that did not deflate. AddFile and AddFolder get a Central from Begin, write at its
 * offset, then advance offset_ and keep the Central in entries_. Until then both stay as they
 * were, so the next entry writes over the bytes of a failed one. Finish turns entries_ into the
 * central directory and end records, after which Begin refuses more.
 */
#include "zip_writer.h"

#include <zlib.h>

#include <algorithm>

namespace fix::zip {
namespace {

constexpr uint16_t kStored = 0, kDeflated = 8;
constexpr uint16_t kMaximumCompressionFlag = 1u << 1;
constexpr uint16_t kUtf8Flag = 1u << 11;
constexpr uint8_t kFolderAttribute = 0x10;
constexpr uint32_t kSaturated32 = 0xFFFFFFFF;
constexpr size_t kReadBlock = 1 << 20;
constexpr size_t kOutBlock = 1 << 18;

// Low byte first, as ZIP wants; the wider ones build on this, so Put32 of 0x12345678 gives 78 56
// 34 12.
void Put16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8 & 0xFF));
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
void Put64(std::string& s, uint64_t v) {
    Put32(s, static_cast<uint32_t>(v));
    Put32(s, static_cast<uint32_t>(v >> 32));
}
// The limit itself counts as too large, because 0xFFFFFFFF in a 32-bit field says that the value
// is in a Zip64 structure.
uint32_t Narrow32(uint64_t v) { return v >= kSaturated32 ? kSaturated32 : static_cast<uint32_t>(v); }

// Fills buffer from data at offset; a source that ends early has changed since its size was taken.
void ReadBlock(ByteSource& data, uint64_t offset, uint8_t* buffer, size_t size) {
    while (size > 0) {
        const size_t got = data.ReadAt(offset, buffer, size);
        if (got == 0) throw WriteError("the file changed while it was read");
        offset += got;
        buffer += got;
        size -= got;
    }
}

class Deflater {
public:
    Deflater() {
        // Negative window bits make zlib write raw deflate data without its own header and
        // checksum, which is what a ZIP entry holds.
        if (deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw WriteError("zlib cannot start deflate");
    }
    ~Deflater() { deflateEnd(&z_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    z_stream& operator*() { return z_; }

private:
    z_stream z_{};
};

}  // namespace

// What Finish needs to know of an entry. The name must not be empty, since IsFolder looks at its
// last character; AddFile and AddFolder see to that.
struct ZipWriter::Central {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = kStored;
    uint16_t dosDate = 0, dosTime = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0, uncompressedSize = 0;
    uint8_t attributes = 0;
    uint64_t localOffset = 0;
    bool zip64 = false;  // the local header carries 64-bit sizes

    bool IsFolder() const { return name.back() == '/'; }
    uint16_t VersionNeeded() const { return zip64 ? 45 : method == kStored && !IsFolder() ? 10 : 20; }
    // The 20 bytes are the Zip64 extra field: tag and length of 2 bytes each, then two 8-byte
    // sizes.
    uint64_t DataOffset() const { return localOffset + kLocalHeaderSize + name.size() + (zip64 ? 20 : 0); }
};

DosStamp ToDosStamp(int year, int month, int day, int hour, int minute, int second) {
    // Earlier years give the default stamp. The year has 7 bits, so 1980 + 127 = 2107 is the last.
    // 2024-03-15 13:45:31 packs into date 0x586F (44, 3, 15) and time 0x6DAF (13, 45, 15).
    if (year < 1980) return {};
    if (year > 2107) { year = 2107; month = 12; day = 31; hour = 23; minute = 59; second = 58; }
    return {static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day),
            static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2)};
}

ZipWriter::ZipWriter(ByteSink& sink) : sink_(sink) {}
ZipWriter::~ZipWriter() = default;

ZipWriter::Central ZipWriter::Begin(const NewEntry& entry) const {
    if (finished_) throw WriteError("the archive is already finished");
    if (entry.name.size() > 0xFFFF) throw WriteError("the entry's name is too long");
    Central c;
    c.name = entry.name;
    // Names are UTF-8; plain ASCII needs no flag, as it reads the same in code page 437.
    if (std::any_of(c.name.begin(), c.name.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }))
        c.flags |= kUtf8Flag;
    c.dosDate = entry.dosDate;
    c.dosTime = entry.dosTime;
    c.attributes = entry.dosAttributes;
    c.localOffset = offset_;
    return c;
}

void ZipWriter::Put(const std::string& bytes) {
    sink_.WriteAt(offset_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    offset_ += bytes.size();
}

// Writes at the entry's own offset and leaves offset_ alone, so it can run twice for one entry.
// Its length depends on the name and zip64 alone; if either changed in between, the header would
// no longer end where the data starts.
void ZipWriter::WriteLocalHeader(const Central& c) {
    std::string h;
    Put32(h, kLocalSignature);
    Put16(h, c.VersionNeeded());
    Put16(h, c.flags);
    Put16(h, c.method);
    Put16(h, c.dosTime);
    Put16(h, c.dosDate);
    Put32(h, c.crc);
    Put32(h, c.zip64 ? kSaturated32 : static_cast<uint32_t>(c.compressedSize));
    Put32(h, c.zip64 ? kSaturated32 : static_cast<uint32_t>(c.uncompressedSize));
    Put16(h, static_cast<uint32_t>(c.name.size()));
    Put16(h, c.zip64 ? 20 : 0);
    h += c.name;
    if (c.zip64) {
        Put16(h, kZip64Tag);
        Put16(h, 16);
        Put64(h, c.uncompressedSize);
        Put64(h, c.compressedSize);
    }
    sink_.WriteAt(c.localOffset, reinterpret_cast<const uint8_t*>(h.data()), h.size());
}

WrittenEntry ZipWriter::AddFile(const NewEntry& entry, ByteSource& data) {
    if (entry.name.empty() || entry.name.back() == '/') throw WriteError("a file's name must not be empty or end with /");
    Central c = Begin(entry);
    c.uncompressedSize = data.Size();
    // The uncompressed size alone can decide this, as the compressed size never exceeds it:
    // Deflate gives up before that and Store keeps them equal.
    c.zip64 = c.uncompressedSize >= kSaturated32;
    WriteLocalHeader(c);  // sizes filled in below

    if (!in_) in_.reset(new uint8_t[kReadBlock]);
    if (!out_) out_.reset(new uint8_t[kOutBlock]);
    // An empty file goes straight to Store, as no deflate output is smaller than 0 bytes.
    if (c.uncompressedSize == 0 || !Deflate(data, c)) Store(data, c);
    WriteLocalHeader(c);
    offset_ = c.DataOffset() + c.compressedSize;
    entries_.push_back(c);
    return {c.method, c.crc, c.compressedSize, c.uncompressedSize, c.zip64};
}

// False, with nothing settled, once deflate output reaches the size it would replace.
bool ZipWriter::Deflate(ByteSource& data, Central& c) {
    Deflater z;
    uLong crc = crc32(0, nullptr, 0);
    const uint64_t size = c.uncompressedSize;
    const uint64_t start = c.DataOffset();
    uint64_t read = 0, written = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if ((*z).avail_in == 0 && read < size) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kReadBlock, size - read));
            ReadBlock(data, read, in_.get(), n);
            crc = crc32(crc, in_.get(), static_cast<uInt>(n));
            read += n;
            (*z).next_in = in_.get();
            (*z).avail_in = static_cast<uInt>(n);
        }
        (*z).next_out = out_.get();
        (*z).avail_out = static_cast<uInt>(kOutBlock);
        // Z_FINISH is repeated once all input is read, until zlib has handed out the rest and
        // reports Z_STREAM_END. Z_BUF_ERROR only means that this call could make no progress.
        rc = deflate(&*z, read == size ? Z_FINISH : Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) throw WriteError("zlib failed to deflate");
        const size_t produced = kOutBlock - (*z).avail_out;
        // Tested before writing, so this attempt stays within the bytes that Store then overwrites
        // from the same start. A 10-byte file is given up once its output comes to 10.
        if (written + produced >= size) return false;
        sink_.WriteAt(start + written, out_.get(), produced);
        written += produced;
    }
    c.method = kDeflated;
    c.flags |= kMaximumCompressionFlag;
    c.crc = static_cast<uint32_t>(crc);
    c.compressedSize = written;
    return true;
}

void ZipWriter::Store(ByteSource& data, Central& c) {
    uLong crc = crc32(0, nullptr, 0);
    const uint64_t start = c.DataOffset();
    for (uint64_t done = 0; done < c.uncompressedSize;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kReadBlock, c.uncompressedSize - done));
        ReadBlock(data, done, in_.get(), n);
        // Computed anew, so that the CRC-32 belongs to the bytes stored by this second read.
        crc = crc32(crc, in_.get(), static_cast<uInt>(n));
        sink_.WriteAt(start + done, in_.get(), n);
        done += n;
    }
    // ReadBlock notices a file that became shorter; this catches one that grew.
    if (data.Size() != c.uncompressedSize) throw WriteError("the file changed while it was read");
    c.method = kStored;
    c.flags &= static_cast<uint16_t>(~kMaximumCompressionFlag);
    c.crc = static_cast<uint32_t>(crc);
    c.compressedSize = c.uncompressedSize;
}

void ZipWriter::AddFolder(const NewEntry& entry) {
    if (entry.name.size() < 2 || entry.name.back() != '/') throw WriteError("a folder's name must end with /");
    Central c = Begin(entry);
    c.attributes |= kFolderAttribute;
    WriteLocalHeader(c);
    // A folder has no data, so the next entry starts right after its header.
    offset_ = c.DataOffset();
    entries_.push_back(c);
}

uint64_t ZipWriter::Finish() {
    if (finished_) throw WriteError("the archive is already finished");
    // Set before anything is written, so a Finish that failed cannot be repeated.
    finished_ = true;
    const uint64_t centralOffset = offset_;
    std::string block;
    for (const Central& c : entries_) {
        std::string extra;
        // Only values that do not fit go in, in the order the format fixes; Narrow32 saturates the
        // same ones below, which tells a reader what to expect here. A small file at offset 5 GiB
        // gets one 8-byte value, a 12-byte field in all.
        if (c.uncompressedSize >= kSaturated32) Put64(extra, c.uncompressedSize);
        if (c.compressedSize >= kSaturated32) Put64(extra, c.compressedSize);
        if (c.localOffset >= kSaturated32) Put64(extra, c.localOffset);
        if (!extra.empty()) {
            std::string field;
            Put16(field, kZip64Tag);
            Put16(field, static_cast<uint32_t>(extra.size()));
            extra = field + extra;
        }
        const bool wide = c.zip64 || !extra.empty();
        Put32(block, kCentralSignature);
        Put16(block, wide ? 45 : 20);  // high byte 0: made on an MS-DOS host
        Put16(block, wide ? 45 : c.VersionNeeded());
        Put16(block, c.flags);
        Put16(block, c.method);
        Put16(block, c.dosTime);
        Put16(block, c.dosDate);
        Put32(block, c.crc);
        Put32(block, Narrow32(c.compressedSize));
        Put32(block, Narrow32(c.uncompressedSize));
        Put16(block, static_cast<uint32_t>(c.name.size()));
        Put16(block, static_cast<uint32_t>(extra.size()));
        Put16(block, 0);  // comment
        Put16(block, 0);  // disk
        Put16(block, 0);  // internal attributes
        Put32(block, c.attributes);
        Put32(block, Narrow32(c.localOffset));
        block += c.name;
        block += extra;
        // Written out in pieces so that a long directory is not held in memory whole. Put advances
        // offset_, from which centralSize is taken afterwards.
        if (block.size() >= kOutBlock) {
            Put(block);
            block.clear();
        }
    }
    Put(block);
    const uint64_t centralSize = offset_ - centralOffset;
    const uint64_t count = entries_.size();

    std::string end;
    // One value at its limit is enough to bring in the Zip64 end record and its locator. The plain
    // end record follows in either case, with the oversized values saturated.
    if (count >= 0xFFFF || centralSize >= kSaturated32 || centralOffset >= kSaturated32) {
        const uint64_t end64Offset = offset_;
        Put32(end, kEnd64Signature);
        // 2 + 2 + 4 + 4 + 4 * 8 = 44: the signature and this size field itself are not counted.
        Put64(end, 44);  // size of the rest of this record
        Put16(end, 45);
        Put16(end, 45);
        Put32(end, 0);
        Put32(end, 0);
        Put64(end, count);
        Put64(end, count);
        Put64(end, centralSize);
        Put64(end, centralOffset);
        Put32(end, kEnd64LocatorSignature);
        Put32(end, 0);
        Put64(end, end64Offset);
        Put32(end, 1);
    }
    const uint32_t count16 = count >= 0xFFFF ? 0xFFFF : static_cast<uint32_t>(count);
    Put32(end, kEndSignature);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, count16);
    Put16(end, count16);
    Put32(end, Narrow32(centralSize));
    Put32(end, Narrow32(centralOffset));
    Put16(end, 0);
    Put(end);
    // Drops what lies beyond the end, such as the bytes of a failed entry that reached further
    // than the directory does.
    sink_.Truncate(offset_);
    return offset_;
}

}  // namespace fix::zip
