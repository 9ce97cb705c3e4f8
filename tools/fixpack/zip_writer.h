#pragma once
// Writes archives in the form our reader handles best: sizes and CRC-32 in every local header (no
// data descriptors), Zip64 only for what needs it, deflate or stored, MS-DOS host attributes.
#include "core/zip_format.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace fix::zip {

// What the writer refuses, or zlib could not do; the text reads after the file's path.
class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where an archive goes. The writer returns to a local header once the entry's sizes are known.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void WriteAt(uint64_t offset, const uint8_t* data, size_t size) = 0;
    // The archive ends at size; anything written beyond it is dropped.
    virtual void Truncate(uint64_t size) = 0;
};

struct NewEntry {
    std::string name;  // UTF-8, "/"-separated; a folder's name ends with "/"
    uint16_t dosDate = 0x21;  // 1980-01-01
    uint16_t dosTime = 0;
    uint8_t dosAttributes = 0;  // read-only, hidden, system, archive
};

struct WrittenEntry {
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    bool zip64 = false;
};

// MS-DOS date and time of a broken-down time, clamped to what the format can hold (1980-2107);
// odd seconds round down.
struct DosStamp {
    uint16_t date = 0x21;
    uint16_t time = 0;
};
DosStamp ToDosStamp(int year, int month, int day, int hour, int minute, int second);

class ZipWriter {
public:
    explicit ZipWriter(ByteSink& sink);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Deflates data, or stores it when deflate does not make it smaller. Reads data once, and a
    // second time only to store it; data whose size or CRC-32 changes in between is refused.
    WrittenEntry AddFile(const NewEntry& entry, ByteSource& data);
    void AddFolder(const NewEntry& entry);
    // Writes the central directory and the end record; returns the archive's size.
    uint64_t Finish();

private:
    struct Central;
    Central Begin(const NewEntry& entry) const;
    void WriteLocalHeader(const Central& c);
    void Put(const std::string& bytes);
    bool Deflate(ByteSource& data, Central& c);
    void Store(ByteSource& data, Central& c);

    ByteSink& sink_;
    uint64_t offset_ = 0;
    std::vector<Central> entries_;
    std::unique_ptr<uint8_t[]> in_, out_;
    bool finished_ = false;
};

}  // namespace fix::zip
