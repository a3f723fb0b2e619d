// The class templates of the test programs that link the module's code: the filter's and the
// page's, as the module serves them. (The framework's tests serve a pattern source instead.)
#include "filter/capture_filter.h"
#include "framework/class_factory.h"
#include "ui/property_page.h"

velmiro::CFactoryTemplate g_Templates[] = {
    {L"Velmiro", &CLSID_VelmiroCapture, velmiro::CaptureFilter::CreateInstance, nullptr, nullptr},
    {L"Screen Capture Property Page", &CLSID_VelmiroPropertyPage,
     velmiro::CapturePropertyPage::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];
