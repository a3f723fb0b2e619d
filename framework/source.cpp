#include "framework/source.h"

#include <algorithm>

namespace velmiro {

CSource::CSource(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_cStateLock, clsid) {}

CSource::~CSource() { DeletePins(); }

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

CSourceStream::CSourceStream(LPCWSTR objectName, HRESULT* phr, CSource* filter, LPCWSTR pinName)
    : CBaseOutputPin(objectName, filter, filter->pStateLock(), phr, pinName), m_pFilter(filter) {
    HRESULT hr = filter->AddPin(this);
    if (FAILED(hr) && phr) *phr = hr;
}

CSourceStream::~CSourceStream() { m_pFilter->RemovePin(this); }

HRESULT CSourceStream::Active() {
    CAutoLock lock(m_pLock);
    if (ThreadExists()) return S_FALSE;
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    if (!Create()) {
        // Nothing will take a buffer: the allocator goes back to decommitted.
        CBaseOutputPin::Inactive();
        return E_FAIL;
    }
    hr = static_cast<HRESULT>(CallWorker(CMD_INIT));
    if (FAILED(hr)) {
        Close();
        CBaseOutputPin::Inactive();
        return hr;
    }
    return static_cast<HRESULT>(CallWorker(CMD_PAUSE));
}

HRESULT CSourceStream::Inactive() {
    // Called by the filter's Stop without the state lock, which is taken here only for the
    // steps that do not wait. The connection does not change meanwhile: a filter that is not
    // stopped refuses to disconnect.
    HRESULT hr;
    ComPtr<IPin> peer;
    {
        CAutoLock lock(m_pLock);
        // Decommitting first makes a worker that waits for a free buffer give up the wait.
        hr = CBaseOutputPin::Inactive();
        peer = m_Connected;
    }
    if (ThreadExists()) {
        // A worker may be blocked delivering a sample that a paused renderer downstream holds,
        // which it lets go only when it runs, stops or flushes. The graph stops its renderers
        // before their sources, but a stop of this filter alone (or a graph that another thread
        // pauses again meanwhile) would wait for that worker forever. So when the worker has
        // not answered within the time a frame takes, the connected input pin is flushed,
        // which releases the sample, for as long as the worker takes to end. Only then: a
        // flush is a visible act downstream, and flushing at every stop made Wine's server
        // crash under load.
        bool flushed = false;
        CallWorker(CMD_STOP, StopPatience(), [&] {
            if (peer) flushed = SUCCEEDED(peer->BeginFlush());
        });
        CallWorker(CMD_EXIT);
        Close();
        if (flushed) peer->EndFlush();
    }
    return hr;
}

DWORD CSourceStream::ThreadProc() {
    DWORD command;
    while ((command = GetRequest()) != CMD_INIT) Reply(static_cast<DWORD>(E_UNEXPECTED));

    HRESULT hr = OnThreadCreate();
    if (FAILED(hr)) {
        OnThreadDestroy();
        Reply(static_cast<DWORD>(hr));
        return 1;
    }
    Reply(S_OK);

    for (;;) {
        command = GetRequest();
        if (command == CMD_EXIT) {
            Reply(S_OK);
            break;
        }
        if (command == CMD_PAUSE || command == CMD_RUN) {
            Reply(S_OK);
            if (DoBufferProcessingLoop() == CMD_EXIT) break;
        } else if (command == CMD_STOP) {
            Reply(S_OK);
        } else {
            Reply(static_cast<DWORD>(E_NOTIMPL));
        }
    }
    OnThreadDestroy();
    return 0;
}

CSourceStream::Command CSourceStream::DoBufferProcessingLoop() {
    OnThreadStartPlay();
    for (;;) {
        DWORD command;
        if (CheckRequest(&command)) {
            Reply(command == CMD_PAUSE || command == CMD_RUN || command == CMD_STOP ||
                          command == CMD_EXIT
                      ? S_OK
                      : static_cast<DWORD>(E_UNEXPECTED));
            if (command == CMD_STOP || command == CMD_EXIT) return static_cast<Command>(command);
            continue;
        }

        ComPtr<IMediaSample> sample;
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr) || !sample) {
            Sleep(1);
            continue;
        }
        hr = FillBuffer(sample.Get());
        if (hr == S_OK) {
            hr = Deliver(sample.Get());
            if (hr != S_OK) return CMD_PAUSE;  // downstream does not want more: stop quietly
        } else if (hr == S_FALSE) {
            // The sample goes back to the allocator before the end of the stream goes out.
            sample.Reset();
            DeliverEndOfStream();
            return CMD_PAUSE;
        } else {
            sample.Reset();
            DeliverEndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
            return CMD_PAUSE;
        }
    }
}

}  // namespace velmiro
