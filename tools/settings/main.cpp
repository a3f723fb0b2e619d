// velmiro-settings: the "Velmiro Settings" program of the Start menu. It makes a Velmiro filter
// through COM, as applications do, and shows the filter's property page in a window of its own
// (SettingsWindow), which applies the page, copies what the page saved into the other registry
// view so that 32-bit and 64-bit applications start from the same region and frame rate, and
// reads both views back.
//
//   velmiro-settings [--version]
//
// Exit codes: 0 done (saved, or nothing to save), 1 a failure that a message box reported.
// The test switch --test-deny-key makes every open of the settings key fail as it does without
// administrator rights (Wine grants every write).
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <optional>
#include <string>

#include "tools/settings/com.h"
#include "tools/settings/settings_key.h"
#include "tools/settings/settings_window.h"
#include "velmiro.h"

namespace {

using namespace velmiro_settings;

#ifdef _WIN64
constexpr wchar_t kBits[] = L"64-bit";
#else
constexpr wchar_t kBits[] = L"32-bit";
#endif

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
    MessageBoxW(nullptr, text.c_str(), L"Velmiro Settings", MB_OK | MB_ICONINFORMATION);
}

std::wstring Hex(HRESULT hr) {
    wchar_t text[16];
    wsprintfW(text, L"0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

void Report(const std::wstring& text) { velmiro_settings::Report(nullptr, text); }

int Run(HINSTANCE instance, bool denyKey) {
    OleApartment ole;
    if (FAILED(ole.Result())) {
        Report(L"COM cannot be started (" + Hex(ole.Result()) + L").");
        return kExitFailure;
    }

    ComPtr<IBaseFilter> filter;
    HRESULT hr = CoCreateInstance(CLSID_VelmiroCapture, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_PPV_ARGS(&filter));
    if (FAILED(hr)) {
        Report(std::wstring(L"The Velmiro module for ") + kBits +
               L" applications (Velmiro.ax) is not registered or cannot be loaded (" + Hex(hr) +
               L").\n\nRun the Velmiro setup again to repair the installation.");
        return kExitFailure;
    }
    ComPtr<ICaptureSettings> settings;
    ComPtr<ISpecifyPropertyPages> specify;
    if (FAILED(filter->QueryInterface(IID_ICaptureSettings,
                                      reinterpret_cast<void**>(settings.GetAddressOf()))) ||
        FAILED(filter.As(&specify))) {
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
    ComPtr<IPropertyPage> page;
    if (SUCCEEDED(hr)) {
        hr = pages.cElems ? CoCreateInstance(pages.pElems[0], nullptr, CLSCTX_INPROC_SERVER,
                                             IID_PPV_ARGS(&page))
                          : E_FAIL;
        CoTaskMemFree(pages.pElems);
    }
    if (FAILED(hr)) {
        Report(L"The property page of Velmiro cannot be made (" + Hex(hr) + L").");
        return kExitFailure;
    }
    SettingsWindow window(instance, filter.Get(), settings.Get(), page.Get(), own,
                          other ? &*other : nullptr);
    return window.Run();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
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
    return Run(instance, denyKey);
}
