#include "core/zip_format.h"

#include <algorithm>
#include <cstdint>

namespace fix::zip {
namespace {

// The comment's length is a 16-bit field, so the end record starts at most 22 + 65535 = 65557
// bytes before the end of the archive.
constexpr size_t kMaxCommentSize = 0xFFFF;
constexpr size_t kDirectoryBufferSize = 64 * 1024;

[[noreturn]] void Refuse(const wchar_t* why) { Fail(ErrorKind::Format, {}, why); }

}  // namespace

CentralDirectory DirectoryOfEndRecord(ByteSource& source, uint64_t endOffset) {
    constexpr size_t kLocatorSize = 20;
    constexpr size_t kEnd64Size = 56;
    uint8_t bytes[kEnd64Size + kLocatorSize];
    ReadExactly(source, endOffset, bytes, kEndSize);
    FieldReader end(bytes, kEndSize);
    end.Skip(4);
    const uint16_t disk = end.U16(), directoryDisk = end.U16(), onDisk = end.U16(), entryCount = end.U16();
    const uint32_t directorySize = end.U32(), directoryOffset = end.U32();
    if (disk != 0 || directoryDisk != 0 || onDisk != entryCount) Refuse(L"it spans more than one disk");
    CentralDirectory directory{directoryOffset, entryCount, directorySize};
    uint64_t directoryEnd = endOffset;

    // Readers look for the locator right before the end record whatever the end record holds, and
    // some take the Zip64 record right before the locator without reading where it points.
    bool locator = false;
    if (endOffset >= kLocatorSize) {
        ReadExactly(source, endOffset - kLocatorSize, bytes, 4);
        locator = FieldReader(bytes, 4).U32() == kEnd64LocatorSignature;
    }
    const bool saturated = directoryOffset == 0xFFFFFFFF || directorySize == 0xFFFFFFFF;
    if (locator) {
        if (endOffset < kLocatorSize + kEnd64Size) Refuse(L"its Zip64 end record is not right before its Zip64 locator");
        const uint64_t recordOffset = endOffset - kLocatorSize - kEnd64Size;
        ReadExactly(source, recordOffset, bytes, sizeof bytes);
        FieldReader record(bytes, kEnd64Size), pointer(bytes + kEnd64Size, kLocatorSize);
        pointer.Skip(4);
        const uint32_t recordDisk = pointer.U32();
        const uint64_t pointed = pointer.U64();
        const uint32_t disks = pointer.U32();
        if (recordDisk != 0 || disks != 1) Refuse(L"it spans more than one disk");
        if (pointed != recordOffset || record.U32() != kEnd64Signature || record.U64() != kEnd64Size - 12)
            Refuse(L"its Zip64 end record is not right before its Zip64 locator");
        record.Skip(2 + 2);  // versions made by and needed
        const uint32_t wideDisk = record.U32(), wideDirectoryDisk = record.U32();
        const uint64_t wideOnDisk = record.U64();
        CentralDirectory wide;
        wide.entryCount = record.U64();
        wide.size = record.U64();
        wide.offset = record.U64();
        if (wideDisk != 0 || wideDirectoryDisk != 0 || wideOnDisk != wide.entryCount) Refuse(L"it spans more than one disk");
        if ((entryCount != 0xFFFF && entryCount != wide.entryCount) ||
            (directorySize != 0xFFFFFFFF && directorySize != wide.size) ||
            (directoryOffset != 0xFFFFFFFF && directoryOffset != wide.offset))
            Refuse(L"its Zip64 end record and its end record give different central directories");
        directory = wide;
        directoryEnd = recordOffset;
    } else if (saturated) {
        // A saturated offset or size only points to the Zip64 record: without it there is no value.
        Refuse(L"its end record points to Zip64 records that are not there");
    }
    if (directory.offset > directoryEnd || directoryEnd - directory.offset != directory.size)
        Refuse(locator ? L"its central directory does not end where its Zip64 end record begins"
                       : L"its central directory does not end where its end record begins");
    return directory;
}


void ReadExactly(ByteSource& source, uint64_t offset, uint8_t* buffer, size_t size) {
    // Comparing by subtraction, after offset is known to be within the source, avoids a wrapping
    // offset + size. With 100 bytes, offset 90 and size 20, 10 < 20 fails. A read of nothing at
    // the very end passes.
    if (offset > source.Size() || source.Size() - offset < size) Fail(ErrorKind::Format);
    while (size > 0) {
        const size_t got = source.ReadAt(offset, buffer, size);
        // ReadAt may deliver less than asked, hence the loop; zero bytes must fail or it would
        // never end.
        if (got == 0) Fail(ErrorKind::Format);
        offset += got;
        buffer += got;
        size -= got;
    }
}

CentralDirectory FindCentralDirectory(ByteSource& source) {
    const uint64_t size = source.Size();
    if (size == 0) Fail(ErrorKind::EmptyArchive);
    if (size < kEndSize) Fail(ErrorKind::Format);
    const size_t tail = static_cast<size_t>(std::min<uint64_t>(size, kEndSize + kMaxCommentSize));
    std::vector<uint8_t> buffer(tail);
    ReadExactly(source, size - tail, buffer.data(), tail);
    // The record nearest the end wins: a comment could hold an older one.
    for (size_t i = tail - kEndSize + 1; i-- > 0;) {
        FieldReader end(buffer.data() + i, kEndSize);
        if (end.U32() != kEndSignature) continue;
        end.Skip(16);
        // A comment said to run past the end leaves readers guessing where the record is. Bytes after
        // it are allowed: a tar-like writer pads its output to whole blocks.
        if (i + kEndSize + end.U16() > tail) Refuse(L"its end record's comment runs past the end of the file");
        return DirectoryOfEndRecord(source, size - tail + i);
    }
    Fail(ErrorKind::Format);
}

CentralDirectoryReader::CentralDirectoryReader(ByteSource& source, const CentralDirectory& directory)
    : source_(source),
      next_(directory.offset),
      directoryEnd_(directory.size > UINT64_MAX - directory.offset ? UINT64_MAX : directory.offset + directory.size),
      remaining_(directory.entryCount),
      buffer_(kDirectoryBufferSize) {}

void CentralDirectoryReader::Fill() {
    if (begin_ > 0) {
        std::copy(buffer_.begin() + begin_, buffer_.begin() + end_, buffer_.begin());
        end_ -= begin_;
        begin_ = 0;
    }
    const uint64_t size = std::min(source_.Size(), directoryEnd_);
    if (next_ >= size) {
        if (next_ >= directoryEnd_) Refuse(L"its central directory's entries run past the size its end record gives");
        Fail(ErrorKind::Format);
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size() - end_, size - next_));
    const size_t got = source_.ReadAt(next_, buffer_.data() + end_, want);
    if (got == 0) Fail(ErrorKind::Format);
    end_ += got;
    next_ += got;
}

