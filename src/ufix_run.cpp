// The repair button: look up the editions, make the work folder, repair each installed edition.
#include <windows.h>
#include <bcrypt.h>

#include "core/editions.h"
#include "core/error.h"
#include "core/random_text.h"
#include "ufix.h"
#include "ui/dialogs.h"
#include "win/path_probe.h"
#include "win/registry.h"

namespace {

const wchar_t kNameAlphabet[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
const wchar_t kFolderPrefix[] = L"\\vmFix-";
const wchar_t kNothingFound[] =
    L"Operacja zakończona - nie znaleziono plików programów\r\nSkontaktuj się z pomocą pod nr tel: " FIX_SUPPORT_PHONE;
const wchar_t kSuccess[] =
    L"Operacja zakończona sukcesem\r\nRozpoznano i naprawiona następujące wersje programów:\r\n";

std::wstring EnvironmentVariable(const wchar_t* name) {
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

// An existing file, not a folder; a symbolic link counts by what it points at.
bool FileExists(const std::wstring& path) {
    if (path.empty()) return false;
    const fix::win::PathProbe probe = fix::win::ProbePath(path);
    // Only an existing file can refuse the query with a sharing violation (another process holds
    // it open exclusively): it counts as installed, and the copy then reports it in the system's words.
    if (!probe.Exists()) return probe.error == ERROR_SHARING_VIOLATION;
    if (!probe.IsLink()) return probe.IsFile();
    fix::base::UniqueFile target(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    return target && GetFileInformationByHandle(target.get(), &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

void RandomText(int length, const std::wstring& alphabet, std::wstring& result) {
    result = fix::RandomTextFrom(length, alphabet, [] {
        uint32_t value = 0;
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            throw fix::Error(fix::ErrorKind::NoRandomNumbers);
        return value;
    });
}

void TFfix::ReadInstallPath(const std::wstring& keyId, std::wstring& path) {
    fix::win::RegistryKey registry;
    // The 64-bit view: the explicit WOW6432Node segment then names the entries that 32-bit
    // installers wrote. Full access on purpose: an entry that even the elevated tool may not
    // change counts as absent, so its edition is not repaired.
    if (!registry.Open(HKEY_LOCAL_MACHINE, fix::kUninstallRoot + keyId, KEY_ALL_ACCESS | KEY_WOW64_64KEY)) return;
    path = registry.ReadString(L"DisplayIcon");
}

bool TFfix::BeginRun(const std::wstring& folder) {
    dirTmp = folder;
    // Only SYSTEM and Administrators may touch it, and it stays held until the run ends: nothing
    // unelevated can swap it, or the fixed executable in it, between unpacking and copying. Only
    // where that protection holds: not on a network drive, whose server answers every read as it
    // likes, nor on a volume without ACLs.
    run = fix::win::RepairRun::Begin(dirTmp);
    return run.has_value();
}

void TFfix::btDalejClick(ui::Control*) {
    LogInfo.clear();

    std::wstring paths[std::size(fix::kEditions)];
    for (size_t i = 0; i < std::size(fix::kEditions); ++i) ReadInstallPath(fix::kEditions[i].uninstallKey, paths[i]);

    std::wstring randomPart;
    RandomText(12, kNameAlphabet, randomPart);
    // With TMP unset this is "\vmFix-...\": a folder at the root of the current drive.
    if (!BeginRun(EnvironmentVariable(L"TMP") + kFolderPrefix + randomPart + L"\\")) {
        ui::ShowMessage(fix::ErrorText(fix::ErrorKind::WorkFolder));
        return;
    }
    // Let go when the run ends, also when an error ends it.
    struct Release {
        TFfix& form;
        ~Release() { form.run.reset(); }
    } const release{*this};

    for (size_t i = 0; i < std::size(fix::kEditions); ++i) {
        if (FileExists(paths[i])) RepairEdition(fix::kEditions[i].name, fix::kEditions[i].address, paths[i]);
    }

    if (LogInfo.empty())
        ui::ShowMessage(kNothingFound);
    else
        ui::ShowMessage(kSuccess + LogInfo);
}
