// Tests of frame pacing and sample stamping: the arithmetic alone, and the pacer that the filter's
// Run and Stop and the pin's FillBuffer use, over the millisecond clock and a counter of ours.
#include "capture/frame_pacing.h"

#include "capture/capture_settings.h"
#include "capture/millisecond_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmiro {
namespace {

constexpr uint64_t kWrap = uint64_t{1} << 32;
constexpr std::optional<uint32_t> kNoSleep = std::nullopt;

TEST(PacingSleep, WaitsOutTheRestOfTheInterval) {
    struct Case {
        const char* what;
        uint64_t now;
        int64_t lastFrameTime;
        uint32_t interval;
        std::optional<uint32_t> sleep;
    };
    const Case cases[] = {
        {"elapsed equal to the interval still sleeps 0", 1100, 1000, 100, 0u},
        {"elapsed one past the interval does not sleep", 1101, 1000, 100, kNoSleep},
        {"elapsed one short of the interval", 1099, 1000, 100, 1u},
        {"no time elapsed", 1000, 1000, 100, 100u},
        {"a Run stored a later time: interval + |elapsed|", 995, 1000, 100, 105u},
        {"first frame after construction or Stop", 5010, 0, 100, kNoSleep},
        {"a clock still below one interval is paced from 0", 50, 0, 100, 50u},
        {"across the counter's wrap", kWrap + 10, static_cast<int64_t>(kWrap - 50), 100, 40u},
        {"late across the counter's wrap", kWrap + 60, static_cast<int64_t>(kWrap - 50), 100,
         kNoSleep},
        {"the argument keeps the low 32 bits only", 1000, static_cast<int64_t>(1005 + kWrap), 100,
         105u},
        {"30 fps on time", 2033, 2000, 33, 0u},
        {"7 fps late by one", 2143, 2000, 142, kNoSleep},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PacingSleep(c.now, c.lastFrameTime, c.interval), c.sleep) << c.what;
    }
}

TEST(StampTimes, CountsFromTheStreamStart) {
    struct Case {
        const char* what;
        uint64_t now2;
        int64_t streamStartTime;
        uint64_t frameDuration;
        int64_t start, stop;
    };
    const Case cases[] = {
        {"one interval after Run", 5500, 5400, 1000000, 1000000, 2000000},
        {"at the Run itself", 5400, 5400, 1000000, 0, 1000000},
        {"not run: start 0", 5010, 0, 1000000, 0, 1000000},
        {"not run at 30 fps", 123456, 0, 333333, 0, 333333},
        {"a late frame lands on the 1 ms grid", 5753, 5400, 1000000, 3530000, 4530000},
        {"a Run later than the frame gives a negative start", 5390, 5400, 1000000, -100000, 900000},
        {"across the counter's wrap", kWrap + 50, static_cast<int64_t>(kWrap - 50), 1428571,
         1000000, 2428571},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SampleTimes times = StampTimes(c.now2, c.streamStartTime, c.frameDuration);
        EXPECT_EQ(times.start, c.start);
        EXPECT_EQ(times.stop, c.stop);
    }
}

// The pacer as the filter holds it, over a millisecond clock that reads a counter of the test's
// own, with a Sleep that is exact (it advances the counter by its argument) and recorded.
class PacedCounter {
public:
    struct Frame {
        uint64_t now;                   // the clock as the frame begins
        std::optional<uint32_t> sleep;  // the pacer's one Sleep, if it made one
        uint64_t now2;                  // the clock after the wait
        SampleTimes times;
    };

    explicit PacedCounter(uint32_t counter) : counter_(counter) {}

    void SetCounter(uint32_t raw) { counter_ = raw; }
    void Advance(uint32_t milliseconds) { counter_ += milliseconds; }

    void Run() { pacer_.Run(); }
    void Stop() { pacer_.Stop(); }

    Frame PaceFrame(int32_t frameRate) {
        sleeps_.clear();
        Frame frame{};
        // Reading the clock here changes nothing: the counter stands still until the pacer
        // sleeps.
        frame.now = clock_.Read();
        frame.times = pacer_.PaceFrame(frameRate);
        frame.now2 = clock_.Read();
        EXPECT_LE(sleeps_.size(), 1u) << "more than one Sleep for one frame";
        if (!sleeps_.empty()) frame.sleep = sleeps_.front();
        return frame;
    }

