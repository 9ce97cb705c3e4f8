#include "win/download.h"

#include "win/handle.h"
#include "win/system_library.h"

#include <wininet.h>

#include <cstring>
#include <cwctype>
#include <exception>
#include <iterator>
#include <optional>

namespace fix::win {
namespace {

const wchar_t kDownloadError[] = L"Error downloading URL: ";
const wchar_t kUnableToLoad[] = L"Unable to load urlmon.dll";

bool IsHttps(const wchar_t* address) {
    const wchar_t scheme[] = L"https://";
    for (size_t i = 0; i + 1 < std::size(scheme); ++i)
        if (!address || towlower(address[i]) != scheme[i]) return false;
    return true;
}

// The size of the file, or -1 when there is none.
int64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return -1;
    return static_cast<int64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

bool IsDataReport(ULONG statusCode) {
    return statusCode == BINDSTATUS_BEGINDOWNLOADDATA || statusCode == BINDSTATUS_DOWNLOADINGDATA ||
           statusCode == BINDSTATUS_ENDDOWNLOADDATA;
}

// Our status callback. urlmon also asks it for IHttpNegotiate, which is the only place the
// HTTP status arrives: Wine's urlmon reports success for error statuses and short bodies.
// Every entry point is noexcept in effect: an exception unwinding through urlmon's frames
// is undefined behaviour, so the handler's exception is kept and the download aborted.
class StatusCallback final : public IBindStatusCallback, public IHttpNegotiate {
public:
    explicit StatusCallback(const DownloadProgressHandler& handler) : handler_(&handler) {}

    // Called once the service has returned: urlmon may keep a reference for longer.
    void Detach() { handler_ = nullptr; }

    std::exception_ptr error;
    bool insecureRedirect = false;
    uint32_t httpStatus = 0;
    bool sawData = false;
    ULONG lastProgress = 0;
    ULONG lastProgressMax = 0;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IBindStatusCallback) {
            *out = static_cast<IBindStatusCallback*>(this);
        } else if (riid == IID_IHttpNegotiate) {
            *out = static_cast<IHttpNegotiate*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }

    // IBindStatusCallback
    STDMETHODIMP OnStartBinding(DWORD, IBinding* binding) override {
        if (binding) binding->AddRef();
        binding_.reset(binding);
        return S_OK;
    }
    STDMETHODIMP GetPriority(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP OnLowResource(DWORD) override { return S_OK; }
    STDMETHODIMP OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode,
                            LPCWSTR statusText) override {
        if (IsDataReport(statusCode)) {
            sawData = true;
            lastProgress = progress;
            lastProgressMax = progressMax;
        }
        // The archive is trusted through HTTPS alone: a redirect anywhere else ends the download.
        if (statusCode == BINDSTATUS_REDIRECTING && !IsHttps(statusText)) insecureRedirect = true;
        if (insecureRedirect) return E_ABORT;
        if (!handler_ || !*handler_ || error) return error ? E_ABORT : S_OK;
        bool cancel = false;
        try {
            (*handler_)(progress, progressMax, statusCode, statusText ? statusText : L"", cancel);
        } catch (...) {
            error = std::current_exception();
            return E_ABORT;
        }
        return cancel ? E_ABORT : S_OK;
    }
    STDMETHODIMP OnStopBinding(HRESULT, LPCWSTR) override {
        binding_.reset();
        return S_OK;
    }
    STDMETHODIMP GetBindInfo(DWORD* flags, BINDINFO* info) override {
        if (!flags || !info) return E_INVALIDARG;
        // A fix archive must never come from a stale copy in the cache.
        *flags = BINDF_GETNEWESTVERSION;
        DWORD size = info->cbSize;
        ZeroMemory(info, size);
        info->cbSize = size;
        info->dwBindVerb = BINDVERB_GET;
        return S_OK;
    }
    STDMETHODIMP OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override { return S_OK; }
    STDMETHODIMP OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

