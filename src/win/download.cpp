#include "win/download.h"

#include "core/error.h"
#include "core/path_safety.h"

#include "base/handle.h"
#include "base/system_dlls.h"
#include "base/system_library.h"
#include "win/hold_retry.h"
#include "win/volume.h"
#include "win/work_folder.h"

#include <algorithm>
#include <cwctype>
#include <iterator>
#include <optional>
#include <vector>

namespace fix::win {
namespace {

// The most of the body one read takes, and the time between two progress reports while more of it
// is already waiting: a report that moves the bar costs a fraction of a millisecond under Wine.
constexpr DWORD kReadSize = 256 * 1024;
constexpr ULONGLONG kReportInterval = 50;

bool IsHttps(const std::wstring& address) {
    const wchar_t scheme[] = L"https://";
    if (address.size() < std::size(scheme) - 1) return false;
    for (size_t i = 0; i + 1 < std::size(scheme); ++i)
        if (towlower(address[i]) != scheme[i]) return false;
    return true;
}

// The host an https address names, as a certificate must name it: no user, no port.
std::wstring HostOf(const std::wstring& address) {
    const size_t start = std::wstring(L"https://").size();
    std::wstring authority = address.substr(start, address.find_first_of(L"/?#\\", start) - start);
    if (const size_t at = authority.rfind(L'@'); at != std::wstring::npos) authority.erase(0, at + 1);
    if (!authority.empty() && authority[0] == L'[') return authority.substr(1, authority.find(L']') - 1);
    return authority.substr(0, authority.find(L':'));
}

// fn from module; false when the module lacks it.
template <typename T>
bool Resolve(HMODULE module, T& fn, const char* name) {
    fn = base::FunctionFrom<T>(module, name);
    return fn != nullptr;
}

InternetService LoadService() {
    InternetService s;
    const HMODULE wininet = base::LoadSystemLibrary(L"wininet.dll");  // never freed: kept until the process ends
    const HMODULE crypt32 = base::LoadSystemLibrary(L"crypt32.dll");
    if (!wininet || !Resolve(wininet, s.open, "InternetOpenW") || !Resolve(wininet, s.openUrl, "InternetOpenUrlW") ||
        !Resolve(wininet, s.queryInfo, "HttpQueryInfoW") || !Resolve(wininet, s.queryOption, "InternetQueryOptionW") ||
        !Resolve(wininet, s.read, "InternetReadFile") ||
        !Resolve(wininet, s.queryData, "InternetQueryDataAvailable") || !Resolve(wininet, s.combineUrl, "InternetCombineUrlW") ||
        !Resolve(wininet, s.close, "InternetCloseHandle")) {
        s.missing = L"wininet.dll";
        return s;
    }
    if (!crypt32 || !Resolve(crypt32, s.getChain, "CertGetCertificateChain") ||
        !Resolve(crypt32, s.verifyChainPolicy, "CertVerifyCertificateChainPolicy") ||
        !Resolve(crypt32, s.freeChain, "CertFreeCertificateChain")) {
        s.missing = L"crypt32.dll";
        return s;
    }
    // What HTTPS brings in behind them.
    base::PreloadSystemLibraries(base::kHttpsDlls);
    return s;
}

// A handle of the service, closed through it.
class Internet {
public:
    Internet(const InternetService& s, HINTERNET h) : s_(&s), h_(h) {}
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;
    ~Internet() {
        if (h_) base::KeepingLastError([this] { s_->close(h_); });
    }
    HINTERNET get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    const InternetService* s_;
    HINTERNET h_;
};

class Chain {
public:
    Chain(const InternetService& s) : s_(&s) {}
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
    ~Chain() {
        if (c_) s_->freeChain(c_);
    }
    PCCERT_CHAIN_CONTEXT get() const { return c_; }
    PCCERT_CHAIN_CONTEXT* put() { return &c_; }

private:
    const InternetService* s_;
    PCCERT_CHAIN_CONTEXT c_ = nullptr;
};

// The service accepts what the user's chain engine trusts, and the user's store is in the hands
// of any program of the user. The server's certificate counts only when it chains, with what the
// server sent, to a root of the machine's store and is valid for the host.
bool ServerTrustedByMachine(const InternetService& s, HINTERNET request, const std::wstring& host) {
    Chain served(s);
    DWORD size = sizeof(PCCERT_CHAIN_CONTEXT);
    if (!s.queryOption(request, INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT, served.put(), &size) || !served.get() ||
        served.get()->cChain < 1 || served.get()->rgpChain[0]->cElement < 1)
        return false;
    const PCCERT_CONTEXT leaf = served.get()->rgpChain[0]->rgpElement[0]->pCertContext;
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    Chain chain(s);
    if (!s.getChain(HCCE_LOCAL_MACHINE, leaf, nullptr, leaf->hCertStore, &para, 0, nullptr, chain.put()) ||
        !chain.get() || chain.get()->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR)
        return false;
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    return s.verifyChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status) && status.dwError == 0;
}

// A numeric header of the response, when there is one.
std::optional<uint64_t> NumberHeader(const InternetService& s, HINTERNET request, DWORD header) {
    wchar_t text[32] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    if (!s.queryInfo(request, header, text, &size, nullptr)) return std::nullopt;
    uint64_t value = 0;
    const wchar_t* c = text;
    if (!*c) return std::nullopt;
    for (; *c >= L'0' && *c <= L'9'; ++c) {
        if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(*c - L'0');
    }
    if (*c) return std::nullopt;
    return value;
}

std::optional<std::wstring> TextHeader(const InternetService& s, HINTERNET request, DWORD header) {
    std::vector<wchar_t> text(INTERNET_MAX_URL_LENGTH + 1);
    DWORD size = static_cast<DWORD>((text.size() - 1) * sizeof(wchar_t));
    if (!s.queryInfo(request, header, text.data(), &size, nullptr)) return std::nullopt;
    return std::wstring(text.data(), size / sizeof(wchar_t));
}

// The address a redirect leads to, resolved against the one it came from.
std::optional<std::wstring> RedirectTarget(const InternetService& s, HINTERNET request, const std::wstring& from) {
    const std::optional<std::wstring> location = TextHeader(s, request, HTTP_QUERY_LOCATION);
    if (!location || location->empty()) return std::nullopt;
    std::vector<wchar_t> combined(INTERNET_MAX_URL_LENGTH + 1);
    DWORD length = static_cast<DWORD>(combined.size());
    if (!s.combineUrl(from.c_str(), location->c_str(), combined.data(), &length, ICU_NO_ENCODE)) return std::nullopt;
    return std::wstring(combined.data(), length);
}

bool IsRedirect(uint32_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The body written to a partial file below the folder, by this process alone: nobody else may open
// it meanwhile, and it takes the archive's name through its own handle, so no scanner can come
// between the last byte and the rename.
class FileSink final {
public:
    FileSink(HANDLE folder, const std::wstring& name) : folder_(folder), name_(name), partial_(PartialFileName(name)) {}
    // A file already at the name (an earlier edition's archive can leave one in the shared work
    // folder) must not be unpacked after this download failed. A folder cannot be replaced: the
    // download fails, and the unpacking cannot open it as an archive.
    bool Clear() {
        return RetryWhileHeld([this] { return DeleteFileBelow(folder_, name_) && DeleteFileBelow(folder_, partial_); });
    }
    bool Fits(uint64_t bytes) const {
        const std::optional<uint64_t> room = RoomOnVolumeOf(folder_);
        return !room || bytes <= *room;
    }
    bool Begin() {
        return RetryWhileHeld([this] {
            // New, never an existing file emptied: whatever took the name since Clear is left alone.
            file_ = CreateNewFileBelow(folder_, partial_, GENERIC_WRITE | DELETE, 0, false);
            // A download that fails or is stopped leaves nothing of it.
            if (file_ && !SetRemovedOnClose(true)) file_.reset();
            return static_cast<bool>(file_);
        });
    }
    bool Write(const char* data, DWORD size) {
        // The reserve is kept while the body arrives, whoever else fills the drive meanwhile: one
        // volume query per mebibyte.
        if ((unchecked_ += size) >= kRoomCheckEvery) {
            unchecked_ = 0;
            if (const std::optional<uint64_t> room = RoomOnVolumeOf(file_.get()); room && *room < size) {
                SetLastError(ERROR_DISK_FULL);
                return false;
            }
        }
        DWORD written = 0;
        return WriteFile(file_.get(), data, size, &written, nullptr) && written == size;
    }
    bool Commit() {
        const bool renamed = RetryWhileHeld([this] { return SetRemovedOnClose(false) && RenameBelow(file_.get(), folder_, name_); },
                                            {.targetHeld = true, .beforePause = [this] { SetRemovedOnClose(true); }});
        if (!renamed) SetRemovedOnClose(true);
        file_.reset();
        return renamed;
    }

private:
    bool SetRemovedOnClose(bool removed) {
        FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(removed)};
        return SetFileInformationByHandle(file_.get(), FileDispositionInfo, &disposition, sizeof disposition);
    }

    static constexpr uint64_t kRoomCheckEvery = 1 << 20;
    HANDLE folder_;
    const std::wstring& name_;
    std::wstring partial_;
    base::UniqueFile file_;
    uint64_t unchecked_ = kRoomCheckEvery;  // the first piece asks
};


class Download {
public:
    Download(const InternetService& s, const DownloadProgressHandler& onProgress, uint64_t limit)
        : s_(s), onProgress_(onProgress), limit_(limit) {}

