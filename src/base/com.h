#pragma once
#include <objbase.h>
#include <windows.h>

#include <new>

namespace fix::base {

// COM for this thread, apartment-threaded as the window's objects need it, until the owner goes.
// Where it cannot be had, nothing is undone at the end.
class ComApartment {
public:
    ComApartment() noexcept : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    HRESULT result() const noexcept { return result_; }
    explicit operator bool() const noexcept { return SUCCEEDED(result_); }

private:
    HRESULT result_;
};

// The body of every COM method we implement: COM, and often another process, is on the other side,
// so no exception may leave; one becomes the HRESULT that says what went wrong.
template <typename F>
HRESULT ComBoundary(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace fix::base
