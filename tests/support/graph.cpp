/*
 * Builds and takes down a small DirectShow graph and watches what flows through it. The grabber
 * calls SampleCB on the streaming thread, where the callbacks update state under a mutex and wake
 * the test thread waiting on a condition variable. Build comes before Connect, and Release stops
 * the graph before letting go of its parts. The free functions query pins, connections, allocators
 * and events, with bounded waits.
 */
#include "tests/support/graph.h"

#include <cstdlib>

#include "framework/media_type.h"

namespace test {

ReceivedSample SampleSeen(IMediaSample* sample, bool keepData) {
    ReceivedSample got;
    // Stamped first, so the time spent copying the data does not count towards the arrival.
    got.arrival = std::chrono::steady_clock::now();
    got.timeResult = sample->GetTime(&got.start, &got.stop);
    got.actualLength = sample->GetActualDataLength();
    got.bufferSize = sample->GetSize();
    got.syncPoint = sample->IsSyncPoint() == S_OK;
    BYTE* data = nullptr;
    if (keepData && SUCCEEDED(sample->GetPointer(&data)) && data && got.actualLength > 0) {
        got.data.assign(data, data + got.actualLength);
    }
    return got;
}

STDMETHODIMP SampleCollector::SampleCB(double, IMediaSample* sample) {
    // The copy is made before locking, so readers are not held up while a whole frame is copied.
    ReceivedSample got = SampleSeen(sample, keepData_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        samples_.push_back(std::move(got));
    }
    arrived_.notify_all();
    return S_OK;
}

bool SampleCollector::WaitFor(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts what is stored since the last Clear, so samples that arrived before the call count
    // too and a wait for 0 returns at once.
    return arrived_.wait_for(lock, timeout, [&] { return samples_.size() >= count; });
}

std::vector<ReceivedSample> SampleCollector::Samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
}

size_t SampleCollector::Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_.size();
}

void SampleCollector::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.clear();
}

STDMETHODIMP StreamingThreadCall::SampleCB(double, IMediaSample*) {
    std::function<void()> run;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The swap leaves call_ empty, which is what makes an armed call run only once; later
        // samples find nothing to run.
        std::swap(run, call_);
        if (run) entered_ = true;
        ++samples_;
    }
    changed_.notify_all();
    if (!run) return S_OK;
    // Runs with the mutex free, so the test thread can see entered_ and go on working while the
    // call is still in progress.
    run();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
    return S_OK;
}

void StreamingThreadCall::Arm(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(mutex_);
    call_ = std::move(call);
    // Reset under the same lock that stores the call, so a wait begun after Arm cannot be
    // satisfied by the previous call's flags.
    entered_ = done_ = false;
}

bool StreamingThreadCall::WaitForMore(long count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The target is fixed on entry: with 7 samples seen and a count of 3, the wait ends at the
    // tenth.
    const long target = samples_ + count;
    return changed_.wait_for(lock, timeout, [&] { return samples_ >= target; });
}

// The flag is a reference to entered_ or done_, because the predicate must read the member afresh
// under the lock at each wake-up; a copy would never change.
bool StreamingThreadCall::Wait(const bool& flag, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return flag; });
}

HRESULT GrabberGraph::Build(IBaseFilter* source, LPCWSTR sourceName) {
    HRESULT hr =
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph));
    // An early return leaves the parts made so far in their members, where Release, which copes
    // with null ones, clears them.
    if (FAILED(hr)) return hr;
    graph.As(&control);
    graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(events.GetAddressOf()));
    hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER,
                          IID_PPV_ARGS(&grabberFilter));
    if (FAILED(hr)) return hr;
    grabberFilter.As(&grabber);
    hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER,
                          IID_PPV_ARGS(&renderer));
    if (FAILED(hr)) return hr;
    // A null source is allowed and gives a graph with just the grabber and the renderer.
    if (source && FAILED(hr = graph->AddFilter(source, sourceName))) return hr;
    if (FAILED(hr = graph->AddFilter(grabberFilter.Get(), L"Grabber"))) return hr;
    return graph->AddFilter(renderer.Get(), L"Renderer");
}

HRESULT GrabberGraph::Connect(IBaseFilter* source) {
    ComPtr<IPin> out = FindPin(source, PINDIR_OUTPUT);
    ComPtr<IPin> grabberIn = FindPin(grabberFilter.Get(), PINDIR_INPUT);
    ComPtr<IPin> grabberOut = FindPin(grabberFilter.Get(), PINDIR_OUTPUT);
    ComPtr<IPin> rendererIn = FindPin(renderer.Get(), PINDIR_INPUT);
    if (!out || !grabberIn || !grabberOut || !rendererIn) return E_FAIL;
    // ConnectDirect inserts no converter between the pins, so the grabber sees the format the
    // source itself delivers; the null type leaves the choice to the pins.
    HRESULT hr = graph->ConnectDirect(out.Get(), grabberIn.Get(), nullptr);
    if (FAILED(hr)) return hr;
    return graph->ConnectDirect(grabberOut.Get(), rendererIn.Get(), nullptr);
}

