// Tests of parameter string parsing: value extraction, decimal reading and what the region and
// frame-rate keys yield, over the edge cases the filter's Load must handle.
#include "filter/parameter_string.h"

#include "capture/capture_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace velmiro {
namespace {

using namespace std::string_view_literals;

constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr std::optional<int32_t> kNoRate = std::nullopt;
constexpr ScreenSize kScreen{1024, 768};

// The filter lowers the string before parsing; the test strings are plain ASCII, so lowering
// their ASCII letters does the same.
std::string Lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

TEST(ParameterString, ExtractValue) {
    struct Case {
        std::string_view text;
        std::string_view key;
        std::string_view value;
    };
    const Case cases[] = {
        {"fps=15", "fps=", "15"},
        {"left=1&top=2", "left=", "1"},
        {"left=1&top=2", "top=", "2"},
        {"left=1&top=2", "right=", ""},  // absent
        {"fps=", "fps=", ""},            // nothing after the key
        {"fps=&left=1", "fps=", ""},
        {"left=10&left=20", "left=", "10"},  // the first occurrence wins
        {"left=&left=20", "left=", ""},      // even when its value is empty
        {"xleft=10", "left=", "10"},         // a plain substring, anywhere
        {"left=10 top=20", "left=", "10 top=20"},
        {"left=10 top=20", "top=", "20"},
        {"a=b&&fps=3&&", "fps=", "3"},
        {"fps=1=2", "fps=", "1=2"},
        {"left = 10", "left=", ""},
        {"", "fps=", ""},
        {"fps", "fps=", ""},                 // the key cut short at the end
        {"fps=a\0b&c"sv, "fps=", "a\0b"sv},  // an embedded NUL is an ordinary character
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtractValue(c.text, c.key), c.value) << "'" << c.text << "' key " << c.key;
    }
}

TEST(ParameterString, ReadDecimalFollowsPercentD) {
    constexpr int32_t kUntouched = 777;
    struct Case {
        std::string_view value;
        std::optional<int32_t> read;  // nullopt: unreadable, out stays untouched
    };
    const Case cases[] = {
        {"0", 0},
        {"12", 12},
        {"+12", 12},
        {"-12", -12},
        {"-0", 0},
        {"007", 7},
        {" 12", 12},
        {" \t\n\v\f\r12", 12},  // all white space of the C locale
        {"  -5", -5},
        {"12frames", 12},
        {"12 34", 12},
        {"0x20", 0},
        {"3.9", 3},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"- 1", std::nullopt},  // no white space after the sign
        {"x12", std::nullopt},
        {"\xa0"
         "12",
         std::nullopt},  // not white space in the C locale
        {"2147483647", kInt32Max},
        {"-2147483648", kInt32Min},
        {"+2147483647", kInt32Max},
        {"0000000000000000000002147483647", kInt32Max},  // leading zeros are not overflow
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"4294967295", std::nullopt},
        {"4294967296", std::nullopt},  // would wrap to 0 in 32 bits
        {"99999999999999999999", std::nullopt},
        {"-99999999999999999999", std::nullopt},
        {"9223372036854775808", std::nullopt},  // beyond int64 too
        {"2147483648&fps=1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.value << "'");
        int32_t out = kUntouched;
        EXPECT_EQ(ReadDecimal(c.value, out), c.read.has_value());
        EXPECT_EQ(out, c.read.value_or(kUntouched));
    }
}

TEST(ParameterString, ReadDecimalStopsAtTheEndOfTheView) {
    // The digits after the view's end belong to the caller's buffer, not to the value.
    const std::string_view text = "1234";
    int32_t out = 0;
    EXPECT_TRUE(ReadDecimal(text.substr(0, 2), out));
    EXPECT_EQ(out, 12);
}

struct Region {
    int32_t left, top, right, bottom;
};

