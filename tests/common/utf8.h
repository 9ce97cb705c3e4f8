#pragma once
// Wide texts as UTF-8, for test messages and for the native file system. Shared by every test family.
#include "core/utf8.h"

#include <optional>
#include <string>
#include <string_view>

namespace fixtest {

inline std::string Utf8(std::wstring_view text) { return fix::EncodeUtf8(text); }

// An operation's error text, or "(no error)" when it had none.
inline std::string ErrorText(const std::optional<std::wstring>& error) { return error ? Utf8(*error) : "(no error)"; }

}  // namespace fixtest
