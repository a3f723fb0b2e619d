// The arithmetic and the state of frame pacing and sample time stamps: how long the pin's worker
// thread sleeps before a frame, which start and stop times the sample gets, and what Run and Stop
// do to the two time fields that this depends on. Clock values are milliseconds of the
// MillisecondClock; sample times are 100 ns units. No platform call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "capture/millisecond_clock.h"

namespace velmiro {

// The Sleep argument before the next frame, or nullopt when the frame is late and must not
// sleep at all. elapsed = now - lastFrameTime (signed 64-bit); when elapsed <= interval the
// result is lastFrameTime + interval - now on the low 32 bits, so elapsed == interval gives 0
// and a negative elapsed (a Run that stored a later clock value) gives interval + |elapsed|.
std::optional<uint32_t> PacingSleep(uint64_t now, int64_t lastFrameTime, uint32_t interval);

// Start and stop times of one sample, REFERENCE_TIME values.
struct SampleTimes {
    int64_t start;
    int64_t stop;
};

// now2 is the clock value after the pacing wait. With a stream start time (not 0) the sample
// starts at (now2 - streamStartTime) * 10,000; without one, at 0. It always lasts
// frameDuration.
SampleTimes StampTimes(uint64_t now2, int64_t streamStartTime, uint64_t frameDuration);

// FramePacer: the filter's two time fields (last frame time, stream start time) and what each
// event does to them. Run and Stop are called on the application's thread that changes the
// filter's state, PaceFrame on the pin's worker thread for every frame; both fields are atomic,
// so no value is ever torn. The clock and the sleep belong to the owner and outlive the pacer.
class FramePacer {
public:
    using SleepFunction = std::function<void(uint32_t milliseconds)>;

    FramePacer(MillisecondClock& clock, SleepFunction sleep);
    FramePacer(const FramePacer&) = delete;
    FramePacer& operator=(const FramePacer&) = delete;

    // A Run (also one that follows a Pause without a Stop): both fields take the clock's value,
    // so stamps count from here and the first frame waits one interval.
    void Run();
    // A Stop: both fields become 0, so the next frame does not wait and is stamped from 0.
    void Stop();
    // One frame at the given rate: waits out the rest of the frame interval since the last
    // frame (no wait at all when the frame is late), reads the clock again, records that value
    // as the last frame time and returns the sample's times.
    SampleTimes PaceFrame(int32_t frameRate);

    int64_t LastFrameTime() const { return lastFrameTime_.load(); }
    int64_t StreamStartTime() const { return streamStartTime_.load(); }

private:
    MillisecondClock& clock_;
    const SleepFunction sleep_;
    std::atomic<int64_t> lastFrameTime_{0};
    std::atomic<int64_t> streamStartTime_{0};
};

}  // namespace velmiro
