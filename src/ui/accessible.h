#pragma once
#include <windows.h>
#include <oleacc.h>

#include <atomic>
#include <optional>
#include <string>

#include "base/handle.h"

namespace ui {

// What a control says of its own client area to assistive technology (WM_GETOBJECT). An empty
// answer keeps what the system's proxy for the window says; an empty name is no name.
class AccessibleSource {
public:
    virtual std::optional<long> AccessibleRole() const = 0;
    virtual std::optional<std::wstring> AccessibleName() const = 0;
    virtual std::optional<std::wstring> AccessibleValue() const = 0;
    virtual long AccessibleState(long proxyState) const = 0;
    virtual std::optional<std::wstring> AccessibleDefaultAction() const = 0;
    // Starts the default action; false when there is none.
    virtual bool DoAccessibleDefaultAction() = 0;

protected:
    ~AccessibleSource() = default;
};

// What assistive technology gets for a control's client area: the system's proxy for the window,
// with what the control itself says (role, name, value, state, default action) put over it.
// Clients may keep it after the control is gone; it then answers as the bare proxy does.
class ControlAccessible final : public IAccessible, public IOleWindow {
public:
    ControlAccessible(AccessibleSource* owner, HWND hwnd, fix::base::UniqueCom<IAccessible> standard);
    // The control is going: from now on nothing of it is called.
    void Detach() noexcept { owner_ = nullptr; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) noexcept override;
    ULONG STDMETHODCALLTYPE AddRef() noexcept override;
    ULONG STDMETHODCALLTYPE Release() noexcept override;
    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) noexcept override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) noexcept override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) noexcept override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excep, UINT* argErr) noexcept override;
    // IAccessible
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) noexcept override;
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) noexcept override;
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) noexcept override;
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) noexcept override;
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) noexcept override;
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) noexcept override;
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) noexcept override;
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) noexcept override;
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) noexcept override;
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) noexcept override;
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) noexcept override;
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) noexcept override;
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) noexcept override;
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) noexcept override;
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) noexcept override;
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                          VARIANT child) noexcept override;
    HRESULT STDMETHODCALLTYPE accNavigate(long dir, VARIANT start, VARIANT* end) noexcept override;
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) noexcept override;
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) noexcept override;
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) noexcept override;
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) noexcept override;
    // IOleWindow
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* hwnd) noexcept override;
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) noexcept override { return E_NOTIMPL; }

private:
    ~ControlAccessible() = default;
    // The control, when the question is about the control itself and it is still there.
    AccessibleSource* OwnerFor(const VARIANT& child) const;

    std::atomic<ULONG> refs_{1};
    AccessibleSource* owner_;
    HWND hwnd_;
    fix::base::UniqueCom<IAccessible> standard_;
};

}  // namespace ui
