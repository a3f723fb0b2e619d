/*
 * Lists the video input category, reads each entry's friendly name from its property bag and binds
 * a chosen entry to its filter. FindDevice enumerates afresh on each call and returns a Device
 * whose moniker BindDevice then uses. COM must be initialised on the calling thread first.
 */
#include "tools/record/devices.h"

#include "tools/record/console.h"

namespace record {
namespace {

// A name that cannot be read comes back empty instead of failing, so one odd device does not stop
// the listing.
std::wstring FriendlyName(IMoniker* moniker) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)))) return {};
    VARIANT value;
    VariantInit(&value);
    std::wstring name;
    if (SUCCEEDED(bag->Read(L"FriendlyName", &value, nullptr)) && value.vt == VT_BSTR) {
        name = value.bstrVal;
    }
    // Frees the BSTR after the copy; harmless after a failed read, since the VARIANT was
    // initialised.
    VariantClear(&value);
    return name;
}

}  // namespace

std::vector<Device> VideoCaptureDevices() {
    ComPtr<ICreateDevEnum> enumerator;
    Check(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                           IID_PPV_ARGS(&enumerator)),
          L"The system device enumerator cannot be created");
    std::vector<Device> devices;
    ComPtr<IEnumMoniker> monikers;
    // S_FALSE: the category is empty.
    if (Check(enumerator->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0),
              L"The video capture devices cannot be listed") != S_OK) {
        // The enumerator pointer is null in this case, so the loop below must not be reached.
        return devices;
    }
    ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        devices.push_back({FriendlyName(moniker.Get()), moniker});
    }
    return devices;
}

Device FindDevice(const std::wstring& name) {
    std::vector<Device> devices = VideoCaptureDevices();
    for (const Device& device : devices) {
        // Of several devices with the same name, the first in the enumerator's order wins.
        if (_wcsicmp(device.name.c_str(), name.c_str()) == 0) return device;
    }
    std::wstring there;
    for (const Device& device : devices) {
        there += (there.empty() ? L"\"" : L", \"") + device.name + L"\"";
    }
    Fail(L"No video capture device named \"" + name + L"\" is registered (" +
             (there.empty() ? std::wstring(L"there are none") : L"the devices are " + there) + L")",
         VFW_E_NOT_FOUND);
}

ComPtr<IBaseFilter> BindDevice(const Device& device) {
    ComPtr<IBaseFilter> filter;
    Check(device.moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&filter)),
          L"The device \"" + device.name + L"\" cannot be created from its moniker");
    return filter;
}

}  // namespace record
