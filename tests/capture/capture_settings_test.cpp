// Tests of the capture settings rules and the frame geometry derived from them.
#include "capture/capture_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace velmiro {
namespace {

constexpr ScreenSize kScreen{1024, 768};
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// A number as the settings store holds it (unsigned 32-bit), placed in an int32 field.
int32_t Stored(uint32_t value) { return static_cast<int32_t>(value); }

void ExpectSettings(const CaptureSettings& actual, const CaptureSettings& expected) {
    EXPECT_EQ(actual.frameRate, expected.frameRate);
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.right, expected.right);
    EXPECT_EQ(actual.bottom, expected.bottom);
}

TEST(CaptureSettings, DefaultsAreTenFramesOfTheWholeScreen) {
    ExpectSettings(DefaultSettings(kScreen), {10, 0, 0, 1024, 768});
    ExpectSettings(DefaultSettings({1920, 1080}), {10, 0, 0, 1920, 1080});
}

TEST(CaptureSettings, FrameRateRuleIncludesBothEnds) {
    struct Case {
        int32_t frameRate;
        bool valid;
    };
    const Case cases[] = {
        {1, true},          {30, true},         {10, true},
        {0, false},         {31, false},        {-5, false},
        {kInt32Min, false}, {kInt32Max, false}, {Stored(4294967295u), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidFrameRate(c.frameRate), c.valid) << "frame rate " << c.frameRate;
    }
}

TEST(CaptureSettings, RegionRuleNeedsAllSixConditions) {
    struct Case {
        int32_t left, top, right, bottom;
        bool valid;
    };
    const Case cases[] = {
        {0, 0, 1024, 768, true},       // the whole screen: upper bounds are inclusive
        {0, 0, 1, 1, true},            // the smallest region
        {1023, 767, 1024, 768, true},  // the last pixel
        {100, 50, 740, 530, true},
        {-1, 0, 10, 10, false},    // 1: left >= 0
        {10, 0, 10, 10, false},    // 2: left < right
        {11, 0, 10, 10, false},    // 2: right before left
        {0, 0, 1025, 768, false},  // 3: right <= screen width
        {0, -1, 10, 10, false},    // 4: top >= 0
        {0, 10, 10, 10, false},    // 5: top < bottom
        {0, 0, 1024, 769, false},  // 6: bottom <= screen height
        {kInt32Min, 0, 10, 10, false},
        {0, 0, kInt32Max, 768, false},
        {0, 0, 1024, kInt32Max, false},
        {Stored(4294967295u), 0, 10, 10, false},  // stored as an unsigned number
        {0, 0, Stored(0x80000000u), 768, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidRegion(c.left, c.top, c.right, c.bottom, kScreen), c.valid)
            << c.left << "," << c.top << "," << c.right << "," << c.bottom;
    }
}

TEST(CaptureSettings, RegionRuleReadsTheScreenItIsGiven) {
    EXPECT_TRUE(IsValidRegion(0, 0, 1920, 1080, {1920, 1080}));
    EXPECT_FALSE(IsValidRegion(0, 0, 1920, 1080, kScreen));
    EXPECT_FALSE(IsValidRegion(0, 0, 1, 1, {0, 0}));
}

