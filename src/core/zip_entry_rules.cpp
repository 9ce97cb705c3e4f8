#include "core/zip_entry_rules.h"

#include "core/cp437.h"
#include "core/zip_names.h"
#include "core/zip_reader.h"

#include <optional>

namespace fix::zip {
namespace {

constexpr uint16_t kStored = 0, kDeflated = 8;
// Traditional and strong encryption, and a central directory that masks the local headers.
constexpr uint16_t kEncryptionFlags = 1u << 0 | 1u << 6 | 1u << 13;
constexpr unsigned kMsDosHost = 0, kNtfsHost = 10, kVfatHost = 14;
constexpr uint32_t kReparsePoint = 0x400;
constexpr uint32_t kUnixType = 0170000, kUnixFile = 0100000, kUnixFolder = 0040000, kUnixLink = 0120000;

bool IsAscii(std::string_view bytes) {
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Every 0x7075 field must give the name the central header gives, in either reading of its bytes:
// readers that honour the field and readers that do not then agree. CRC-32 or not, since not all check it.
bool UnicodePathsAgree(std::string_view extra, const CentralEntry& entry) {
    bool agree = true;
    ForEachExtraField(extra, [&](uint16_t tag, std::string_view data) {
        if (tag != kUnicodePathTag || data.size() < 5) return;
        const std::wstring text = DecodeUtf8(data.substr(5));
        agree = agree && (text == DecodeUtf8(entry.name) || (!(entry.flags & kUtf8NameFlag) && text == DecodeCp437(entry.name)));
    });
    return agree;
}

// A local field is the central one, or left to a data descriptor (0), or to a Zip64 field (0xFFFFFFFF).
bool Agrees(uint32_t local, uint64_t central, bool wideAllowed) {
    return local == central || local == 0 || (wideAllowed && local == 0xFFFFFFFF);
}

// The Zip64 values of a local header, where its sizes are saturated, must be the central ones (or 0,
// as a writer leaves them that finishes the sizes in a data descriptor).
bool LocalZip64Agrees(const LocalHeader& local, const CentralEntry& entry) {
    bool agree = true;
    ForEachExtraField(local.extra, [&](uint16_t tag, std::string_view data) {
        if (tag != kZip64Tag) return;
        FieldReader wide(data);
        const std::pair<uint32_t, uint64_t> fields[] = {{local.uncompressedSize, entry.uncompressedSize},
                                                        {local.compressedSize, entry.compressedSize}};
        for (const auto& [stored, central] : fields) {
            if (stored != 0xFFFFFFFF || wide.Left() < 8) continue;
            const uint64_t value = wide.U64();
            agree = agree && (value == central || value == 0);
        }
    });
    return agree;
}

}  // namespace

void RefuseAmbiguousEntry(ByteSource& archive, const CentralEntry& entry) {
    const std::wstring name = EntryName(entry.name, entry.flags, entry.name, {});
    const bool folder = !entry.name.empty() && entry.name.back() == '/';
    if (entry.flags & kEncryptionFlags) Fail(ErrorKind::Encrypted, name);
    if (entry.method != kStored && entry.method != kDeflated) Fail(ErrorKind::UnsupportedMethod);

    // A Unix mode in the high half: some readers take it whatever the host, so it is read for all.
    const uint32_t type = (entry.externalAttributes >> 16) & kUnixType;
    if (type == kUnixLink) Fail(ErrorKind::SymbolicLink, name);
    if (type != 0 && type != (folder ? kUnixFolder : kUnixFile)) Fail(ErrorKind::NotAFile, name);
    const unsigned host = entry.madeBy >> 8;
    if (host == kMsDosHost || host == kNtfsHost || host == kVfatHost) {
        if (entry.externalAttributes & kReparsePoint) Fail(ErrorKind::SymbolicLink, name);
        if (host == kMsDosHost && (entry.externalAttributes & kDosSymbolicLink)) Fail(ErrorKind::SymbolicLink, name);
    }
    if (!UnicodePathsAgree(entry.extra, entry)) Fail(ErrorKind::OtherName, name);

    const uint64_t at = entry.localHeaderOffset;
    uint8_t fixed[kLocalHeaderSize];
    if (at > archive.Size() || archive.Size() - at < sizeof fixed) return;
    ReadExactly(archive, at, fixed, sizeof fixed);
    if (!ParseLocalFixedPart(fixed)) return;
    const LocalHeader local = ReadLocalHeader(archive, at);
    if (local.flags & kEncryptionFlags) Fail(ErrorKind::Encrypted, name);
    const bool renamed = local.name != entry.name ||
                         (((local.flags ^ entry.flags) & kUtf8NameFlag) && !IsAscii(entry.name));
    if (renamed || !UnicodePathsAgree(local.extra, entry)) Fail(ErrorKind::OtherName, name);
    if (local.method != entry.method || !Agrees(local.crc32, entry.crc32, false) ||
        !Agrees(local.compressedSize, entry.compressedSize, true) ||
        !Agrees(local.uncompressedSize, entry.uncompressedSize, true) || !LocalZip64Agrees(local, entry))
        Fail(ErrorKind::HeaderMismatch, name);
}

}  // namespace fix::zip
