#include "ui/accessible.h"

#include <new>
#include <optional>
#include <string>

#include "base/com.h"

namespace ui {
namespace {

using fix::base::ComBoundary;

// Gives the caller a new BSTR, which the caller must free. Empty text is an answer too: it becomes
// a null string with S_FALSE, the usual sign for "no such text", and the standard object is not
// asked.
HRESULT ReturnText(const std::wstring& text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (text.empty()) return S_FALSE;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

ControlAccessible::ControlAccessible(AccessibleSource* owner, HWND hwnd, fix::base::UniqueCom<IAccessible> standard)
    : owner_(owner), hwnd_(hwnd), standard_(std::move(standard)) {}

// Gives the owner only for a VT_I4 child equal to CHILDID_SELF, which is 0. Child 3, or a VARIANT
// of another type, yields null and so falls through to the standard object, whose numbering of
// children it is. A null owner_ has the same effect, leaving the standard answers.
AccessibleSource* ControlAccessible::OwnerFor(const VARIANT& child) const {
    return child.vt == VT_I4 && child.lVal == CHILDID_SELF ? owner_ : nullptr;
}

HRESULT ControlAccessible::QueryInterface(REFIID riid, void** out) noexcept {
    return ComBoundary([&]() -> HRESULT {
        if (!out) return E_POINTER;
        *out = nullptr;
        // IUnknown has to give the same pointer on each query, since COM clients compare it to
        // tell objects apart. The cast names one base because IAccessible and IOleWindow each
        // bring their own IUnknown.
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IDispatch) || riid == __uuidof(IAccessible))
            *out = static_cast<IAccessible*>(this);
        else if (riid == __uuidof(IOleWindow))
            *out = static_cast<IOleWindow*>(this);
        else  // Only what this object is: the proxy's own interfaces would lead a client to another
            return E_NOINTERFACE;  // object, without our answers. Clients reach children by accChild.
        ++refs_;  // the reference handed out
        return S_OK;
    });
}

ULONG ControlAccessible::AddRef() noexcept { return ++refs_; }

ULONG ControlAccessible::Release() noexcept {
    // The count is kept in a local because refs_ is gone once the object has deleted itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT ControlAccessible::GetTypeInfoCount(UINT* count) noexcept {
    return ComBoundary([&] { return standard_->GetTypeInfoCount(count); });
}
HRESULT ControlAccessible::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) noexcept {
    return ComBoundary([&] { return standard_->GetTypeInfo(index, lcid, info); });
}
// Ids come from the same object that Invoke passes them to, so the two must go on being forwarded
// together.
HRESULT ControlAccessible::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) noexcept {
    return ComBoundary([&] { return standard_->GetIDsOfNames(riid, names, count, lcid, ids); });
}
HRESULT ControlAccessible::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                  EXCEPINFO* excep, UINT* argErr) noexcept {
    return ComBoundary([&] { return standard_->Invoke(id, riid, lcid, flags, params, result, excep, argErr); });
}

HRESULT ControlAccessible::get_accParent(IDispatch** parent) noexcept {
    return ComBoundary([&] { return standard_->get_accParent(parent); });
}
HRESULT ControlAccessible::get_accChildCount(long* count) noexcept {
    return ComBoundary([&] { return standard_->get_accChildCount(count); });
}
// The child is handed on as the standard object gives it, without a wrapper of this class around
// it.
HRESULT ControlAccessible::get_accChild(VARIANT child, IDispatch** out) noexcept {
    return ComBoundary([&] { return standard_->get_accChild(child, out); });
}

// An owner without a name of its own returns nullopt, which leads to the standard name; an empty
// string instead says that there is none. The value and the default action below follow the same
// rule.
HRESULT ControlAccessible::get_accName(VARIANT child, BSTR* name) noexcept {
    return ComBoundary([&]() -> HRESULT {
        if (AccessibleSource* c = OwnerFor(child))
            if (std::optional<std::wstring> text = c->AccessibleName()) return ReturnText(*text, name);
        return standard_->get_accName(child, name);
    });
}

HRESULT ControlAccessible::get_accValue(VARIANT child, BSTR* value) noexcept {
    return ComBoundary([&]() -> HRESULT {
        if (AccessibleSource* c = OwnerFor(child))
            if (std::optional<std::wstring> text = c->AccessibleValue()) return ReturnText(*text, value);
        return standard_->get_accValue(child, value);
    });
}

HRESULT ControlAccessible::get_accDescription(VARIANT child, BSTR* description) noexcept {
    return ComBoundary([&] { return standard_->get_accDescription(child, description); });
}

