// The class templates of test programs that link the module's code: the filter's.
#include "filter/capture_filter.h"
#include "framework/class_factory.h"

velmiro::CFactoryTemplate g_Templates[] = {
    {L"Velmiro", &CLSID_VelmiroCapture, velmiro::CaptureFilter::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = 1;
