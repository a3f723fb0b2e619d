/*
 * Connects a filter's pin to a peer pin, keeps the agreed media type, and on the output side
 * obtains the allocator and hands samples downstream. Connect picks candidate types through
 * AgreeMediaType and TryMediaTypes, and AttemptConnection takes each one through the overridable
 * hooks CheckConnect, CheckMediaType, SetMediaType and CompleteConnect, with BreakConnect undoing
 * a failed try. ReceiveConnection runs the same hooks for the side being connected to. Connection
 * changes happen under the lock passed to the constructor and need a stopped filter. The delivery
 * methods take no lock and rely on the connection staying put while a worker thread lives.
 */
#include "framework/base_pin.h"

#include <cstring>
#include <initializer_list>

#include "framework/enum_media_types.h"
#include "framework/strings.h"

namespace velmiro {
namespace {

// Copies a type that a caller hands in: S_OK, or E_OUTOFMEMORY when its format block could not
// be copied (the copy is then left without one).
HRESULT CopyProposed(const AM_MEDIA_TYPE& type, CMediaType& copy) {
    copy = type;
    // The assignment reports no error, so a lost format block shows only in the size: a source of
    // 88 bytes whose copy says 0 has failed. A source without a block passes.
    const bool formatLost = type.cbFormat != 0 && type.pbFormat && copy.cbFormat != type.cbFormat;
    return formatLost ? E_OUTOFMEMORY : S_OK;
}

}  // namespace

CBasePin::CBasePin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                   LPCWSTR pinName, PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr), m_pFilter(filter), m_pLock(lock), m_dir(direction) {
    // An allocation failure must not leave the constructor as an exception. phr is written only on
    // failure, so an error already stored there by an earlier step survives and the caller has to
    // initialise it.
    HRESULT hr = OutOfMemoryAsResult([&] {
        if (pinName) m_pName = pinName;
        return S_OK;
    });
    if (FAILED(hr) && phr) *phr = hr;
}

CBasePin::~CBasePin() = default;

HRESULT STDMETHODCALLTYPE CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
    if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// The pin keeps no count of its own: a reference to the pin is one on its filter, so a peer
// holding the pin keeps the whole filter alive.
ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }

ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

STDMETHODIMP CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (!receivePin) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    if (type) {
        CMediaType proposed;
        HRESULT hr = CopyProposed(*type, proposed);
        if (FAILED(hr)) return hr;
        return AgreeMediaType(receivePin, &proposed);
    }
    return AgreeMediaType(receivePin, nullptr);
}

// A complete type gets exactly one attempt. A partial or absent one becomes a filter over the
// types both pins enumerate, and the first that connects wins.
HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* partial) {
    if (partial && !partial->IsPartiallySpecified()) {
        return AttemptConnection(receivePin, partial);
    }
    // Our own types first, then the receiver's.
    HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
    for (IPin* side : {static_cast<IPin*>(this), receivePin}) {
        ComPtr<IEnumMediaTypes> types;
        if (FAILED(side->EnumMediaTypes(&types)) || !types) continue;
        HRESULT hr = TryMediaTypes(receivePin, partial, types.Get());
        if (SUCCEEDED(hr)) return hr;
        // Keeps the more telling error: if our own types end in VFW_E_TYPE_NOT_ACCEPTED and the
        // receiver then enumerates nothing, the caller still gets VFW_E_TYPE_NOT_ACCEPTED.
        if (hr != VFW_E_NO_ACCEPTABLE_TYPES) result = hr;
    }
    return result;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial,
                                IEnumMediaTypes* types) {
    HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
    if (FAILED(types->Reset())) return result;
    for (;;) {
        AM_MEDIA_TYPE* raw = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &raw, &fetched) != S_OK || fetched != 1 || !raw) break;
        CMediaType candidate;
        HRESULT hr = CopyProposed(*raw, candidate);
        // The candidate has its own copy by now, so the enumerator's type is freed here, ahead of
        // every path that continues or returns.
        DeleteMediaType(raw);
        if (FAILED(hr)) {
            result = hr;
            continue;
        }
        // A mismatch leaves the result alone; only a failed copy or a failed attempt replaces it,
        // and the last such error is returned.
        if (partial && !candidate.MatchesPartial(*partial)) continue;
        hr = AttemptConnection(receivePin, &candidate);
        if (SUCCEEDED(hr)) return hr;
        result = hr;
    }
    return result;
}

