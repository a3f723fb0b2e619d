// Pacing and stamping arithmetic. Pure functions, callable on any thread. The sums and
// differences are formed in unsigned 64-bit arithmetic, which wraps instead of overflowing, and
// only then read as signed values.
#include "capture/frame_pacing.h"

namespace velmiro {

namespace {

constexpr uint64_t kTicksPerMillisecond = 10000;  // 100 ns units

}  // namespace

std::optional<uint32_t> PacingSleep(uint64_t now, int64_t lastFrameTime, uint32_t interval) {
    const uint64_t last = static_cast<uint64_t>(lastFrameTime);
    const int64_t elapsed = static_cast<int64_t>(now - last);
    if (elapsed > int64_t{interval}) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(last + interval - now);
}

SampleTimes StampTimes(uint64_t now2, int64_t streamStartTime, uint64_t frameDuration) {
    if (streamStartTime == 0) {
        return SampleTimes{0, static_cast<int64_t>(frameDuration)};
    }
    const uint64_t start = (now2 - static_cast<uint64_t>(streamStartTime)) * kTicksPerMillisecond;
    return SampleTimes{static_cast<int64_t>(start), static_cast<int64_t>(start + frameDuration)};
}

}  // namespace velmiro
