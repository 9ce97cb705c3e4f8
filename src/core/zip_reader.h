#pragma once
#include "core/zip_format.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fix::zip {

// What the unpacking reports before each block of compressed input it inflates and once an entry
// is complete; the one progress type from the reader to the window.
struct ProgressReport {
    std::wstring fileName;           // folder + entry name
    int32_t headerUncompressedSize;  // the local header's 32-bit size as signed: 0 with a data descriptor, -1 for Zip64
    int64_t position;                // bytes of the entry produced so far
    bool operator==(const ProgressReport&) const = default;
};
using ProgressFn = std::function<void(const ProgressReport&)>;

inline constexpr size_t kWritePieceSize = 1 << 20;
inline constexpr size_t kInputBlockSize = 1 << 16;

// FAT attribute bits kept from entries made on an MS-DOS host.
inline constexpr uint8_t kReadOnly = 0x01, kHidden = 0x02, kSystem = 0x04, kArchive = 0x20;
inline constexpr uint8_t kKeptAttributes = kReadOnly | kHidden | kSystem | kArchive;
inline constexpr uint32_t kDosSymbolicLink = 0x40;

struct FileStamp {
    uint16_t dosDate = 0;
    uint16_t dosTime = 0;
    std::optional<uint8_t> dosAttributes;  // only for entries made on an MS-DOS host, already masked
};

struct DosDateTime {
    int year, month, day, hour, minute, second;
};
// Nullopt for a date or time that names no real moment (month 13, 30 February, 24:00, ...).
std::optional<DosDateTime> DecodeDosDateTime(uint16_t date, uint16_t time);

class OutputFile {
public:
    virtual ~OutputFile() = default;
    virtual void Write(const uint8_t* data, size_t size) = 0;
    // Called once the content is complete and its CRC-32 matched: apply the stamp and close.
    // A file dropped without Finish keeps what was written and no stamp.
    virtual void Finish(const FileStamp& stamp) = 0;
};

// Where entries go. Paths are "\"-separated, relative to the target folder and already judged
// to stay inside it; displayPath (folder + entry name) is what error texts quote.
class OutputTree {
public:
    virtual ~OutputTree() = default;
    // Creates the folder and any missing parent; failures surface when a file is created in it.
    virtual void MakeFolders(std::wstring_view relativePath) = 0;
    // Creates or truncates the file; fails as ErrorKind::CannotCreate.
    virtual std::unique_ptr<OutputFile> CreateOutputFile(std::wstring_view relativePath,
                                                         const std::wstring& displayPath) = 0;
    // The bytes the files may take there, when known: an archive whose entries declare more is
    // refused before anything is written, as the write that would find the disk full.
    virtual std::optional<uint64_t> Room() const { return std::nullopt; }
    // The system's words for a full disk, for that refusal.
    virtual std::wstring DiskFullText() const { return {}; }
};

// Unpacks every entry, in central directory order, below folder (which ends with a separator).
// The first failure throws fix::Error and stops; what was made before it stays.
void ExtractAll(ByteSource& archive, const std::wstring& folder, OutputTree& tree, const ProgressFn& onProgress);
// The same with the central directory already found, as a signed archive's verified end record gives it.
void ExtractAll(ByteSource& archive, const CentralDirectory& directory, const std::wstring& folder, OutputTree& tree,
                const ProgressFn& onProgress);

}  // namespace fix::zip
