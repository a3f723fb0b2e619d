// Graph helpers shared by the Windows tests: a sample grabber callback that records what it
// receives, a graph of source -> sample grabber -> null renderer built by Wine's Filter Graph
// Manager, and bounded waits for graph events.
#pragma once

#include "framework/platform.h"

#include <qedit.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "tests/support/com.h"

namespace test {

using velmiro::ComPtr;

// One sample as the grabber saw it.
struct ReceivedSample {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    HRESULT timeResult = E_FAIL;
    long actualLength = 0;
    long bufferSize = 0;
    bool syncPoint = false;
    std::chrono::steady_clock::time_point arrival;
    std::vector<BYTE> data;
};

// An ISampleGrabberCB that keeps copies of the samples it is given; thread-safe.
class SampleCollector : public ISampleGrabberCB {
public:
    explicit SampleCollector(bool keepData = true) : keepData_(keepData) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    // Lives on the test's stack; the grabber's references do not own it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double time, IMediaSample* sample) override;
    STDMETHODIMP BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }

    // Waits until at least count samples arrived in total; false on time-out.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout);
    std::vector<ReceivedSample> Samples();
    size_t Count();
    void Clear();

private:
    const bool keepData_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<ReceivedSample> samples_;
};

// source -> sample grabber (callback mode) -> null renderer, connected by the graph manager.
struct GrabberGraph {
    GrabberGraph() = default;
    GrabberGraph(const GrabberGraph&) = delete;
    GrabberGraph& operator=(const GrabberGraph&) = delete;
    ~GrabberGraph() { Release(); }

    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    ComPtr<IBaseFilter> grabberFilter;
    ComPtr<ISampleGrabber> grabber;
    ComPtr<IBaseFilter> renderer;

    // Adds the source under the given name and the grabber and renderer; connects nothing.
    HRESULT Build(IBaseFilter* source, LPCWSTR sourceName = L"Source");
    // Connects the source's first output pin to the grabber and the grabber to the renderer.
    HRESULT Connect(IBaseFilter* source);
    // Removes the graph's clock, so samples pass on as they come.
    HRESULT RemoveClock();
    // Stops and releases everything, in an order that never leaves a cycle behind.
    void Release();
};

// The first pin of a filter in the given direction.
ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION direction);

// Waits for a graph event of the given code; false on time-out. Other events are discarded.
bool WaitForEvent(IMediaEventEx* events, long code, std::chrono::milliseconds timeout,
                  LONG_PTR* param1 = nullptr);

// The allocator that a filter's first input pin was handed by its upstream pin, or null.
ComPtr<IMemAllocator> InputAllocator(IBaseFilter* filter);

// What the allocator's GetBuffer answers without waiting: S_OK (the buffer goes back at once),
// VFW_E_TIMEOUT while committed with every buffer out, VFW_E_NOT_COMMITTED while decommitted.
HRESULT TryBuffer(IMemAllocator* allocator);

// Asks a graph to stop and waits until every filter reports the stopped state.
HRESULT StopGraph(IMediaControl* control);

}  // namespace test
