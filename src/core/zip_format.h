#pragma once
#include "core/error.h"
#include "core/field_reader.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fix::zip {

// Random-access bytes of an archive.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads up to size bytes at offset; fewer only where the data ends.
    virtual size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t size) = 0;
};

// The first size bytes of another source: what a reader may read of a signed archive.
class PrefixSource final : public ByteSource {
public:
    PrefixSource(ByteSource& whole, uint64_t size) : whole_(whole), size_(size < whole.Size() ? size : whole.Size()) {}
    uint64_t Size() const override { return size_; }
    size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override {
        if (offset >= size_) return 0;
        return whole_.ReadAt(offset, buffer, size < size_ - offset ? size : static_cast<size_t>(size_ - offset));
    }

private:
    ByteSource& whole_;
    uint64_t size_;
};

inline constexpr uint32_t kLocalSignature = 0x04034b50;
inline constexpr uint32_t kCentralSignature = 0x02014b50;
inline constexpr uint32_t kEndSignature = 0x06054b50;
inline constexpr uint32_t kEnd64Signature = 0x06064b50;
inline constexpr uint32_t kEnd64LocatorSignature = 0x07064b50;
inline constexpr size_t kLocalHeaderSize = 30;
inline constexpr size_t kCentralHeaderSize = 46;
inline constexpr size_t kEndSize = 22;
inline constexpr uint16_t kZip64Tag = 0x0001;
inline constexpr uint16_t kUnicodePathTag = 0x7075;

// Archive records are read through the neutral little-endian reader.
using fix::FieldReader;

// Calls fn(tag, data) for every extra field that fits; a truncated tail is ignored.
template <class Fn>
void ForEachExtraField(std::string_view extra, Fn&& fn) {
    FieldReader fields(extra);
    while (fields.Left() >= 4) {
        const uint16_t tag = fields.U16();
        const size_t size = fields.U16();
        if (size > fields.Left()) return;
        fn(tag, fields.Bytes(size));
    }
}

struct CentralEntry {
    uint16_t madeBy = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint32_t externalAttributes = 0;
    uint64_t localHeaderOffset = 0;
    std::string name;  // raw bytes
    std::string extra;
};

struct LocalHeader {
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint32_t crc32 = 0;             // as stored: 0 with a data descriptor
    uint32_t compressedSize = 0;    // as stored, as the size below
    uint32_t uncompressedSize = 0;  // as stored: 0 with a data descriptor, 0xFFFFFFFF for Zip64
    std::string name;               // raw bytes
    std::string extra;
    uint64_t dataOffset = 0;
};

struct CentralDirectory {
    uint64_t offset = 0;
    uint64_t entryCount = 0;
    uint64_t size = 0;  // the entries fill exactly these bytes
};

// Fails as EmptyArchive for an empty source; as Format without an end record, or as
// DirectoryOfEndRecord does.
CentralDirectory FindCentralDirectory(ByteSource& source);

// The directory that the end record at endOffset gives, read so that no common reader finds another:
// on one disk; where a Zip64 locator stands right before the end record (saturated or not), the Zip64
// record right before it, agreeing with the end record wherever that is not saturated; and the
// directory ending where the first of these records begins. Fails as Format, the reason as its detail.
CentralDirectory DirectoryOfEndRecord(ByteSource& source, uint64_t endOffset);

// Reads the central directory entry by entry, buffered, so that memory does not grow with the count.
class CentralDirectoryReader {
public:
    CentralDirectoryReader(ByteSource& source, const CentralDirectory& directory);
    // False after the last entry; fails on a bad signature, a short read, a saturated size or offset
    // with no Zip64 value for it, or entries that do not fill the directory's size exactly.
    bool Next(CentralEntry& entry);

private:
    void Read(uint8_t* out, size_t size);
    void Skip(size_t size);
    void Fill();

    ByteSource& source_;
    uint64_t next_;     // archive offset of buffer_'s end
    uint64_t directoryEnd_;
    uint64_t remaining_;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0, end_ = 0;
};

// The fixed 30 bytes of a local header; nullopt when they do not start with its signature.
struct LocalFixedPart {
    uint16_t flags = 0, method = 0, dosTime = 0, dosDate = 0;
    uint32_t crc32 = 0, compressedSize = 0, uncompressedSize = 0;
    uint16_t nameSize = 0, extraSize = 0;
};
std::optional<LocalFixedPart> ParseLocalFixedPart(const uint8_t (&header)[kLocalHeaderSize]);

// Fails as LocalSignature or Format.
LocalHeader ReadLocalHeader(ByteSource& source, uint64_t offset);

// Where an entry's bytes lie: its local header, name, extra field and data. A local header that
// cannot be read counts by its fixed part; the unpacking reports it when it gets there.
struct EntryExtent {
    uint64_t start = 0, end = 0;
};
EntryExtent ExtentOf(ByteSource& source, const CentralEntry& entry);

// Entries whose bytes overlap another's let a small archive unpack into far more than it holds (the
// quadratic "zip bomb"); no writer makes them. The pairs (indices into extents) of such entries, each
// with the entry before it, in the order of their data, that reaches furthest.
std::vector<std::pair<size_t, size_t>> OverlappingEntries(const std::vector<EntryExtent>& extents);

// Exact read, or fails as Format.
void ReadExactly(ByteSource& source, uint64_t offset, uint8_t* buffer, size_t size);

}  // namespace fix::zip
