/*
 * Implements a video sink whose filter and input pin share one state, guarded by mutex_ and
 * announced through changed_. The pin passes samples to TestRenderer::Receive and records flushes
 * and ends of stream, while pin activation and the filter's Stop, Pause and Run set mode_. Tests
 * block in the Wait functions, so a change that one of them or a held Receive waits for must
 * notify changed_. The separate lock_ is the one handed to the framework's base classes.
 */
#include "tests/support/test_renderer.h"

#include <new>

namespace test {

// {5B7F2E31-9C4D-4A6E-8F12-3D5C7A9B1E40}
constexpr CLSID CLSID_TestRenderer = {
    0x5b7f2e31, 0x9c4d, 0x4a6e, {0x8f, 0x12, 0x3d, 0x5c, 0x7a, 0x9b, 0x1e, 0x40}};

// Keeps a plain pointer to its filter, which deletes the pin in its own destructor, so the pointer
// stays valid for the pin's life.
class TestRendererPin final : public velmiro::CBasePin, public IMemInputPin {
public:
    DECLARE_IUNKNOWN

    TestRendererPin(TestRenderer* filter, HRESULT* phr)
        : CBasePin(L"Test renderer input", filter, &filter->lock_, phr, L"In", PINDIR_INPUT),
          renderer_(filter) {}

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IMemInputPin) {
            return velmiro::GetInterface(static_cast<IMemInputPin*>(this), ppv);
        }
        return CBasePin::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT CheckMediaType(const velmiro::CMediaType* type) override {
        // Looks at the major type only, so the subtype and format do not matter; a null type is
        // refused with S_FALSE.
        return type && type->majortype == MEDIATYPE_Video ? S_OK : S_FALSE;
    }
    HRESULT Active() override {
        renderer_->SetMode(TestRenderer::Mode::kPaused);
        return S_OK;
    }
    HRESULT Inactive() override {
        renderer_->SetMode(TestRenderer::Mode::kStopped);
        return S_OK;
    }

    STDMETHODIMP Disconnect() override {
        std::function<void()> hook;
        {
            // The hook is swapped out under the mutex, so it runs once, and called after the mutex
            // is released, so it may use the renderer's own locking methods. The pin is not yet
            // disconnected by this call when it runs.
            std::lock_guard<std::mutex> lock(renderer_->mutex_);
            std::swap(hook, renderer_->onDisconnect_);
        }
        if (hook) hook();
        return CBasePin::Disconnect();
    }

    STDMETHODIMP BeginFlush() override {
        // Setting flushing_ through Changed also wakes a Receive that holds a sample, which then
        // answers S_FALSE.
        renderer_->Changed([r = renderer_] {
            r->flushing_ = true;
            ++r->flushes_;
        });
        return S_OK;
    }
    STDMETHODIMP EndFlush() override {
        renderer_->Changed([r = renderer_] {
            r->flushing_ = false;
            ++r->endFlushes_;
        });
        return S_OK;
    }
    STDMETHODIMP EndOfStream() override {
        renderer_->Changed([r = renderer_] { ++r->endOfStreams_; });
        return S_OK;
    }

    // IMemInputPin: the upstream pin brings its own allocator.
    STDMETHODIMP GetAllocator(IMemAllocator**) override { return VFW_E_NO_ALLOCATOR; }
    STDMETHODIMP NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Receive(IMediaSample* sample) override { return renderer_->Receive(sample); }
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override {
        if (!samples || !processed) return E_POINTER;
        *processed = 0;
        // Stops at the first answer other than S_OK: if the second of three samples gets S_FALSE,
        // *processed is 1 and the third is not delivered, though the second is already in
        // received_.
        for (long i = 0; i < count; ++i) {
            const HRESULT hr = Receive(samples[i]);
            if (hr != S_OK) return hr;
            ++*processed;
        }
        return S_OK;
    }
    // S_OK means that Receive may block, as it does while it holds a sample.
    STDMETHODIMP ReceiveCanBlock() override { return S_OK; }

private:
    TestRenderer* const renderer_;
};

ComPtr<IBaseFilter> TestRenderer::Create(TestRenderer** self) {
    auto* renderer = new TestRenderer();
    // *self gets no reference of its own, so it is valid only while something holds the filter.
    if (self) *self = renderer;
    ComPtr<IBaseFilter> filter(static_cast<IBaseFilter*>(renderer));
    return filter;
}

