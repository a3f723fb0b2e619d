// velmiro-settings: the "Velmiro Settings" program of the Start menu. It makes a Velmiro filter
// through COM, as applications do, shows the filter's property page in the system's property
// frame, and once the frame is closed makes both registry views hold what the page saved, so
// that 32-bit and 64-bit applications start from the same region and frame rate.
//
// The page reports nothing to its frame, so the program judges by the key: the page saved when,
// after the frame has closed, the key in this program's own view was written while the frame
// was up and holds exactly the filter's region and rate. Only then are the five values copied
// into the other view (on 64-bit Windows; a 32-bit Windows has one view).
//
//   velmiro-settings [--version]
//
// Exit codes: 0 done (saved, or nothing to save), 1 a failure that a message box reported.
// The test switch --test-deny-key makes every open of the settings key fail as it does without
// administrator rights (Wine grants every write).
#include <windows.h>
#include <commctrl.h>
#include <olectl.h>
#include <shellapi.h>
#include <strmif.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tools/settings/settings_key.h"
#include "velmiro.h"

namespace {

constexpr wchar_t kTitle[] = L"Velmiro Settings";
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;

#ifdef _WIN64
constexpr wchar_t kBits[] = L"64-bit";
#else
constexpr wchar_t kBits[] = L"32-bit";
#endif

void Report(const std::wstring& text) {
    MessageBoxW(nullptr, text.c_str(), kTitle, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// Prints to the standard output the caller gave this program, or shows the text when there is
// none (started from the Start menu or Explorer).
void Tell(const std::wstring& text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out && out != INVALID_HANDLE_VALUE) {
        const std::string narrow(text.begin(), text.end());
        DWORD written = 0;
        if (WriteFile(out, narrow.data(), static_cast<DWORD>(narrow.size()), &written, nullptr)) {
            return;
        }
    }
    MessageBoxW(nullptr, text.c_str(), kTitle, MB_OK | MB_ICONINFORMATION);
}

template <typename T>
class Com {
public:
    Com() = default;
    ~Com() {
        if (p_) p_->Release();
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    T** Out() { return &p_; }
    void** OutVoid() { return reinterpret_cast<void**>(&p_); }
    T* operator->() const { return p_; }
    T* Get() const { return p_; }

private:
    T* p_ = nullptr;
};

class ComApartment {
public:
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    HRESULT Result() const { return result_; }

private:
    HRESULT result_;
};

std::wstring Hex(HRESULT hr) {
    wchar_t text[16];
    wsprintfW(text, L"0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

std::optional<velmiro_settings::Values> FilterValues(ICaptureSettings* settings) {
    LONG left = 0, top = 0, right = 0, bottom = 0, rate = 0;
    if (FAILED(settings->GetRegion(&left, &top, &right, &bottom)) ||
        FAILED(settings->GetFrameRate(&rate))) {
        return std::nullopt;
    }
    return velmiro_settings::Values{rate, left, top, right, bottom};
}

int Run(bool denyKey) {
    using namespace velmiro_settings;
    ComApartment com;
    if (FAILED(com.Result())) {
        Report(L"COM cannot be started (" + Hex(com.Result()) + L").");
        return kExitFailure;
    }

    Com<IBaseFilter> filter;
    HRESULT hr = CoCreateInstance(CLSID_VelmiroCapture, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IBaseFilter, filter.OutVoid());
    if (FAILED(hr)) {
        Report(std::wstring(L"The Velmiro module for ") + kBits +
               L" applications (Velmiro.ax) is not registered or cannot be loaded (" + Hex(hr) +
               L").\n\nRun the Velmiro setup again to repair the installation.");
        return kExitFailure;
    }
    Com<ICaptureSettings> settings;
    Com<ISpecifyPropertyPages> specify;
    if (FAILED(filter->QueryInterface(IID_ICaptureSettings, settings.OutVoid())) ||
        FAILED(filter->QueryInterface(IID_ISpecifyPropertyPages, specify.OutVoid()))) {
        Report(
            L"The registered Velmiro module does not offer its settings. Run the Velmiro "
            L"setup again to repair the installation.");
        return kExitFailure;
    }

    const SettingsKey own(View::Own, denyKey);
    std::optional<SettingsKey> other;
    if (HasOtherView()) other.emplace(View::Other, denyKey);
    const LONG ownAccess = own.CheckWritable();
    const LONG otherAccess = other ? other->CheckWritable() : ERROR_SUCCESS;
    if (ownAccess != ERROR_SUCCESS || otherAccess != ERROR_SUCCESS) {
        Report(
            L"Velmiro Settings cannot write the machine-wide settings key HKEY_LOCAL_MACHINE\\"
            L"SOFTWARE\\ORVENT\\LIVE\\Velmiro (error " +
            std::to_wstring(ownAccess != ERROR_SUCCESS ? ownAccess : otherAccess) +
            L").\n\nStart Velmiro Settings as an administrator.");
        return kExitFailure;
    }

    CAUUID pages{};
    hr = specify->GetPages(&pages);
    if (FAILED(hr)) {
        Report(L"The Velmiro filter names no property page (" + Hex(hr) + L").");
        return kExitFailure;
    }
    const KeyState before = own.Read();
    IUnknown* objects[] = {filter.Get()};
    hr = OleCreatePropertyFrame(nullptr, 0, 0, L"Velmiro", 1, objects, pages.cElems, pages.pElems,
                                GetUserDefaultLCID(), 0, nullptr);
    CoTaskMemFree(pages.pElems);
    if (FAILED(hr)) {
        Report(L"The property page of Velmiro cannot be shown (" + Hex(hr) + L").");
        return kExitFailure;
    }

    const std::optional<Values> current = FilterValues(settings.Get());
    const KeyState after = own.Read();
    if (!other || !current || !PageSaved(before, after, *current)) return kExitOk;
    const LONG written = other->Write(*current);
    if (written != ERROR_SUCCESS) {
        Report(L"The settings were saved for " + std::wstring(kBits) +
               L" applications, but they cannot be copied for the others (error " +
               std::to_wstring(written) + L").");
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_TAB_CLASSES};
    InitCommonControlsEx(&controls);

    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    bool denyKey = false;
    for (int i = 1; argv && i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--version") {
            LocalFree(argv);
            Tell(L"velmiro-settings " VELMIRO_VERSION_STRING L"\n");
            return kExitOk;
        }
        if (arg == L"--test-deny-key") {
            denyKey = true;
        } else {
            LocalFree(argv);
            Report(L"Unknown argument \"" + arg + L"\".\n\nUsage: velmiro-settings [--version]");
            return kExitFailure;
        }
    }
    LocalFree(argv);
    return Run(denyKey);
}