    // IHttpNegotiate
    STDMETHODIMP BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* additionalHeaders) override {
        if (additionalHeaders) *additionalHeaders = nullptr;
        return S_OK;
    }
    STDMETHODIMP OnResponse(DWORD responseCode, LPCWSTR, LPCWSTR, LPWSTR* additionalHeaders) override {
        if (additionalHeaders) *additionalHeaders = nullptr;
        httpStatus = responseCode;
        // Wine's urlmon follows redirects without reporting them; where the answer came from shows here.
        if (const std::optional<std::wstring> url = ResponseUrl(); url && !IsHttps(url->c_str())) insecureRedirect = true;
        return insecureRedirect ? E_ABORT : S_OK;
    }

private:
    ~StatusCallback() = default;

    // The address of the request as it stands after any redirect, when the service tells it.
    std::optional<std::wstring> ResponseUrl() const {
        UniqueCom<IWinInetInfo> info;
        if (!binding_ || FAILED(binding_->QueryInterface(IID_IWinInetInfo, reinterpret_cast<void**>(info.put()))) ||
            !info)
            return std::nullopt;
        wchar_t buffer[INTERNET_MAX_URL_LENGTH + 1] = {};
        DWORD size = sizeof buffer - sizeof(wchar_t);
        if (FAILED(info->QueryOption(INTERNET_OPTION_URL, buffer, &size))) return std::nullopt;
        // Some services answer in UTF-16, others in ANSI; a URL's first character is ASCII either way.
        const auto* bytes = reinterpret_cast<const char*>(buffer);
        if (size >= 2 && bytes[1] != 0) return std::wstring(bytes, bytes + strnlen(bytes, size));
        return std::wstring(buffer);
    }

    UniqueCom<IBinding> binding_;
    LONG refs_ = 1;
    const DownloadProgressHandler* handler_;
};


}  // namespace

std::wstring PartialFileName(const std::wstring& fileName) { return fileName + L".part"; }

UrlDownloadToFileFn UrlmonDownloadFunction() {
    static const UrlDownloadToFileFn fn = []() -> UrlDownloadToFileFn {
        HMODULE urlmon = LoadSystemLibrary(L"urlmon.dll");  // never freed: kept until the process ends
        if (!urlmon) return nullptr;
        // What HTTPS brings in behind urlmon.
        PreloadSystemLibraries({L"wininet.dll", L"secur32.dll", L"schannel.dll", L"crypt32.dll", L"rsaenh.dll",
                                L"mpr.dll", L"iphlpapi.dll", L"dhcpcsvc.dll", L"cryptui.dll", L"kerberos.dll",
                                L"netapi32.dll", L"winhttp.dll", L"dnsapi.dll", L"bcrypt.dll", L"ncrypt.dll"});
        return reinterpret_cast<UrlDownloadToFileFn>(
            reinterpret_cast<void*>(GetProcAddress(urlmon, "URLDownloadToFileW")));
    }();
    return fn;
}

DownloadResult DownloadUrlToFile(const std::wstring& address, const std::wstring& fileName,
                                 const DownloadProgressHandler& onProgress, UrlDownloadToFileFn service) {
    DownloadResult result;
    if (!service) {
        result.errorText = kUnableToLoad;
        return result;
    }
    // The body goes to a name beside the target, which it takes only once the download is known
    // to be complete: a failed one (an error page, a cut body) must never be unpacked.
    const std::wstring partial = PartialFileName(fileName);
    auto* callback = new StatusCallback(onProgress);
    const UniqueCom<IBindStatusCallback> reference(callback);  // the one we hold from its creation
    result.serviceResult = service(nullptr, address.c_str(), partial.c_str(), 0, callback);
    callback->Detach();
    if (callback->error) std::rethrow_exception(callback->error);

    result.httpStatus = callback->httpStatus;
    const bool shortBody = callback->sawData && callback->lastProgressMax != 0 &&
                           callback->lastProgress < callback->lastProgressMax;
    // Wine's urlmon writes the file last, from its cache, and reports success even when that fails.
    const int64_t written = FileSize(partial);
    const bool fileComplete = written >= 0 && (!callback->sawData || written == callback->lastProgress);
    result.ok = SUCCEEDED(result.serviceResult) && result.httpStatus < 400 && !shortBody &&
                !callback->insecureRedirect && fileComplete &&
                MoveFileExW(partial.c_str(), fileName.c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!result.ok) result.errorText = kDownloadError + address;
    return result;
}

}  // namespace fix::win
