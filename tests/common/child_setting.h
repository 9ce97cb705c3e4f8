/*
 * Changes this process's own environment, which child processes inherit by default, and puts the
 * earlier value back on destruction.
 */
#pragma once
#include <windows.h>

#include <optional>
#include <string>

namespace fixtest {

// Sets an environment variable for the processes started meanwhile.
class ChildSetting {
public:
    ChildSetting(const wchar_t* name, const std::wstring& value) : name_(name) {
        wchar_t old[4096];
        const DWORD n = GetEnvironmentVariableW(name, old, 4096);
        if (n > 0 && n < 4096) old_ = old;
        SetEnvironmentVariableW(name, value.c_str());
    }
    // Passing null deletes the variable, so one that was unset before is unset again.
    ~ChildSetting() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
    ChildSetting(const ChildSetting&) = delete;
    ChildSetting& operator=(const ChildSetting&) = delete;

private:
    // Not copied: the string must outlive this object, as a literal does.
    const wchar_t* name_;
    std::optional<std::wstring> old_;
};

}  // namespace fixtest