HRESULT GrabberGraph::RemoveClock() {
    ComPtr<IMediaFilter> filter;
    HRESULT hr = graph.As(&filter);
    if (FAILED(hr)) return hr;
    return filter->SetSyncSource(nullptr);
}

void GrabberGraph::Release() {
    // Stopping comes first so that streaming has ended before the callback is detached and the
    // filters go. A second call finds null pointers and does nothing, which lets the destructor
    // follow an explicit Release.
    if (control) StopGraph(control.Get());
    if (grabber) grabber->SetCallback(nullptr, 0);
    grabber.Reset();
    grabberFilter.Reset();
    renderer.Reset();
    events.Reset();
    control.Reset();
    graph.Reset();
}

HRESULT ReadConnection(ISampleGrabber* grabber, Connection& connection) {
    AM_MEDIA_TYPE type{};
    HRESULT hr = grabber->GetConnectedMediaType(&type);
    if (FAILED(hr)) return hr;
    // The format block is read as a VIDEOINFOHEADER only once its type and its length both allow
    // it.
    if (type.formattype == FORMAT_VideoInfo && type.pbFormat &&
        type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const auto* format = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        connection.width = format->bmiHeader.biWidth;
        connection.height = format->bmiHeader.biHeight;
        connection.interval = format->AvgTimePerFrame;
        // Rows are padded to 4 bytes and a negative height counts by its size: 5 by -4 gives 16 *
        // 4 = 64 bytes.
        connection.frameBytes =
            static_cast<long>(((connection.width * 3 + 3) & ~3) * std::abs(connection.height));
    } else {
        hr = VFW_E_INVALIDMEDIATYPE;
    }
    velmiro::FreeMediaType(type);
    return hr;
}

bool Stopped(IBaseFilter* filter) {
    FILTER_STATE state = State_Running;
    // With a zero timeout, a filter still changing state answers something other than S_OK and
    // counts as not stopped.
    return filter->GetState(0, &state) == S_OK && state == State_Stopped;
}

bool Connected(IPin* pin) {
    ComPtr<IPin> peer;
    return pin->ConnectedTo(&peer) == S_OK;
}

ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION direction) {
    ComPtr<IEnumPins> pins;
    if (!filter || FAILED(filter->EnumPins(&pins))) return nullptr;
    ComPtr<IPin> pin;
    // Releases the previous pin before each Next; passing the plain address without that would
    // leak a reference for every pin skipped.
    while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_DIRECTION dir;
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == direction) return pin;
    }
    return nullptr;
}

bool WaitForEvent(IMediaEventEx* events, long code, std::chrono::milliseconds timeout,
                  LONG_PTR* param1) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        long got = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // Waits in slices of 20 ms so the deadline is checked between events; a zero timeout
        // returns false without looking at the queue.
        if (events->GetEvent(&got, &p1, &p2, 20) == S_OK) {
            // The parameters are freed before param1 is handed out, so it is meaningful only for
            // codes whose first parameter is a plain value, not a pointer or string.
            events->FreeEventParams(got, p1, p2);
            if (got == code) {
                if (param1) *param1 = p1;
                return true;
            }
        }
    }
    return false;
}

ComPtr<IMemAllocator> InputAllocator(IBaseFilter* filter) {
    ComPtr<IMemInputPin> input;
    ComPtr<IMemAllocator> allocator;
    ComPtr<IPin> pin = FindPin(filter, PINDIR_INPUT);
    if (pin && SUCCEEDED(pin.As(&input))) input->GetAllocator(&allocator);
    return allocator;
}

HRESULT TryBuffer(IMemAllocator* allocator) {
    IMediaSample* sample = nullptr;
    const HRESULT hr = allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT);
    if (sample) sample->Release();
    return hr;
}

HRESULT StopGraph(IMediaControl* control) {
    HRESULT hr = control->Stop();
    OAFilterState state = State_Running;
    // Stop may return before the filters have settled, so this polls up to 100 times for 50 ms,
    // about 5 seconds in all. The result is that of Stop alone and does not tell whether the wait
    // ran out.
    for (int i = 0; i < 100 && control->GetState(50, &state) != S_OK; ++i) {
    }
    return hr;
}

}  // namespace test
