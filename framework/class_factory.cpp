/*
 * Turns the rows of g_Templates into COM classes that can be created and registered.
 * DllGetClassObject finds the row for a class id and wraps it in a CClassFactory, whose
 * CreateInstance then calls that row's creation function. AMovieDllRegisterServer2 walks the same
 * table to write or remove registry entries, using the module path obtained through the instance
 * handle that DllEntryPoint stores on process attach. DllCanUnloadNow answers from the counts of
 * objects, server locks, windows and worker threads.
 */
#include "framework/class_factory.h"

#include <new>
#include <string>

#include "framework/scoped_handle.h"
#include "framework/worker_thread.h"

namespace velmiro {
namespace {
HINSTANCE g_instance = nullptr;

std::wstring ClassKeyPath(REFCLSID clsid) {
    // A GUID in registry form takes 38 characters plus the terminator, so 40 is enough and the
    // call cannot run short.
    WCHAR text[40] = {};
    StringFromGUID2(clsid, text, 40);
    return std::wstring(L"CLSID\\") + text;
}

// A null name writes the key's default value. The size is in bytes and includes the terminator, as
// REG_SZ expects: "Both" is (4 + 1) * 2 = 10 bytes.
LONG SetStringValue(HKEY key, LPCWSTR name, const std::wstring& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

HRESULT RegisterTemplate(const CFactoryTemplate& factory, const std::wstring& modulePath) {
    std::wstring path = ClassKeyPath(*factory.m_ClsID);
    UniqueKey classKey;
    LONG status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE,
                                  nullptr, classKey.receive(), nullptr);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    // From here each step runs only if the one before succeeded, so the first error is the one
    // returned. Keys already written stay in place after a failure.
    status = SetStringValue(classKey.get(), nullptr, factory.m_Name ? factory.m_Name : L"");
    UniqueKey serverKey;
    if (status == ERROR_SUCCESS) {
        status = RegCreateKeyExW(classKey.get(), L"InprocServer32", 0, nullptr, 0, KEY_WRITE,
                                 nullptr, serverKey.receive(), nullptr);
    }
    if (status == ERROR_SUCCESS) status = SetStringValue(serverKey.get(), nullptr, modulePath);
    if (status == ERROR_SUCCESS) {
        status = SetStringValue(serverKey.get(), L"ThreadingModel", L"Both");
    }
    return HRESULT_FROM_WIN32(status);
}

HRESULT UnregisterTemplate(const CFactoryTemplate& factory) {
    std::wstring path = ClassKeyPath(*factory.m_ClsID);
    // RegDeleteKeyW refuses a key that still has subkeys, so the child goes first. A child that is
    // already missing does not stop the parent's removal.
    LONG status = RegDeleteKeyW(HKEY_CLASSES_ROOT, (path + L"\\InprocServer32").c_str());
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) {
        status = RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
    }
    // A class that was not registered counts as removed, so unregistering twice succeeds.
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    return HRESULT_FROM_WIN32(status);
}
}  // namespace

CClassFactory::CClassFactory(const CFactoryTemplate* factory)
    : CUnknown(L"class factory", nullptr), m_pTemplate(factory) {}

HRESULT STDMETHODCALLTYPE CClassFactory::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IClassFactory) return GetInterface(static_cast<IClassFactory*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    if (!m_pTemplate->m_lpfnNew) return CLASS_E_CLASSNOTAVAILABLE;

    HRESULT hr = S_OK;
    CUnknown* object = m_pTemplate->m_lpfnNew(outer, &hr);
    // A creation function that returns null without setting a failure is reported as out of
    // memory, so the caller never sees success with a null pointer.
    if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // The new object is held through its non-delegating side while it is asked for the
    // interface; a failed construction or query deletes it again.
    object->NonDelegatingAddRef();
    if (SUCCEEDED(hr)) hr = object->NonDelegatingQueryInterface(riid, ppv);
    // After a successful query the caller's reference keeps the object alive; otherwise this
    // release drops the last one.
    object->NonDelegatingRelease();
    return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL lock) {
    CUnknown::Lock(lock != FALSE);
    return S_OK;
}

HINSTANCE ModuleInstance() { return g_instance ? g_instance : GetModuleHandleW(nullptr); }

HRESULT AMovieDllRegisterServer2(BOOL doRegister) {
    WCHAR modulePath[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(ModuleInstance(), modulePath, MAX_PATH);
    // A path that does not fit is cut and reported as length MAX_PATH, so that length is refused
    // rather than registering a truncated path.
    if (length == 0 || length >= MAX_PATH) return E_FAIL;

    HRESULT com = CoInitialize(nullptr);
    HRESULT hr = S_OK;
    for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
        // The key paths are strings of our own, which may run out of memory.
        hr = OutOfMemoryAsResult([&] {
            return doRegister ? RegisterTemplate(g_Templates[i], modulePath)
                              : UnregisterTemplate(g_Templates[i]);
        });
    }
    // CoUninitialize balances only a successful CoInitialize, S_FALSE included. A failure, such as
    // a thread already in another apartment mode, does not stop the registry work.
    if (SUCCEEDED(com)) CoUninitialize();
    return hr;
}

}  // namespace velmiro

using velmiro::CClassFactory;
using velmiro::CUnknown;

BOOL WINAPI DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH || reason == DLL_PROCESS_DETACH) {
        // The handle is stored before the init routines run, so they can already use
        // ModuleInstance.
        if (reason == DLL_PROCESS_ATTACH) velmiro::g_instance = instance;
        BOOL loading = reason == DLL_PROCESS_ATTACH;
        for (int i = 0; i < g_cTemplates; ++i) {
            if (g_Templates[i].m_lpfnInit)
                g_Templates[i].m_lpfnInit(loading, g_Templates[i].m_ClsID);
        }
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Other interfaces are turned down before the table is searched, so an unknown class id asked
    // for with one of them gives E_NOINTERFACE, not CLASS_E_CLASSNOTAVAILABLE.
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    for (int i = 0; i < g_cTemplates; ++i) {
        if (!g_Templates[i].IsClassID(clsid)) continue;
        auto* factory = new (std::nothrow) CClassFactory(&g_Templates[i]);
        if (!factory) return E_OUTOFMEMORY;
        factory->NonDelegatingAddRef();
        HRESULT hr = factory->NonDelegatingQueryInterface(riid, ppv);
        factory->NonDelegatingRelease();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
    // A worker thread may outlive the last object (it destroys a filter let go of from inside
    // a delivery): the module stays while one of its threads has not left its code.
    return CUnknown::ObjectCount() == 0 && CUnknown::LockCount() == 0 &&
                   CUnknown::WindowCount() == 0 && velmiro::CAMThread::LiveThreads() == 0
               ? S_OK
               : S_FALSE;
}
