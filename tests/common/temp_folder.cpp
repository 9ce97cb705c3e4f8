#include "common/temp_folder.h"

#include <windows.h>

#include <filesystem>
#include <stdexcept>

#include "common/fixture_server.h"

namespace fixtest {

TempFolder::TempFolder() {
    wchar_t base[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, base);
    if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
    path_ = std::wstring(base, n) + UniqueName(L"fixtest");
    if (!CreateDirectoryW(path_.c_str(), nullptr)) throw std::runtime_error("cannot create a temporary folder");
}

TempFolder::~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace fixtest