// Tries one type and either leaves both pins connected or puts this one back as it was.
// BreakConnect runs even when CheckConnect fails, because an override may already have taken hold
// of something, as the output pin does with the peer's input interface.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* type) {
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    // Compared with S_OK rather than tested with FAILED, so an S_FALSE answer is a refusal too.
    if (CheckMediaType(type) != S_OK) {
        BreakConnect();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Saved because SetMediaType overwrites the current type; a failed attempt restores it below.
    CMediaType previous(m_mt);
    hr = SetMediaType(type);
    if (SUCCEEDED(hr)) {
        m_Connected = receivePin;
        hr = receivePin->ReceiveConnection(this, type);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receivePin);
            if (SUCCEEDED(hr)) return S_OK;
            // The peer has already accepted and regards itself as connected, so it has to be told.
            // When ReceiveConnection itself fails there is nothing to take back on its side.
            receivePin->Disconnect();
        }
        m_Connected.Reset();
    }
    BreakConnect();
    m_mt = previous;
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (!connector || !type) return E_POINTER;
    // Only an input pin can be connected to; an output pin starts connections through Connect.
    if (m_dir == PINDIR_OUTPUT) return E_UNEXPECTED;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    CMediaType proposed;
    HRESULT hr = CopyProposed(*type, proposed);
    if (FAILED(hr)) return hr;
    hr = CheckConnect(connector);
    if (SUCCEEDED(hr) && CheckMediaType(&proposed) != S_OK) hr = VFW_E_TYPE_NOT_ACCEPTED;
    if (SUCCEEDED(hr)) hr = SetMediaType(&proposed);
    if (SUCCEEDED(hr)) {
        m_Connected = connector;
        hr = CompleteConnect(connector);
        if (SUCCEEDED(hr)) return S_OK;
        m_Connected.Reset();
    }
    BreakConnect();
    return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!MayDisconnect()) return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal() {
    if (!m_Connected) return S_FALSE;
    // The peer is let go only after BreakConnect succeeds; if an override fails, the pin still
    // counts as connected.
    HRESULT hr = BreakConnect();
    if (FAILED(hr)) return hr;
    m_Connected.Reset();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    CAutoLock lock(m_pLock);
    // Gives the caller a reference to release, or null when there is no connection.
    m_Connected.CopyTo(pin);
    return m_Connected ? S_OK : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        // Cleared so that a caller who frees the type regardless finds no stray format pointer.
        std::memset(type, 0, sizeof *type);
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = m_pFilter;
    // This reference belongs to the caller, who releases info->pFilter.
    m_pFilter->AddRef();
    CopyTruncated(info->achName, MAX_PIN_NAME, m_pName.c_str());
    info->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* direction) {
    if (!direction) return E_POINTER;
    *direction = m_dir;
    return S_OK;
}

// The pin's name doubles as its identifier, matching CBaseFilter::FindPin, which looks pins up by
// name. The caller frees the string.
STDMETHODIMP CBasePin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    *id = DuplicateTaskString(m_pName.c_str());
    return *id ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    // S_OK or S_FALSE only, as the interface documents: a type that cannot even be copied is
    // not accepted either.
    CMediaType proposed;
    if (FAILED(CopyProposed(*type, proposed))) return S_FALSE;
    return CheckMediaType(&proposed) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (!types) return E_POINTER;
    return CEnumMediaTypes::Create(this, 0, types);
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

STDMETHODIMP CBasePin::BeginFlush() { return S_OK; }

STDMETHODIMP CBasePin::EndFlush() { return S_OK; }

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::SetSink(IQualityControl*) { return S_OK; }

