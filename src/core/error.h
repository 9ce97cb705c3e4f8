#pragma once
#include <exception>
#include <string>
#include <string_view>

namespace fix {

// Every failure the user may see travels as this, carrying its exact text.
class Error : public std::exception {
public:
    explicit Error(std::wstring message) : message_(std::move(message)) {}
    const std::wstring& message() const noexcept { return message_; }
    const char* what() const noexcept override { return "fix::Error"; }

private:
    std::wstring message_;
};

[[noreturn]] inline void Fail(std::wstring_view text) { throw Error(std::wstring(text)); }

// How a failure about one path names it: the text, a line break, the path in brackets.
inline std::wstring WithPath(std::wstring_view text, std::wstring_view path) {
    return std::wstring(text) + L"\r\n[" + std::wstring(path) + L"]";
}

}  // namespace fix