    DownloadResult Run(std::wstring address, FileSink& sink) {
        if (Follow(std::move(address), sink)) return {};
        // Every way out that fails names its reason; were one to forget, a failure still is one.
        return Unexpected{failure_.value_or(DownloadFailure::kConnection)};
    }

private:
    bool Follow(std::wstring address, FileSink& sink) {
        if (!IsHttps(address)) return Fail(DownloadFailure::kRedirect);

        const Internet session(s_, s_.open(L"KordavoFix", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
        if (!session) return Fail(DownloadFailure::kConnection);
        for (int redirects = 0;; ++redirects) {
            const Internet request(s_, s_.openUrl(session.get(), address.c_str(), nullptr, 0, kRequestFlags, 0));
            if (!request) return Fail(DownloadFailure::kConnection);
            // Checked before anything of the response is acted upon, a redirect's Location included.
            if (!ServerTrustedByMachine(s_, request.get(), HostOf(address))) return Fail(DownloadFailure::kCertificate);
            const std::optional<uint64_t> status =
                NumberHeader(s_, request.get(), HTTP_QUERY_STATUS_CODE);
            const uint32_t code = status && *status <= 999 ? static_cast<uint32_t>(*status) : 0;
            if (IsRedirect(code)) {
                const std::optional<std::wstring> next = RedirectTarget(s_, request.get(), address);
                if (!next || !IsHttps(*next) || redirects + 1 > kMaxRedirects) return Fail(DownloadFailure::kRedirect);
                address = *next;
                if (!Report({0, std::nullopt, kStatusRedirecting, address})) return Fail(DownloadFailure::kCancelled);
                continue;
            }
            if (code < 200 || code > 299) return Fail(DownloadFailure::kStatus);
            if (!ReadBody(request.get(), sink)) return false;
            if (!sink.Commit()) return Fail(DownloadFailure::kTarget);
            return true;
        }
    }

    bool ReadBody(HINTERNET request, FileSink& sink) {
        // A length that cannot be read is none; a garbled one is a failure, not a body of any length.
        std::optional<uint64_t> announced;
        if (TextHeader(s_, request, HTTP_QUERY_CONTENT_LENGTH)) {
            announced = NumberHeader(s_, request, HTTP_QUERY_CONTENT_LENGTH);
            if (!announced) return Fail(DownloadFailure::kBody);
        }
        if (announced && *announced > limit_) return Fail(DownloadFailure::kTooLarge);
        if (announced && !sink.Fits(*announced)) return Fail(DownloadFailure::kNoRoom);
        if (!sink.Begin()) return Fail(DownloadFailure::kTarget);
        if (!Report({0, announced, kStatusBeginData, {}})) return Fail(DownloadFailure::kCancelled);

        // The body goes to the file a whole buffer at a time, however little each read takes.
        std::vector<char> buffer(kReadSize);
        DWORD held = 0;
        uint64_t received = 0;
        ULONGLONG lastReport = GetTickCount64();
        for (;;) {
            DWORD got = 0;
            // Only what has arrived (waiting for some when nothing has): a read of a whole buffer
            // waits for all of it, and a slow server's body would show nothing until its end. When
            // the service cannot tell, the read finds out.
            DWORD arrived = 0;
            if (!s_.queryData(request, &arrived, 0, 0) || arrived == 0) arrived = kReadSize;
            // No more than one byte past the limit is ever read: an endless body stops there.
            const uint64_t room = limit_ - std::min(limit_, received);
            const DWORD most = std::min(arrived, kReadSize - held);
            const DWORD want = room >= most ? most : static_cast<DWORD>(room + 1);
            // A connection that ends before the last chunk of a chunked body is a read error here.
            if (!s_.read(request, buffer.data() + held, want, &got)) return Fail(DownloadFailure::kBody);
            if (got == 0) break;
            if (got > limit_ - received) return Fail(DownloadFailure::kTooLarge);
            if (announced && received + got > *announced) return Fail(DownloadFailure::kBody);
            received += got;
            held += got;
            if (held == kReadSize) {
                if (!sink.Write(buffer.data(), held)) return Fail(DownloadFailure::kTarget);
                held = 0;
            }
            // All that had arrived is taken: the next read waits for the server, so the caller hears
            // of this now, however recent its last report.
            const bool caughtUp = got < want || want == arrived;
            if (const ULONGLONG now = GetTickCount64(); caughtUp || now - lastReport >= kReportInterval) {
                lastReport = now;
                if (!Report({received, announced, kStatusData, {}})) return Fail(DownloadFailure::kCancelled);
            }
        }
        if (held > 0 && !sink.Write(buffer.data(), held)) return Fail(DownloadFailure::kTarget);
        if (announced && received != *announced) return Fail(DownloadFailure::kBody);
        if (!Report({received, announced, kStatusEndData, {}})) return Fail(DownloadFailure::kCancelled);
        return true;
    }

    // False when the handler cancelled.
    bool Report(const DownloadProgressReport& report) {
        if (!onProgress_) return true;
        bool cancel = false;
        onProgress_(report, cancel);
        return !cancel;
    }

    bool Fail(DownloadFailure failure) {
        failure_ = failure;
        return false;
    }

    const InternetService& s_;
    const DownloadProgressHandler& onProgress_;
    std::optional<DownloadFailure> failure_;  // set by every path that returns false
    uint64_t limit_;
};

}  // namespace

std::wstring PartialFileName(const std::wstring& fileName) { return fileName + std::wstring(kPartialSuffix); }

const InternetService& SystemInternetService() {
    static const InternetService service = LoadService();
    return service;
}

DownloadResult DownloadUrlToFile(const std::wstring& address, const FolderRef& folder, const std::wstring& name,
                                 const DownloadProgressHandler& onProgress, const InternetService& service,
                                 uint64_t maxBytes) {
    if (service.missing) return Unexpected{DownloadFailure::kServiceUnavailable};
    // name is below folder: the body and its renaming never go by a path that could lead elsewhere.
    FileSink sink(folder.handle, name);
    if (!sink.Clear()) return Unexpected{DownloadFailure::kTarget};
    return Download(service, onProgress, maxBytes).Run(address, sink);
}

}  // namespace fix::win
