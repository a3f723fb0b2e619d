// The arithmetic of frame pacing and sample time stamps: how long the pin's worker thread sleeps
// before a frame and which start and stop times the sample gets. Clock values are milliseconds
// of the MillisecondClock; sample times are 100 ns units. Pure functions, callable on any thread.
#pragma once

#include <cstdint>
#include <optional>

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

}  // namespace velmiro
