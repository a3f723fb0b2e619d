// CUnknown: the reference-counted base of every COM object of the module, with a non-delegating
// IUnknown so that an object can be aggregated by a controlling object, and the module-wide
// count of live objects that DllCanUnloadNow reads. Any thread may use it.
#pragma once

#include "framework/platform.h"

namespace velmiro {

// The IUnknown of an object's own, which an aggregating object holds. Its three slots have the
// shape of IUnknown's, so a pointer to it can be handed out as the object's IUnknown.
class INonDelegatingUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

class CUnknown : public INonDelegatingUnknown {
public:
    // name is for diagnostics only. outer is the controlling object, or null when the object
    // is not aggregated; the owner then is the object's own non-delegating side.
    CUnknown(LPCWSTR name, LPUNKNOWN outer);
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    // Every public interface forwards QueryInterface, AddRef and Release to the owner.
    LPUNKNOWN GetOwner() const { return m_pUnknown; }

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    // Deletes the object through its virtual destructor when the count reaches 0.
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // Objects of this module alive now, and server locks held through IClassFactory. An unlock
    // without a lock to undo changes nothing: the count never goes below 0.
    static LONG ObjectCount();
    static LONG LockCount();
    static void Lock(bool lock);
    // Windows whose window procedure is in this module and that are alive now, whoever owns
    // them: while one lives the module must stay loaded, even when no object is left.
    static LONG WindowCount();
    static void CountWindow(bool created);

protected:
    virtual ~CUnknown();

    volatile LONG m_cRef = 0;

private:
    LPUNKNOWN const m_pUnknown;
};

// Hands out an interface pointer: stores it and adds a reference. Always S_OK.
HRESULT GetInterface(LPUNKNOWN unknown, void** ppv);

}  // namespace velmiro

// The IUnknown slots of a class's public interfaces, all forwarding to the owner.
#define DECLARE_IUNKNOWN                                                    \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {         \
        return GetOwner()->QueryInterface(riid, ppv);                       \
    }                                                                       \
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); } \
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
