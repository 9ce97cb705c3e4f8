#include "core/public_keys.h"

#include <algorithm>

namespace fix::sig {
namespace {

// SEQUENCE { SEQUENCE { OID ecPublicKey, OID prime256v1 }, BIT STRING { 0 unused bits, 0x04 ... } }
constexpr uint8_t kP256SpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                                       0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00,
                                       0x04};

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text) {
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0, padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = Base64Value(c);
        if (v < 0 || padding > 0) return std::nullopt;
        bits = bits << 6 | static_cast<uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<uint8_t>(bits >> 16));
            out.push_back(static_cast<uint8_t>(bits >> 8));
            out.push_back(static_cast<uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    if (count == 1 || padding > 2 || (count == 0 && padding > 0) || (count > 0 && count + padding != 4))
        return std::nullopt;
    if (count == 2) out.push_back(static_cast<uint8_t>(bits >> 4));
    if (count == 3) {
        out.push_back(static_cast<uint8_t>(bits >> 10));
        out.push_back(static_cast<uint8_t>(bits >> 2));
    }
    return out;
}

std::optional<PublicKey> ParseP256Spki(std::span<const uint8_t> der) {
    if (der.size() != sizeof kP256SpkiPrefix + 64 ||
        !std::equal(std::begin(kP256SpkiPrefix), std::end(kP256SpkiPrefix), der.begin()))
        return std::nullopt;
    PublicKey key;
    std::copy(der.end() - 64, der.end(), key.begin());
    return key;
}

std::vector<uint8_t> EncodeP256Spki(const PublicKey& key) {
    std::vector<uint8_t> der(sizeof kP256SpkiPrefix + key.size());
    std::copy(std::begin(kP256SpkiPrefix), std::end(kP256SpkiPrefix), der.begin());
    std::copy(key.begin(), key.end(), der.begin() + sizeof kP256SpkiPrefix);
    return der;
}

PemKeys ParsePemPublicKeys(std::string_view pem) {
    constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----", kEnd = "-----END PUBLIC KEY-----";
    PemKeys result;
    result.privateKey = pem.find("PRIVATE KEY-----") != std::string_view::npos;
    int block = 0;
    for (size_t at = pem.find(kBegin); at != std::string_view::npos; at = pem.find(kBegin, at)) {
        ++block;
        const size_t body = at + kBegin.size();
        const size_t end = pem.find(kEnd, body);
        const std::string where = "public key block " + std::to_string(block);
        if (end == std::string_view::npos) {
            result.problems.push_back(where + ": no END line");
            break;
        }
        const auto bytes = DecodeBase64(pem.substr(body, end - body));
        if (!bytes) {
            result.problems.push_back(where + ": not base64");
        } else if (const auto key = ParseP256Spki(*bytes)) {
            result.keys.push_back(*key);
        } else {
            result.problems.push_back(where + ": not an EC P-256 key with an uncompressed point");
        }
        at = end + kEnd.size();
    }
    return result;
}

}  // namespace fix::sig
