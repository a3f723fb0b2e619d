// What a recording's sample times say: which frames a recording of S seconds keeps, and against
// its nominal frame duration the frames that came late and the frame slots that were missed.
// Plain C++, no platform calls.
#pragma once

#include <cstdint>
#include <optional>

namespace record {

// The first S seconds of a recording, by sample time: a frame is kept while its start time lies
// less than S seconds after the first frame's; the frame exactly S seconds after the first
// begins the next S seconds and is not kept. Without S every frame is kept. Frames come in the
// order of their arrival.
class TakeWindow {
public:
    // seconds, when given, above 0.
    explicit TakeWindow(std::optional<double> seconds);

    // The next frame's start time in 100 ns units: its sample time when it has one, else its
    // arrival (in seconds) after the first frame's arrival. The first frame opens the window.
    // Nothing when the frame lies past the window and is not kept.
    std::optional<int64_t> Admit(bool hasTime, int64_t sampleStart, double arrival);

    bool HaveFirst() const { return haveFirst_; }
    // The first frame's arrival, in seconds; 0 before it.
    double FirstArrival() const { return firstArrival_; }

private:
    const std::optional<int64_t> length_;  // S in 100 ns units
    bool haveFirst_ = false;
    int64_t firstStart_ = 0;
    double firstArrival_ = 0;
};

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
