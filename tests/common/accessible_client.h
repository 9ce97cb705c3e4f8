#pragma once
// What a screen reader starts from: a window's client-area object, and the child id of the object itself.
#include <windows.h>
#include <oleacc.h>

#include "base/handle.h"

namespace fixtest {

inline VARIANT Self() {
    VARIANT self;
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    return self;
}

// Empty when the window gives none; found, when asked for, says why.
inline fix::base::UniqueCom<IAccessible> ClientObject(HWND hwnd, HRESULT* found = nullptr) {
    fix::base::UniqueCom<IAccessible> acc;
    const HRESULT hr =
        AccessibleObjectFromWindow(hwnd, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(acc.put()));
    if (found) *found = hr;
    return acc;
}

}  // namespace fixtest