// The base receives lock_'s address before lock_ is constructed, so its constructor may keep the
// address but not lock it. The pin is made in the body, when lock_ is ready.
TestRenderer::TestRenderer()
    : CBaseFilter(L"Test renderer", nullptr, &lock_, CLSID_TestRenderer),
      lock_(velmiro::LockRank::kState) {
    HRESULT hr = S_OK;
    pin_ = new TestRendererPin(this, &hr);
}

TestRenderer::~TestRenderer() { delete pin_; }

IPin* TestRenderer::InputPin() { return pin_; }

velmiro::CBasePin* TestRenderer::GetPin(int n) { return n == 0 ? pin_ : nullptr; }

STDMETHODIMP TestRenderer::Stop() {
    const HRESULT hr = CBaseFilter::Stop();
    // Set whatever the base answered, so a held Receive is let go; Pause and Run change the mode
    // only on success.
    SetMode(Mode::kStopped);
    return hr;
}

STDMETHODIMP TestRenderer::Pause() {
    const HRESULT hr = CBaseFilter::Pause();
    if (SUCCEEDED(hr)) SetMode(Mode::kPaused);
    return hr;
}

STDMETHODIMP TestRenderer::Run(REFERENCE_TIME start) {
    const HRESULT hr = CBaseFilter::Run(start);
    if (SUCCEEDED(hr)) SetMode(Mode::kRunning);
    return hr;
}

void TestRenderer::SetMode(Mode mode) {
    Changed([&] { mode_ = mode; });
}

// Records the sample, runs an armed call, holds if paused, and then answers from the state at that
// moment. Samples answered with S_FALSE or VFW_E_WRONG_STATE are therefore in received_ too.
HRESULT TestRenderer::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    const ReceivedSample got = SampleSeen(sample, false);
    std::function<void()> call;
    Changed([&] {
        received_.push_back(got);
        // The swap empties call_, so an armed call runs once. It runs outside the mutex, because
        // it may call methods that lock it.
        std::swap(call, call_);
        if (call) entered_ = true;
    });
    if (call) {
        call();
        Changed([this] { done_ = true; });
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Checked after the armed call, which may itself have changed the mode or started a flush.
    if (holdWhilePaused_ && mode_ == Mode::kPaused && !flushing_) {
        holding_ = true;
        // holding_ is set without Changed here, so WaitHolding needs this wake-up.
        changed_.notify_all();
        changed_.wait(lock, [this] { return mode_ != Mode::kPaused || flushing_; });
        holding_ = false;
    }
    // Flushing takes precedence over the mode: a stopped renderer in a flush answers S_FALSE.
    if (flushing_) return S_FALSE;
    return mode_ == Mode::kStopped ? VFW_E_WRONG_STATE : S_OK;
}

void TestRenderer::Arm(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(mutex_);
    call_ = std::move(call);
    // Clears the marks of an earlier call, so that WaitEntered and WaitDone wait for this one.
    entered_ = done_ = false;
}

bool TestRenderer::WaitEntered(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return entered_; });
}

bool TestRenderer::WaitDone(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return done_; });
}

bool TestRenderer::WaitForSamples(long count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // received_ is not emptied between runs, so count is a total: after 5 samples, waiting for 3
    // more takes a count of 8.
    return changed_.wait_for(lock, timeout,
                             [&] { return static_cast<long>(received_.size()) >= count; });
}

bool TestRenderer::WaitHolding(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return holding_; });
}

bool TestRenderer::WaitStarted(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return mode_ != Mode::kStopped; });
}

long TestRenderer::Samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<long>(received_.size());
}

long TestRenderer::Flushes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return flushes_;
}

long TestRenderer::EndFlushes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return endFlushes_;
}

long TestRenderer::EndOfStreams() {
    std::lock_guard<std::mutex> lock(mutex_);
    return endOfStreams_;
}

std::vector<ReceivedSample> TestRenderer::Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void TestRenderer::HoldWhilePaused(bool hold) {
    // Applies to samples that have yet to reach the hold. One already held stays held, since its
    // wait looks only at mode_ and flushing_.
    Changed([&] { holdWhilePaused_ = hold; });
}

void TestRenderer::OnNextDisconnect(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces a hook that has not run yet.
    onDisconnect_ = std::move(hook);
}

}  // namespace test
