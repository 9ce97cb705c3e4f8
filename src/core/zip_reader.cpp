#include "core/zip_reader.h"

#include "core/inflater.h"
#include "core/path_safety.h"
#include "core/text.h"
#include "core/zip_entry_rules.h"
#include "core/zip_names.h"

#include <algorithm>
#include <vector>

namespace fix::zip {
namespace {

constexpr uint16_t kStored = 0;
constexpr unsigned kMsDosHost = 0;

class Extractor {
public:
    Extractor(ByteSource& archive, const std::wstring& folder, OutputTree& tree, const ProgressFn& onProgress)
        : archive_(archive), folder_(folder), tree_(tree), onProgress_(onProgress) {}

    void Run(const CentralDirectory& directory) {
        CentralEntry entry;
        // A bad central header, or an entry that readers would not all unpack alike, must stop the job
        // before anything is written.
        for (CentralDirectoryReader check(archive_, directory); check.Next(entry);) {
        }
        RefuseOverlaps(directory);
        for (CentralDirectoryReader check(archive_, directory); check.Next(entry);) RefuseAmbiguousEntry(archive_, entry);
        if (const std::optional<uint64_t> room = tree_.Room()) RefuseWhatWouldNotFit(directory, *room);
        for (CentralDirectoryReader reader(archive_, directory); reader.Next(entry);) Extract(entry);
    }

private:
    // Refused before anything is written. Entries in the order of their data, each after the one
    // before, as writers put them, overlap nowhere and need no memory; others are all compared.
    void RefuseOverlaps(const CentralDirectory& directory) {
        CentralEntry entry;
        uint64_t reached = 0;
        bool ordered = true;
        for (CentralDirectoryReader reader(archive_, directory); ordered && reader.Next(entry);) {
            const EntryExtent extent = ExtentOf(archive_, entry);
            // An entry may start exactly where the previous one ended: with reached at 139, a
            // start of 139 passes and 120 ends this pass.
            ordered = extent.start >= reached;
            reached = extent.end;
        }
        if (ordered) return;
        // Only archives out of order pay for this list, which grows with the entry count. Being
        // out of order is no error in itself.
        std::vector<EntryExtent> extents;
        for (CentralDirectoryReader reader(archive_, directory); reader.Next(entry);) extents.push_back(ExtentOf(archive_, entry));
        if (!OverlappingEntries(extents).empty()) Fail(ErrorKind::Format);
    }

    // The sizes the central directory declares, which are exactly what the unpacking writes: an
    // archive of a few megabytes can declare terabytes, and a full drive hurts every program on it.
    void RefuseWhatWouldNotFit(const CentralDirectory& directory, uint64_t room) {
        CentralEntry entry;
        uint64_t needed = 0;
        for (CentralDirectoryReader reader(archive_, directory); reader.Next(entry);) {
            // The sum stops at UINT64_MAX instead of wrapping to a small number that would seem to
            // fit. With room for 100 and 90 already needed, an entry of 20 gives 110 and is
            // refused; exactly 100 still fits.
            needed += std::min(entry.uncompressedSize, UINT64_MAX - needed);
            if (needed <= room) continue;
            // The local header is needed only to name the entry that exceeds the room.
            const LocalHeader local = ReadLocalHeader(archive_, entry.localHeaderOffset);
            Fail(ErrorKind::CannotWrite, folder_ + EntryName(entry.name, entry.flags, local.name, local.extra),
                 tree_.DiskFullText());
        }
    }

    void Report(ProgressReport& progress, int64_t position) {
        progress.position = position;
        // Calling an empty std::function would throw, so a caller may pass one to get no reports.
        if (onProgress_) onProgress_(progress);
    }

    void Extract(const CentralEntry& entry) {
        const LocalHeader local = ReadLocalHeader(archive_, entry.localHeaderOffset);

        const std::wstring name = EntryName(entry.name, entry.flags, local.name, local.extra);
        if (HasInvalidPathChars(name)) Fail(ErrorKind::InvalidCharacters, name);
        PathRefusal refusal{};
        const std::optional<std::wstring> relative = ResolveInsideFolder(name, &refusal);
        if (!relative) Fail(refusal == PathRefusal::Device ? ErrorKind::NamesDevice : ErrorKind::LeadsOutside, name);
        if (InKeptProgramsFolder(*relative)) Fail(ErrorKind::ReservedName, name);
        if (IsRunOwnName(*relative)) Fail(ErrorKind::RunName, name);
        const bool madeOnDos = (entry.madeBy >> 8) == kMsDosHost;

        if (!name.empty() && name.back() == L'\\') {
            tree_.MakeFolders(*relative);
            return;
        }
        const size_t slash = relative->rfind(L'\\');
        tree_.MakeFolders(slash == std::wstring::npos ? std::wstring_view() : std::wstring_view(*relative).substr(0, slash));

        ProgressReport progress{folder_ + name, static_cast<int32_t>(local.uncompressedSize), 0};
        std::unique_ptr<OutputFile> file = tree_.CreateOutputFile(*relative, progress.fileName);
        uint32_t crc = 0;
        if (entry.uncompressedSize > 0) {
            crc = entry.method == kStored ? CopyStored(entry, local, *file) : Inflate(entry, local, *file, progress);
        }
        if (crc != entry.crc32) Fail(ErrorKind::Checksum);

        FileStamp stamp{local.dosDate, local.dosTime, std::nullopt};
        if (madeOnDos) stamp.dosAttributes = static_cast<uint8_t>(entry.externalAttributes & kKeptAttributes);
        file->Finish(stamp);
        Report(progress, static_cast<int64_t>(entry.uncompressedSize));
    }

