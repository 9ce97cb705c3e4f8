#include "core/archive_signature.h"

#include <algorithm>
#include <cstring>

namespace fix::sig {
namespace {

constexpr char kDetachedLine[] = "KordavoFix archive signature 1\n";
constexpr char kEmbeddedLine[] = "KordavoFix archive signature 2\n";
constexpr uint8_t kEndBytes[] = {'P', 'K', 5, 6};

bool HoldsEndSignature(const uint8_t* data, size_t size) {
    return std::search(data, data + size, std::begin(kEndBytes), std::end(kEndBytes)) != data + size;
}

// One INTEGER of a signature at der[at], into out (32 bytes, right-aligned); advances at.
bool ReadInteger(std::span<const uint8_t> der, size_t& at, uint8_t* out) {
    // Needs at <= der.size(), or the subtraction wraps; both callers' steps keep it so.
    if (der.size() - at < 2 || der[at] != 0x02) return false;
    const size_t length = der[at + 1];
    at += 2;
    // Long-form lengths are never minimal for anything this short.
    if (length == 0 || length > 33 || der.size() - at < length) return false;
    // The checks below allow one encoding per number, so a signature that parses is the same bytes
    // EncodeDerSignature would write.
    const uint8_t* value = der.data() + at;
    at += length;
    if (value[0] & 0x80) return false;                                // negative
    if (value[0] == 0 && (length == 1 || !(value[1] & 0x80))) return false;  // zero, or a needless leading zero
    const size_t skip = value[0] == 0 ? 1 : 0;
    // A 32-byte number with its top bit set arrives as 33 bytes, 00 first: skip is 1 and 32
    // remain. 33 bytes without that zero are too many and are refused below.
    const size_t significant = length - skip;
    if (significant > 32) return false;
    std::memset(out, 0, 32);
    // Shorter numbers keep their value by filling from the right: 30 significant bytes land at out
    // + 2, after two zeros.
    std::memcpy(out + 32 - significant, value + skip, significant);
    return true;
}

// Writes the 32-byte big-endian value as a minimal DER INTEGER. The scan stops at the last byte,
// so that even a zero value keeps one byte of content.
void AppendInteger(std::vector<uint8_t>& der, const uint8_t* value) {
    size_t skip = 0;
    while (skip < 31 && value[skip] == 0) ++skip;
    // DER integers are signed: a leading byte of 0x80 or more would read as negative without a
    // zero before it.
    const bool pad = value[skip] & 0x80;
    der.push_back(0x02);
    der.push_back(static_cast<uint8_t>(32 - skip + (pad ? 1 : 0)));
    if (pad) der.push_back(0);
    der.insert(der.end(), value + skip, value + 32);
}

}  // namespace

// The newline closes the path, so its end cannot be confused with the start of whatever is
// appended.
std::string EmbeddedMessagePrefix(std::string_view serverPath) {
    return std::string(kEmbeddedLine) + std::string(serverPath) + "\n";
}

std::string DetachedMessagePrefix(std::string_view serverPath) {
    return std::string(kDetachedLine) + std::string(serverPath) + "\n";
}

LayoutReading ReadSignedLayout(zip::ByteSource& archive) {
    using zip::FieldReader;
    LayoutReading reading;
    auto refuse = [&](const char* why) {
        reading.problem = why;
        return reading;
    };
    const uint64_t size = archive.Size();
    if (size < kSignedEndSize) return refuse("it is too short to end with a signature");
    uint8_t end[kSignedEndSize];
    // Format errors of the reads themselves cannot happen: every offset is checked against the size.
    zip::ReadExactly(archive, size - sizeof end, end, sizeof end);
    FieldReader record(end, sizeof end);
    const uint64_t endOffset = size - sizeof end;
    if (record.U32() != zip::kEndSignature) return refuse("it does not end with an end record holding a signature");
    record.Skip(2 + 2 + 2 + 2 + 4 + 4);  // disks, counts, the directory's size and offset: read below
    const uint16_t commentSize = record.U16();
    const std::string_view magic = record.Bytes(sizeof kEmbeddedMagic - 1);
    if (commentSize != kEmbeddedCommentSize || magic != std::string_view(kEmbeddedMagic))
        return refuse("its end record's comment is not a signature block");
    SignedLayout found;
    std::copy(end + sizeof end - 64, end + sizeof end, found.signature.begin());
    // A reader that scans back from the end would stop at the first end record signature it meets.
    if (HoldsEndSignature(end + 1, sizeof end - 1)) return refuse("its end record holds a second end record signature");

    // The one reading of the records before it, the unpacking's own: none that another reader sees otherwise.
    try {
        found.directory = zip::DirectoryOfEndRecord(archive, endOffset);
    } catch (const Error& e) {
        if (e.detail().empty()) return refuse("its central directory's records cannot be read");
        reading.problem.assign(e.detail().begin(), e.detail().end());  // the reasons are ASCII
        return reading;
    }
    found.signedSize = size - kUnsignedTailSize;
    found.endRecordOffset = endOffset;
    reading.found = found;
    return reading;
}

std::optional<std::array<uint8_t, kUnsignedTailSize>> EmbeddedTail(const RawSignature& signature) {
    // Such a signature cannot be embedded: ReadEmbeddedSignature would refuse the archive for a
    // second end record signature.
    if (HoldsEndSignature(signature.data(), signature.size())) return std::nullopt;
    std::array<uint8_t, kUnsignedTailSize> tail{};
    // The tail starts with the comment length, low byte first as ZIP stores it, so it takes the
    // place of a bare end record's last two bytes.
    tail[0] = static_cast<uint8_t>(kEmbeddedCommentSize);
    tail[1] = static_cast<uint8_t>(kEmbeddedCommentSize >> 8);
    std::copy_n(kEmbeddedMagic, sizeof kEmbeddedMagic - 1, tail.begin() + 2);
    std::copy(signature.begin(), signature.end(), tail.end() - 64);
    return tail;
}

// True when the archive ends in an end record without a comment, whose last two bytes are the zero
// length. A short file or a short read gives false.
bool EndsWithBareEndRecord(zip::ByteSource& archive) {
    const uint64_t size = archive.Size();
    if (size < zip::kEndSize) return false;
    uint8_t end[zip::kEndSize];
    if (archive.ReadAt(size - sizeof end, end, sizeof end) != sizeof end) return false;
    return std::equal(std::begin(kEndBytes), std::end(kEndBytes), end) && end[20] == 0 && end[21] == 0;
}

// What follows the first slash after the host, without that slash: host/a/b gives a/b. With no
// such slash the path is empty.
std::string ServerPathOf(std::wstring_view address) {
    const size_t scheme = address.find(L"://");
    const size_t slash = address.find(L'/', scheme == std::wstring_view::npos ? 0 : scheme + 3);
    if (slash == std::wstring_view::npos) return {};
    std::string path;
    // Addresses are built from the build's host and fixed ASCII paths; anything else cannot match
    // what the maker signed.
    for (wchar_t c : address.substr(slash + 1)) path.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return path;
}

std::optional<RawSignature> ParseDerSignature(std::span<const uint8_t> der) {
    // Only the short length form is taken, and it must match the remaining size exactly, so
    // trailing bytes are refused.
    if (der.size() < 2 || der[0] != 0x30 || der[1] >= 0x80 || der[1] != der.size() - 2) return std::nullopt;
    RawSignature raw{};
    size_t at = 2;
    // The second number starts where the first ended, and both together must use up the sequence.
    if (!ReadInteger(der, at, raw.data()) || !ReadInteger(der, at, raw.data() + 32) || at != der.size())
        return std::nullopt;
    return raw;
}

std::vector<uint8_t> EncodeDerSignature(const RawSignature& raw) {
    std::vector<uint8_t> der{0x30, 0};
    AppendInteger(der, raw.data());
    AppendInteger(der, raw.data() + 32);
    // Filled in last, once the size is known. Two integers take at most 2 * (2 + 33) = 70 bytes,
    // so one length byte is enough.
    der[1] = static_cast<uint8_t>(der.size() - 2);
    return der;
}


}  // namespace fix::sig
