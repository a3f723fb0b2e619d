#include "framework/source.h"

#include <algorithm>

#include "velmiro.h"

namespace velmiro {
namespace {

// How much longer than a stop's patience a start waits for a worker of the last run.
constexpr DWORD kRestartSlack = 250;
// How long a start waits for a new worker to have run OnThreadCreate, which is the pin's own
// code and does not wait for anything.
constexpr DWORD kStartBound = 10000;
// How long a stop waits for a gone worker's thread to have ended: its exit runs the thread
// detach of every module of the process, under the loader's lock.
constexpr DWORD kJoinBound = 1000;

}  // namespace

CSource::CSource(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_cStateLock, clsid), m_cStateLock(LockRank::kState) {}

CSource::~CSource() { DeletePins(); }

ULONG STDMETHODCALLTYPE CSource::NonDelegatingRelease() {
    const LONG count = InterlockedDecrement(&m_cRef);
    if (count != 0) return static_cast<ULONG>(count);
    // Guard against a second delete should the teardown hand out and release a reference.
    m_cRef = 1;
    // The workers are asked to end; off their own threads they get their bounded waits.
    CBaseFilter::Stop();
    {
        // Whether a worker still runs is decided under the life lock, together with the
        // workers' own ends: either one still runs and the last to go destroys the filter, or
        // none does and it goes now. Nobody holds the filter any more, so its pin list no
        // longer changes; and no lock of the filter's own is held here, as a worker may destroy
        // the filter the moment the life lock is free.
        CAutoLock life(&CAMThread::s_lifeLock);
        for (const CSourceStream* pin : m_paStreams) {
            if (!pin->IsGoneLocked()) {
                m_bLeftToWorker = true;
                return 0;
            }
        }
    }
    delete this;
    return 0;
}

bool CSource::LeftToWorker(const CSourceStream* gone) {
    if (!m_bLeftToWorker) return false;
    // Nobody holds the filter any more: its pin list no longer changes, and only its workers
    // look at it.
    for (const CSourceStream* pin : m_paStreams) {
        if (pin != gone && !pin->IsGoneLocked()) return false;
    }
    m_bLeftToWorker = false;
    return true;
}

void CSource::DeletePins() {
    // Stopped without the state lock, which a stop must not hold while it waits for the
    // workers (lock order: the state-change lock comes first).
    CBaseFilter::Stop();
    CAutoLock lock(&m_cStateLock);
    // Taken out of the list first, so that no pin is found while it is destroyed; each pin's
    // own removal then finds nothing to remove.
    std::vector<CSourceStream*> pins;
    pins.swap(m_paStreams);
    if (!pins.empty()) IncrementPinVersion();
    for (auto it = pins.rbegin(); it != pins.rend(); ++it) delete *it;
}

int CSource::GetPinCount() {
    CAutoLock lock(&m_cStateLock);
    return static_cast<int>(m_paStreams.size());
}

CBasePin* CSource::GetPin(int n) {
    CAutoLock lock(&m_cStateLock);
    if (n < 0 || static_cast<size_t>(n) >= m_paStreams.size()) return nullptr;
    return m_paStreams[static_cast<size_t>(n)];
}

STDMETHODIMP CSource::FindPin(LPCWSTR id, IPin** pin) { return CBaseFilter::FindPin(id, pin); }

HRESULT CSource::AddPin(CSourceStream* pin) {
    CAutoLock lock(&m_cStateLock);
    HRESULT hr = OutOfMemoryAsResult([&] {
        m_paStreams.push_back(pin);
        return S_OK;
    });
    if (SUCCEEDED(hr)) IncrementPinVersion();
    return hr;
}

HRESULT CSource::RemovePin(CSourceStream* pin) {
    CAutoLock lock(&m_cStateLock);
    auto found = std::find(m_paStreams.begin(), m_paStreams.end(), pin);
    if (found == m_paStreams.end()) return S_FALSE;
    m_paStreams.erase(found);
    IncrementPinVersion();
    return S_OK;
}

bool CSource::OnStreamingThread() {
    CAutoLock lock(&m_cStateLock);
    for (const CSourceStream* pin : m_paStreams) {
        if (pin->IsWorkerThread()) return true;
    }
    return false;
}

bool CSource::StreamsGone() {
    CAutoLock lock(&m_cStateLock);
    for (const CSourceStream* pin : m_paStreams) {
        if (!pin->IsGone()) return false;
    }
    return true;
}

bool CSource::WaitForStreamsGone(DWORD milliseconds) {
    // One bound for them all.
    const DWORD begin = GetTickCount();
    for (int i = 0; i < GetPinCount(); ++i) {
        auto* pin = static_cast<CSourceStream*>(GetPin(i));
        const DWORD spent = GetTickCount() - begin;
        if (pin && !pin->WaitGone(spent < milliseconds ? milliseconds - spent : 0)) return false;
    }
    return true;
}

bool CSource::WaitForEndingStreams() {
    for (int i = 0; i < GetPinCount(); ++i) {
        auto* pin = static_cast<CSourceStream*>(GetPin(i));
        if (pin && !pin->WaitGone(pin->StopPatience() + kRestartSlack)) return false;
    }
    return true;
}

CSourceStream::CSourceStream(LPCWSTR objectName, HRESULT* phr, CSource* filter, LPCWSTR pinName)
    : CBaseOutputPin(objectName, filter, filter->pStateLock(), phr, pinName),
      m_pFilter(filter),
      m_EventStarted(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    if (!m_EventStarted && phr) *phr = E_OUTOFMEMORY;
    HRESULT hr = filter->AddPin(this);
    if (FAILED(hr) && phr) *phr = hr;
}

CSourceStream::~CSourceStream() { m_pFilter->RemovePin(this); }

HRESULT CSourceStream::Active() {
    // The filter has waited for a worker of the last run already; one still here has not gone
    // within its bound.
    if (!IsGone()) return VELMIRO_E_STREAM_STILL_ENDING;
    ComPtr<IMemAllocator> allocator;
    {
        CAutoLock lock(m_pLock);
        allocator = m_pAllocator;
    }
    if (!allocator) return VFW_E_NO_ALLOCATOR;
    // The allocator is another component: committed without the state lock. The connection
    // stays as it is meanwhile, as the filter is no longer stopped.
    HRESULT hr = allocator->Commit();
    if (FAILED(hr)) return hr;
    if (m_EventStarted) ResetEvent(m_EventStarted.get());
    if (!m_EventStarted || !Start()) {
        // Nothing will take a buffer: the allocator goes back to decommitted.
        allocator->Decommit();
        return E_FAIL;
    }
    if (WaitForSingleObject(m_EventStarted.get(), kStartBound) != WAIT_OBJECT_0) {
        AskToEnd();
        allocator->Decommit();
        return E_FAIL;
    }
    hr = m_hrStarted;
    if (FAILED(hr)) {
        // The worker ends at once after a failed start.
        WaitGone(kStartBound);
        allocator->Decommit();
    }
    return hr;
}

HRESULT CSourceStream::Inactive() {
    // Called by the filter's Stop without the state lock, which is taken here only to read
    // what the connection holds. The connection does not change meanwhile: a filter that is not
    // stopped, or whose workers have not gone, refuses to disconnect.
    ComPtr<IMemAllocator> allocator;
    ComPtr<IPin> peer;
    {
        CAutoLock lock(m_pLock);
        allocator = m_pAllocator;
        peer = m_Connected;
    }
    AskToEnd();
    // Decommitting makes a worker that waits for a free buffer give up the wait. (An allocator
    // decommitted already, by an earlier stop, may say so; the stop goes on all the same.)
    if (allocator) allocator->Decommit();
    const HRESULT hr = allocator ? S_OK : VFW_E_NO_ALLOCATOR;
    // On a streaming thread of this filter nothing waits: the worker ends once the delivery in
    // progress returns.
    if (m_pFilter->OnStreamingThread()) return hr;
    if (!WaitGone(StopPatience())) {
        // A worker may be blocked delivering a sample that a paused renderer downstream holds,
        // which it lets go only when it runs, stops or flushes. The graph stops its renderers
        // before their sources, but a stop of this filter alone (or a graph that another thread
        // pauses again meanwhile) would wait for that worker forever. So when the worker has
        // not ended within the time its frame takes, the connected input pin is flushed, which
        // releases the sample, for as long again. Only then: a flush is a visible act
        // downstream. A worker still not gone after that is inside another component that keeps
        // it; it is left to end on its own, and the filter stays between states until it has.
        const bool flushed = peer && SUCCEEDED(peer->BeginFlush());
        WaitGone(StopPatience());
        if (flushed) peer->EndFlush();
    }
    // A gone worker's thread has only its exit left: the stop waits for it, as a stop joins
    // its thread.
    Join(kJoinBound);
    return hr;
}

DWORD CSourceStream::ThreadProc() {
    HRESULT hr = OnThreadCreate();
    m_hrStarted = hr;
    SetEvent(m_EventStarted.get());
    if (SUCCEEDED(hr) && BeginStreaming()) DoBufferProcessingLoop();
    OnThreadDestroy();
    // Out of every delivery: what a disconnection on this thread kept may go.
    m_pParkedPeer.Reset();
    m_pParkedInputPin.Reset();
    m_pParkedAllocator.Reset();
    // Read now: unless the filter is left to this worker, neither it nor this pin may be
    // touched once the worker is gone.
    CSource* const filter = m_pFilter;
    if (Finish()) filter->DestroyLeftToWorker();
    return 0;
}

bool CSourceStream::OnGone() { return m_pFilter->LeftToWorker(this); }

bool CSourceStream::MayDisconnect() {
    if (IsStopped()) return true;
    return IsWorkerThread() && CurrentLife() == Life::kEnding && m_pFilter->IsStateStopped();
}

HRESULT CSourceStream::BreakConnect() {
    if (IsWorkerThread()) {
        m_pParkedPeer = m_Connected;
        m_pParkedInputPin = m_pInputPin;
        m_pParkedAllocator = m_pAllocator;
    }
    return CBaseOutputPin::BreakConnect();
}

void CSourceStream::DoBufferProcessingLoop() {
    OnThreadStartPlay();
    while (!EndAsked()) {
        ComPtr<IMediaSample> sample;
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr) || !sample) {
            // No free buffer (a decommitted allocator, or every buffer downstream): look again
            // in a millisecond, or end at once when asked to.
            WaitForEnd(1);
            continue;
        }
        hr = FillBuffer(sample.Get());
        // A stop asked while the frame was made ends the loop before the frame goes out: a
        // paused renderer would hold it until flushed, and nobody waits for it.
        if (EndAsked()) return;
        if (hr == S_OK) {
            hr = Deliver(sample.Get());
            if (hr != S_OK) return;  // downstream does not want more: stop quietly
        } else if (hr == S_FALSE) {
            // The sample goes back to the allocator before the end of the stream goes out.
            sample.Reset();
            DeliverEndOfStream();
            return;
        } else {
            sample.Reset();
            DeliverEndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
            return;
        }
    }
}

}  // namespace velmiro
