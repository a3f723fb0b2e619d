// CEnumPins: the pin enumerator that CBaseFilter::EnumPins hands out. It holds a reference to
// its filter and reports VFW_E_ENUM_OUT_OF_SYNC once the filter's pins have changed, until Reset.
// One enumerator is used by one thread at a time.
#pragma once

#include "framework/unknown.h"

namespace velmiro {

class CBaseFilter;

class CEnumPins : public CUnknown, public IEnumPins {
public:
    DECLARE_IUNKNOWN

    static HRESULT Create(CBaseFilter* filter, int position, LONG version, IEnumPins** result);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** result) override;

private:
    CEnumPins(CBaseFilter* filter, int position, LONG version);
    ~CEnumPins() override;
    bool OutOfSync() const;

    const ComPtr<CBaseFilter> m_pFilter;
    int m_Position;
    LONG m_Version;
};

}  // namespace velmiro
