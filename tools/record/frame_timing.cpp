#include "tools/record/frame_timing.h"

namespace record {

void FrameTiming::Add(int64_t start) {
    ++report_.frames;
    if (havePrevious_) {
        const int64_t gap = start - previous_;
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
