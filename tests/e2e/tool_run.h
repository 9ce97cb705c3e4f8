#pragma once
// What the end-to-end tests of a run of the real exe share: a private TMP the tool inherits, the
// served fix-archive tree cleared, installed editions registered and removed, message boxes read.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "app_driver.h"
#include "common/fixture_server.h"
#include "common/temp_folder.h"
#include "core/editions.h"

namespace e2e {

// The address of an edition's fix archive on the fixture server, written out as the README gives it.
inline std::wstring Url(const wchar_t* segment, const wchar_t* edition) {
    return std::wstring(L"https://") + FIX_DOWNLOAD_HOST + L"/download/data-fix/" + segment + L"/kordavo." + edition + L".zip";
}

// The box that ends a run which repaired the editions given, in the order the box lists them (the
// last one repaired first).
inline std::wstring SuccessBox(std::initializer_list<std::wstring_view> editions) {
    std::wstring box = L"Operacja zakończona sukcesem\r\nRozpoznano i naprawiona następujące wersje programów:\r\n";
    for (const std::wstring_view edition : editions) box += L"Kordavo - " + std::wstring(edition) + L"\r\n";
    return box;
}

// The box of a run that found no installed edition, with the support number the exe is built with.
inline std::wstring NothingFoundBox() {
    return std::wstring(L"Operacja zakończona - nie znaleziono plików programów\r\nSkontaktuj się z pomocą pod nr tel: ") +
           FIX_SUPPORT_PHONE;
}

inline std::wstring UninstallKey(size_t row) {
    return std::wstring(fix::kUninstallRoot) + fix::kEditions[row].uninstallKey;
}

class ToolRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixtest::FixtureServer::Get().problem.empty()) << fixtest::FixtureServer::Get().problem;
        serveRoot_ = std::filesystem::path(fixtest::FixtureServer::Get().serveRoot) / L"download" / L"data-fix";
        std::filesystem::remove_all(serveRoot_);
        tmp_ = temp_.path().wstring() + L"\\tmp";
        std::filesystem::create_directories(tmp_);
        wchar_t saved[MAX_PATH] = L"";
        GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
        savedTmp_ = saved;
        // The tool under test inherits it: its work folders land where the test can see them.
        SetEnvironmentVariableW(L"TMP", tmp_.c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"TMP", savedTmp_.empty() ? nullptr : savedTmp_.c_str());
        for (size_t row = 0; row < std::size(fix::kEditions); ++row)
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, UninstallKey(row).c_str(), KEY_WOW64_64KEY, 0);
        std::filesystem::remove_all(serveRoot_);
    }

    // One of the edition stand-in executables built beside the exe under test.
    static std::wstring FixtureExe(const wchar_t* name) {
        return (std::filesystem::path(ExePath()).parent_path() / L"tests" / L"fixtures" / L"editions" / name).wstring();
    }

    void SetDisplayIcon(size_t row, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, UninstallKey(row).c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, L"DisplayIcon", 0, type, static_cast<const BYTE*>(data), size);
        RegCloseKey(key);
    }

    // Installs row's edition into folder (below the test's own) from a fixture exe; returns its path.
    std::wstring InstallInto(const std::wstring& folder, size_t row, const wchar_t* fixture) {
        const std::filesystem::path dir = std::filesystem::path(temp_.path()) / L"Program Files (x86)" / folder;
        std::filesystem::create_directories(dir);
        const std::filesystem::path exe = dir / (std::wstring(L"kordavo.") + fix::kEditions[row].name + L".exe");
        std::filesystem::copy_file(FixtureExe(fixture), exe, std::filesystem::copy_options::overwrite_existing);
        const std::wstring path = exe.wstring();
        SetDisplayIcon(row, REG_SZ, path.c_str(), static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
        return path;
    }

    std::vector<std::filesystem::path> WorkFolders() const {
        std::vector<std::filesystem::path> found;
        for (const auto& e : std::filesystem::directory_iterator(tmp_))
            if (e.path().filename().wstring().starts_with(L"vmFix-")) found.push_back(e.path());
        return found;
    }

    // Waits for the next box, checks its title, and closes it with OK; returns its text.
    static std::wstring NextBox(App& app) {
        HWND box = app.WaitForDialog();
        if (!box) return L"<no box>";
        std::vector<std::wstring> texts = app.DialogTexts(box);
        EXPECT_EQ(texts.at(0), L"Kordavofix");
        std::wstring text;
        for (size_t i = 1; i < texts.size(); ++i) text += (i > 1 ? L"|" : L"") + texts[i];
        app.PressDialogButton(box);
        for (int i = 0; i < 100 && IsWindow(box); ++i) Sleep(20);
        return text;
    }

    fixtest::TempFolder temp_;
    std::wstring tmp_, savedTmp_;
    std::filesystem::path serveRoot_;  // the served download/data-fix folder
};

}  // namespace e2e
