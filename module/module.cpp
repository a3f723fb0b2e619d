// Entry points of Velmiro.ax: the module entry, the class templates that the class factory
// serves, and the registration of both classes and of the filter in the video capture
// category. DllGetClassObject and DllCanUnloadNow come from the framework's class factory.
#include "filter/capture_filter.h"
#include "framework/class_factory.h"
#include "module/registration.h"
#include "ui/property_page.h"

using velmiro::CFactoryTemplate;

CFactoryTemplate g_Templates[] = {
    {L"Velmiro", &CLSID_VelmiroCapture, velmiro::CaptureFilter::CreateInstance, nullptr, nullptr},
    {L"Screen Capture Property Page", &CLSID_VelmiroPropertyPage,
     velmiro::CapturePropertyPage::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return DllEntryPoint(instance, reason, reserved);
}

STDAPI DllRegisterServer() { return velmiro::RegisterModule(); }

STDAPI DllUnregisterServer() { return velmiro::UnregisterModule(); }