    int64_t lastFrameTime() const { return pacer_.LastFrameTime(); }
    int64_t streamStartTime() const { return pacer_.StreamStartTime(); }

private:
    uint32_t counter_;
    std::vector<uint32_t> sleeps_;
    MillisecondClock clock_{[this] { return counter_; }};
    FramePacer pacer_{clock_, [this](uint32_t milliseconds) {
                          sleeps_.push_back(milliseconds);
                          Advance(milliseconds);
                      }};
};

enum class Event { kFrame, kRun, kStop };

struct ExampleRow {
    const char* what;
    Event event;
    uint64_t at;  // the counter's reading when the event starts (now for a frame)
    std::optional<uint32_t> sleep;
    uint64_t now2;
    int64_t start, stop;
    uint64_t lastFrameTimeAfter;
    uint64_t streamStartTimeAfter;
};

// Ten frames per second: a frame paused before the Run, frames whose capture took 15 ms and
// 150 ms, one exactly on time; then a Stop, a frame while stopped and a second
// Run, whose first frame is stamped like the first one of the first Run.
const ExampleRow kTenFpsExample[] = {
    {"frame A, paused from stopped", Event::kFrame, 5010, kNoSleep, 5010, 0, 1000000, 5010, 0},
    {"Run at 5,400", Event::kRun, 5400, {}, 0, 0, 0, 5400, 5400},
    {"frame B, capture took 15 ms", Event::kFrame, 5417, 83u, 5500, 1000000, 2000000, 5500, 5400},
    {"frame C", Event::kFrame, 5518, 82u, 5600, 2000000, 3000000, 5600, 5400},
    {"frame D, capture took 150 ms", Event::kFrame, 5753, kNoSleep, 5753, 3530000, 4530000, 5753,
     5400},
    {"frame E", Event::kFrame, 5765, 88u, 5853, 4530000, 5530000, 5853, 5400},
    {"frame F, exactly on time", Event::kFrame, 5953, 0u, 5953, 5530000, 6530000, 5953, 5400},
    {"Stop", Event::kStop, 5960, {}, 0, 0, 0, 0, 0},
    {"frame after Stop does not wait", Event::kFrame, 6100, kNoSleep, 6100, 0, 1000000, 6100, 0},
    {"second Run at 6,200", Event::kRun, 6200, {}, 0, 0, 0, 6200, 6200},
    {"its first frame, like B", Event::kFrame, 6217, 83u, 6300, 1000000, 2000000, 6300, 6200},
    {"Run again without Stop (pause, run)", Event::kRun, 6350, {}, 0, 0, 0, 6350, 6350},
    {"stamps restart from that Run", Event::kFrame, 6360, 90u, 6450, 1000000, 2000000, 6450, 6350},
};

// Replays the sequence with the counter at the values written in the rows, and again with the
// counter offset so that it wraps during frame B's wait: waits and stamps are the same, clock
// values move by the offset.
TEST(FramePacing, TenFramesPerSecondWithLateEarlyAndTimelyFrames) {
    constexpr uint64_t kOffsets[] = {0, kWrap - 5450};
    for (const uint64_t offset : kOffsets) {
        SCOPED_TRACE(testing::Message() << "counter offset " << offset);
        PacedCounter timing(0);
        const auto clockValue = [offset](uint64_t tableValue) {
            return tableValue == 0 ? 0 : offset + tableValue;
        };
        for (const ExampleRow& row : kTenFpsExample) {
            SCOPED_TRACE(row.what);
            timing.SetCounter(static_cast<uint32_t>(offset + row.at));
            switch (row.event) {
                case Event::kRun:
                    timing.Run();
                    break;
                case Event::kStop:
                    timing.Stop();
                    break;
                case Event::kFrame: {
                    const PacedCounter::Frame frame = timing.PaceFrame(10);
                    EXPECT_EQ(frame.now, clockValue(row.at));
                    EXPECT_EQ(frame.sleep, row.sleep);
                    EXPECT_EQ(frame.now2, clockValue(row.now2));
                    EXPECT_EQ(frame.times.start, row.start);
                    EXPECT_EQ(frame.times.stop, row.stop);
                    break;
                }
            }
            EXPECT_EQ(static_cast<uint64_t>(timing.lastFrameTime()),
                      clockValue(row.lastFrameTimeAfter));
            EXPECT_EQ(static_cast<uint64_t>(timing.streamStartTime()),
                      clockValue(row.streamStartTimeAfter));
        }
    }
}