// Copies across as many refills as needed, so a header or name may straddle the end of the buffer.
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

// Skipped bytes still pass through the buffer, so a comment that is cut short fails like any other
// short read.
void CentralDirectoryReader::Skip(size_t size) {
    while (size > 0) {
        if (begin_ == end_) Fill();
        const size_t n = std::min(size, end_ - begin_);
        begin_ += n;
        size -= n;
    }
}

bool CentralDirectoryReader::Next(CentralEntry& entry) {
    if (remaining_ == 0) {
        // Common readers read the whole directory whatever the count says.
        if (begin_ != end_ || next_ != directoryEnd_)
            Refuse(L"its central directory holds more than the entries its end record counts");
        return false;
    }
    --remaining_;
    uint8_t h[kCentralHeaderSize];
    // The signature alone first: a bad one is reported as such even where the rest is cut short.
    Read(h, 4);
    FieldReader header(h, sizeof h);
    if (header.U32() != kCentralSignature) Fail(ErrorKind::CentralSignature);
    Read(h + 4, sizeof h - 4);
    entry.madeBy = header.U16();
    header.Skip(2);  // version needed
    entry.flags = header.U16();
    entry.method = header.U16();
    header.Skip(2 + 2);  // time and date: the local header's are the ones kept
    entry.crc32 = header.U32();
    entry.compressedSize = header.U32();
    entry.uncompressedSize = header.U32();
    entry.name.resize(header.U16());
    entry.extra.resize(header.U16());
    const uint16_t commentSize = header.U16();
    header.Skip(2);  // first disk
    header.Skip(2);  // internal attributes
    entry.externalAttributes = header.U32();
    entry.localHeaderOffset = header.U32();
    Read(reinterpret_cast<uint8_t*>(entry.name.data()), entry.name.size());
    Read(reinterpret_cast<uint8_t*>(entry.extra.data()), entry.extra.size());
    Skip(commentSize);

    // Only the fields saturated in the header are present, in this order. A saturated field stands
    // for no number until the Zip64 field gives one (which may itself be 0xFFFFFFFF).
    bool saturated[] = {entry.uncompressedSize == 0xFFFFFFFF, entry.compressedSize == 0xFFFFFFFF,
                        entry.localHeaderOffset == 0xFFFFFFFF};
    int zip64Fields = 0;
    ForEachExtraField(entry.extra, [&](uint16_t tag, std::string_view data) {
        if (tag != kZip64Tag || ++zip64Fields > 1) return;
        FieldReader wide(data);
        uint64_t* const fields[] = {&entry.uncompressedSize, &entry.compressedSize, &entry.localHeaderOffset};
        for (size_t i = 0; i < std::size(fields); ++i) {
            if (saturated[i] && wide.Left() >= 8) {
                *fields[i] = wide.U64();
                saturated[i] = false;
            }
        }
    });
    // Readers differ over which of two Zip64 fields gives the values.
    if (zip64Fields > 1) Refuse(L"an entry of its central directory holds two Zip64 fields");
    if (std::find(std::begin(saturated), std::end(saturated), true) != std::end(saturated)) Fail(ErrorKind::Format);
    return true;
}

