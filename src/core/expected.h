#pragma once
// A step's result: what it made, or why it made nothing, never both and never neither. The shape of
// C++23's std::expected, which the compilers the tool is built with do not have yet.
#include <type_traits>
#include <utility>
#include <variant>

namespace fix {

template <class E>
struct Unexpected {
    E error;
};
template <class E>
Unexpected(E) -> Unexpected<E>;

template <class T, class E>
class Expected {
    // A step that makes nothing but can fail holds an empty value when it succeeded.
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
    Expected() requires std::is_void_v<T> = default;
    Expected(Value value) : held_(std::in_place_index<0>, std::move(value)) {}
    Expected(Unexpected<E> failure) : held_(std::in_place_index<1>, std::move(failure.error)) {}

    bool has_value() const { return held_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    // Each throws std::bad_variant_access when the other is held.
    Value& operator*() { return std::get<0>(held_); }
    const Value& operator*() const { return std::get<0>(held_); }
    Value* operator->() { return &std::get<0>(held_); }
    const Value* operator->() const { return &std::get<0>(held_); }
    const E& error() const { return std::get<1>(held_); }

private:
    std::variant<Value, E> held_;
};

}  // namespace fix
