#include "common/fixture_server.h"

#include "common/bytes.h"

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace fixtest {
namespace {

std::wstring Env(const wchar_t* name) {
    const wchar_t* v = _wgetenv(name);
    return v ? v : L"";
}

// The runner exports Unix paths; under Wine they are reached through Z:.
std::wstring WindowsPath(std::wstring path) {
    if (!path.empty() && path[0] == L'/') path = L"Z:" + path;
    for (auto& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

FixtureServer Load() {
    FixtureServer s;
    s.httpsPort = _wtoi(Env(L"FIX_TEST_HTTPS_PORT").c_str());
    s.untrustedPort = _wtoi(Env(L"FIX_TEST_UNTRUSTED_PORT").c_str());
    s.plainPort = _wtoi(Env(L"FIX_TEST_PLAIN_PORT").c_str());
    s.serveRoot = WindowsPath(Env(L"FIX_TEST_SERVE_ROOT"));
    if (s.httpsPort <= 0 || s.untrustedPort <= 0 || s.plainPort <= 0 || s.serveRoot.empty())
        s.problem = "FIX_TEST_HTTPS_PORT, FIX_TEST_UNTRUSTED_PORT, FIX_TEST_PLAIN_PORT and FIX_TEST_SERVE_ROOT must be set: "
                    "run tests/fixtures/server.sh start and source build/fixtures/server.env";
    return s;
}

std::wstring UrlOn(int port, std::wstring_view path) {
    return L"https://localhost:" + std::to_wstring(port) + L"/" + std::wstring(path);
}

}  // namespace

const FixtureServer& FixtureServer::Get() {
    static const FixtureServer s = Load();
    return s;
}

std::wstring FixtureServer::Url(std::wstring_view path) const { return UrlOn(httpsPort, path); }
std::wstring FixtureServer::UntrustedUrl(std::wstring_view path) const { return UrlOn(untrustedPort, path); }
std::wstring FixtureServer::PlainUrl(std::wstring_view path) const {
    return L"http://127.0.0.1:" + std::to_wstring(plainPort) + L"/" + std::wstring(path);
}

void FixtureServer::Publish(const std::wstring& name, const std::string& bytes) const {
    WriteBytes(serveRoot + L"\\" + name, bytes);
}

std::wstring UniqueName(std::wstring_view prefix) {
    static std::atomic<unsigned> counter{0};
    return std::wstring(prefix) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter);
}

int ClosedLoopbackPort() {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) throw std::runtime_error("WSAStartup failed");
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    int port = 0;
    if (s != INVALID_SOCKET && bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (s != INVALID_SOCKET) closesocket(s);  // never listened: connections are refused
    WSACleanup();
    if (port == 0) throw std::runtime_error("no free loopback port");
    return port;
}

std::string GeneratedBody(size_t size) {
    const size_t period = 251 * 256;
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        size_t j = i % period;
        out[i] = static_cast<char>((j * 7 + j / 251) & 0xFF);
    }
    return out;
}

std::string SampleBytes(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

}  // namespace fixtest
