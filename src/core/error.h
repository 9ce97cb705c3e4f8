#pragma once
#include <exception>
#include <string>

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

}  // namespace fix
