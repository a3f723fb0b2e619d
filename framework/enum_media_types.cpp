/*
 * Lists a pin's preferred media types by asking the pin's GetMediaType for one position after
 * another. No list is stored: the position is the enumerator's only progress, so each call sees
 * what the pin offers at that moment. Next hands out allocated copies, Skip asks without handing
 * out, and Clone starts a second enumerator at the same position.
 */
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
    // The reference taken by this query is the one the caller receives and must release.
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
    // The fetched count may be left out only when at most one type is asked for, since the return
    // code then tells whether it came.
    if (!types || (count > 1 && !fetched)) return E_POINTER;
    if (fetched) *fetched = 0;
    const int start = m_Position;
    ULONG got = 0;
    HRESULT hr = S_OK;
    while (got < count) {
        CMediaType type;
        // Any success other than S_OK (VFW_S_NO_MORE_ITEMS) ends the list; a failure (the
        // pin's copy of its type ran out of memory) is the answer.
        hr = m_pPin->GetMediaType(m_Position, &type);
        if (hr != S_OK) break;
        AM_MEDIA_TYPE* copy = CreateMediaType(&type);
        if (!copy) {
            hr = E_OUTOFMEMORY;
            break;
        }
        types[got++] = copy;
        ++m_Position;
    }
    if (FAILED(hr)) {
        // Nothing is handed out and the enumerator stays where it was.
        while (got > 0) DeleteMediaType(types[--got]);
        m_Position = start;
        return hr;
    }
    if (fetched) *fetched = got;
    // With three types and a count of 4 from position 0, three copies are returned, fetched is 3
    // and the answer is S_FALSE.
    return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG count) {
    const int start = m_Position;
    while (count > 0) {
        CMediaType type;
        const HRESULT hr = m_pPin->GetMediaType(m_Position, &type);
        if (FAILED(hr)) {
            m_Position = start;
            return hr;
        }
        // Running past the end keeps the steps already made: with two types, Skip(3) from position
        // 0 stops at 2 and returns S_FALSE. Only a failure restores the start.
        if (hr != S_OK) return S_FALSE;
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
