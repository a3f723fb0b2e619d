// CBaseFilter: IBaseFilter (with IMediaFilter and IPersist) and IAMovieSetup over a set of pins
// that a derived class supplies. State changes may come from any thread of the application, and
// from a pin's streaming thread itself (a client's sample callback, a renderer's Receive).
//
// Locks, always taken in this order when more than one is held:
// - the state-change lock (m_csStateChange), held by Stop, Pause and Run for their whole
//   duration, so that one state change at a time runs. Stop waits for the pins' worker threads
//   under it, so nothing a worker thread calls takes it: on a streaming thread Stop does not
//   take it at all, and Pause and Run only try to;
// - the state lock (m_pLock), which the derived class owns and hands in, also its pins' lock:
//   held only for short steps. Nothing waits for a worker thread under it, and the only calls
//   into other components made under it are those of a connection (the peer's connection
//   calls, the allocator's negotiation and the derived pin's DecideBufferSize), of a
//   disconnection (the allocator's decommit, the peer's interfaces let go) and the reference
//   taken on an interface handed out (the graph, the clock, the peer).
// A derived pin may have locks of its own, taken after both (see critical_section.h for the
// ranks).
//
// A filter counts as stopped only once its state is stopped and no worker thread of its pins
// is left: until then connections and formats stay as they are.
#pragma once

#include <string>

#include "framework/critical_section.h"
#include "framework/unknown.h"

namespace velmiro {

class CBasePin;
struct AMOVIESETUP_FILTER;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    DECLARE_IUNKNOWN

    // lock is the filter's state lock, owned by the derived class; it outlives this base.
    CBaseFilter(LPCWSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // The framework's own hooks, which a filter overrides: its stream time, the pin list's
    // version, and the pins themselves.
    virtual HRESULT StreamTime(REFERENCE_TIME& time);
    virtual LONG GetPinVersion();
    virtual int GetPinCount() = 0;
    // The pin at index n without a reference, or null.
    virtual CBasePin* GetPin(int n) = 0;
    // Setup data for IAMovieSetup; this framework's filters register elsewhere and have none.
    virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

    // IPersist
    STDMETHODIMP GetClassID(CLSID* clsid) override;

    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD milliseconds, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** pins) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

    // IAMovieSetup: S_FALSE, nothing registered, while there is no setup data.
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    // Sends an event to the graph's event sink, when the filter is in a graph that has one;
    // E_NOTIMPL otherwise. Any thread may call it, the pins' worker threads included, as long as
    // it holds none of the filter's locks: the sink is called without them.
    HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);

    // Stopped, with every worker thread of the pins gone.
    bool IsStopped();
    // In the stopped state, whether or not a worker thread is still on its way out.
    bool IsStateStopped() const { return m_State == State_Stopped; }
    // The graph the filter has joined, with a reference of the caller's, or null. Taken under
    // the lock that JoinFilterGraph takes, so that a graph that is leaving or going away is
    // never handed out after it has told the filter so.
    HRESULT GetFilterGraph(IFilterGraph** graph);
    CCritSec* pStateChangeLock() { return &m_csStateChange; }

protected:
    ~CBaseFilter() override;

    // What a filter with streaming pins tells the state changes. OnStreamingThread: the caller
    // is a worker thread of one of the pins. StreamsGone: no worker thread of the pins is left.
    // WaitForStreamsGone: waits up to the bound for that, never on a streaming thread.
    // WaitForEndingStreams: before a start, waits for workers of an earlier run that are still
    // ending, each for as long as its frame takes; false when one does not end in time.
    virtual bool OnStreamingThread() { return false; }
    virtual bool StreamsGone() { return true; }
    virtual bool WaitForStreamsGone(DWORD) { return true; }
    virtual bool WaitForEndingStreams() { return true; }

    // A Pause or Run made on a streaming thread whose stream has been stopped: refused
    // (VFW_E_WRONG_STATE), as that thread is on its way out.
    bool RefusedOnStreamingThread();

    // A change in the set of pins makes open pin enumerators report that they are out of sync.
    void IncrementPinVersion();

    // The pins made inactive, the filter stopped. The caller holds the state-change lock, or is
    // a streaming thread, which only asks its worker to end.
    HRESULT StopPins();
    // Pause and Run with the state-change lock held (or tried, on a streaming thread).
    HRESULT PauseHoldingChangeLock();
    HRESULT RunHoldingChangeLock(REFERENCE_TIME start);

    FILTER_STATE m_State = State_Stopped;
    ComPtr<IReferenceClock> m_pClock;
    REFERENCE_TIME m_tStart = 0;
    CLSID m_clsid;
    CCritSec* m_pLock;
    CCritSec m_csStateChange;
    // The graph and its event sink (an interface of the graph) are held without a reference:
    // the graph holds the filter, and a counted reference back would make a cycle that nothing
    // breaks. Both are set and cleared by JoinFilterGraph under the state lock and read under
    // it. They stay valid while the filter is in the graph, and the graph stops the filter
    // (which ends its worker threads) before it lets the filter go.
    IFilterGraph* m_pGraph = nullptr;
    IMediaEventSink* m_pSink = nullptr;
    // The name the graph gave the filter, empty outside a graph.
    std::wstring m_pName;
    volatile LONG m_PinVersion = 1;
};

}  // namespace velmiro
