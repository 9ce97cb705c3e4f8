// Repair of one installed edition: version, download, unpacking, copy, report.
#include <windows.h>

#include <cwchar>
#include <vector>

#include "core/text.h"
#include "ufix.h"
#include "win/file_copy.h"
#include "win/system_error.h"
#include "win/zip_extract.h"

void GetVersionText(const std::wstring& fileName, std::wstring& result) {
    result.clear();
    auto failed = [&result] {
        // One error code, read once, gives both the number and the text.
        DWORD code = GetLastError();
        wchar_t prefix[64];
        std::swprintf(prefix, std::size(prefix), L"GetFileVersionInfo failed: (%d) ", static_cast<int>(code));
        result = prefix + fix::win::SystemMessage(code);
    };
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(fileName.c_str(), &handle);
    if (size == 0) return failed();
    std::vector<BYTE> info(size);
    if (!GetFileVersionInfoW(fileName.c_str(), 0, size, info.data())) return failed();
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
        length < sizeof(VS_FIXEDFILEINFO))
        return;
    result = std::to_wstring(HIWORD(fixed->dwFileVersionMS));
}

void TFfix::RepairEdition(const std::wstring& edition, const std::wstring& address, const std::wstring& exePath) {
    std::wstring version;
    GetVersionText(exePath, version);
    const std::wstring url = version == L"3" ? fix::ReplaceAll(address, L"v2", L"v3") : address;

    const std::wstring archive = dirTmp + L"kordavo." + edition + L".zip";
    DownloadFile(url, archive);
    const fix::win::UniqueFile held = std::move(verifiedArchive);
    fix::win::ExtractZipFile(
        archive, dirTmp, [this](const fix::zip::ProgressReport& report) { UnzipProgress(report); }, &unpacked,
        held ? held.get() : nullptr);
    fix::win::CopyFileOverwriting(dirTmp + L"kordavo." + edition + L".exe", exePath, &unpacked);

    mLog.AppendLine(L"Pobrano plik: " + url);
    mLog.AppendLine(L"Do katalogu: " + dirTmp);
    mLog.AppendLine(L"Rozpoznano i podmieniono plik: " + exePath);
    // The closing message names the last edition repaired first, so each one goes in front.
    LogInfo = L"Kordavo - " + edition + L"\r\n" + LogInfo;
}
