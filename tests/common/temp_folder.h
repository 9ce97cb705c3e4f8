#pragma once
#include <string>

#include "win/com.h"

namespace fixtest {

// A fresh folder under %TEMP%, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& path() const { return path_; }  // ends without a backslash
    std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

// COM for this thread, as the application sets it up.
using ComApartment = fix::win::ComApartment;

}  // namespace fixtest
