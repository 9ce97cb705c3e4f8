#pragma once
// A failure as tests compare it: its kind and the text it carries. Shared by every test family.
#include "common/utf8.h"
#include "core/error.h"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace fixtest {

struct Failure {
    fix::ErrorKind kind;
    std::wstring text;
    bool operator==(const Failure&) const = default;
};

inline Failure FailureOf(const fix::Error& e) { return {e.kind(), e.message()}; }

// What running step ends in: its failure, or nothing when it succeeds.
template <typename Step>
std::optional<Failure> FailureFrom(Step&& step) {
    try {
        step();
    } catch (const fix::Error& e) {
        return FailureOf(e);
    }
    return std::nullopt;
}

// The failure of this kind about subject (a path, an entry's name) with detail (the system's words). The
// texts themselves are held to their exact words once, in the host test of ErrorText.
inline Failure Expected(fix::ErrorKind kind, std::wstring_view subject = {}, std::wstring_view detail = {}) {
    return {kind, fix::ErrorText(kind, subject, detail)};
}

inline void PrintTo(const Failure& f, std::ostream* os) {
    *os << "kind " << static_cast<int>(f.kind) << " \"" << Utf8(f.text) << "\"";
}

inline std::string ErrorText(const std::optional<Failure>& failure) {
    return failure ? Utf8(failure->text) : "(no error)";
}

}  // namespace fixtest