// Offers no types by default; a derived pin overrides this to list its own.
HRESULT CBasePin::GetMediaType(int position, CMediaType*) {
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT CBasePin::SetMediaType(const CMediaType* type) {
    m_mt = *type;
    // A valid type that is no longer valid once stored means the copy failed. A type that was
    // invalid to begin with is stored and reported as S_OK.
    return m_mt.IsValid() || !type->IsValid() ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION other;
    HRESULT hr = pin->QueryDirection(&other);
    if (FAILED(hr)) return hr;
    return other == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

// ---- CBaseOutputPin ----

CBaseOutputPin::CBaseOutputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock,
                               HRESULT* phr, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_OUTPUT) {}

// A pin destroyed while still holding an allocator decommits it here. The call is qualified
// because overrides in derived classes can no longer run at this point.
CBaseOutputPin::~CBaseOutputPin() { CBaseOutputPin::BreakConnect(); }

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    // Samples travel through IMemInputPin, so a peer without it fails the check and cannot be
    // connected. The interface is kept for DecideAllocator and Deliver.
    return pin->QueryInterface(IID_PPV_ARGS(m_pInputPin.ReleaseAndGetAddressOf()));
}

// Works from any stage of a connection, since either pointer may still be null after a failed
// attempt, and running it twice does no harm.
HRESULT CBaseOutputPin::BreakConnect() {
    // Decommitted before it goes: a worker waiting for one of its buffers gives up the wait.
    if (m_pAllocator) m_pAllocator->Decommit();
    m_pAllocator.Reset();
    m_pInputPin.Reset();
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
    // Failing to agree on an allocator fails the connection, and AttemptConnection then
    // disconnects the peer.
    return DecideAllocator(m_pInputPin.Get(), m_pAllocator.ReleaseAndGetAddressOf());
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    *allocator = nullptr;
    // Sizes a proposed allocator from the downstream wishes (an alignment of 0 counts as 1)
    // and tells the downstream pin; a refused one is let go again.
    auto settle = [this, pin](HRESULT hr, const ComPtr<IMemAllocator>& proposed) {
        if (FAILED(hr)) return hr;
        if (!proposed) return E_FAIL;
        ALLOCATOR_PROPERTIES props{};
        // The result is ignored on purpose of the zeroed props: a pin that states no requirements
        // leaves them at zero, and DecideBufferSize chooses from there.
        pin->GetAllocatorRequirements(&props);
        if (props.cbAlign == 0) props.cbAlign = 1;
        hr = DecideBufferSize(proposed.Get(), &props);
        if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(proposed.Get(), FALSE);
        return FAILED(hr) ? hr : S_OK;
    };

    // The downstream pin's allocator first, then one of our own.
    ComPtr<IMemAllocator> proposed;
    // settle takes the pointer by reference and reads it only in its body, after GetAllocator has
    // filled it. Passed by value, it could be copied while still null, as the order of argument
    // evaluation is not fixed.
    HRESULT hr = settle(pin->GetAllocator(&proposed), proposed);
    // Any failure above leads here, including a refusal by DecideBufferSize or NotifyAllocator;
    // the refused allocator is released before the new one takes its place.
    if (FAILED(hr)) hr = settle(InitAllocator(proposed.ReleaseAndGetAddressOf()), proposed);
    if (SUCCEEDED(hr)) *allocator = proposed.Detach();
    return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
    return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                            reinterpret_cast<void**>(allocator));
}

HRESULT CBaseOutputPin::Active() {
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    // GetBuffer hands out samples only between this Commit and the Decommit in Inactive or
    // BreakConnect.
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                          REFERENCE_TIME* stop, DWORD flags) {
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    // May block until a buffer is free; the Decommit in Inactive ends that wait with an error. On
    // success the caller owns the sample reference.
    return m_pAllocator->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
    if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
    // Runs the downstream filter's code on the calling thread, so the caller should hold none of
    // the filter's locks.
    return m_pInputPin->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    // Sent through the peer's IPin, not through the IMemInputPin that carries samples.
    return m_Connected->EndOfStream();
}

}  // namespace velmiro
