/*
 * Registers and unregisters the module in two steps: the framework's COM server registration runs
 * first, and the filter mapper is created and called only if that succeeded. The first failure
 * ends the sequence and is returned.
 */
#include "module/registration.h"

#include "framework/class_factory.h"
#include "velmiro.h"

namespace velmiro {
namespace {

// One output pin of category capture, carrying video of any subtype.
const REGPINTYPES kPinTypes = {&MEDIATYPE_Video, &kGuidNull};

const REGFILTERPINS2 kCapturePin = {
    REG_PINFLAG_B_OUTPUT,  // dwFlags
    1,                     // cInstances
    1,                     // nMediaTypes
    &kPinTypes,            // lpMediaType
    0,                     // nMediums
    nullptr,               // lpMedium
    &PIN_CATEGORY_CAPTURE  // clsPinCategory
};

// Overwrites hr with the creation result; callers test it before they use the pointer, which is
// empty on failure.
ComPtr<IFilterMapper2> CreateMapper(HRESULT& hr) {
    ComPtr<IFilterMapper2> mapper;
    hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          reinterpret_cast<void**>(mapper.GetAddressOf()));
    return mapper;
}

}  // namespace

HRESULT RegisterModule() {
    REGFILTER2 filter{};
    // Version 2 selects the cPins2 and rgPins2 members of the structure's union, matching the
    // REGFILTERPINS2 type of kCapturePin.
    filter.dwVersion = 2;
    filter.dwMerit = MERIT_NORMAL;
    filter.cPins2 = 1;
    filter.rgPins2 = &kCapturePin;

    HRESULT hr = AMovieDllRegisterServer2(TRUE);
    if (FAILED(hr)) return hr;
    ComPtr<IFilterMapper2> mapper = CreateMapper(hr);
    if (FAILED(hr)) return hr;
    return mapper->RegisterFilter(CLSID_VelmiroCapture, L"Velmiro", nullptr,
                                  &CLSID_VideoInputDeviceCategory, L"Velmiro", &filter);
}

HRESULT UnregisterModule() {
    HRESULT hr = AMovieDllRegisterServer2(FALSE);
    if (FAILED(hr)) return hr;
    ComPtr<IFilterMapper2> mapper = CreateMapper(hr);
    if (FAILED(hr)) return hr;
    // Category, instance name and class identifier must equal those given to RegisterFilter, or
    // the entry is not found.
    return mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, L"Velmiro",
                                    CLSID_VelmiroCapture);
}

}  // namespace velmiro
