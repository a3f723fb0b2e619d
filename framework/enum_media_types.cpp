#include "framework/enum_media_types.h"

#include <new>

#include "framework/base_pin.h"

namespace velmiro {

HRESULT CEnumMediaTypes::Create(CBasePin* pin, int position, IEnumMediaTypes** result) {
    auto* enumerator = new (std::nothrow) CEnumMediaTypes(pin, position);
    if (!enumerator) {
        *result = nullptr;
        return E_OUTOFMEMORY;
    }
    return enumerator->NonDelegatingQueryInterface(IID_IEnumMediaTypes,
                                                   reinterpret_cast<void**>(result));
}

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, int position)
    : CUnknown(L"media type enumerator", nullptr), m_pPin(pin), m_Position(position) {}

CEnumMediaTypes::~CEnumMediaTypes() = default;

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IEnumMediaTypes) return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
    if (!types || (count > 1 && !fetched)) return E_POINTER;
    if (fetched) *fetched = 0;
    ULONG got = 0;
    while (got < count) {
        CMediaType type;
        if (m_pPin->GetMediaType(m_Position, &type) != S_OK) break;
        AM_MEDIA_TYPE* copy = CreateMediaType(&type);
        if (!copy) {
            while (got > 0) DeleteMediaType(types[--got]);
            return E_OUTOFMEMORY;
        }
        types[got++] = copy;
        ++m_Position;
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG count) {
    while (count > 0) {
        CMediaType type;
        if (m_pPin->GetMediaType(m_Position, &type) != S_OK) return S_FALSE;
        ++m_Position;
        --count;
    }
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** result) {
    if (!result) return E_POINTER;
    return Create(m_pPin.Get(), m_Position, result);
}

}  // namespace velmiro
