#pragma once
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#if defined(_WIN32)
#include "base/com.h"
#endif

namespace fixtest {

// A fresh folder under the system's temporary folder, removed with everything in it at the end,
// read-only entries too. Shared by every test family, native and Windows.
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix = "fixtest") {
        namespace fs = std::filesystem;
        const fs::path base = fs::temp_directory_path();
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const fs::path candidate = base / (std::string(prefix) + "-" + std::to_string(random()));
            std::error_code ec;
            if (fs::create_directory(candidate, ec)) {
                path_ = candidate;
                return;
            }
            if (ec) throw std::runtime_error("cannot create a temporary folder: " + ec.message());
        }
        throw std::runtime_error("cannot find a free name for a temporary folder");
    }
    ~TempFolder() {
        namespace fs = std::filesystem;
        std::error_code ec;
#if !defined(_WIN32)
        // Tests leave read-only folders behind. A link's target lies outside: only what is really
        // below gets its permissions back.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::error_code ignored;
            if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
#endif
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }  // ends without a separator
#if defined(_WIN32)
    std::wstring operator/(const std::wstring& name) const { return path_.wstring() + L"\\" + name; }
#endif

private:
    std::filesystem::path path_;
};

#if defined(_WIN32)
// COM for this thread, as the application sets it up.
using ComApartment = fix::base::ComApartment;
#endif

}  // namespace fixtest
