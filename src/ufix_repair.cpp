// Repair of one installed edition: version, download, unpacking, copy, report.
#include <windows.h>

#include <vector>

#include "core/error.h"
#include "core/path_safety.h"
#include "core/text.h"
#include "core/windows_program.h"
#include "ufix.h"
#include "win/file_copy.h"
#include "win/system_error.h"
#include "win/zip_extract.h"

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

    const std::wstring archiveName = L"kordavo." + edition + L".zip";
    DownloadFile(url, dirTmp + archiveName);
    // With a key built in, the archive whose signature DownloadFile verified, still held.
    const fix::win::UniqueFile verified = std::move(verifiedArchive);
    // Everything in the work folder is reached through the handle the run holds, never by path.
    const fix::win::HeldFolder work{heldTmp.get(), dirTmp};
    const std::wstring exeName = L"kordavo." + edition + L".exe";
    // The fixed exe stays held from its writing until the copy has read it: on any volume, nobody
    // rewrites it in between.
    fix::win::HeldOutput fixedExeHeld{exeName, {}};
    fix::win::ExtractZipFile(
        work, archiveName, [this](const fix::zip::ProgressReport& report) { UnzipProgress(report); }, &unpacked,
        verified ? verified.get() : nullptr, &fixedExeHeld);
    const fix::win::CopySource fixedExe =
        fix::win::OpenCopySource(work, exeName, exePath, &unpacked, fixedExeHeld.file ? fixedExeHeld.file.get() : nullptr);
    // Copied over the installed program, anything else would leave the user without one.
    if (!fix::win::IsWindowsProgram(fixedExe)) throw fix::Error(fix::ErrorKind::NotAWindowsProgram, fixedExe.path);
    // The program it replaces is kept in the work folder, where only administrators can change it.
    const fix::win::KeptCopy keep{&work, std::wstring(fix::kKeptProgramsFolder) + L"\\" + exeName};
    fix::win::CopyOver(fixedExe, exePath, &keep);

    mLog.AppendLine(L"Pobrano plik: " + url);
    mLog.AppendLine(L"Do katalogu: " + dirTmp);
    mLog.AppendLine(L"Rozpoznano i podmieniono plik: " + exePath);
    // The closing message names the last edition repaired first, so each one goes in front.
    LogInfo = L"Kordavo - " + edition + L"\r\n" + LogInfo;
}
