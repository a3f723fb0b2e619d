// FrameQueue: the sample grabber's callback. On the graph's streaming thread it copies each
// sample with its time stamps and arrival time into a bounded queue; the recorder's main thread
// takes the frames out and writes them, so that the files are only ever touched by one thread
// and a slow disk never blocks the stream. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "framework/scoped_handle.h"
#include "tools/record/platform.h"

namespace record {

struct Frame {
    bool hasTime = false;
    REFERENCE_TIME start = 0;  // the sample's start time, 100 ns units from the graph's Run
    double arrival = 0;        // seconds on the performance counter when the sample came
    std::vector<BYTE> data;
};

class FrameQueue final : public ISampleGrabberCB {
public:
    // Holds at most capacity frames; a sample that finds the queue full is counted, not kept.
    explicit FrameQueue(size_t capacity);
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    // The recorder owns the queue and outlives the graph; the grabber's references do not
    // count.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double time, IMediaSample* sample) override;
    STDMETHODIMP BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }

    // Signalled while frames wait in the queue.
    HANDLE Ready() const { return ready_.get(); }
    // Moves every waiting frame into frames (which is cleared first).
    void Take(std::vector<Frame>& frames);
    // Gives written frames back, so that their buffers serve the next samples.
    void Recycle(std::vector<Frame>& frames);
    // Samples that arrived while the queue was full.
    uint64_t Overflows();

private:
    const size_t capacity_;
    const velmiro::UniqueHandle ready_;
    std::mutex mutex_;
    std::vector<Frame> waiting_;
    std::vector<std::vector<BYTE>> spare_;
    uint64_t overflows_ = 0;
};

// Seconds on the performance counter.
double NowSeconds();

}  // namespace record
