#include "core/zip_format.h"

#include "core/zip_errors.h"

#include <algorithm>

namespace fix::zip {
namespace {

constexpr size_t kMaxCommentSize = 0xFFFF;
constexpr size_t kDirectoryBufferSize = 64 * 1024;

// Returns nullopt when the record is absent, so that the 32-bit values stand.
std::optional<CentralDirectory> ReadZip64End(ByteSource& source, uint64_t endOffset) {
    constexpr size_t kLocatorSize = 20;
    constexpr size_t kEnd64Size = 56;
    if (endOffset < kLocatorSize) return std::nullopt;
    uint8_t locator[kLocatorSize];
    ReadExactly(source, endOffset - kLocatorSize, locator, sizeof locator);
    if (Le32(locator) != kEnd64LocatorSignature) return std::nullopt;
    uint8_t record[kEnd64Size];
    ReadExactly(source, Le64(locator + 8), record, sizeof record);
    if (Le32(record) != kEnd64Signature) Fail(kErrorReadingZip);
    return CentralDirectory{Le64(record + 48), Le64(record + 32)};
}

}  // namespace

void ReadExactly(ByteSource& source, uint64_t offset, uint8_t* buffer, size_t size) {
    if (offset > source.Size() || source.Size() - offset < size) Fail(kErrorReadingZip);
    while (size > 0) {
        const size_t got = source.ReadAt(offset, buffer, size);
        if (got == 0) Fail(kErrorReadingZip);
        offset += got;
        buffer += got;
        size -= got;
    }
}

CentralDirectory FindCentralDirectory(ByteSource& source) {
    const uint64_t size = source.Size();
    if (size == 0) Fail(kStreamReadError);
    if (size < kEndSize) Fail(kErrorReadingZip);
    const size_t tail = static_cast<size_t>(std::min<uint64_t>(size, kEndSize + kMaxCommentSize));
    std::vector<uint8_t> buffer(tail);
    ReadExactly(source, size - tail, buffer.data(), tail);
    // The record nearest the end wins: a comment could hold an older one.
    for (size_t i = tail - kEndSize + 1; i-- > 0;) {
        const uint8_t* p = buffer.data() + i;
        if (Le32(p) != kEndSignature) continue;
        CentralDirectory directory{Le32(p + 16), Le16(p + 10)};
        if (directory.entryCount == 0xFFFF || directory.offset == 0xFFFFFFFF || Le32(p + 12) == 0xFFFFFFFF) {
            if (auto wide = ReadZip64End(source, size - tail + i)) directory = *wide;
        }
        return directory;
    }
    Fail(kErrorReadingZip);
}

CentralDirectoryReader::CentralDirectoryReader(ByteSource& source, const CentralDirectory& directory)
    : source_(source), next_(directory.offset), remaining_(directory.entryCount), buffer_(kDirectoryBufferSize) {}

void CentralDirectoryReader::Fill() {
    if (begin_ > 0) {
        std::copy(buffer_.begin() + begin_, buffer_.begin() + end_, buffer_.begin());
        end_ -= begin_;
        begin_ = 0;
    }
    const uint64_t size = source_.Size();
    if (next_ >= size) Fail(kErrorReadingZip);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size() - end_, size - next_));
    const size_t got = source_.ReadAt(next_, buffer_.data() + end_, want);
    if (got == 0) Fail(kErrorReadingZip);
    end_ += got;
    next_ += got;
}

void CentralDirectoryReader::Read(uint8_t* out, size_t size) {
    while (size > 0) {
        if (begin_ == end_) Fill();
        const size_t n = std::min(size, end_ - begin_);
        std::copy_n(buffer_.data() + begin_, n, out);
        begin_ += n;
        out += n;
        size -= n;
    }
}

void CentralDirectoryReader::Skip(size_t size) {
    while (size > 0) {
        if (begin_ == end_) Fill();
        const size_t n = std::min(size, end_ - begin_);
        begin_ += n;
        size -= n;
    }
}

bool CentralDirectoryReader::Next(CentralEntry& entry) {
    if (remaining_ == 0) return false;
    --remaining_;
    uint8_t h[kCentralHeaderSize];
    Read(h, 4);
    if (Le32(h) != kCentralSignature) Fail(kBadCentralSignature);
    Read(h + 4, sizeof h - 4);
    entry.madeBy = Le16(h + 4);
    entry.flags = Le16(h + 8);
    entry.method = Le16(h + 10);
    entry.crc32 = Le32(h + 16);
    entry.compressedSize = Le32(h + 20);
    entry.uncompressedSize = Le32(h + 24);
    entry.externalAttributes = Le32(h + 38);
    entry.localHeaderOffset = Le32(h + 42);
    entry.name.resize(Le16(h + 28));
    Read(reinterpret_cast<uint8_t*>(entry.name.data()), entry.name.size());
    extra_.resize(Le16(h + 30));
    Read(reinterpret_cast<uint8_t*>(extra_.data()), extra_.size());
    Skip(Le16(h + 32));

    ForEachExtraField(extra_, [&](uint16_t tag, std::string_view data) {
        if (tag != kZip64Tag) return;
        // Only the fields saturated in the header are present, in this order.
        const auto* p = reinterpret_cast<const uint8_t*>(data.data());
        size_t left = data.size();
        auto widen = [&](uint64_t& field) {
            if (field != 0xFFFFFFFF || left < 8) return;
            field = Le64(p);
            p += 8;
            left -= 8;
        };
        widen(entry.uncompressedSize);
        widen(entry.compressedSize);
        widen(entry.localHeaderOffset);
    });
    return true;
}

LocalHeader ReadLocalHeader(ByteSource& source, uint64_t offset) {
    uint8_t h[kLocalHeaderSize];
    ReadExactly(source, offset, h, sizeof h);
    if (Le32(h) != kLocalSignature) Fail(kBadLocalSignature);
    LocalHeader header;
    header.flags = Le16(h + 6);
    header.method = Le16(h + 8);
    header.dosTime = Le16(h + 10);
    header.dosDate = Le16(h + 12);
    header.uncompressedSize = Le32(h + 22);
    header.name.resize(Le16(h + 26));
    header.extra.resize(Le16(h + 28));
    const uint64_t nameOffset = offset + kLocalHeaderSize;
    ReadExactly(source, nameOffset, reinterpret_cast<uint8_t*>(header.name.data()), header.name.size());
    ReadExactly(source, nameOffset + header.name.size(), reinterpret_cast<uint8_t*>(header.extra.data()),
                header.extra.size());
    header.dataOffset = nameOffset + header.name.size() + header.extra.size();
    return header;
}

}  // namespace fix::zip