HRESULT ControlAccessible::get_accRole(VARIANT child, VARIANT* role) noexcept {
    return ComBoundary([&]() -> HRESULT {
        if (AccessibleSource* c = OwnerFor(child)) {
            if (std::optional<long> r = c->AccessibleRole()) {
                // Checked only on this path, where the result is written here; otherwise the
                // pointer goes to the standard object as it came.
                if (!role) return E_POINTER;
                // VariantInit and not VariantClear: an out parameter may arrive uninitialised, and
                // clearing it could free whatever its bytes seem to point at.
                VariantInit(role);
                role->vt = VT_I4;
                role->lVal = *r;
                return S_OK;
            }
        }
        return standard_->get_accRole(child, role);
    });
}

// Unlike the other answers, this one starts from the standard state, which the owner receives and
// returns adjusted, so flags such as focused need not be worked out again.
HRESULT ControlAccessible::get_accState(VARIANT child, VARIANT* state) noexcept {
    return ComBoundary([&]() -> HRESULT {
        const HRESULT hr = standard_->get_accState(child, state);
        AccessibleSource* c = OwnerFor(child);
        // The failure test comes first because a failed call may have left state unset. A state
        // that is not a plain number is passed on untouched.
        if (FAILED(hr) || !c || state->vt != VT_I4) return hr;
        state->lVal = c->AccessibleState(state->lVal);
        return hr;
    });
}

HRESULT ControlAccessible::get_accHelp(VARIANT child, BSTR* help) noexcept {
    return ComBoundary([&] { return standard_->get_accHelp(child, help); });
}
HRESULT ControlAccessible::get_accHelpTopic(BSTR* file, VARIANT child, long* topic) noexcept {
    return ComBoundary([&] { return standard_->get_accHelpTopic(file, child, topic); });
}
HRESULT ControlAccessible::get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) noexcept {
    return ComBoundary([&] { return standard_->get_accKeyboardShortcut(child, shortcut); });
}
HRESULT ControlAccessible::get_accFocus(VARIANT* focus) noexcept {
    return ComBoundary([&] { return standard_->get_accFocus(focus); });
}
HRESULT ControlAccessible::get_accSelection(VARIANT* selection) noexcept {
    return ComBoundary([&] { return standard_->get_accSelection(selection); });
}

HRESULT ControlAccessible::get_accDefaultAction(VARIANT child, BSTR* action) noexcept {
    return ComBoundary([&]() -> HRESULT {
        if (AccessibleSource* c = OwnerFor(child))
            if (std::optional<std::wstring> text = c->AccessibleDefaultAction()) return ReturnText(*text, action);
        return standard_->get_accDefaultAction(child, action);
    });
}

HRESULT ControlAccessible::accSelect(long flags, VARIANT child) noexcept {
    return ComBoundary([&] { return standard_->accSelect(flags, child); });
}
HRESULT ControlAccessible::accLocation(long* left, long* top, long* width, long* height, VARIANT child) noexcept {
    return ComBoundary([&] { return standard_->accLocation(left, top, width, height, child); });
}
HRESULT ControlAccessible::accNavigate(long dir, VARIANT start, VARIANT* end) noexcept {
    return ComBoundary([&] { return standard_->accNavigate(dir, start, end); });
}
HRESULT ControlAccessible::accHitTest(long x, long y, VARIANT* child) noexcept {
    return ComBoundary([&] { return standard_->accHitTest(x, y, child); });
}

// True from the owner means the action has been done, and the standard object must not then do it
// a second time. Nothing here ties this to get_accDefaultAction, so an owner that names its own
// action must also carry it out.
HRESULT ControlAccessible::accDoDefaultAction(VARIANT child) noexcept {
    return ComBoundary([&]() -> HRESULT {
        if (AccessibleSource* c = OwnerFor(child))
            if (c->DoAccessibleDefaultAction()) return S_OK;
        return standard_->accDoDefaultAction(child);
    });
}

// The owner is not told of a new name: where it supplies one, get_accName goes on returning that.
// The same holds for the value.
HRESULT ControlAccessible::put_accName(VARIANT child, BSTR name) noexcept {
    return ComBoundary([&] { return standard_->put_accName(child, name); });
}
HRESULT ControlAccessible::put_accValue(VARIANT child, BSTR value) noexcept {
    return ComBoundary([&] { return standard_->put_accValue(child, value); });
}

// Returns the window given at construction, which lets a client get from the accessible object to
// its window.
HRESULT ControlAccessible::GetWindow(HWND* hwnd) noexcept {
    return ComBoundary([&]() -> HRESULT {
        if (!hwnd) return E_POINTER;
        *hwnd = hwnd_;
        return S_OK;
    });
}

}  // namespace ui
