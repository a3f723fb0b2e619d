#include "framework/base_filter.h"

#include "framework/base_pin.h"
#include "framework/enum_pins.h"
#include "framework/strings.h"

namespace velmiro {

CBaseFilter::CBaseFilter(LPCWSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid)
    : CUnknown(name, outer), m_clsid(clsid), m_pLock(lock) {}

CBaseFilter::~CBaseFilter() = default;

HRESULT STDMETHODCALLTYPE CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist) {
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    }
    if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& time) {
    CAutoLock lock(m_pLock);
    if (!m_pClock) return VFW_E_NO_CLOCK;
    HRESULT hr = m_pClock->GetTime(&time);
    if (FAILED(hr)) return hr;
    time -= m_tStart;
    return S_OK;
}

LONG CBaseFilter::GetPinVersion() { return InterlockedCompareExchange(&m_PinVersion, 0, 0); }

void CBaseFilter::IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }

STDMETHODIMP CBaseFilter::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Stop() {
    CAutoLock change(&m_csStateChange);
    {
        CAutoLock lock(m_pLock);
        if (m_State == State_Stopped) return S_OK;
    }
    // The pins are made inactive without the state lock: a pin's worker thread may be inside
    // a downstream filter or a client's sample callback that asks the filter or the pin
    // something, and Inactive waits for that thread. Until they are all inactive the filter
    // still counts as running, so connection changes and format changes keep being refused.
    HRESULT result = S_OK;
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* pin = GetPin(i);
        if (pin && pin->IsConnected()) {
            HRESULT hr = pin->Inactive();
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
    }
    CAutoLock lock(m_pLock);
    m_State = State_Stopped;
    return result;
}

STDMETHODIMP CBaseFilter::Pause() {
    CAutoLock change(&m_csStateChange);
    // Activation holds the state lock: it starts fresh worker threads, which answer at once.
    CAutoLock lock(m_pLock);
    if (m_State == State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Active();
                if (FAILED(hr)) return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME start) {
    CAutoLock change(&m_csStateChange);
    CAutoLock lock(m_pLock);
    m_tStart = start;
    if (m_State == State_Stopped) {
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    if (m_State != State_Running) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Run(start);
                if (FAILED(hr)) return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    CAutoLock lock(m_pLock);
    m_pClock = clock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    CAutoLock lock(m_pLock);
    // Hands out a reference of the caller's, or null without a clock.
    return m_pClock.CopyTo(clock);
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** pins) {
    if (!pins) return E_POINTER;
    return CEnumPins::Create(this, 0, GetPinVersion(), pins);
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    if (!id) return E_POINTER;
    CAutoLock lock(m_pLock);
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* candidate = GetPin(i);
        if (candidate && candidate->Name() == id) {
            return GetInterface(static_cast<IPin*>(candidate), reinterpret_cast<void**>(pin));
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    CAutoLock lock(m_pLock);
    CopyTruncated(info->achName, MAX_FILTER_NAME, m_pName.c_str());
    info->pGraph = m_pGraph;
    if (m_pGraph) m_pGraph->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::GetFilterGraph(IFilterGraph** graph) {
    if (!graph) return E_POINTER;
    CAutoLock lock(m_pLock);
    *graph = m_pGraph;
    if (!m_pGraph) return S_FALSE;
    // A graph whose last reference has gone is being destroyed and will leave the filter
    // through JoinFilterGraph(NULL) shortly: an AddRef that brings it back to one keeps nothing
    // alive, and the matching Release would destroy it a second time. Such a graph is left to
    // its own teardown, its stray count with it.
    if (m_pGraph->AddRef() == 1) {
        *graph = nullptr;
        return S_FALSE;
    }
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    // The name is copied first: a filter that cannot keep its name joins nothing.
    std::wstring kept;
    HRESULT hr = OutOfMemoryAsResult([&] {
        if (name) kept = name;
        return S_OK;
    });
    if (FAILED(hr)) return hr;
    ComPtr<IMediaEventSink> sink;
    if (graph) graph->QueryInterface(IID_PPV_ARGS(&sink));
    CAutoLock lock(m_pLock);
    m_pGraph = graph;
    // Held without a reference, like the graph itself; the query's reference goes with `sink`.
    m_pSink = sink.Get();
    m_pName.swap(kept);
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

STDMETHODIMP CBaseFilter::Register() { return GetSetupData() ? E_NOTIMPL : S_FALSE; }

STDMETHODIMP CBaseFilter::Unregister() { return GetSetupData() ? E_NOTIMPL : S_FALSE; }

HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
    IMediaEventSink* sink = nullptr;
    {
        // Read under the lock that JoinFilterGraph takes, so that a sink the graph has taken
        // back is never used. The call itself is made without it: the graph's sink takes the
        // graph's own lock, under which the graph calls into this filter.
        CAutoLock lock(m_pLock);
        sink = m_pSink;
    }
    if (!sink) return E_NOTIMPL;
    // The graph expects the sending filter with a completion event.
    if (code == EC_COMPLETE && param2 == 0) {
        param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    }
    return sink->Notify(code, param1, param2);
}

}  // namespace velmiro
