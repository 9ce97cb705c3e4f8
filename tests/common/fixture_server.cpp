/*
 * Reads the fixture servers' ports and folders from the environment, builds addresses on them and
 * writes files into the served folders. The settings are loaded at the first Get and shared from
 * then on; they are usable only while problem is empty. UserProxy swaps the user's proxy values
 * and puts them back from one string. The remaining functions supply names, a refusing port and
 * repeatable bytes.
 */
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
    // An unset variable reads as empty text, and _wtoi turns that, or text without a leading
    // number, into 0, which the check below reports.
    s.httpsPort = _wtoi(Env(L"FIX_TEST_HTTPS_PORT").c_str());
    s.untrustedPort = _wtoi(Env(L"FIX_TEST_UNTRUSTED_PORT").c_str());
    s.plainPort = _wtoi(Env(L"FIX_TEST_PLAIN_PORT").c_str());
    s.serveRoot = WindowsPath(Env(L"FIX_TEST_SERVE_ROOT"));
    s.attackerPort = _wtoi(Env(L"FIX_TEST_ATTACKER_PORT").c_str());
    s.proxyPort = _wtoi(Env(L"FIX_TEST_PROXY_PORT").c_str());
    s.attackerRoot = WindowsPath(Env(L"FIX_TEST_ATTACKER_ROOT"));
    if (s.httpsPort <= 0 || s.untrustedPort <= 0 || s.plainPort <= 0 || s.serveRoot.empty() || s.attackerPort <= 0 ||
        s.proxyPort <= 0 || s.attackerRoot.empty())
        s.problem = "FIX_TEST_HTTPS_PORT, FIX_TEST_UNTRUSTED_PORT, FIX_TEST_PLAIN_PORT, FIX_TEST_SERVE_ROOT, "
                    "FIX_TEST_ATTACKER_PORT, FIX_TEST_PROXY_PORT and FIX_TEST_ATTACKER_ROOT must be set: "
                    "run tests/fixtures/server.sh start and source build/fixtures/server.env";
    return s;
}

// The path comes without a leading slash, as one is added here.
std::wstring UrlOn(int port, std::wstring_view path) {
    return L"https://localhost:" + std::to_wstring(port) + L"/" + std::wstring(path);
}

}  // namespace

const FixtureServer& FixtureServer::Get() {
    // Initialised once, even when several threads call; later changes to the environment are not
    // seen.
    static const FixtureServer s = Load();
    return s;
}

std::wstring FixtureServer::Url(std::wstring_view path) const { return UrlOn(httpsPort, path); }
std::wstring FixtureServer::UntrustedUrl(std::wstring_view path) const { return UrlOn(untrustedPort, path); }
std::wstring FixtureServer::PlainUrl(std::wstring_view path) const {
    return L"http://127.0.0.1:" + std::to_wstring(plainPort) + L"/" + std::wstring(path);
}

std::wstring FixtureServer::AttackerUrl(std::wstring_view path) const { return UrlOn(attackerPort, path); }

void FixtureServer::Publish(const std::wstring& name, const std::string& bytes) const {
    WriteBytes(serveRoot + L"\\" + name, bytes);
}

void FixtureServer::PublishAsAttacker(const std::wstring& name, const std::string& bytes) const {
    WriteBytes(attackerRoot + L"\\" + name, bytes);
}

namespace {
const wchar_t kInternetSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// The constructor saves and the destructor restores in this order, since saved_ carries no names.
const wchar_t* const kProxyValues[] = {L"ProxyEnable", L"ProxyServer", L"ProxyOverride"};
}  // namespace

// saved_ holds, per value, a type byte (0: absent) and the data.
UserProxy::UserProxy(int port) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
        throw std::runtime_error("cannot open the user's Internet Settings");
    for (const wchar_t* name : kProxyValues) {
        DWORD type = 0, size = 0;
        std::string data;
        // The first query passes no buffer and only learns type and size; the second fetches the
        // data.
        if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            data.resize(size);
            RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        } else {
            type = 0;
        }
        saved_ += static_cast<char>(type);
        // The length prefix lets the data hold any bytes, colons and zeros included. A DWORD of 1
        // becomes the type byte 4, then "4:", then 01 00 00 00.
        saved_ += std::to_string(data.size()) + ":" + data;
    }
    const DWORD enable = 1;
    const std::wstring server = L"127.0.0.1:" + std::to_wstring(port);
    RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), sizeof enable);
    // The size counts bytes and includes the terminator: a text of 14 characters takes 30 bytes.
    RegSetValueExW(key, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                   static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
    // Left in place, the user's own exception list could let hosts bypass the proxy.
    RegDeleteValueW(key, L"ProxyOverride");
    RegCloseKey(key);
}

UserProxy::~UserProxy() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_ALL_ACCESS, &key)) return;
    size_t at = 0;
    for (const wchar_t* name : kProxyValues) {
        const DWORD type = static_cast<unsigned char>(saved_[at++]);
        // The type byte is already passed, so the first colon from here ends the length, whatever
        // the data holds.
        const size_t colon = saved_.find(':', at);
        const size_t size = std::stoul(saved_.substr(at, colon - at));
        const std::string data = saved_.substr(colon + 1, size);
        at = colon + 1 + size;
        if (type == 0)
            RegDeleteValueW(key, name);
        else
            RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(size));
    }
    RegCloseKey(key);
}

std::wstring UniqueName(std::wstring_view prefix) {
    static std::atomic<unsigned> counter{0};
    // The process id separates processes running together, the counter separates calls within one,
    // and the tick count helps when an id is reused.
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
    // The port in addr is still 0, so bind picks a free one and getsockname reads back which.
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
        // The pattern shifts by one every 251 bytes: index 1 gives 7, index 251 gives 1757 + 1 =
        // 1758, stored as 222. It repeats after 251 * 256 = 64256 bytes.
        out[i] = static_cast<char>((j * 7 + j / 251) & 0xFF);
    }
    return out;
}

std::string SampleBytes(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    // The added 1 gives seed 0 a nonzero state; the xorshift below would never leave zero.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

}  // namespace fixtest
