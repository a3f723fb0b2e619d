/*
 * Runs the capture filter in a live graph and derives its pacing from the times at which samples
 * reach a callback. MeasurePacing builds and connects the graph, takes CPU and page fault readings
 * around the run, and pumps messages on the calling thread meanwhile. ArrivalRecorder gathers
 * timestamps on the streaming thread under a mutex, and they are turned into intervals once the
 * graph has stopped. COM must already be initialised on the calling thread.
 */
#include "bench/pacing.h"

#include <windows.h>
// After windows.h, which it does not include itself.
#include <psapi.h>
#include <qedit.h>

#include <mutex>

#include "bench/clock.h"
#include "filter/capture_filter.h"
#include "framework/platform.h"

namespace bench {
namespace {

using velmiro::ComPtr;

// {C1F400A0-3F08-11D3-9F0B-006008039E37}
constexpr CLSID kClsidSampleGrabber = {
    0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
// {C1F400A4-3F08-11D3-9F0B-006008039E37}
constexpr CLSID kClsidNullRenderer = {
    0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

// Keeps the arrival time of every sample; called on the graph's streaming thread.
class ArrivalRecorder final : public ISampleGrabberCB {
public:
    // Hands out the pointer without counting, in keeping with the constant AddRef and Release.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the benchmark's stack and outlives the graph's use of it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double, IMediaSample*) override {
        // The time is taken before the lock, so that waiting for the mutex does not delay the
        // recorded arrival.
        const double now = NowMs();
        std::lock_guard<std::mutex> lock(mutex_);
        arrivals_.push_back(now);
        return S_OK;
    }
    // Not used: SetCallback is given mode 0, which selects SampleCB.
    STDMETHODIMP BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }

    std::vector<double> Arrivals() {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_;
    }

private:
    std::mutex mutex_;
    std::vector<double> arrivals_;
};

// Kernel and user time summed over all threads of the process, so it can exceed the elapsed time.
double ProcessCpuMs() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ms = [](FILETIME t) {
        // FILETIME counts units of 100 ns in two 32-bit halves, 10000 to the millisecond: 156250
        // units are 15.625 ms.
        return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) /
               10000.0;
    };
    return ms(kernel) + ms(user);
}

// Returns the first pin of the given direction, connected or not, or null when there is none.
ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins))) return nullptr;
    ComPtr<IPin> pin;
    // The same pointer is reused, so the pin from the previous turn is released before Next fills
    // it again.
    while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) return pin;
    }
    return nullptr;
}

// Pumps this thread's messages for the given time.
void RunFor(double ms) {
    const double end = NowMs() + ms;
    for (double now = NowMs(); now < end; now = NowMs()) {
        // The cast drops the fraction, and the added 1 keeps the last stretch from spinning on
        // zero timeouts: 0.4 ms left waits up to 1 ms. Input ends the wait early, and the loop
        // then works out the time left anew.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now) + 1,
                                  QS_ALLINPUT);
        // The queue is emptied completely, because messages already looked at would not wake the
        // next wait.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
}

}  // namespace

unsigned long long ProcessPageFaults() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    // A failed query gives the same 0 as a runtime that does not count, so callers need a single
    // test for both.
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.PageFaultCount;
}