TEST(CaptureSettings, RepairAtPinCreation) {
    struct Case {
        const char* what;
        CaptureSettings loaded;
        CaptureSettings repaired;
    };
    const Case cases[] = {
        {"valid values stay", {25, 10, 20, 640, 480}, {25, 10, 20, 640, 480}},
        {"rate 30 stays", {30, 0, 0, 1024, 768}, {30, 0, 0, 1024, 768}},
        {"rate 1 stays", {1, 0, 0, 1024, 768}, {1, 0, 0, 1024, 768}},
        {"rate 0", {0, 10, 20, 640, 480}, {10, 10, 20, 640, 480}},
        {"rate 31", {31, 10, 20, 640, 480}, {10, 10, 20, 640, 480}},
        {"rate stored as 4294967295",
         {Stored(4294967295u), 10, 20, 640, 480},
         {10, 10, 20, 640, 480}},
        {"rate stored as 2^31", {Stored(0x80000000u), 10, 20, 640, 480}, {10, 10, 20, 640, 480}},
        {"region up to the screen's edges stays", {12, 5, 7, 1024, 768}, {12, 5, 7, 1024, 768}},
        {"left equal to right", {12, 300, 0, 300, 768}, {12, 0, 0, 1024, 768}},
        {"left stored as 4294967295",
         {12, Stored(4294967295u), 0, 300, 400},
         {12, 0, 0, 1024, 768}},
        {"bottom stored as 2^31", {12, 0, 0, 300, Stored(0x80000000u)}, {12, 0, 0, 1024, 768}},
        {"one value out of range replaces all four",
         {12, 100, 100, 5000, 700},
         {12, 0, 0, 1024, 768}},
        {"saved on a larger screen", {12, 0, 0, 1920, 1080}, {12, 0, 0, 1024, 768}},
        {"both invalid", {0, 10, 10, 10, 10}, {10, 0, 0, 1024, 768}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureSettings settings = c.loaded;
        RepairLoadedSettings(settings, kScreen);
        ExpectSettings(settings, c.repaired);
    }
}

TEST(CaptureSettings, RepairUsesTheScreenItIsGiven) {
    CaptureSettings settings{10, 0, 0, 1920, 1080};
    RepairLoadedSettings(settings, {1920, 1080});
    ExpectSettings(settings, {10, 0, 0, 1920, 1080});

    settings = {10, 0, 0, 5000, 5000};
    RepairLoadedSettings(settings, {1366, 768});
    ExpectSettings(settings, {10, 0, 0, 1366, 768});
}

TEST(FrameGeometry, StrideAndImageSize) {
    struct Case {
        int32_t width, height;
        uint16_t bitCount;
        uint32_t stride, imageSize;
    };
    const Case cases[] = {
        {1, 1, 24, 4, 4},
        {2, 1, 24, 8, 8},
        {4, 1, 24, 12, 12},  // already a multiple of four: no padding
        {641, 480, 24, 1924, 923520},
        {641, -480, 24, 1924, 923520},  // a top-down height gives the same size
        {1024, 768, 24, 3072, 2359296},
        {1366, 768, 24, 4100, 3148800},
        {1920, 1080, 24, 5760, 6220800},
        {641, 480, 32, 2564, 1230720},
        {641, 480, 8, 644, 309120},
        {1, 1, 1, 4, 4},
        {0, 480, 24, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.bitCount);
        EXPECT_EQ(Stride(c.width, c.bitCount), c.stride);
        EXPECT_EQ(ImageSize(c.width, c.height, c.bitCount), c.imageSize);
    }
}

TEST(FrameGeometry, DefaultBitCountIs24) {
    EXPECT_EQ(Stride(641), 1924u);
    EXPECT_EQ(ImageSize(641, 480), 923520u);
}

TEST(FrameGeometry, ImageSizeOfTheMostNegativeHeightIsDefined) {
    // |INT32_MIN| is 2^31, and any stride (a multiple of 4) times 2^31 wraps to 0 in 32 bits.
    // Run under the sanitizers this also shows the negation is not signed overflow.
    EXPECT_EQ(ImageSize(1, kInt32Min), 0u);
    EXPECT_EQ(ImageSize(3, kInt32Min), 0u);
    EXPECT_EQ(ImageSize(3, -1), 12u);
    EXPECT_EQ(ImageSize(3, kInt32Min + 1), 12u * 0x7FFFFFFFu);
}

// The buffer a frame needs, as DecideBufferSize and SetFormat judge it: the same bytes as
// ImageSize while they fit a positive 32-bit size; nothing from 2 GiB on, where ImageSize's
// 32-bit product would turn negative as a long, or wrap past 4 GiB to a small, valid-looking
// size.
TEST(FrameGeometry, BufferSizeRefusesFramesOfTwoGibibytesAndMore) {
    struct Case {
        int32_t width, height;
        std::optional<int32_t> bytes;
    };
    const Case cases[] = {
        {1024, 768, 2359296},         {641, -480, 923520},
        {32768, 21845, 2147450880},    // 98304 bytes a row: the last height below 2 GiB
        {32768, 21846, std::nullopt},  // 2147549184 bytes
        {65536, 21846, std::nullopt},  // 4295098368 bytes, 131072 once wrapped to 32 bits
        {kInt32Max, 1, std::nullopt}, {1, kInt32Min, std::nullopt},
        {0, 480, std::nullopt},       {-5, 480, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        EXPECT_EQ(BufferSize(c.width, c.height), c.bytes);
        if (c.bytes) {
            EXPECT_EQ(static_cast<uint32_t>(*c.bytes), ImageSize(c.width, c.height));
        }
    }
    EXPECT_EQ(ImageSize(65536, 21846), 131072u) << "the wrap that BufferSize guards against";
}

TEST(FrameGeometry, DurationAndIntervalPerFrameRate) {
    struct Case {
        int32_t frameRate;
        uint64_t duration;
        uint32_t interval;
    };
    const Case cases[] = {
        {1, 10000000, 1000}, {3, 3333333, 333}, {7, 1428571, 142}, {10, 1000000, 100},
        {14, 714285, 71},    {15, 666666, 66},  {25, 400000, 40},  {30, 333333, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frameRate << " fps");
        EXPECT_EQ(FrameDuration(c.frameRate), c.duration);
        EXPECT_EQ(FrameInterval(c.frameRate), c.interval);
    }
}

TEST(FrameGeometry, DurationLimitsMatchTheFrameRateLimits) {
    EXPECT_EQ(FrameDuration(kMaxFrameRate), static_cast<uint64_t>(kMinFrameDuration));
    EXPECT_EQ(FrameDuration(kMinFrameRate), static_cast<uint64_t>(kMaxFrameDuration));
}

TEST(StreamConfigRules, FrameDurationClampAndResultingRate) {
    struct Case {
        int64_t proposed;
        int64_t clamped;
        int32_t frameRate;
    };
    const Case cases[] = {
        {666667, 666667, 14},  // not 15: the rate is truncated
        {666666, 666666, 15},    {333334, 333334, 29},     {333333, 333333, 30},
        {333332, 333333, 30},    {100000, 333333, 30},     {0, 333333, 30},
        {-1, 333333, 30},        {kInt64Min, 333333, 30},  {1000000, 1000000, 10},
        {9999999, 9999999, 1},   {10000000, 10000000, 1},  {10000001, 10000000, 1},
        {20000000, 10000000, 1}, {kInt64Max, 10000000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "AvgTimePerFrame " << c.proposed);
        const int64_t clamped = ClampFrameDuration(c.proposed);
        EXPECT_EQ(clamped, c.clamped);
        EXPECT_EQ(FrameRateFromDuration(clamped), c.frameRate);
    }
}

TEST(StreamConfigRules, ProposedFormatSizeMustFitTheScreen) {
    struct Case {
        int32_t left, top, width, height;
        bool fits;
    };
    const Case cases[] = {
        {0, 0, 1024, 768, true},
        {100, 0, 924, 768, true},  // the widest width at left 100
        {100, 0, 925, 768, false},
        {0, 600, 1024, 168, true},  // the tallest height at top 600
        {0, 600, 1024, 169, false},
        {1023, 767, 1, 1, true},
        {1024, 0, 1, 768, false},
        {0, 0, 1, 1, true},
        {100, 0, 0, 480, false},  // an empty width would leave right == left
        {100, 0, 640, 0, false},
        {0, 0, 640, -480, false},  // a top-down height is refused, at any top
        {0, 600, 640, -480, false},
        {200, 0, -100, 480, false},
        {0, 0, kInt32Min, 480, false},
        {100, 0, kInt32Max, 480, false},  // left + width is beyond int32
        {0, 100, 640, kInt32Max, false},
        {kInt32Max, 0, kInt32Max, 1, false},
        {-1, 0, 10, 10, false},  // a record whose left is already off the screen
        {0, -1, 10, 10, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatFitsScreen(c.left, c.top, c.width, c.height, kScreen), c.fits)
            << "left " << c.left << " top " << c.top << " size " << c.width << " x " << c.height;
    }
}

TEST(StreamConfigRules, EveryFittingSizeLeavesAValidRegion) {
    const std::vector<int32_t> origins = {kInt32Min, -1,  0,    1,    100,
                                          767,       768, 1023, 1024, kInt32Max};
    const std::vector<int32_t> sizes = {kInt32Min, -480, -1,  0,   1,    2,    168,  169,
                                        767,       768,  769, 924, 1023, 1024, 1025, kInt32Max};
    int accepted = 0;
    for (int32_t left : origins) {
        for (int32_t top : origins) {
            for (int32_t width : sizes) {
                for (int32_t height : sizes) {
                    if (!FormatFitsScreen(left, top, width, height, kScreen)) {
                        continue;
                    }
                    ++accepted;
                    // Accepted sums are at most the screen size, so they fit in int32.
                    EXPECT_TRUE(IsValidRegion(left, top, left + width, top + height, kScreen))
                        << left << "," << top << " + " << width << " x " << height;
                }
            }
        }
    }
    EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace velmiro
