// The video capture devices that the system device enumerator lists, by friendly name.
#pragma once

#include <string>
#include <vector>

#include "tools/record/platform.h"

namespace record {

struct Device {
    std::wstring name;
    ComPtr<IMoniker> moniker;
};

// Every device of CLSID_VideoInputDeviceCategory, in the enumerator's order. Throws Failure
// when the enumerator cannot be created.
std::vector<Device> VideoCaptureDevices();

// The device whose friendly name matches, ignoring case. Throws Failure (VFW_E_NOT_FOUND) with
// the names of the devices there are when none matches.
Device FindDevice(const std::wstring& name);

// The filter of a device, bound from its moniker.
ComPtr<IBaseFilter> BindDevice(const Device& device);

}  // namespace record
