#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace fixtest {

// The HTTPS fixture servers that tests/fixtures/server.sh starts, as its environment names them.
struct FixtureServer {
    int httpsPort = 0;       // certificate of the test CA, trusted in the test prefix
    int untrustedPort = 0;   // self-signed certificate
    int plainPort = 0;       // the same folder over plain HTTP
    std::wstring serveRoot;  // Windows path of the served folder
    int attackerPort = 0;    // localhost too, certificate from a CA in the user's Root store only
    int proxyPort = 0;       // CONNECT proxy leading every request to the attacker's server
    std::wstring attackerRoot;
    std::string problem;     // why the settings are unusable; empty when they are fine

    static const FixtureServer& Get();

    std::wstring Url(std::wstring_view path) const;           // "https://localhost:<port>/" + path
    std::wstring UntrustedUrl(std::wstring_view path) const;
    std::wstring PlainUrl(std::wstring_view path) const;      // "http://127.0.0.1:<port>/" + path
    std::wstring AttackerUrl(std::wstring_view path) const;
    // Writes a file the servers then serve as "/" + name.
    void Publish(const std::wstring& name, const std::string& bytes) const;
    void PublishAsAttacker(const std::wstring& name, const std::string& bytes) const;
};

// The user's proxy setting (HKCU Internet Settings) pointing at the attacker's proxy while it lives,
// as any program of the user can set it; the previous setting comes back afterwards.
class UserProxy {
public:
    explicit UserProxy(int port);
    ~UserProxy();
    UserProxy(const UserProxy&) = delete;
    UserProxy& operator=(const UserProxy&) = delete;

private:
    std::string saved_;  // the values as they were, serialised
};

// A name no other test or test process uses at the same time.
std::wstring UniqueName(std::wstring_view prefix);

// A loopback port with nothing listening: connecting to it is refused.
int ClosedLoopbackPort();

// What the servers send for "/generate/<size>".
std::string GeneratedBody(size_t size);

// Arbitrary bytes, the same for the same seed.
std::string SampleBytes(size_t size, uint32_t seed);

}  // namespace fixtest
