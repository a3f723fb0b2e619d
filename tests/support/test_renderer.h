// A renderer of the tests' own, built on the framework, for streams that a test must hold or
// watch more closely than Wine's renderers let it: one input pin "In" that takes any video type
// on its upstream pin's allocator. Like a video renderer it holds the sample it receives while
// it is paused, until it runs, stops or is flushed, and passes samples on at once while it runs.
// It counts the samples, flushes and ends of stream it gets, runs a piece of a test on the
// streaming thread from inside Receive (once per Arm, before it holds the sample), and runs a
// hook in its next Disconnect. Its Pause ends at once. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "framework/base_pin.h"
#include "tests/support/graph.h"

namespace test {

class TestRendererPin;

class TestRenderer final : public velmiro::CBaseFilter {
public:
    // A new renderer, held by the answer; *self is the object behind it.
    static ComPtr<IBaseFilter> Create(TestRenderer** self);

    IPin* InputPin();

    int GetPinCount() override { return 1; }
    velmiro::CBasePin* GetPin(int n) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;

    // Runs call once on the streaming thread, inside the next Receive.
    void Arm(std::function<void()> call);
    bool WaitEntered(std::chrono::milliseconds timeout);
    bool WaitDone(std::chrono::milliseconds timeout);
    // Waits until count samples arrived in all, or until a sample is held.
    bool WaitForSamples(long count, std::chrono::milliseconds timeout);
    bool WaitHolding(std::chrono::milliseconds timeout);
    // Waits until the filter has paused or run since it last stopped.
    bool WaitStarted(std::chrono::milliseconds timeout);

    long Samples();
    long Flushes();  // BeginFlush calls
    long EndFlushes();
    long EndOfStreams();
    std::vector<ReceivedSample> Received();

    // Whether a sample received while paused is held (default) or passed at once.
    void HoldWhilePaused(bool hold);
    // Runs once, on the caller's thread, at the start of the pin's next Disconnect.
    void OnNextDisconnect(std::function<void()> hook);

private:
    friend class TestRendererPin;
    TestRenderer();
    ~TestRenderer() override;

    enum class Mode { kStopped, kPaused, kRunning };
    void SetMode(Mode mode);
    HRESULT Receive(IMediaSample* sample);
    // Makes `change` under the state's mutex and wakes every waiter.
    template <typename Change>
    void Changed(Change change) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            change();
        }
        changed_.notify_all();
    }

    velmiro::CCritSec lock_;
    TestRendererPin* pin_ = nullptr;

    std::mutex mutex_;
    std::condition_variable changed_;
    Mode mode_ = Mode::kStopped;
    bool flushing_ = false;
    bool holdWhilePaused_ = true;
    bool holding_ = false;
    std::function<void()> call_, onDisconnect_;
    bool entered_ = false, done_ = false;
    long flushes_ = 0, endFlushes_ = 0, endOfStreams_ = 0;
    std::vector<ReceivedSample> received_;
};

}  // namespace test
