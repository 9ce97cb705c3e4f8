// Repair of one installed edition: version, download, unpacking, copy, report.
#include <windows.h>

#include <vector>

#include "core/error.h"
#include "core/path_safety.h"
#include "core/text.h"
#include "ufix.h"
#include "win/repair_steps.h"
#include "win/system_error.h"

void GetVersionText(const std::wstring& fileName, std::wstring& result) {
    result.clear();
    auto failed = [&result] {
        // One error code, read once, gives both the number and the text.
        DWORD code = GetLastError();
        result = fix::ErrorText(fix::ErrorKind::VersionInfo, std::to_wstring(static_cast<int>(code)),
                                fix::win::SystemMessage(code));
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

    // The archive, under the name the run keeps for it, and the fixed program are named below the
    // run's work folder and reached through the handle it holds. The program it replaces is kept
    // there, where only administrators can change it.
    const std::wstring archiveName = fix::ArchiveNameOf(edition);
    // With a key built in, the archive whose signature verified, still held.
    const std::optional<fix::win::HeldArchive> verified = DownloadFile(url, archiveName);
    const std::wstring exeName = fix::ExeNameOf(edition);
    run->UnpackAndReplace(archiveName, verified, exeName, exePath,
                          std::wstring(fix::kKeptProgramsFolder) + L"\\" + exeName,
                          [this](const fix::zip::ProgressReport& report) { UnzipProgress(report); });

    mLog.AppendLine(L"Pobrano plik: " + url);
    mLog.AppendLine(L"Do katalogu: " + dirTmp);
    mLog.AppendLine(L"Rozpoznano i podmieniono plik: " + exePath);
    // The closing message names the last edition repaired first, so each one goes in front.
    LogInfo = L"Kordavo - " + edition + L"\r\n" + LogInfo;
}