bool operator==(const Region& a, const Region& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::ostream& operator<<(std::ostream& os, const Region& r) {
    return os << r.left << "," << r.top << "," << r.right << "," << r.bottom;
}

// Parameter strings at the edges of the syntax (unknown prefixes, repeats, signs, spaces, hex,
// junk after numbers, empty values, case), starting from the full 1024 x 768 region and
// 10 frames per second, plus values beyond the int32 range. "read" is what the region keys leave
// in the four variables, "applied" the region after the region rule judges them (the filter's
// SetRegion keeps the old region when the rule rejects them), "rate" what "fps=" reads and
// "frameRate" the rate after the 1..30 rule.
TEST(ParameterString, KeysAtTheEdgesOfTheSyntaxAreReadAndJudged) {
    constexpr Region kStart{0, 0, 1024, 768};
    constexpr int32_t kStartRate = 10;
    struct Case {
        std::string_view text;
        Region read;
        Region applied;
        std::optional<int32_t> rate;
        int32_t frameRate;
    };
    const Case cases[] = {
        {"left=0&top=0&right=640&bottom=480&fps=15", {0, 0, 640, 480}, {0, 0, 640, 480}, 15, 15},
        {"FPS=25", kStart, kStart, 25, 25},
        {"right=320&bottom=240", {0, 0, 320, 240}, {0, 0, 320, 240}, kNoRate, 10},
        {"c:\\capture.avi?left=100&top=100&right=50", {100, 100, 50, 768}, kStart, kNoRate, 10},
        {"fps=60", kStart, kStart, 60, 10},
        {"fps=0", kStart, kStart, 0, 10},
        {"fps=abc", kStart, kStart, kNoRate, 10},
        {"fps=", kStart, kStart, kNoRate, 10},
        {"fps= 12", kStart, kStart, 12, 12},
        {"fps=12frames", kStart, kStart, 12, 12},
        {"fps=+12", kStart, kStart, 12, 12},
        {"left=-5", {-5, 0, 1024, 768}, kStart, kNoRate, 10},
        {"left=10&left=20", {10, 0, 1024, 768}, {10, 0, 1024, 768}, kNoRate, 10},
        {"xleft=10", {10, 0, 1024, 768}, {10, 0, 1024, 768}, kNoRate, 10},
        {"left = 10", kStart, kStart, kNoRate, 10},
        {"left=10 top=20", {10, 20, 1024, 768}, {10, 20, 1024, 768}, kNoRate, 10},
        {"left=0x20", kStart, kStart, kNoRate, 10},
        {"", kStart, kStart, kNoRate, 10},
        // Case, other separators, empty repeats, and rates and regions just outside the rules.
        {"LEFT=10&Top=20&RIGHT=30&bottom=40&Fps=5", {10, 20, 30, 40}, {10, 20, 30, 40}, 5, 5},
        {"bottom=480;right=640;fps=30", {0, 0, 640, 480}, {0, 0, 640, 480}, 30, 30},
        {"left=&left=20", kStart, kStart, kNoRate, 10},
        {"fps=-5", kStart, kStart, -5, 10},
        {"fps=1", kStart, kStart, 1, 1},
        {"fps=31", kStart, kStart, 31, 10},
        {"right=1025", {0, 0, 1025, 768}, kStart, kNoRate, 10},
        {"top=100&bottom=100", {0, 100, 1024, 100}, kStart, kNoRate, 10},
        {"fps=2147483647", kStart, kStart, kInt32Max, 10},
        {"fps=2147483648", kStart, kStart, kNoRate, 10},
        {"fps=-2147483648", kStart, kStart, kInt32Min, 10},
        {"fps=4294967311", kStart, kStart, kNoRate, 10},  // 2^32 + 15 must not read as 15
        {"left=-2147483648", {kInt32Min, 0, 1024, 768}, kStart, kNoRate, 10},
        {"left=-2147483649", kStart, kStart, kNoRate, 10},
        {"left=99999999999999999999", kStart, kStart, kNoRate, 10},
        {"left=4294967396&right=640", {0, 0, 640, 768}, {0, 0, 640, 768}, kNoRate, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "'");
        const std::string lowered = Lowered(c.text);
        Region read = kStart;
        ReadRegionParameters(lowered, read.left, read.top, read.right, read.bottom);
        EXPECT_EQ(read, c.read);
        const Region applied =
            IsValidRegion(read.left, read.top, read.right, read.bottom, kScreen) ? read : kStart;
        EXPECT_EQ(applied, c.applied);

        const std::optional<int32_t> rate = ReadFrameRateParameter(lowered);
        EXPECT_EQ(rate, c.rate);
        const int32_t frameRate = rate && IsValidFrameRate(*rate) ? *rate : kStartRate;
        EXPECT_EQ(frameRate, c.frameRate);
    }
}

// The keys that are not found leave their variables as they were, whatever they held.
TEST(ParameterString, AbsentKeysKeepTheCurrentValues) {
    int32_t left = 11, top = 22, right = 333, bottom = 444;
    ReadRegionParameters("top=5&fps=9", left, top, right, bottom);
    EXPECT_EQ(left, 11);
    EXPECT_EQ(top, 5);
    EXPECT_EQ(right, 333);
    EXPECT_EQ(bottom, 444);
}

}  // namespace
}  // namespace velmiro
