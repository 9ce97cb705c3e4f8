#pragma once
#include <windows.h>

#include <cstdint>
#include <utility>

namespace fix::base {

// Releasing must not overwrite the error code that the failed call before it left for the caller.
template <typename Release>
void KeepingLastError(Release&& release) {
    const DWORD error = GetLastError();
    release();
    SetLastError(error);
}

// One move-only owner per handle kind: copying would close a handle twice. It counts both its kind's
// invalid value and nullptr as no handle (as WIL's file-handle policy does): a file handle of -1 or
// of 0 is none, and -1 is never taken for the current process's pseudo-handle.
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
    explicit operator bool() const { return !Empty(h_); }
    T* put() { reset(); return &h_; }
    T release() { return std::exchange(h_, invalid()); }
    void reset(T h = invalid()) {
        if (!Empty(h_)) KeepingLastError([old = h_] { Close(old); });
        h_ = h;
    }

private:
    static T invalid() { return reinterpret_cast<T>(Invalid); }
    static bool Empty(T h) { return h == invalid() || h == T{}; }
    T h_ = invalid();
};

// A value released through what it belongs to: a window's DC through the window, an object
// selected into a DC through that DC. Move-only, like UniqueHandle.
template <typename Owner, typename T, auto Release>
class UniqueWith {
public:
    UniqueWith() = default;
    UniqueWith(Owner owner, T value) : owner_(owner), value_(value) {}
    UniqueWith(UniqueWith&& o) noexcept : owner_(o.owner_), value_(std::exchange(o.value_, T{})) {}
    UniqueWith& operator=(UniqueWith&& o) noexcept {
        if (this != &o) {
            reset();
            owner_ = o.owner_;
            value_ = std::exchange(o.value_, T{});
        }
        return *this;
    }
    ~UniqueWith() { reset(); }

    T get() const { return value_; }
    void reset() {
        if (value_) KeepingLastError([this] { Release(owner_, std::exchange(value_, T{})); });
    }

private:
    Owner owner_{};
    T value_{};
};

// BeginPaint to EndPaint, for one WM_PAINT.
class PaintDc {
public:
    explicit PaintDc(HWND window) : window_(window) { BeginPaint(window, &paint_); }
    PaintDc(PaintDc&& o) noexcept : window_(o.window_), paint_(std::exchange(o.paint_, PAINTSTRUCT{})) {}
    PaintDc& operator=(PaintDc&&) = delete;
    ~PaintDc() {
        if (paint_.hdc) KeepingLastError([this] { EndPaint(window_, &paint_); });
    }
    HDC get() const { return paint_.hdc; }

private:
    HWND window_;
    PAINTSTRUCT paint_{};
};

inline void CloseKey(HKEY k) { RegCloseKey(k); }
inline void CloseFileHandle(HANDLE h) { CloseHandle(h); }
inline void CloseGdi(HGDIOBJ o) { DeleteObject(o); }
inline void DeleteMemoryDc(HDC dc) { DeleteDC(dc); }
inline void FreeLocal(void* p) { LocalFree(p); }
inline void ReleaseWindowDc(HWND window, HDC dc) { ReleaseDC(window, dc); }
inline void Reselect(HDC dc, HGDIOBJ previous) { SelectObject(dc, previous); }

using UniqueHkey = UniqueHandle<HKEY, CloseKey>;
using UniqueFile = UniqueHandle<HANDLE, CloseFileHandle, -1>;
using UniqueFont = UniqueHandle<HFONT, CloseGdi>;
using UniqueBitmap = UniqueHandle<HBITMAP, CloseGdi>;
using UniqueMemoryDc = UniqueHandle<HDC, DeleteMemoryDc>;  // from CreateCompatibleDC
// Memory the system allocated for us with LocalAlloc (FormatMessage, security descriptors, ...).
template <typename T>
using UniqueLocal = UniqueHandle<T, FreeLocal>;

using WindowDc = UniqueWith<HWND, HDC, ReleaseWindowDc>;
inline WindowDc GetWindowDc(HWND window) { return WindowDc(window, GetDC(window)); }

using SelectedObject = UniqueWith<HDC, HGDIOBJ, Reselect>;
// Selects object into dc until the result goes, then puts back what was there.
inline SelectedObject SelectInto(HDC dc, HGDIOBJ object) { return SelectedObject(dc, SelectObject(dc, object)); }

// One reference to a COM object. A copy takes a reference of its own (AddRef), so that no
// reference is ever counted by hand.
template <typename I>
class UniqueCom {
public:
    UniqueCom() = default;
    explicit UniqueCom(I* p) noexcept : p_(p) {}  // takes over the reference the caller holds
    UniqueCom(const UniqueCom& o) noexcept : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    UniqueCom(UniqueCom&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    UniqueCom& operator=(UniqueCom o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~UniqueCom() { reset(); }

    I* get() const noexcept { return p_; }
    I* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    I** put() noexcept {
        reset();
        return &p_;
    }
    I* release() noexcept { return std::exchange(p_, nullptr); }
    void reset(I* p = nullptr) noexcept {
        if (I* old = std::exchange(p_, p)) KeepingLastError([old] { old->Release(); });
    }

    // The object's interface J; empty when it has none.
    template <typename J>
    UniqueCom<J> query() const noexcept {
        UniqueCom<J> out;
        if (p_) p_->QueryInterface(__uuidof(J), reinterpret_cast<void**>(out.put()));
        return out;
    }
    // The same for an interface named at run time, as a QueryInterface of our own passes one on.
    HRESULT query_to(REFIID riid, void** out) const noexcept {
        if (!out) return E_POINTER;
        *out = nullptr;
        return p_ ? p_->QueryInterface(riid, out) : E_NOINTERFACE;
    }

private:
    I* p_ = nullptr;
};

}  // namespace fix::base
