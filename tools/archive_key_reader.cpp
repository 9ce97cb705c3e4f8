// Reads the archive signing keys a build pins, with the tool's own reader (core/public_keys), for
// cmake/archive_keys.cmake: archive_key_reader PEM_FILE WHAT. Prints each P-256 key's point (X then
// Y, 128 hex digits) on a line of its own; when the file is no key file the build takes, prints why
// (WHAT names the setting) on stderr and ends with 1. Built for the build machine at configure time.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "core/public_keys.h"

namespace {

int Refuse(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Refuse("usage: archive_key_reader PEM_FILE WHAT");
    const std::string what = argv[2];
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return Refuse(what + ": no such file");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const fix::sig::PemKeys read = fix::sig::ParsePemPublicKeys(text);
    if (read.privateKey) return Refuse(what + " holds a private key: give the public key only (openssl ec -pubout)");
    if (!read.problems.empty()) {
        // "public key block N: why"; the first block that is no key ends the reading, as it did.
        const std::string& problem = read.problems.front();
        const size_t colon = problem.find(": ");
        const std::string block = problem.substr(0, colon);
        if (problem.ends_with("no END line")) return Refuse(what + ": " + block + " has no END line");
        return Refuse(what + ": " + block +
                      " is not an EC P-256 key with an uncompressed point (openssl ec -pubout writes one)");
    }
    if (read.keys.empty())
        return Refuse(what + " holds no EC P-256 public key (a PEM 'PUBLIC KEY' block as openssl ec -pubout writes)");
    for (const fix::sig::PublicKey& key : read.keys) {
        for (const uint8_t byte : key) std::printf("%02x", byte);
        std::printf("\n");
    }
    return 0;
}
