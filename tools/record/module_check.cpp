/*
 * Tests a module file by doing by hand what COM does for an in-process server: load it, look up
 * its entry points, and call DllGetClassObject for a class factory. This needs neither a
 * registration nor an initialised COM runtime. The steps run in order and the first that fails
 * throws, while a scoped owner unloads the module on every way out.
 */
#include "tools/record/module_check.h"

#include <windows.h>
#include <unknwn.h>

#include "tools/record/console.h"
#include "velmiro.h"

namespace record {
namespace {

using DllGetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// Owns one module reference; a null module is allowed, so the result of a failed load can be
// stored first and tested afterwards.
class LoadedModule {
public:
    explicit LoadedModule(HMODULE module) : module_(module) {}
    ~LoadedModule() {
        if (module_) FreeLibrary(module_);
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    HMODULE get() const { return module_; }

private:
    HMODULE module_;
};

// Accepts "C:\x.ax", "C:/x.ax" and "\\server\share\x.ax". "C:x.ax" is refused because it depends
// on the drive's current folder, and "\x.ax" because it depends on the current drive.
bool IsFullPath(const std::wstring& path) {
    const bool drive = path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
    const bool unc = path.rfind(L"\\\\", 0) == 0;
    return drive || unc;
}

}  // namespace

void CheckModule(const std::wstring& path) {
    // A bare name would be looked for along the search path: check the file that was named.
    if (!IsFullPath(path)) {
        Fail(L"The module \"" + path + L"\" is not a full path (C:\\...\\Velmiro.ax)",
             E_INVALIDARG);
    }
    // The module's own folder is searched for what it imports, as when COM loads it.
    LoadedModule module(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    // A module built for another bitness than this process also ends here, as it cannot be loaded.
    if (!module.get()) {
        Fail(L"The module \"" + path + L"\" cannot be loaded", HRESULT_FROM_WIN32(GetLastError()));
    }
    for (const char* name :
         {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"}) {
        if (!GetProcAddress(module.get(), name)) {
            Fail(L"The module \"" + path + L"\" does not export " +
                     std::wstring(name, name + lstrlenA(name)),
                 HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
        }
    }
    // The loop above has already found this export, so the pointer is not null.
    const auto getClassObject = reinterpret_cast<DllGetClassObjectFunction>(
        reinterpret_cast<void*>(GetProcAddress(module.get(), "DllGetClassObject")));
    IClassFactory* factory = nullptr;
    const HRESULT hr =
        getClassObject(CLSID_VelmiroCapture, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    // A success code without a pointer counts as a failure too; E_POINTER is then reported, since
    // hr holds no error.
    if (FAILED(hr) || !factory) {
        Fail(L"The module \"" + path + L"\" has no class factory for the Velmiro filter",
             FAILED(hr) ? hr : E_POINTER);
    }
    // The factory's code lives in the module, so it must be released before LoadedModule unloads
    // that module on return.
    factory->Release();
}

}  // namespace record
