#pragma once
// A second reading of an archive's structure, written apart from the tool's reader and kept minimal:
// the end record, the Zip64 records, the central directory's entries. It reads the whole archive from
// memory, by plain offsets, and refuses what no two common readers would read alike. The reader's
// tests and fuzz target hold the tool's reading to it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

struct Entry {
    std::string name;
    uint32_t crc32 = 0;
    uint64_t compressedSize = 0, uncompressedSize = 0, localHeaderOffset = 0;
    bool operator==(const Entry&) const = default;
};

class Bytes {
public:
    explicit Bytes(std::string_view data) : data_(data) {}
    bool Has(uint64_t at, uint64_t size) const { return at <= data_.size() && data_.size() - at >= size; }
    uint64_t Le(uint64_t at, int size) const {
        uint64_t v = 0;
        for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(data_[at + i]);
        return v;
    }
    std::string_view At(uint64_t at, uint64_t size) const { return data_.substr(at, size); }
    uint64_t Size() const { return data_.size(); }

private:
    std::string_view data_;
};

// The entries, or nullopt for an archive to refuse.
inline std::optional<std::vector<Entry>> Read(std::string_view archive) {
    const Bytes z(archive);
    if (z.Size() < 22) return std::nullopt;
    // The last end record signature in the final 64 KiB + 22 bytes, its comment inside the file.
    uint64_t end = z.Size() - 22;
    const uint64_t lowest = z.Size() > 22 + 0xFFFF ? z.Size() - 22 - 0xFFFF : 0;
    while (z.Le(end, 4) != 0x06054b50) {
        if (end == lowest) return std::nullopt;
        --end;
    }
    if (end + 22 + z.Le(end + 20, 2) > z.Size()) return std::nullopt;
    if (z.Le(end + 4, 2) != 0 || z.Le(end + 6, 2) != 0 || z.Le(end + 8, 2) != z.Le(end + 10, 2)) return std::nullopt;
    uint64_t count = z.Le(end + 10, 2), size = z.Le(end + 12, 4), offset = z.Le(end + 16, 4), directoryEnd = end;
    if (end >= 20 && z.Le(end - 20, 4) == 0x07064b50) {
        if (end < 76) return std::nullopt;
        const uint64_t record = end - 76;
        if (z.Le(end - 16, 4) != 0 || z.Le(end - 12, 8) != record || z.Le(end - 4, 4) != 1) return std::nullopt;
        if (z.Le(record, 4) != 0x06064b50 || z.Le(record + 4, 8) != 44) return std::nullopt;
        if (z.Le(record + 16, 4) != 0 || z.Le(record + 20, 4) != 0 || z.Le(record + 24, 8) != z.Le(record + 32, 8)) return std::nullopt;
        const uint64_t wideCount = z.Le(record + 32, 8), wideSize = z.Le(record + 40, 8), wideOffset = z.Le(record + 48, 8);
        if ((count != 0xFFFF && count != wideCount) || (size != 0xFFFFFFFF && size != wideSize) ||
            (offset != 0xFFFFFFFF && offset != wideOffset))
            return std::nullopt;
        count = wideCount, size = wideSize, offset = wideOffset, directoryEnd = record;
    } else if (size == 0xFFFFFFFF || offset == 0xFFFFFFFF) {
        return std::nullopt;
    }
    if (offset > directoryEnd || directoryEnd - offset != size) return std::nullopt;

    std::vector<Entry> entries;
    uint64_t at = offset;
    for (uint64_t i = 0; i < count; ++i) {
        if (!z.Has(at, 46) || at + 46 > directoryEnd || z.Le(at, 4) != 0x02014b50) return std::nullopt;
        const uint64_t nameSize = z.Le(at + 28, 2), extraSize = z.Le(at + 30, 2), commentSize = z.Le(at + 32, 2);
        const uint64_t next = at + 46 + nameSize + extraSize + commentSize;
        if (next > directoryEnd) return std::nullopt;
        Entry e;
        e.crc32 = static_cast<uint32_t>(z.Le(at + 16, 4));
        e.compressedSize = z.Le(at + 20, 4);
        e.uncompressedSize = z.Le(at + 24, 4);
        e.localHeaderOffset = z.Le(at + 42, 4);
        e.name = std::string(z.At(at + 46, nameSize));
        // Zip64 values, in their order, for the saturated fields alone; one such field at most.
        uint64_t* wide[] = {&e.uncompressedSize, &e.compressedSize, &e.localHeaderOffset};
        std::vector<uint64_t*> needed;
        for (uint64_t* f : wide)
            if (*f == 0xFFFFFFFF) needed.push_back(f);
        int zip64Fields = 0;
        for (uint64_t x = at + 46 + nameSize, stop = x + extraSize; stop - x >= 4;) {
            const uint64_t tag = z.Le(x, 2), length = z.Le(x + 2, 2);
            if (length > stop - x - 4) break;
            if (tag == 0x0001 && ++zip64Fields == 1) {
                for (size_t k = 0; k < needed.size() && 8 * (k + 1) <= length; ++k) *needed[k] = z.Le(x + 4 + 8 * k, 8), needed[k] = nullptr;
            }
            x += 4 + length;
        }
        if (zip64Fields > 1) return std::nullopt;
        for (uint64_t* f : needed)
            if (f) return std::nullopt;
        entries.push_back(e);
        at = next;
    }
    if (at != directoryEnd) return std::nullopt;
    return entries;
}

}  // namespace reference
