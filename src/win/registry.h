#pragma once
#include <windows.h>

#include <string>

#include "base/handle.h"

namespace fix::win {

// A registry key opened for reading values; closed when it goes out of scope.
class RegistryKey {
public:
    // Opens without creating; false when the key is missing or access is refused.
    bool Open(HKEY root, const std::wstring& path, REGSAM access);

    // A missing or zero-size value gives an empty text; REG_SZ and REG_EXPAND_SZ come as
    // stored (not expanded) up to the first NUL; any other type is an error.
    std::wstring ReadString(const std::wstring& name) const;

private:
    base::UniqueHkey key_;
};

}  // namespace fix::win
