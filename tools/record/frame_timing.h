// What a recording's sample times say against its nominal frame duration: frames that came
// late and frame slots that were missed. Plain C++, no platform calls.
#pragma once

#include <cstdint>

namespace record {

struct TimingReport {
    uint64_t frames = 0;
    // Frames whose start time lies more than one and a half nominal durations after the
    // previous frame's.
    uint64_t late = 0;
    // Nominal frame slots between two frames that no frame filled: a gap nearest to k
    // durations (a tie counting down) misses k - 1 frames; only late frames miss slots.
    uint64_t missed = 0;
};

class FrameTiming {
public:
    // nominalDuration in 100 ns units, above 0.
    explicit FrameTiming(int64_t nominalDuration) : nominal_(nominalDuration) {}

    // The start time of the next frame, in 100 ns units.
    void Add(int64_t start);
    TimingReport Report() const { return report_; }

private:
    const int64_t nominal_;
    bool havePrevious_ = false;
    int64_t previous_ = 0;
    TimingReport report_;
};

}  // namespace record
