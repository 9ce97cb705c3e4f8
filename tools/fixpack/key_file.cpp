#include "key_file.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

namespace fixpack {
namespace {

using Bytes = std::span<const uint8_t>;

constexpr uint8_t kEcPublicKeyOid[] = {0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr uint8_t kP256Oid[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};

// What openssl writes for a P-256 pair: PKCS#8 around SEC1, the curve in the algorithm only, the
// public point in the inner key; the secret, then the point, go into the gaps.
constexpr uint8_t kPkcs8Head[] = {0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce,
                                  0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x04,
                                  0x6d, 0x30, 0x6b, 0x02, 0x01, 0x01, 0x04, 0x20};
constexpr uint8_t kPkcs8Middle[] = {0xa1, 0x44, 0x03, 0x42, 0x00, 0x04};

// One DER element: its tag and contents; the reader moves past it.
struct Element {
    uint8_t tag = 0;
    Bytes contents;
};

class DerReader {
public:
    explicit DerReader(Bytes bytes) : bytes_(bytes) {}
    bool AtEnd() const { return at_ == bytes_.size(); }
    std::optional<Element> Next() {
        if (bytes_.size() - at_ < 2) return std::nullopt;
        const uint8_t tag = bytes_[at_];
        size_t length = bytes_[at_ + 1], head = 2;
        if (length & 0x80) {
            const size_t count = length & 0x7f;
            if (count == 0 || count > 2 || bytes_.size() - at_ < 2 + count) return std::nullopt;
            length = 0;
            for (size_t i = 0; i < count; ++i) length = length << 8 | bytes_[at_ + 2 + i];
            head += count;
        }
        if (bytes_.size() - at_ - head < length) return std::nullopt;
        const Element e{tag, bytes_.subspan(at_ + head, length)};
        at_ += head + length;
        return e;
    }
    // The next element when it has the tag; otherwise nothing, and the reader stays.
    std::optional<Element> Optional(uint8_t tag) {
        const size_t at = at_;
        auto e = Next();
        if (e && e->tag == tag) return e;
        at_ = at;
        return std::nullopt;
    }

private:
    Bytes bytes_;
    size_t at_ = 0;
};

bool Equals(Bytes a, Bytes b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

bool IsP256Oid(const Element& e) { return e.tag == 0x06 && Equals(e.contents, Bytes(kP256Oid).subspan(2)); }

// ECPrivateKey (SEC1): version 1, the secret, the curve (optional inside PKCS#8), the point.
std::optional<KeyPair> ReadEcPrivateKey(Bytes der, bool curveGiven, std::string& problem) {
    DerReader outer(der);
    const auto sequence = outer.Next();
    if (!sequence || sequence->tag != 0x30) return std::nullopt;
    DerReader r(sequence->contents);
    const auto version = r.Next();
    const auto secret = r.Next();
    if (!version || version->tag != 0x02 || !Equals(version->contents, std::array<uint8_t, 1>{1}) || !secret ||
        secret->tag != 0x04 || secret->contents.empty() || secret->contents.size() > 32)
        return std::nullopt;
    if (const auto parameters = r.Optional(0xa0)) {
        DerReader p(parameters->contents);
        const auto curve = p.Next();
        if (!curve || !IsP256Oid(*curve)) {
            problem = "is an EC key on another curve, not an EC P-256 key";
            return std::nullopt;
        }
        curveGiven = true;
    }
    if (!curveGiven) return std::nullopt;
    const auto publicPart = r.Optional(0xa1);
    std::optional<Element> bits;
    if (publicPart) bits = DerReader(publicPart->contents).Next();
    if (!bits || bits->tag != 0x03 || bits->contents.size() != 66 || bits->contents[0] != 0 || bits->contents[1] != 4) {
        problem = "holds no uncompressed public point beside its secret (write it anew with openssl pkey -in KEY -out NEW)";
        return std::nullopt;
    }
    KeyPair pair;
    std::copy(secret->contents.begin(), secret->contents.end(), pair.secret.end() - secret->contents.size());
    std::copy(bits->contents.begin() + 2, bits->contents.end(), pair.point.begin());
    return pair;
}

// PrivateKeyInfo (PKCS#8): version, the algorithm with its curve, the SEC1 key in an octet string.
std::optional<KeyPair> ReadPkcs8(Bytes der, std::string& problem) {
    DerReader outer(der);
    const auto sequence = outer.Next();
    if (!sequence || sequence->tag != 0x30) return std::nullopt;
    DerReader r(sequence->contents);
    const auto version = r.Next();
    const auto algorithm = r.Next();
    const auto key = r.Next();
    if (!version || version->tag != 0x02 || !algorithm || algorithm->tag != 0x30 || !key || key->tag != 0x04)
        return std::nullopt;
    DerReader a(algorithm->contents);
    const auto type = a.Next();
    const auto curve = a.Next();
    if (!type || type->tag != 0x06 || !Equals(type->contents, Bytes(kEcPublicKeyOid).subspan(2)) || !curve ||
        !IsP256Oid(*curve)) {
        problem = "is not an EC P-256 key";
        return std::nullopt;
    }
    return ReadEcPrivateKey(key->contents, true, problem);
}

// The body of the first block whose BEGIN line names label exactly.
std::optional<std::string_view> Block(std::string_view pem, std::string_view label) {
    const std::string begin = "-----BEGIN " + std::string(label) + "-----", end = "-----END " + std::string(label) + "-----";
    const size_t at = pem.find(begin);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t body = at + begin.size();
    const size_t stop = pem.find(end, body);
    if (stop == std::string_view::npos) return std::nullopt;
    return pem.substr(body, stop - body);
}

}  // namespace

std::string PemBlock(const std::string& label, std::span<const uint8_t> bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t n = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        text += kAlphabet[n >> 18 & 63];
        text += kAlphabet[n >> 12 & 63];
        text += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
        text += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
        if ((i / 3 + 1) % 16 == 0 && i + 3 < bytes.size()) text += '\n';
    }
    return "-----BEGIN " + label + "-----\n" + text + "\n-----END " + label + "-----\n";
}

KeyPair::~KeyPair() { Wipe(secret.data(), secret.size()); }

void Wipe(void* data, size_t size) {
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    while (size--) *p++ = 0;
}

std::string EncodePrivateKeyPem(const KeyPair& pair) {
    std::vector<uint8_t> der(std::begin(kPkcs8Head), std::end(kPkcs8Head));
    der.insert(der.end(), pair.secret.begin(), pair.secret.end());
    der.insert(der.end(), std::begin(kPkcs8Middle), std::end(kPkcs8Middle));
    der.insert(der.end(), pair.point.begin(), pair.point.end());
    std::string text = PemBlock("PRIVATE KEY", der);
    Wipe(der.data(), der.size());
    return text;
}

ReadKey ParsePrivateKeyPem(std::string_view pem, const std::string& source) {
    ReadKey read;
    const std::string wanted = ": give the private key keygen wrote (maker-private.pem), a PEM P-256 key without a passphrase";
    auto refuse = [&](const std::string& what) {
        read.problem = source + " " + what + wanted;
        return std::move(read);
    };
    if (pem.find("-----BEGIN") == std::string_view::npos) return refuse("holds no PEM text (no -----BEGIN line)");
    if (pem.find("ENCRYPTED PRIVATE KEY-----") != std::string_view::npos || pem.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos)
        return refuse("holds a key protected by a passphrase, which fixpack cannot ask for (openssl pkey -in KEY -out NEW "
                      "writes it without one; keep NEW offline)");
    std::string problem;
    for (const auto& [label, pkcs8] : {std::pair<const char*, bool>{"PRIVATE KEY", true}, {"EC PRIVATE KEY", false}}) {
        const auto body = Block(pem, label);
        if (!body) continue;
        auto der = fix::sig::DecodeBase64(*body);
        if (!der) return refuse(std::string("holds a ") + label + " block that is not base64");
        auto pair = pkcs8 ? ReadPkcs8(*der, problem) : ReadEcPrivateKey(*der, false, problem);
        Wipe(der->data(), der->size());
        if (pair) {
            read.pair.emplace();
            read.pair->secret = pair->secret;
            read.pair->point = pair->point;
            return read;
        }
        return refuse(problem.empty() ? std::string("holds a ") + label + " block that is not an EC P-256 key" : problem);
    }
    if (pem.find("PUBLIC KEY-----") != std::string_view::npos)
        return refuse("holds a public key, not the private key (the public key is for check --public-key and the tool's build)");
    return refuse("holds no private key block");
}

}  // namespace fixpack
