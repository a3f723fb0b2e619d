// Small helpers shared by the Windows tests.
#pragma once

#include <windows.h>
#include <objbase.h>

namespace test {

// COM initialised for the lifetime of the object on the calling thread.
class ComApartment {
public:
    explicit ComApartment(DWORD model = COINIT_MULTITHREADED) {
        hr_ = CoInitializeEx(nullptr, model);
    }
    ~ComApartment() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    HRESULT hr_;
};

// qedit's sample grabber and null renderer; their class identifiers are not in the headers.
// {C1F400A0-3F08-11D3-9F0B-006008039E37}
inline constexpr CLSID CLSID_SampleGrabber = {
    0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
// {C1F400A4-3F08-11D3-9F0B-006008039E37}
inline constexpr CLSID CLSID_NullRenderer = {
    0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

}  // namespace test