std::optional<LocalFixedPart> ParseLocalFixedPart(const uint8_t (&h)[kLocalHeaderSize]) {
    FieldReader fields(h, sizeof h);
    if (fields.U32() != kLocalSignature) return std::nullopt;
    LocalFixedPart part;
    fields.Skip(2);  // version needed
    part.flags = fields.U16();
    part.method = fields.U16();
    part.dosTime = fields.U16();
    part.dosDate = fields.U16();
    part.crc32 = fields.U32();
    part.compressedSize = fields.U32();
    part.uncompressedSize = fields.U32();
    part.nameSize = fields.U16();
    part.extraSize = fields.U16();
    return part;
}

LocalHeader ReadLocalHeader(ByteSource& source, uint64_t offset) {
    uint8_t h[kLocalHeaderSize];
    ReadExactly(source, offset, h, sizeof h);
    const std::optional<LocalFixedPart> part = ParseLocalFixedPart(h);
    if (!part) Fail(ErrorKind::LocalSignature);
    LocalHeader header;
    header.flags = part->flags;
    header.method = part->method;
    header.dosTime = part->dosTime;
    header.dosDate = part->dosDate;
    header.crc32 = part->crc32;
    header.compressedSize = part->compressedSize;
    header.uncompressedSize = part->uncompressedSize;
    header.name.resize(part->nameSize);
    header.extra.resize(part->extraSize);
    const uint64_t nameOffset = offset + kLocalHeaderSize;
    ReadExactly(source, nameOffset, reinterpret_cast<uint8_t*>(header.name.data()), header.name.size());
    ReadExactly(source, nameOffset + header.name.size(), reinterpret_cast<uint8_t*>(header.extra.data()),
                header.extra.size());
    header.dataOffset = nameOffset + header.name.size() + header.extra.size();
    return header;
}

EntryExtent ExtentOf(ByteSource& source, const CentralEntry& entry) {
    const uint64_t start = entry.localHeaderOffset;
    // Without a readable local header the extent covers just the fixed 30 bytes and the compressed
    // size.
    uint64_t dataStart = start + kLocalHeaderSize;
    uint8_t h[kLocalHeaderSize];
    if (start <= source.Size() && source.Size() - start >= sizeof h && source.ReadAt(start, h, sizeof h) == sizeof h)
        if (const std::optional<LocalFixedPart> part = ParseLocalFixedPart(h)) dataStart += part->nameSize + part->extraSize;
    const uint64_t end = dataStart + entry.compressedSize;
    // A sum that wraps is raised to the maximum; otherwise the entry would seem to end near zero
    // and overlap nothing.
    return {start, end < dataStart ? UINT64_MAX : end};
}

// Sorts indices by start, then sweeps once, comparing each extent with the furthest-reaching one
// so far. For [0,100), [10,20) and [50,60) it returns (0,1) and (0,2); comparing neighbours alone
// would miss the second. Extents that merely touch do not overlap.
std::vector<std::pair<size_t, size_t>> OverlappingEntries(const std::vector<EntryExtent>& extents) {
    std::vector<size_t> order(extents.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stable, so entries sharing one start keep their index order within the pairs.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return extents[a].start < extents[b].start; });
    std::vector<std::pair<size_t, size_t>> pairs;
    const size_t none = SIZE_MAX;
    size_t furthest = none;
    for (const size_t i : order) {
        if (furthest != none && extents[i].start < extents[furthest].end) pairs.emplace_back(furthest, i);
        if (furthest == none || extents[i].end > extents[furthest].end) furthest = i;
    }
    return pairs;
}

}  // namespace fix::zip
