// CBasePin: IPin and IQualityControl for one pin of a CBaseFilter, with the connection
// negotiation; CBaseOutputPin adds the allocator decision and delivery downstream.
//
// The pin's references count on its filter, which owns it. Connection calls come from the
// application's threads under the filter's lock; delivery comes from the streaming thread.
#pragma once

#include <string>

#include "framework/base_filter.h"
#include "framework/media_type.h"

namespace velmiro {

class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    DECLARE_IUNKNOWN

    // A name that cannot be copied sets *phr to E_OUTOFMEMORY and leaves the pin unnamed.
    CBasePin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName,
             PIN_DIRECTION direction);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // The pin lives and dies with its filter: its count is the filter's.
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // IPin
    STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    // Accepted and not kept: this framework's pins send segments, they do not receive them.
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // IQualityControl
    STDMETHODIMP Notify(IBaseFilter* sender, Quality quality) override;
    // Accepted and not kept: the pin sends no quality messages of its own to redirect.
    STDMETHODIMP SetSink(IQualityControl* sink) override;

    // What a derived pin decides.
    // S_OK when the pin can carry the type.
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    // The pin's preferred type at a position: S_OK, or VFW_S_NO_MORE_ITEMS past the last one.
    virtual HRESULT GetMediaType(int position, CMediaType* type);
    // Stores the type agreed for the connection.
    virtual HRESULT SetMediaType(const CMediaType* type);
    virtual HRESULT CheckConnect(IPin* pin);
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* receivePin);
    // Filter state changes, called on connected pins under the filter's lock.
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }
    virtual HRESULT Run(REFERENCE_TIME) { return S_OK; }

    // Whether Disconnect may break the connection now: while the filter is stopped.
    virtual bool MayDisconnect() { return IsStopped(); }

    bool IsConnected() const { return m_Connected != nullptr; }
    IPin* GetConnected() const { return m_Connected.Get(); }
    bool IsStopped() const { return m_pFilter->IsStopped(); }
    const std::wstring& Name() const { return m_pName; }

protected:
    ~CBasePin() override;

    // Tries one complete type with the receiving pin; the pin's current type survives failure.
    HRESULT AttemptConnection(IPin* receivePin, const CMediaType* type);
    // Tries each type of an enumerator that matches the partial type (if any).
    HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types);
    HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* partial);
    HRESULT DisconnectInternal();

    std::wstring m_pName;
    // The owning filter, held raw: it owns this pin, and a counted reference would be a cycle.
    CBaseFilter* const m_pFilter;
    CCritSec* const m_pLock;
    const PIN_DIRECTION m_dir;
    // The peer while connected.
    ComPtr<IPin> m_Connected;
    // The pin's current media type: offered, accepted and described whether connected or not.
    CMediaType m_mt;
};

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                   LPCWSTR pinName);

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;

    // Sizes the buffers of a proposed allocator; the request holds the downstream wishes.
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    // The downstream pin's allocator first, then a memory allocator of our own.
    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
    virtual HRESULT InitAllocator(IMemAllocator** allocator);

    // Commits the allocator on activation, decommits it on stop, which releases a thread
    // waiting for a buffer.
    HRESULT Active() override;
    HRESULT Inactive() override;

    HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                              DWORD flags);
    HRESULT Deliver(IMediaSample* sample);
    HRESULT DeliverEndOfStream();

    // Output pins receive nothing from downstream.
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

protected:
    // A pin destroyed while still connected (its peer may have disconnected itself only) gives
    // back the allocator, decommitted, and the peer's memory input interface; the base class
    // releases the peer.
    ~CBaseOutputPin() override;

    // The connection's allocator and the peer's memory input interface, while connected.
    ComPtr<IMemAllocator> m_pAllocator;
    ComPtr<IMemInputPin> m_pInputPin;
};

}  // namespace velmiro
