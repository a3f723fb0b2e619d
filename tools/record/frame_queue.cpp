/*
 * Passes frames from the streaming thread to the thread that takes them. SampleCB fills waiting_,
 * Take empties it, and Recycle returns the buffers through spare_ for SampleCB to reuse; one mutex
 * guards both lists and the overflow count.
 */
#include "tools/record/frame_queue.h"

namespace record {

double NowSeconds() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / frequency;
}

// The event is manual-reset and starts unsignalled; it stays set until Take resets it.
FrameQueue::FrameQueue(size_t capacity)
    : capacity_(capacity), ready_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

STDMETHODIMP FrameQueue::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
        *ppv = static_cast<ISampleGrabberCB*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP FrameQueue::SampleCB(double, IMediaSample* sample) {
    // Read before the copy and the lock, so that waiting for either does not delay the time stamp.
    const double arrival = NowSeconds();
    try {
        BYTE* data = nullptr;
        const long length = sample->GetActualDataLength();
        if (FAILED(sample->GetPointer(&data)) || !data || length <= 0) return S_OK;
        Frame frame;
        REFERENCE_TIME stop = 0;
        frame.hasTime = SUCCEEDED(sample->GetTime(&frame.start, &stop));
        frame.arrival = arrival;
        std::lock_guard<std::mutex> lock(mutex_);
        if (waiting_.size() >= capacity_) {
            ++overflows_;
            return S_OK;
        }
        if (!spare_.empty()) {
            frame.data = std::move(spare_.back());
            spare_.pop_back();
        }
        // A recycled buffer that is large enough takes the copy without a new allocation.
        frame.data.assign(data, data + length);
        waiting_.push_back(std::move(frame));
        // Set under the same lock that Take holds for its reset; otherwise a reset could wipe out
        // the signal for a frame just queued.
        SetEvent(ready_.get());
    } catch (...) {
        // Out of memory: the frame is lost, the stream goes on.
        std::lock_guard<std::mutex> lock(mutex_);
        // Unwinding has already released the lock taken in the try block, so it can be taken again
        // here. No exception may cross into the COM caller.
        ++overflows_;
    }
    return S_OK;
}

void FrameQueue::Take(std::vector<Frame>& frames) {
    frames.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    frames.swap(waiting_);
    ResetEvent(ready_.get());
}

void FrameQueue::Recycle(std::vector<Frame>& frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Frame& frame : frames) {
        // Buffers beyond the capacity are freed, which bounds the memory kept for reuse.
        if (spare_.size() < capacity_) spare_.push_back(std::move(frame.data));
    }
    frames.clear();
}

uint64_t FrameQueue::Overflows() {
    std::lock_guard<std::mutex> lock(mutex_);
    return overflows_;
}

}  // namespace record
