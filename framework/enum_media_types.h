// CEnumMediaTypes: the media type enumerator of a pin, asking the pin's GetMediaType for
// positions 0, 1, ... until VFW_S_NO_MORE_ITEMS. It holds a reference to the pin (and so to its
// filter). One enumerator is used by one thread at a time.
#pragma once

#include "framework/unknown.h"

namespace velmiro {

class CBasePin;

class CEnumMediaTypes : public CUnknown, public IEnumMediaTypes {
public:
    DECLARE_IUNKNOWN

    static HRESULT Create(CBasePin* pin, int position, IEnumMediaTypes** result);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** result) override;

private:
    CEnumMediaTypes(CBasePin* pin, int position);
    ~CEnumMediaTypes() override;

    // A reference to the pin, which counts on its filter.
    const ComPtr<CBasePin> m_pPin;
    int m_Position;
};

}  // namespace velmiro
