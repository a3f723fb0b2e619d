#include "framework/base_filter.h"

#include "framework/base_pin.h"
#include "framework/enum_pins.h"
#include "framework/strings.h"
#include "velmiro.h"

namespace velmiro {

CBaseFilter::CBaseFilter(LPCWSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid)
    : CUnknown(name, outer),
      m_clsid(clsid),
      m_pLock(lock),
      m_csStateChange(LockRank::kStateChange) {}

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
    ComPtr<IReferenceClock> clock;
    REFERENCE_TIME start;
    {
        CAutoLock lock(m_pLock);
        clock = m_pClock;
        start = m_tStart;
    }
    // The clock is another component: asked without the state lock.
    if (!clock) return VFW_E_NO_CLOCK;
    HRESULT hr = clock->GetTime(&time);
    if (FAILED(hr)) return hr;
    time -= start;
    return S_OK;
}

LONG CBaseFilter::GetPinVersion() { return InterlockedCompareExchange(&m_PinVersion, 0, 0); }

void CBaseFilter::IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }

STDMETHODIMP CBaseFilter::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

bool CBaseFilter::IsStopped() {
    if (m_State != State_Stopped) return false;
    return StreamsGone();
}

bool CBaseFilter::RefusedOnStreamingThread() {
    if (!OnStreamingThread()) return false;
    CAutoLock lock(m_pLock);
    return m_State == State_Stopped;
}

STDMETHODIMP CBaseFilter::Stop() {
    // A stop on a streaming thread (a client's sample callback, a renderer's Receive) never
    // waits: not for the state-change lock, which a stop on another thread may hold while it
    // waits for this very thread, and not for the thread's own end. It asks the workers to end
    // once the delivery in progress returns, and the filter is stopped from then on.
    if (OnStreamingThread()) return StopPins();
    CAutoLock change(&m_csStateChange);
    return StopPins();
}

HRESULT CBaseFilter::StopPins() {
    {
        CAutoLock lock(m_pLock);
        if (m_State == State_Stopped && StreamsGone()) return S_OK;
        // Stopped at once, whatever follows: a stop from a streaming thread is never undone by
        // a state change that another thread makes meanwhile.
        m_State = State_Stopped;
    }
    // The pins are made inactive without the state lock: a pin's worker thread may be inside
    // a downstream filter or a client's sample callback that asks the filter or the pin
    // something, and Inactive waits for that thread. Until every worker is gone the filter
    // does not count as stopped, so connection changes and format changes keep being refused.
    HRESULT result = S_OK;
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* pin = GetPin(i);
        if (pin && pin->IsConnected()) {
            HRESULT hr = pin->Inactive();
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
    }
    if (FAILED(result)) return result;
    // S_FALSE, the transition not complete: a worker is still on its way out.
    return StreamsGone() ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseFilter::Pause() {
    if (OnStreamingThread()) {
        // A streaming thread may only pause a stream that runs, and never waits for a state
        // change of another thread, which may be waiting for this one.
        if (!m_csStateChange.TryLock()) return VFW_E_WRONG_STATE;
        HRESULT hr = RefusedOnStreamingThread() ? VFW_E_WRONG_STATE : PauseHoldingChangeLock();
        m_csStateChange.Unlock();
        return hr;
    }
    CAutoLock change(&m_csStateChange);
    return PauseHoldingChangeLock();
}

HRESULT CBaseFilter::PauseHoldingChangeLock() {
    {
        CAutoLock lock(m_pLock);
        if (m_State != State_Stopped) {
            m_State = State_Paused;
            return S_OK;
        }
    }
    // A start from stopped. The workers of the last run that are still on their way out (a
    // stream stopped from its own thread, or a stop whose wait ran out) get the time of their
    // frame to go; a fresh worker starts only once the last one has gone.
    if (!WaitForEndingStreams()) return VELMIRO_E_STREAM_STILL_ENDING;
    {
        // Paused from here on, so that no connection changes under the activation; a stop made
        // meanwhile on a streaming thread of the new run stops it again, and stays.
        CAutoLock lock(m_pLock);
        m_State = State_Paused;
    }
    // The pins are activated without the state lock: activation commits the allocator, another
    // component, and waits for each new worker to have started.
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* pin = GetPin(i);
        if (!pin || !pin->IsConnected()) continue;
        HRESULT hr = pin->Active();
        if (FAILED(hr)) {
            // The filter stays stopped: the pins activated so far end their workers again.
            StopPins();
            return hr;
        }
    }
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME start) {
    if (OnStreamingThread()) {
        if (!m_csStateChange.TryLock()) return VFW_E_WRONG_STATE;
        HRESULT hr = RefusedOnStreamingThread() ? VFW_E_WRONG_STATE : RunHoldingChangeLock(start);
        m_csStateChange.Unlock();
        return hr;
    }
    CAutoLock change(&m_csStateChange);
    return RunHoldingChangeLock(start);
}

HRESULT CBaseFilter::RunHoldingChangeLock(REFERENCE_TIME start) {
    bool stopped;
    {
        CAutoLock lock(m_pLock);
        stopped = m_State == State_Stopped;
    }
    if (stopped) {
        HRESULT hr = PauseHoldingChangeLock();
        if (FAILED(hr)) return hr;
    }
    CAutoLock lock(m_pLock);
    // Stopped again meanwhile from a streaming thread of the new run: that stop came last.
    if (stopped && m_State == State_Stopped) return S_OK;
    m_tStart = start;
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

STDMETHODIMP CBaseFilter::GetState(DWORD milliseconds, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    {
        CAutoLock lock(m_pLock);
        *state = m_State;
    }
    // A stopped filter whose workers are still on their way out is between states; its own
    // streaming thread is told the state at once, as it cannot wait for itself.
    if (*state != State_Stopped || OnStreamingThread()) return S_OK;
    return WaitForStreamsGone(milliseconds) ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    ComPtr<IReferenceClock> previous(clock);
    {
        CAutoLock lock(m_pLock);
        m_pClock.Swap(previous);
    }
    // The clock let go of may be its last reference: released without the state lock.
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
