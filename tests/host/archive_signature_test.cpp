#include "core/archive_signature.h"

#include "common/memory_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using fix::sig::ParseDerSignature;

std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        if (text[i] == ' ') {
            --i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string Repeat(const std::string& hexByte, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += hexByte;
    return s;
}

TEST(SignedMessage, ContextLineThenServerPathThenArchive) {
    EXPECT_EQ(fix::sig::EmbeddedMessagePrefix("download/data-fix/v3/kordavo.Tovi.zip"),
              "KordavoFix archive signature 2\ndownload/data-fix/v3/kordavo.Tovi.zip\n");
    // What builds that fetch <archive>.sig verify: another line, so neither signature passes for the other.
    EXPECT_EQ(fix::sig::DetachedMessagePrefix("download/data-fix/v3/kordavo.Tovi.zip"),
              "KordavoFix archive signature 1\ndownload/data-fix/v3/kordavo.Tovi.zip\n");
    struct Case {
        const wchar_t* address;
        const char* path;
    } cases[] = {
        {L"https://fix.example.com/download/data-fix/v3/kordavo.Tovi.zip", "download/data-fix/v3/kordavo.Tovi.zip"},
        {L"https://localhost:48443/download/data-fix/v2/kordavo.Quessa.zip", "download/data-fix/v2/kordavo.Quessa.zip"},
        {L"https://host", ""},
        {L"https://host/", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(fix::sig::ServerPathOf(c.address), c.path);
}

void Put16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v), s[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
std::string Le(uint64_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

// One stored entry, its central header and an end record without a comment: what a signer takes.
std::string UnsignedArchive(bool zip64 = false) {
    const std::string name = "a.txt", data = "hello";
    std::string local = Le(0x04034b50, 4) + Le(20, 2) + Le(0, 2) + Le(0, 2) + Le(0, 4) + Le(0x3610a686, 4) +
                        Le(data.size(), 4) + Le(data.size(), 4) + Le(name.size(), 2) + Le(0, 2) + name + data;
    std::string central = Le(0x02014b50, 4) + Le(20, 2) + Le(20, 2) + Le(0, 2) + Le(0, 2) + Le(0, 4) +
                          Le(0x3610a686, 4) + Le(data.size(), 4) + Le(data.size(), 4) + Le(name.size(), 2) + Le(0, 2) +
                          Le(0, 2) + Le(0, 2) + Le(0, 2) + Le(0, 4) + Le(0, 4) + name;
    std::string archive = local + central;
    if (zip64) {
        const uint64_t record = archive.size();
        archive += Le(0x06064b50, 4) + Le(44, 8) + Le(45, 2) + Le(45, 2) + Le(0, 4) + Le(0, 4) + Le(1, 8) + Le(1, 8) +
                   Le(central.size(), 8) + Le(local.size(), 8);
        archive += Le(0x07064b50, 4) + Le(0, 4) + Le(record, 8) + Le(1, 4);
        return archive + Le(0x06054b50, 4) + Le(0, 4) + Le(0xFFFF, 2) + Le(0xFFFF, 2) + Le(0xFFFFFFFF, 4) +
               Le(0xFFFFFFFF, 4) + Le(0, 2);
    }
    return archive + Le(0x06054b50, 4) + Le(0, 4) + Le(1, 2) + Le(1, 2) + Le(central.size(), 4) + Le(local.size(), 4) +
           Le(0, 2);
}

std::string Signed(std::string archive, uint8_t fill = 0x5a) {
    fix::sig::RawSignature raw;
    raw.fill(fill);
    const auto tail = fix::sig::EmbeddedTail(raw);
    archive.replace(archive.size() - 2, 2, std::string(tail->begin(), tail->end()));
    return archive;
}

// The fixed layout is all there is to find: anything a reader scanning from the end could take
// differently, or anything past the signed records, is refused before any signature check.
TEST(SignedLayout, OnlyTheExactLayoutIsFound) {
    const std::string good = Signed(UnsignedArchive());
    const size_t end = good.size() - fix::sig::kSignedEndSize;
    auto with = [&](auto change) {
        std::string s = good;
        change(s);
        return s;
    };
    struct Case {
        const char* what;
        std::string archive;
        bool found;
    } cases[] = {
        {"signed", good, true},
        {"signed, with Zip64 records", Signed(UnsignedArchive(true)), true},
        {"unsigned", UnsignedArchive(), false},
        {"a byte after it", good + "x", false},
        {"its last byte cut", good.substr(0, good.size() - 1), false},
        {"the block twice", good + good.substr(good.size() - 80), false},
        {"an end record after it", good + good.substr(end, 20) + Le(0, 2), false},
        {"another magic", with([&](std::string& s) { s[end + 22] ^= 1; }), false},
        {"a comment of another length", with([&](std::string& s) { Put16(s, end + 20, 81); }), false},
        {"a directory ending inside the block", with([&](std::string& s) { Put32(s, end + 12, 51 + 10); }), false},
        {"a directory ending before the record", with([&](std::string& s) { Put32(s, end + 12, 51 - 1); }), false},
        {"a directory beyond the end", with([&](std::string& s) { Put32(s, end + 16, 0xFFFFFF00); }), false},
        {"a second disk", with([&](std::string& s) { Put16(s, end + 4, 1); }), false},
        {"entries on this disk differ", with([&](std::string& s) { Put16(s, end + 8, 2); }), false},
        {"an end record signature in the record's fields",
         with([&](std::string& s) { s.replace(end + 16, 4, "PK\x05\x06"); }), false},
    };
    // A signature that holds "PK\5\6" is never embedded: the signer makes another.
    fix::sig::RawSignature holding;
    holding.fill(0);
    std::copy_n("PK\x05\x06", 4, holding.begin() + 30);
    EXPECT_FALSE(fix::sig::EmbeddedTail(holding));
    {
        std::string s = good;
        s.replace(s.size() - 34, 4, "PK\x05\x06");
        fixtest::MemorySource source(s);
        EXPECT_FALSE(fix::sig::ReadSignedLayout(source).found) << "a signature holding an end record signature";
    }
    for (const Case& c : cases) {
        fixtest::MemorySource source(c.archive);
        const fix::sig::LayoutReading reading = fix::sig::ReadSignedLayout(source);
        EXPECT_EQ(reading.found.has_value(), c.found) << c.what << ": " << reading.problem;
        EXPECT_EQ(reading.problem.empty(), c.found) << c.what;
    }
    fixtest::MemorySource source(good);
    const auto found = fix::sig::ReadSignedLayout(source).found;
    ASSERT_TRUE(found);
    EXPECT_EQ(found->signedSize, good.size() - 82);
    EXPECT_EQ(found->endRecordOffset, end);
    EXPECT_EQ(found->directory.offset, 40u);
    EXPECT_EQ(found->directory.entryCount, 1u);
    EXPECT_EQ(found->signature[0], 0x5a);
    // The archive as it was signed is the unsigned one, byte for byte.
    EXPECT_EQ(good.substr(0, found->signedSize) + std::string(2, '\0'), UnsignedArchive());
    fixtest::MemorySource unsignedSource(UnsignedArchive()), signedSource(good);
    EXPECT_TRUE(fix::sig::EndsWithBareEndRecord(unsignedSource));
    EXPECT_FALSE(fix::sig::EndsWithBareEndRecord(signedSource));
}

TEST(DerSignature, StrictSequenceOfTwoPositiveIntegers) {
    const std::string r32 = "01" + Repeat("11", 31), s32 = "02" + Repeat("22", 31);
    const std::string rHigh = "00 ff" + Repeat("33", 31);  // 33 bytes: a zero that keeps it positive
    struct Case {
        const char* what;
        std::string der;
        bool valid;
    } cases[] = {
        {"32-byte integers", "30 44 02 20" + r32 + "02 20" + s32, true},
        {"a high bit kept positive by one zero", "30 45 02 21" + rHigh + "02 20" + s32, true},
        {"short integers", "30 06 02 01 05 02 01 7f", true},
        {"empty", "", false},
        {"not a sequence", "31 06 02 01 05 02 01 07", false},
        {"negative r", "30 06 02 01 85 02 01 07", false},
        {"negative s", "30 06 02 01 05 02 01 80", false},
        {"zero", "30 06 02 01 00 02 01 07", false},
        {"needless leading zero", "30 07 02 02 00 05 02 01 07", false},
        {"two leading zeros before a high bit", "30 08 02 03 00 00 85 02 01 07", false},
        {"33 significant bytes", "30 45 02 21 01" + Repeat("11", 32) + "02 20" + s32, false},
        {"34 bytes with a zero", "30 46 02 22 00 ff" + Repeat("11", 32) + "02 20" + s32, false},
        {"empty integer", "30 05 02 00 02 01 07", false},
        {"truncated integer", "30 06 02 01 05 02 02 07", false},
        {"truncated sequence", "30 44 02 20" + r32 + "02 20" + Repeat("22", 31), false},
        {"one integer", "30 03 02 01 05", false},
        {"three integers", "30 09 02 01 05 02 01 07 02 01 09", false},
        {"integer of another type", "30 06 02 01 05 03 01 07", false},
        {"trailing byte after the sequence", "30 06 02 01 05 02 01 07 00", false},
        {"trailing byte inside the sequence", "30 07 02 01 05 02 01 07 00", false},
        {"long-form sequence length", "30 81 06 02 01 05 02 01 07", false},
        {"long-form integer length", "30 07 02 81 01 05 02 01 07", false},
        {"sequence length past the end", "30 7f 02 01 05 02 01 07", false},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> der = Hex(c.der);
        const auto raw = ParseDerSignature(der);
        EXPECT_EQ(raw.has_value(), c.valid) << c.what;
        // What is accepted is exactly what the encoder writes for it: one encoding per signature.
        if (raw) {
            EXPECT_EQ(fix::sig::EncodeDerSignature(*raw), der) << c.what;
        }
    }
    const auto shortOne = ParseDerSignature(Hex("30 06 02 01 05 02 01 7f"));
    ASSERT_TRUE(shortOne);
    EXPECT_EQ((*shortOne)[31], 0x05);
    EXPECT_EQ((*shortOne)[63], 0x7f);
    EXPECT_EQ(std::count(shortOne->begin(), shortOne->end(), 0), 62);
}

// Written by `openssl ec -pubout` for a key made with `openssl ecparam -name prime256v1 -genkey`.
const char kP256Pem[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAETw6HgA32KpR3YJ/IJCC5mlb/3D0W\n"
    "1+OFFaco6UDneqdzLpIJd8w+GW1DH8usAoTchHxY1CN6vVfQR2u+Pj0iHQ==\n"
    "-----END PUBLIC KEY-----\n";
// The same key with its point compressed (`-conv_form compressed`), and a P-384 key.
const char kCompressedPem[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MDkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDIgADTw6HgA32KpR3YJ/IJCC5mlb/3D0W\n"
    "1+OFFaco6UDneqc=\n"
    "-----END PUBLIC KEY-----\n";
const char kP384Pem[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEInHy1yyzwOp62fGIEt62EMGX47jW+jt3\n"
    "gXofF5+IlI90oRiRszMCNwED+8CZ2XyQ1RYhhEz6KJwAsbS1cD9RK/ouB4V0xQWj\n"
    "4/SwjXQO6FmBBnroz5ZTw9Q6pTwdeK/P\n"
    "-----END PUBLIC KEY-----\n";

TEST(PublicKeys, OnlyUncompressedP256KeysFromPem) {
    const auto one = fix::sig::ParsePemPublicKeys(kP256Pem);
    ASSERT_EQ(one.keys.size(), 1u);
    EXPECT_TRUE(one.problems.empty());
    EXPECT_EQ(one.keys[0][0], 0x4f);
    EXPECT_EQ(one.keys[0][63], 0x1d);

    const auto mixed = fix::sig::ParsePemPublicKeys(std::string(kP256Pem) + kCompressedPem + kP384Pem + kP256Pem);
    EXPECT_EQ(mixed.keys.size(), 2u);
    EXPECT_EQ(mixed.problems.size(), 2u);
    EXPECT_FALSE(mixed.privateKey);

    EXPECT_TRUE(fix::sig::ParsePemPublicKeys("").keys.empty());
    const auto broken = fix::sig::ParsePemPublicKeys("-----BEGIN PUBLIC KEY-----\nMFkw*\n-----END PUBLIC KEY-----\n");
    EXPECT_TRUE(broken.keys.empty());
    EXPECT_EQ(broken.problems.size(), 1u);
    EXPECT_TRUE(fix::sig::ParsePemPublicKeys("-----BEGIN PRIVATE KEY-----\nAA==\n-----END PRIVATE KEY-----\n").privateKey);
}

}  // namespace
