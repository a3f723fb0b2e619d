// The class templates of the page's test programs: the filter's and the page's, as the module
// serves them.
#include "filter/capture_filter.h"
#include "framework/class_factory.h"
#include "ui/property_page.h"

velmiro::CFactoryTemplate g_Templates[] = {
    {L"Velmiro", &CLSID_VelmiroCapture, velmiro::CaptureFilter::CreateInstance, nullptr, nullptr},
    {L"Screen Capture Property Page", &CLSID_VelmiroPropertyPage,
     velmiro::CapturePropertyPage::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];
