// A module for the installer tests that passes velmiro-record --check-module but cannot be
// registered: it loads, exports the four entry points of an in-process server and hands out a
// class factory for the Velmiro filter's class, and its DllRegisterServer fails. A setup that
// carries it as its x86 module registers the x64 module and then fails, after it has replaced
// the installed files.
#include <windows.h>
#include <olectl.h>
#include <unknwn.h>

#include "velmiro.h"

namespace {

// Creates nothing; only the check asks for it.
class Factory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // A static object: its count never ends it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown*, REFIID, void** object) override {
        if (object) *object = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" {

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_VelmiroCapture) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, object);
}

STDAPI DllCanUnloadNow() { return S_OK; }

STDAPI DllRegisterServer() { return SELFREG_E_CLASS; }

STDAPI DllUnregisterServer() { return S_OK; }

}  // extern "C"
