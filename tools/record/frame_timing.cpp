/*
 * Decides from start times in 100 ns ticks which frames a take keeps, and counts late frames and
 * missed slots. Both classes carry state from frame to frame, so frames must be passed in order.
 */
#include "tools/record/frame_timing.h"

#include <cmath>

namespace record {
namespace {

constexpr double kTicksPerSecond = 1e7;

std::optional<int64_t> Ticks(std::optional<double> seconds) {
    if (!seconds) return std::nullopt;
    return std::llround(*seconds * kTicksPerSecond);
}

}  // namespace

TakeWindow::TakeWindow(std::optional<double> seconds) : length_(Ticks(seconds)) {}

std::optional<int64_t> TakeWindow::Admit(bool hasTime, int64_t sampleStart, double arrival) {
    const double sinceFirst = haveFirst_ ? arrival - firstArrival_ : 0;
    const int64_t start = hasTime ? sampleStart : std::llround(sinceFirst * kTicksPerSecond);
    if (!haveFirst_) {
        haveFirst_ = true;
        firstStart_ = start;
        firstArrival_ = arrival;
    }
    // For 2 seconds the length is 20,000,000 ticks: a frame 19,999,999 after the first is kept,
    // one at 20,000,000 is not.
    if (length_ && start - firstStart_ >= *length_) return std::nullopt;
    return start;
}

void FrameTiming::Add(int64_t start) {
    ++report_.frames;
    if (havePrevious_) {
        const int64_t gap = start - previous_;
        // In integers, with a nominal 400,000: a gap of 600,000 is not late and gives 1 slot;
        // 600,001 is late and gives 2, one missed.
        if (2 * gap > 3 * nominal_) ++report_.late;
        // The nearest whole number of durations, a tie counting down, so that exactly the late
        // frames miss slots.
        const int64_t slots = (2 * gap + nominal_ - 1) / (2 * nominal_);
        if (slots > 1) report_.missed += static_cast<uint64_t>(slots - 1);
    }
    previous_ = start;
    havePrevious_ = true;
}

}  // namespace record
