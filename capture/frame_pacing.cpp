// Pacing and stamping. The sums and differences are formed in unsigned 64-bit arithmetic, which
// wraps instead of overflowing, and only then read as signed values.
#include "capture/frame_pacing.h"

#include <utility>

#include "capture/capture_settings.h"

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
    // At 10 frames per second the interval is 100, so a last frame at 5000 and a clock of 5030
    // give 5000 + 100 - 5030 = 70 ms.
    return static_cast<uint32_t>(last + interval - now);
}

SampleTimes StampTimes(uint64_t now2, int64_t streamStartTime, uint64_t frameDuration) {
    if (streamStartTime == 0) {
        return SampleTimes{0, static_cast<int64_t>(frameDuration)};
    }
    // With a stream start of 5000 and a clock of 5100 the start is 100 * 10,000 = 1,000,000, a
    // tenth of a second.
    const uint64_t start = (now2 - static_cast<uint64_t>(streamStartTime)) * kTicksPerMillisecond;
    return SampleTimes{static_cast<int64_t>(start), static_cast<int64_t>(start + frameDuration)};
}

FramePacer::FramePacer(MillisecondClock& clock, SleepFunction sleep)
    : clock_(clock), sleep_(std::move(sleep)) {}

void FramePacer::Run() {
    // One reading serves both fields, so the first frame, which waits one interval, is stamped
    // about one interval after the stream start.
    const int64_t now = static_cast<int64_t>(clock_.Read());
    lastFrameTime_ = now;
    streamStartTime_ = now;
}

void FramePacer::Stop() {
    lastFrameTime_ = 0;
    streamStartTime_ = 0;
}

SampleTimes FramePacer::PaceFrame(int32_t frameRate) {
    const uint64_t now = clock_.Read();
    if (const auto wait = PacingSleep(now, lastFrameTime_.load(), FrameInterval(frameRate))) {
        sleep_(*wait);
    }
    // The sleep may overrun, so the stamp and the next interval both count from the time really
    // reached; a late frame is not made up for by shorter waits afterwards.
    const uint64_t now2 = clock_.Read();
    const SampleTimes times = StampTimes(now2, streamStartTime_.load(), FrameDuration(frameRate));
    lastFrameTime_ = static_cast<int64_t>(now2);
    return times;
}

}  // namespace velmiro
