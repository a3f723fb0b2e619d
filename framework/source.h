// CSource, a filter whose pins produce data, and CSourceStream, an output pin with a worker
// thread that fills and delivers samples. The filter's state lock (m_cStateLock, recursive) is
// also its pins' lock. Application threads drive the state; the worker thread runs FillBuffer,
// and may drive the state too, from inside a delivery (a client's sample callback).
//
// A filter is never destroyed under its own worker thread: when its last reference goes while
// a worker of its pins is still on its way out (released from inside a delivery, or after a
// stop whose wait ran out), the last of those workers destroys it as it leaves.
#pragma once

#include <vector>

#include "framework/base_pin.h"
#include "framework/worker_thread.h"

namespace velmiro {

class CSourceStream;

class CSource : public CBaseFilter {
public:
    CSource(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid);

    // At the last reference: stops the filter, then destroys it at once, or leaves that to the
    // last worker thread of its pins still running.
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;

    // Called by the pins as they are made and destroyed. AddPin: S_OK, or E_OUTOFMEMORY with
    // the pin not listed. RemovePin: S_OK, or S_FALSE for a pin not listed (any more).
    HRESULT AddPin(CSourceStream* pin);
    HRESULT RemovePin(CSourceStream* pin);

    CCritSec* pStateLock() { return &m_cStateLock; }

protected:
    // Deletes any pins that remain.
    ~CSource() override;

    bool OnStreamingThread() override;
    bool StreamsGone() override;
    bool WaitForStreamsGone(DWORD milliseconds) override;
    bool WaitForEndingStreams() override;

    // Stops the filter if it still runs, so that no worker thread outlives its pin, then
    // deletes every pin. Derived filters call it from their destructor while their pins are
    // still whole.
    void DeletePins();

    // The pins, which this filter owns and deletes; each removes itself as it is destroyed.
    std::vector<CSourceStream*> m_paStreams;
    CCritSec m_cStateLock;

private:
    friend class CSourceStream;
    // A worker of a pin has just gone (under the life lock): true when it is the last worker of
    // a filter let go of while workers still ran, which this worker then destroys.
    bool LeftToWorker(const CSourceStream* gone) REQUIRES(CAMThread::s_lifeLock);
    void DestroyLeftToWorker() { delete this; }

    bool m_bLeftToWorker GUARDED_BY(CAMThread::s_lifeLock) = false;
};

class CSourceStream : public CBaseOutputPin, public CAMThread {
public:
    CSourceStream(LPCWSTR objectName, HRESULT* phr, CSource* filter, LPCWSTR pinName);
    // Removes the pin from its filter.
    ~CSourceStream() override;

protected:
    // Fills one sample on the worker thread. S_OK delivers it; S_FALSE ends the stream with
    // end-of-stream; an error also aborts the graph with EC_ERRORABORT.
    virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    // How long, in milliseconds, a worker that is not blocked may take to notice a stop: the
    // longest the frame in progress takes. A stop waits that long before it flushes the
    // downstream pin, and again after the flush; a start waits that long and 250 ms more for a
    // worker of the last run that is still ending.
    virtual DWORD StopPatience() { return 250; }

    // Starts a worker when the filter pauses from stopped (with the state-change lock, without
    // the state lock); asks it to end when the filter stops, and waits for that only off the
    // streaming thread and within bounds.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // The sample loop: runs until an end is asked or the stream ends on its own.
    virtual void DoBufferProcessingLoop();

    // Stopped, or on the streaming thread of a stream stopped from that thread: a graph let go
    // of inside a delivery disconnects every pin on this very thread, and answering it
    // VFW_E_NOT_STOPPED until the worker has gone would keep it (and the worker) there for
    // ever. The worker touches the connection no more once the delivery returns; what the
    // connection held is kept until the worker has left, as the delivery in progress still
    // runs inside the peer.
    bool MayDisconnect() override;
    HRESULT BreakConnect() override;

    CSource* const m_pFilter;  // the owning filter, raw: it owns this pin

private:
    friend class CSource;
    DWORD ThreadProc() override;
    bool OnGone() override REQUIRES(s_lifeLock);

    // The connection broken on the streaming thread itself: released once the worker has left
    // the delivery in progress (only that thread touches them).
    ComPtr<IPin> m_pParkedPeer;
    ComPtr<IMemInputPin> m_pParkedInputPin;
    ComPtr<IMemAllocator> m_pParkedAllocator;

    // What OnThreadCreate answered on the new worker, set before m_EventStarted.
    volatile HRESULT m_hrStarted = S_OK;
    UniqueHandle m_EventStarted;  // auto-reset: the new worker has run OnThreadCreate
};

}  // namespace velmiro
