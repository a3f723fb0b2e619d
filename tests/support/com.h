// Small helpers shared by the Windows tests: COM initialised per thread, the IUnknown of the
// tests' stand-ins for the platform's objects, and qedit's class identifiers.
#pragma once

#include <windows.h>
#include <objbase.h>

#include "shared/sample_grabber.h"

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

// The IUnknown of a stand-in that lives on the test's stack or in its fixture and outlives
// every object that holds it: AddRef and Release only answer, so the references that the code
// under test takes never own it. QueryInterface answers IUnknown (through First) and each of
// the interfaces the stand-in implements. Thread-safe.
template <typename First, typename... Others>
class StackObject : public First, public Others... {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<First*>(this);
            return S_OK;
        }
        if (Offer<First>(riid, ppv) || (Offer<Others>(riid, ppv) || ...)) return S_OK;
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

private:
    template <typename Interface>
    bool Offer(REFIID riid, void** ppv) {
        if (riid != __uuidof(Interface)) return false;
        *ppv = static_cast<Interface*>(this);
        return true;
    }
};

using qedit::CLSID_NullRenderer;
using qedit::CLSID_SampleGrabber;

}  // namespace test
