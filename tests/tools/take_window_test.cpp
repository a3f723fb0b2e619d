// Which frames velmiro-record keeps under --seconds S, fed as stamped frames in the order of
// their arrival: the frames whose sample times lie in the first S seconds, counted from the
// first frame's, so the frame exactly S seconds after the first is the first one left out.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/record/frame_timing.h"

namespace {

struct Stamped {
    bool hasTime;
    int64_t start;                // the sample's start time, 100 ns units
    double arrival;               // seconds
    std::optional<int64_t> kept;  // the start time the take gives it, or nothing: left out
};

// A frame with a sample time. It arrives at half the pace of its stamps, so that a window that
// went by arrival would keep frames past the end.
Stamped Timed(int64_t start, std::optional<int64_t> kept) {
    return {true, start, 100.0 + start / 1e7 * 0.5, kept};
}
constexpr std::nullopt_t kLeftOut = std::nullopt;

TEST(RecorderTake, KeepsTheFramesOfTheFirstSecondsByTheirSampleTimes) {
    const struct {
        const char* name;
        std::optional<double> seconds;
        std::vector<Stamped> frames;
    } cases[] = {
        {"3 s at 10 fps: the frame at 3.0 s is the 31st and left out",
         3.0,
         {Timed(0, 0), Timed(1000000, 1000000), Timed(29000000, 29000000),
          Timed(30000000, kLeftOut)}},
        {"100 ns before the end is kept", 3.0, {Timed(0, 0), Timed(29999999, 29999999)}},
        {"counted from the first frame's time, not from the graph's start",
         3.0,
         {Timed(5330000, 5330000), Timed(35329999, 35329999), Timed(35330000, kLeftOut)}},
        {"1 s at 30 fps, stamps in whole milliseconds",
         1.0,
         {Timed(0, 0), Timed(9990000, 9990000), Timed(10000000, kLeftOut)}},
        {"a fraction of a second",
         2.5,
         {Timed(0, 0), Timed(24990000, 24990000), Timed(25000000, kLeftOut)}},
        {"a gap across the end",
         1.0,
         {Timed(0, 0), Timed(9000000, 9000000), Timed(12000000, kLeftOut)}},
        {"without sample times, by arrival after the first frame's",
         3.0,
         {{false, 777, 12.5, 0}, {false, 0, 15.4999999, 29999999}, {false, 0, 15.5, kLeftOut}}},
        {"without --seconds every frame is kept",
         std::nullopt,
         {Timed(0, 0), Timed(30000000, 30000000), Timed(864000000000, 864000000000)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        record::TakeWindow window(c.seconds);
        EXPECT_FALSE(window.HaveFirst());
        for (size_t i = 0; i < c.frames.size(); ++i) {
            const Stamped& f = c.frames[i];
            EXPECT_EQ(window.Admit(f.hasTime, f.start, f.arrival), f.kept) << "frame " << i;
            EXPECT_TRUE(window.HaveFirst());
            EXPECT_EQ(window.FirstArrival(), c.frames[0].arrival);
        }
    }
}

}  // namespace
