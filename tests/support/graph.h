// Graph helpers shared by the Windows tests: sample grabber callbacks (one that records what it
// receives, one that runs a piece of a test on the streaming thread), a graph of source ->
// sample grabber -> null renderer built by Wine's Filter Graph Manager, what its connection
// carries, and bounded waits for graph events.
#pragma once

#include "framework/platform.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "tests/support/com.h"
#include "tests/support/region.h"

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

// What `sample` carries, stamped with its arrival now; its bytes as well when `keepData`.
ReceivedSample SampleSeen(IMediaSample* sample, bool keepData);

// The sample grabber's callback in SampleCB mode; BufferCB is never called. It lives in the
// test and outlives the graph, which holds it (see StackObject).
class GrabberCallback : public StackObject<ISampleGrabberCB> {
public:
    STDMETHODIMP BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }
};

// A callback that keeps copies of the samples it is given; thread-safe.
class SampleCollector : public GrabberCallback {
public:
    explicit SampleCollector(bool keepData = true) : keepData_(keepData) {}

    STDMETHODIMP SampleCB(double time, IMediaSample* sample) override;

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

// Runs a piece of a test once on the streaming thread, from inside the delivery of the first
// sample after Arm, as a client's sample callback would; the other samples pass untouched.
// Thread-safe.
class StreamingThreadCall final : public GrabberCallback {
public:
    STDMETHODIMP SampleCB(double time, IMediaSample* sample) override;

    void Arm(std::function<void()> call);
    bool WaitEntered(std::chrono::milliseconds timeout) { return Wait(entered_, timeout); }
    bool WaitDone(std::chrono::milliseconds timeout) { return Wait(done_, timeout); }
    // Waits until count more samples than now have passed.
    bool WaitForMore(long count, std::chrono::milliseconds timeout);

private:
    bool Wait(const bool& flag, std::chrono::milliseconds timeout);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> call_;
    bool entered_ = false, done_ = false;
    long samples_ = 0;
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

// What a connection carries, as the grabber's input pin agreed to it.
struct Connection {
    LONG width = 0, height = 0;
    long frameBytes = 0;
    REFERENCE_TIME interval = 0;
};

// The grabber's connection; VFW_E_INVALIDMEDIATYPE when it carries no video header.
HRESULT ReadConnection(ISampleGrabber* grabber, Connection& connection);

// Whether a filter reports the stopped state at once.
bool Stopped(IBaseFilter* filter);
// Whether a pin is connected to a peer.
bool Connected(IPin* pin);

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
