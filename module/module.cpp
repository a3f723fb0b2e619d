// Entry points of Velmiro.ax: the module entry, the class templates that the class factory
// serves, and the registration of both classes and of the filter in the video capture
// category. DllGetClassObject and DllCanUnloadNow come from the framework's class factory.
#include "filter/capture_filter.h"
#include "framework/class_factory.h"
#include "module/registration.h"

using velmiro::CFactoryTemplate;

CFactoryTemplate g_Templates[] = {
    {L"Velmiro", &CLSID_VelmiroCapture, velmiro::CaptureFilter::CreateInstance, nullptr, nullptr},
    // The page's class factory answers CLASS_E_CLASSNOTAVAILABLE until the page can be made.
    {L"Screen Capture Property Page", &CLSID_VelmiroPropertyPage, nullptr, nullptr, nullptr},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return DllEntryPoint(instance, reason, reserved);
}

STDAPI DllRegisterServer() { return velmiro::RegisterModule(); }

STDAPI DllUnregisterServer() { return velmiro::UnregisterModule(); }
