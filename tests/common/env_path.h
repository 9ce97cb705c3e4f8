#pragma once
// Paths the test scripts hand over in the environment: Unix paths, reached through Wine's Z: drive.
#include <algorithm>
#include <cstdlib>
#include <string>

namespace fixtest {

// The Windows path of the path an environment variable names; empty when unset. A value that
// is already a Windows path (a drive letter) is kept.
inline std::wstring PathFromEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return L"";
    const std::string s(value);
    std::wstring w(s.begin(), s.end());
    std::replace(w.begin(), w.end(), L'/', L'\\');
    return w.size() > 1 && w[1] == L':' ? w : L"Z:" + w;
}

}  // namespace fixtest
