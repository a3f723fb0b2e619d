// The module's class objects: one CFactoryTemplate per creatable class in g_Templates (defined
// by the module that links this framework), a CClassFactory serving each, the module entry
// point that records the instance handle, and the COM server registration of the templates.
#pragma once

#include "framework/unknown.h"

namespace velmiro {

struct AMOVIESETUP_FILTER;

using LPFNNewCOMObject = CUnknown* (*)(LPUNKNOWN outer, HRESULT* phr);
using LPFNInitRoutine = void (*)(BOOL loading, const CLSID* clsid);

struct CFactoryTemplate {
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;  // null: the class cannot be created (yet)
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    bool IsClassID(REFCLSID clsid) const { return *m_ClsID == clsid; }
};

class CClassFactory : public CUnknown, public IClassFactory {
public:
    DECLARE_IUNKNOWN

    explicit CClassFactory(const CFactoryTemplate* factory);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Aggregation only when IUnknown is asked for, as COM requires.
    STDMETHODIMP CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL lock) override;

private:
    ~CClassFactory() override = default;

    const CFactoryTemplate* const m_pTemplate;
};

// The module instance handle recorded by DllEntryPoint (the program's own where none was).
HINSTANCE ModuleInstance();

// Writes (TRUE) or removes (FALSE) each template's in-process server entries under
// HKEY_CLASSES_ROOT\CLSID: name, module path and threading model "Both". COM is initialised
// around the work. Templates carry no filter setup data, so no filter data is written here.
HRESULT AMovieDllRegisterServer2(BOOL doRegister);

}  // namespace velmiro

// The module's templates; each program or module that links the framework defines them.
extern velmiro::CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// Entry point that DllMain forwards to: records the instance and calls the templates' init
// routines on process attach and detach. Always TRUE.
BOOL WINAPI DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID reserved);

extern "C" {
STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
STDAPI DllCanUnloadNow();
}
