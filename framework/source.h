// CSource, a filter whose pins produce data, and CSourceStream, an output pin with a worker
// thread that fills and delivers samples. The filter's state lock (m_cStateLock, recursive) is
// also its pins' lock. Application threads drive the state; the worker thread runs FillBuffer.
#pragma once

#include <vector>

#include "framework/base_pin.h"
#include "framework/worker_thread.h"

namespace velmiro {

class CSourceStream;

class CSource : public CBaseFilter {
public:
    CSource(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid);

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

    // Stops the filter if it still runs, so that no worker thread outlives its pin, then
    // deletes every pin. Derived filters call it from their destructor while their pins are
    // still whole.
    void DeletePins();

    // The pins, which this filter owns and deletes; each removes itself as it is destroyed.
    std::vector<CSourceStream*> m_paStreams;
    CCritSec m_cStateLock;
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
    // How long, in milliseconds, a worker that is not blocked may take to answer a stop: the
    // longest a frame takes.
    virtual DWORD StopPatience() { return 250; }

    // Starts the worker when the filter pauses from stopped; ends it when the filter stops.
    HRESULT Active() override;
    HRESULT Inactive() override;

    enum Command : DWORD { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };

    // The sample loop: runs until a stop or exit command arrives or the stream ends, and
    // returns the command that ended it (CMD_PAUSE when the stream ended on its own).
    virtual Command DoBufferProcessingLoop();

    CSource* const m_pFilter;  // the owning filter, raw: it owns this pin

private:
    DWORD ThreadProc() override;
};

}  // namespace velmiro
