// Tests of the 64-bit millisecond clock: wrap counting with an injected counter, and reads from
// two threads at once across a wrap.
#include "capture/millisecond_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace velmiro {
namespace {

constexpr uint64_t kWrap = uint64_t{1} << 32;

// Feeds the clock one raw reading after another and checks what each read returns.
TEST(MillisecondClock, ExtendsTheCounterAcrossWraps) {
    struct Step {
        uint32_t raw;
        uint64_t expected;
    };
    const Step steps[] = {
        {0, 0},  // first reading, nothing wrapped
        {5010, 5010},
        {5010, 5010},                // an equal reading is not a wrap
        {4294967295u, 4294967295u},  // the counter's last value
        {3, kWrap + 3},              // the first wrap
        {0, 2 * kWrap},              // below the previous reading again: a second wrap
        {70, 2 * kWrap + 70},
        {4294967295u, 2 * kWrap + 4294967295u},
        {4294967295u, 2 * kWrap + 4294967295u},
        {0, 3 * kWrap},
    };
    uint32_t raw = 0;
    MillisecondClock clock([&raw] { return raw; });
    uint64_t previous = 0;
    for (const Step& step : steps) {
        raw = step.raw;
        const uint64_t value = clock.Read();
        EXPECT_EQ(value, step.expected) << "raw " << step.raw;
        EXPECT_GE(value, previous);
        previous = value;
    }
}

TEST(MillisecondClock, FirstReadingStartsFromZeroWrapBase) {
    uint32_t raw = 123456;
    MillisecondClock clock([&raw] { return raw; });
    EXPECT_EQ(clock.Read(), 123456u);
    raw = 123457;
    EXPECT_EQ(clock.Read(), 123457u);
}

TEST(MillisecondClock, ReadsTheCounterOncePerUncontendedRead) {
    int calls = 0;
    MillisecondClock clock([&calls] { return static_cast<uint32_t>(++calls * 10); });
    EXPECT_EQ(clock.Read(), 10u);
    EXPECT_EQ(clock.Read(), 20u);
    EXPECT_EQ(calls, 2);
}

// Two threads read the clock as fast as they can while the counter, advanced by every raw
// reading of either thread, crosses 2^32. A reading compared with a newer stored one would
// count a wrap that did not happen and jump a whole 2^32 ahead.
TEST(MillisecondClock, ConcurrentReadsAcrossAWrapCountOnlyTheRealWrap) {
    constexpr uint32_t kStart = 4294967295u - 50000;  // the wrap comes early in the run
    constexpr int kReadsPerThread = 300000;

    std::atomic<uint32_t> counter{kStart};
    std::atomic<uint64_t> rawReadings{0};
    MillisecondClock clock([&] {
        rawReadings.fetch_add(1, std::memory_order_relaxed);
        return counter.fetch_add(1, std::memory_order_relaxed);
    });

    std::atomic<int> ready{0};
    auto reader = [&](std::vector<uint64_t>& values) {
        values.reserve(kReadsPerThread);
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        for (int i = 0; i < kReadsPerThread; ++i) {
            values.push_back(clock.Read());
        }
    };
    std::vector<uint64_t> first;
    std::vector<uint64_t> second;
    std::thread a(reader, std::ref(first));
    std::thread b(reader, std::ref(second));
    a.join();
    b.join();

    // Every raw reading is kStart plus the number of readings before it, so no value can exceed
    // kStart + (readings - 1) unless a false wrap added 2^32.
    const uint64_t largestPossible = kStart + rawReadings.load() - 1;
    for (const std::vector<uint64_t>* values : {&first, &second}) {
        ASSERT_EQ(values->size(), static_cast<size_t>(kReadsPerThread));
        EXPECT_GE(values->front(), kStart);
        for (size_t i = 1; i < values->size(); ++i) {
            ASSERT_GE((*values)[i], (*values)[i - 1]) << "read " << i << " went back";
        }
        EXPECT_LE(values->back(), largestPossible);
        EXPECT_LT(values->back(), 2 * kWrap);
    }
    // The run did cross the counter's wrap, so the test exercised it.
    EXPECT_GT(std::max(first.back(), second.back()), kWrap);
}

}  // namespace
}  // namespace velmiro