    uint8_t* OutputBuffer() {
        // Plain new leaves the megabyte uninitialised, where make_unique would clear it first.
        if (!output_) output_.reset(new uint8_t[kWritePieceSize]);
        return output_.get();
    }

    // Both methods end here: each piece is counted into the checksum and written as far as it
    // goes, and a piece that comes short means the data ended before the size the entry declares.
    template <typename Fill>
    uint32_t WritePieces(uint64_t size, OutputFile& file, Fill fill) {
        uint8_t* buffer = OutputBuffer();
        uint32_t crc = 0;
        for (uint64_t left = size; left > 0;) {
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kWritePieceSize));
            const size_t got = fill(buffer, piece);
            crc = Crc32(crc, buffer, got);
            file.Write(buffer, got);
            if (got < piece) Fail(ErrorKind::Format);
            left -= piece;
        }
        return crc;
    }

    uint32_t CopyStored(const CentralEntry& entry, const LocalHeader& local, OutputFile& file) {
        uint64_t offset = local.dataOffset;
        uint64_t stored = std::min(entry.compressedSize, archive_.Size() - std::min(archive_.Size(), offset));
        return WritePieces(entry.uncompressedSize, file, [&](uint8_t* buffer, size_t piece) {
            const size_t available = static_cast<size_t>(std::min<uint64_t>(piece, stored));
            ReadExactly(archive_, offset, buffer, available);
            offset += available;
            stored -= available;
            return available;
        });
    }

    uint32_t Inflate(const CentralEntry& entry, const LocalHeader& local, OutputFile& file, ProgressReport& progress) {
        if (!input_) input_.reset(new uint8_t[kInputBlockSize]);
        if (!inflater_) inflater_ = std::make_unique<Inflater>();
        Inflater& z = *inflater_;
        z.Reset();
        uint64_t inputOffset = local.dataOffset;
        uint64_t inputLeft = entry.compressedSize;
        bool streamEnded = false;
        return WritePieces(entry.uncompressedSize, file, [&](uint8_t* buffer, size_t piece) {
            size_t produced = 0;
            while (produced < piece && !streamEnded) {
                if (z.InputLeft() == 0 && inputLeft > 0) {
                    const size_t want = static_cast<size_t>(std::min<uint64_t>(inputLeft, kInputBlockSize));
                    const size_t got = archive_.ReadAt(inputOffset, input_.get(), want);
                    inputOffset += got;
                    inputLeft = got < want ? 0 : inputLeft - got;
                    if (got > 0) {
                        // Reported before inflating, so the first block says 0.
                        Report(progress, static_cast<int64_t>(z.TotalOut()));
                        z.GiveInput(input_.get(), got);
                    }
                }
                // With the input used up, the inflater may still hold output from it (highly
                // compressible data ends its compressed stream long before its output): only a call
                // that yields nothing means the data ended early.
                const size_t made = z.Inflate(buffer + produced, piece - produced, streamEnded);
                produced += made;
                if (!streamEnded && made == 0 && z.InputLeft() == 0 && inputLeft == 0) Fail(ErrorKind::Format);
            }
            return produced;
        });
    }

    ByteSource& archive_;
    const std::wstring& folder_;
    OutputTree& tree_;
    const ProgressFn& onProgress_;
    // Allocated once per archive, on first use; nothing here grows with the archive.
    std::unique_ptr<uint8_t[]> output_;
    std::unique_ptr<uint8_t[]> input_;
    std::unique_ptr<Inflater> inflater_;
};

// The month must be 1 to 12, since it indexes the table. The century rule matters within the DOS
// range of 1980 to 2107: 2000 is a leap year, 2100 is not.
int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// The date packs year, month and day in 7, 4 and 5 bits, the time hour, minute and seconds halved
// in 5, 6 and 5. Date 0x5821 gives 44, 1 and 1, so 2024-01-01; time 0x63C5 gives 12, 30 and 5, so
// 12:30:10.
std::optional<DosDateTime> DecodeDosDateTime(uint16_t date, uint16_t time) {
    DosDateTime t{1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F,
                  (time & 0x1F) * 2};
    // The month is tested first, so DaysInMonth is not reached with one outside its table.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysInMonth(t.year, t.month)) return std::nullopt;
    // The bit fields can hold more than a clock shows: up to hour 31, minute 63 and second 62.
    if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
    return t;
}

void ExtractAll(ByteSource& archive, const std::wstring& folder, OutputTree& tree, const ProgressFn& onProgress) {
    // The directory is located before Run starts, so an archive without an end record fails with
    // nothing written.
    Extractor(archive, folder, tree, onProgress).Run(FindCentralDirectory(archive));
}

void ExtractAll(ByteSource& archive, const CentralDirectory& directory, const std::wstring& folder, OutputTree& tree,
                const ProgressFn& onProgress) {
    // Uses the given directory as it is and does not search for an end record.
    Extractor(archive, folder, tree, onProgress).Run(directory);
}

}  // namespace fix::zip
