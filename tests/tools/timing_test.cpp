// The arithmetic behind the tools' reports: the recorder's late and missed frames from sample
// times, and the benchmark's percentiles.
#include <gtest/gtest.h>

#include <vector>

#include "bench/statistics.h"
#include "tools/record/frame_timing.h"

namespace {

constexpr int64_t kTenFps = 1000000;  // 100 ms in 100 ns units

// A frame is late when its gap to the previous start time exceeds one and a half intervals, here
// 1500000 units. The missed slots are the gap in whole intervals, rounded, less one: 4000000 is
// four intervals, so three slots are missed but only one frame is late. In "two gaps" the steps
// are 2000000, 900000 and 2200000; the first and last each add one late frame and one missed slot.
TEST(FrameTiming, CountsLateFramesAndMissedSlotsFromTheGapsBetweenStartTimes) {
    const struct {
        const char* name;
        std::vector<int64_t> starts;
        uint64_t late, missed;
    } cases[] = {
        {"on time", {0, 1000000, 2000000, 3000000}, 0, 0},
        {"a little early or late", {0, 990000, 2010000, 3000000}, 0, 0},
        {"one and a half intervals is not yet late", {0, 1500000}, 0, 0},
        {"just over one and a half is late and misses a slot", {0, 1500001}, 1, 1},
        {"one slot missed", {0, 1000000, 3000000}, 1, 1},
        {"three slots missed in one gap", {0, 4000000}, 1, 3},
        {"two gaps", {0, 2000000, 2900000, 5100000}, 2, 2},
        {"one frame", {5000000}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        record::FrameTiming timing(kTenFps);
        // Start times go in ascending order, since each is measured against the one before; a lone
        // frame has no gap to judge.
        for (int64_t start : c.starts) timing.Add(start);
        const record::TimingReport report = timing.Report();
        EXPECT_EQ(report.frames, c.starts.size());
        EXPECT_EQ(report.late, c.late);
        EXPECT_EQ(report.missed, c.missed);
    }
}

// Nearest rank takes the value at position p / 100 * n, rounded up, and never interpolates. So the
// median of 1 to 100 is 50, not 50.5, and for two values 99% gives 1.98, hence rank 2 and 40. An
// empty set gives 0.
TEST(Percentile, IsTheNearestRankOfTheSortedValues) {
    const std::vector<double> hundred = [] {
        std::vector<double> v;
        for (int i = 100; i >= 1; --i) v.push_back(i);  // unsorted on purpose
        return v;
    }();
    EXPECT_EQ(bench::Percentile(hundred, 99), 99);
    EXPECT_EQ(bench::Percentile(hundred, 100), 100);
    EXPECT_EQ(bench::Median(hundred), 50);
    EXPECT_EQ(bench::Percentile(hundred, 0.5), 1);
    EXPECT_EQ(bench::Median({7, 1, 3}), 3);
    EXPECT_EQ(bench::Percentile({2, 40}, 99), 40);
    EXPECT_EQ(bench::Median({}), 0);
}

}  // namespace