Pacing MeasurePacing(int fps, double seconds, const std::function<void(const char*)>& mark) {
    Pacing pacing;
    pacing.fps = fps;
    pacing.width = GetSystemMetrics(SM_CXSCREEN);
    pacing.height = GetSystemMetrics(SM_CYSCREEN);
    // Returns a copy of the result with the error text filled in. ok is still false at each call.
    auto fail = [&pacing](const wchar_t* what, HRESULT hr) {
        wchar_t text[160];
        swprintf(text, 160, L"%ls (0x%08lX)", what, static_cast<unsigned long>(hr));
        pacing.error = text;
        return pacing;
    };

    // Declared before the COM pointers, so that on every return path it is destroyed after they
    // have let go of the graph.
    ArrivalRecorder recorder;
    HRESULT hr = S_OK;
    ComPtr<IBaseFilter> source;
    if (velmiro::CUnknown* object = velmiro::CaptureFilter::CreateInstance(nullptr, &hr)) {
        object->NonDelegatingQueryInterface(IID_IBaseFilter,
                                            reinterpret_cast<void**>(source.GetAddressOf()));
    }
    if (!source || FAILED(hr)) return fail(L"the capture filter cannot be created", hr);
    ComPtr<ICaptureSettings> settings;
    source->QueryInterface(IID_ICaptureSettings, reinterpret_cast<void**>(settings.GetAddressOf()));
    if (!settings || FAILED(hr = settings->SetFrameRate(fps))) {
        return fail(L"the frame rate cannot be set", hr);
    }

    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> grabberFilter, renderer;
    ComPtr<ISampleGrabber> grabber;
    if (FAILED(hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_PPV_ARGS(&graph))) ||
        FAILED(hr = CoCreateInstance(kClsidSampleGrabber, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_PPV_ARGS(&grabberFilter))) ||
        FAILED(hr = CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_PPV_ARGS(&renderer))) ||
        FAILED(hr = grabberFilter.As(&grabber))) {
        return fail(L"the graph's filters cannot be created", hr);
    }
    // The grabber keeps no copy of the samples, which would add to the measured cost, and does not
    // stop after the first one.
    grabber->SetBufferSamples(FALSE);
    grabber->SetOneShot(FALSE);
    grabber->SetCallback(&recorder, 0);
    graph->AddFilter(source.Get(), L"Velmiro");
    graph->AddFilter(grabberFilter.Get(), L"Sample Grabber");
    graph->AddFilter(renderer.Get(), L"Null Renderer");
    // ConnectDirect puts no converters in between, so nothing but the grabber sits between source
    // and renderer.
    if (FAILED(hr = graph->ConnectDirect(FirstPin(source.Get(), PINDIR_OUTPUT).Get(),
                                         FirstPin(grabberFilter.Get(), PINDIR_INPUT).Get(),
                                         nullptr)) ||
        FAILED(hr = graph->ConnectDirect(FirstPin(grabberFilter.Get(), PINDIR_OUTPUT).Get(),
                                         FirstPin(renderer.Get(), PINDIR_INPUT).Get(), nullptr))) {
        return fail(L"the graph cannot be connected", hr);
    }
    ComPtr<IMediaFilter> mediaFilter;
    graph.As(&mediaFilter);
    // Without this call the graph would choose a default clock when it runs.
    mediaFilter->SetSyncSource(nullptr);
    ComPtr<IMediaControl> control;
    graph.As(&control);

    // The mark may block until the host answers, so the readings are taken inside the pair of
    // marks and leave that wait out.
    if (mark) mark("begin");
    const double cpuBefore = ProcessCpuMs();
    const unsigned long long faultsBefore = ProcessPageFaults();
    hr = control->Run();
    if (SUCCEEDED(hr)) RunFor(seconds * 1000);
    // Also done when Run failed, since part of the graph may have started by then.
    control->Stop();
    const double cpuAfter = ProcessCpuMs();
    const unsigned long long faultsAfter = ProcessPageFaults();
    // Called before hr is checked, so that each "begin" gets its "end" even when the run failed.
    if (mark) mark("end");
    if (FAILED(hr)) return fail(L"the graph cannot be run", hr);
    // The grabber must let go of the recorder before this function returns and its stack frame is
    // gone.
    grabber->SetCallback(nullptr, 0);
    for (IBaseFilter* filter : {renderer.Get(), grabberFilter.Get(), source.Get()}) {
        graph->RemoveFilter(filter);
    }

    const std::vector<double> arrivals = recorder.Arrivals();
    // The first sample was made while the graph paused and waited for it to run: its interval
    // says nothing of the pacing.
    for (size_t i = 2; i < arrivals.size(); ++i) {
        pacing.intervals.push_back(arrivals[i] - arrivals[i - 1]);
    }
    // This also guarantees at least three arrivals, which the use of arrivals[1] below relies on.
    if (pacing.intervals.empty()) return fail(L"the graph delivered too few frames", E_FAIL);
    // Starts at the second arrival to match the intervals: in the example above, 66 ms for two of
    // them.
    pacing.seconds = (arrivals.back() - arrivals[1]) / 1000.0;
    pacing.cpuMs = cpuAfter - cpuBefore;
    pacing.pageFaultsCounted = faultsAfter > 0;
    pacing.pageFaults = faultsAfter - faultsBefore;
    pacing.ok = true;
    return pacing;
}

}  // namespace bench