// Frames whose capture takes no time follow each other exactly one interval apart; the stop
// time is always the nominal duration after the start, so where the interval was truncated the
// samples overlap.
TEST(FramePacing, OnTimeFramesAtSeveralRates) {
    struct Case {
        int32_t frameRate;
        uint32_t interval;
        int64_t duration;
        int64_t startSpacing;
        int64_t overlap;  // stop of one frame minus start of the next
    };
    const Case cases[] = {
        {7, 142, 1428571, 1420000, 8571}, {30, 33, 333333, 330000, 3333},
        {10, 100, 1000000, 1000000, 0},   {1, 1000, 10000000, 10000000, 0},
        {15, 66, 666666, 660000, 6666},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frameRate << " fps");
        PacedCounter timing(100000);
        timing.Run();
        std::vector<SampleTimes> stamps;
        for (int i = 0; i < 5; ++i) {
            const PacedCounter::Frame frame = timing.PaceFrame(c.frameRate);
            EXPECT_EQ(frame.sleep, c.interval);
            stamps.push_back(frame.times);
        }
        EXPECT_EQ(stamps.front().start, c.startSpacing);
        for (size_t i = 0; i < stamps.size(); ++i) {
            EXPECT_EQ(stamps[i].stop - stamps[i].start, c.duration);
            if (i > 0) {
                EXPECT_EQ(stamps[i].start - stamps[i - 1].start, c.startSpacing);
                EXPECT_EQ(stamps[i - 1].stop - stamps[i].start, c.overlap);
            }
        }
    }
}

// With captures of varying length, frames are at least one interval apart; a late frame does
// not sleep and moves the schedule later instead of catching up.
TEST(FramePacing, LateFramesMoveTheScheduleLater) {
    for (const int32_t frameRate : {7, 30}) {
        const uint32_t interval = FrameInterval(frameRate);
        SCOPED_TRACE(testing::Message() << frameRate << " fps, interval " << interval);
        const uint32_t captureTimes[] = {
            0, 1, interval - 1, interval, interval + 1, 3 * interval, 5, interval + 1, 0};
        PacedCounter timing(4000);
        timing.Run();
        uint64_t previous = timing.PaceFrame(frameRate).now2;
        for (const uint32_t capture : captureTimes) {
            SCOPED_TRACE(testing::Message() << "capture took " << capture << " ms");
            timing.Advance(capture);
            const PacedCounter::Frame frame = timing.PaceFrame(frameRate);
            if (capture <= interval) {
                EXPECT_EQ(frame.sleep, interval - capture);
                EXPECT_EQ(frame.now2 - previous, interval);
            } else {
                EXPECT_EQ(frame.sleep, kNoSleep);
                EXPECT_EQ(frame.now2 - previous, capture);
            }
            EXPECT_EQ(frame.times.start % 10000, 0);
            EXPECT_EQ(frame.times.stop - frame.times.start,
                      static_cast<int64_t>(FrameDuration(frameRate)));
            previous = frame.now2;
        }
    }
}

// A frame rate changed while streaming is used from the next frame on.
TEST(FramePacing, RateChangeTakesEffectOnTheNextFrame) {
    PacedCounter timing(1000);
    timing.Run();
    const PacedCounter::Frame atTen = timing.PaceFrame(10);
    const PacedCounter::Frame atThirty = timing.PaceFrame(30);
    EXPECT_EQ(atTen.sleep, 100u);
    EXPECT_EQ(atTen.times.stop - atTen.times.start, 1000000);
    EXPECT_EQ(atThirty.sleep, 33u);
    EXPECT_EQ(atThirty.times.start, 1330000);
    EXPECT_EQ(atThirty.times.stop, 1330000 + 333333);
}

}  // namespace
}  // namespace velmiro
