/*
 * Walks a filter's pin list by index, handing out referenced pins from the current position on.
 * Next, Skip and Clone first compare the filter's pin version with the one stored here and refuse
 * when they differ, because an index means nothing in a changed list. Reset takes the current
 * version and starts again at zero.
 */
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
      m_pFilter(filter),
      m_Position(position),
      m_Version(version) {}

CEnumPins::~CEnumPins() = default;

HRESULT STDMETHODCALLTYPE CEnumPins::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IEnumPins) return GetInterface(static_cast<IEnumPins*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

bool CEnumPins::OutOfSync() const { return m_pFilter->GetPinVersion() != m_Version; }

STDMETHODIMP CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
    if (!pins || (count > 1 && !fetched)) return E_POINTER;
    if (fetched) *fetched = 0;
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG got = 0;
    while (got < count && m_Position < m_pFilter->GetPinCount()) {
        // The list can shrink between the count and this call, so a null pin ends the batch early,
        // and Next then answers S_FALSE.
        CBasePin* pin = m_pFilter->GetPin(m_Position++);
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
    int left = m_pFilter->GetPinCount() - m_Position;
    // With 3 pins and position 1, two are left: Skip(2) moves to 3 and answers S_OK, while Skip(3)
    // stops at 3 with S_FALSE.
    if (count > static_cast<ULONG>(left < 0 ? 0 : left)) {
        m_Position = m_pFilter->GetPinCount();
        return S_FALSE;
    }
    m_Position += static_cast<int>(count);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
    m_Version = m_pFilter->GetPinVersion();
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    // The copy takes the stored version, so a later pin change puts both out of step.
    return Create(m_pFilter.Get(), m_Position, m_Version, result);
}

}  // namespace velmiro
