#include "framework/enum_pins.h"

#include <new>

#include "framework/base_filter.h"
#include "framework/base_pin.h"

namespace velmiro {

HRESULT CEnumPins::Create(CBaseFilter* filter, int position, LONG version, IEnumPins** result) {
    auto* enumerator = new (std::nothrow) CEnumPins(filter, position, version);
    if (!enumerator) {
        *result = nullptr;
        return E_OUTOFMEMORY;
    }
    return enumerator->NonDelegatingQueryInterface(IID_IEnumPins, reinterpret_cast<void**>(result));
}

CEnumPins::CEnumPins(CBaseFilter* filter, int position, LONG version)
    : CUnknown(L"pin enumerator", nullptr),
      filter_(filter),
      position_(position),
      version_(version) {
    filter_->AddRef();
}

CEnumPins::~CEnumPins() { filter_->Release(); }

HRESULT STDMETHODCALLTYPE CEnumPins::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IEnumPins) return GetInterface(static_cast<IEnumPins*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

bool CEnumPins::OutOfSync() const { return filter_->GetPinVersion() != version_; }

STDMETHODIMP CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
    if (!pins || (count > 1 && !fetched)) return E_POINTER;
    if (fetched) *fetched = 0;
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG got = 0;
    while (got < count && position_ < filter_->GetPinCount()) {
        CBasePin* pin = filter_->GetPin(position_++);
        if (!pin) break;
        pins[got] = pin;
        pin->AddRef();
        ++got;
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG count) {
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    int left = filter_->GetPinCount() - position_;
    if (count > static_cast<ULONG>(left < 0 ? 0 : left)) {
        position_ = filter_->GetPinCount();
        return S_FALSE;
    }
    position_ += static_cast<int>(count);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
    version_ = filter_->GetPinVersion();
    position_ = 0;
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    return Create(filter_, position_, version_, result);
}

}  // namespace velmiro
