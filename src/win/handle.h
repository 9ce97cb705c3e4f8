/*
 * Owns Windows handles by scope: a handle is closed by the destructor, reset or put, unless
 * release or a move has taken it out first. Each alias fixes the handle type, its closing call and
 * the value that means empty.
 */
#pragma once
#include <windows.h>

#include <cstdint>
#include <utility>

namespace fix::win {

// One move-only owner per handle kind: copying would close a handle twice.
template <typename T, auto Close, intptr_t Invalid = 0>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(T h) : h_(h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, invalid())) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept {
        if (this != &o) reset(std::exchange(o.h_, invalid()));
        return *this;
    }
    ~UniqueHandle() { reset(); }

    T get() const { return h_; }
    explicit operator bool() const { return h_ != invalid(); }
    // For calls that return a handle through a pointer: the old one is closed first, as the call
    // would overwrite it unclosed.
    T* put() { reset(); return &h_; }
    T release() { return std::exchange(h_, invalid()); }
    void reset(T h = invalid()) {
        if (h_ != invalid()) Close(h_);
        h_ = h;
    }

private:
    // Invalid is an integer since a pointer cast from one cannot be a template argument.
    static T invalid() { return reinterpret_cast<T>(Invalid); }
    T h_ = invalid();
};

inline void CloseKey(HKEY k) { RegCloseKey(k); }
inline void CloseFileHandle(HANDLE h) { CloseHandle(h); }
inline void CloseGdi(HGDIOBJ o) { DeleteObject(o); }

using UniqueHkey = UniqueHandle<HKEY, CloseKey>;
using UniqueFile = UniqueHandle<HANDLE, CloseFileHandle, -1>;
using UniqueFont = UniqueHandle<HFONT, CloseGdi>;
using UniqueBitmap = UniqueHandle<HBITMAP, CloseGdi>;
using UniqueBrush = UniqueHandle<HBRUSH, CloseGdi>;

}  // namespace fix::win
