// Parameter string parsing. Pure functions, callable on any thread.
#include "filter/parameter_string.h"

namespace velmiro {

namespace {

constexpr std::string_view kLeftKey = "left=";
constexpr std::string_view kTopKey = "top=";
constexpr std::string_view kRightKey = "right=";
constexpr std::string_view kBottomKey = "bottom=";
constexpr std::string_view kFrameRateKey = "fps=";

// The white space of the C locale, as isspace classes it.
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void ReadKey(std::string_view lowered, std::string_view key, int32_t& variable) {
    const std::string_view value = ExtractValue(lowered, key);
    if (!value.empty()) {
        ReadDecimal(value, variable);
    }
}

}  // namespace

std::string_view ExtractValue(std::string_view lowered, std::string_view key) {
    const size_t keyAt = lowered.find(key);
    if (keyAt == std::string_view::npos) {
        return {};
    }
    const std::string_view rest = lowered.substr(keyAt + key.size());
    return rest.substr(0, rest.find('&'));
}

bool ReadDecimal(std::string_view value, int32_t& out) {
    size_t i = value.find_first_not_of(kWhiteSpace);
    if (i == std::string_view::npos) {
        return false;
    }
    bool negative = false;
    if (value[i] == '+' || value[i] == '-') {
        negative = value[i] == '-';
        ++i;
    }
    if (i == value.size() || !IsDigit(value[i])) {
        return false;
    }
    // The magnitude is built in 64 bits and given up as soon as it passes 2^31, the largest
    // magnitude an int32 holds (for -2^31), so it never overflows however many digits follow.
    constexpr int64_t kLargestMagnitude = int64_t{1} << 31;
    int64_t magnitude = 0;
    for (; i < value.size() && IsDigit(value[i]); ++i) {
        magnitude = magnitude * 10 + (value[i] - '0');
        if (magnitude > kLargestMagnitude) {
            return false;
        }
    }
    const int64_t number = negative ? -magnitude : magnitude;
    if (number > INT32_MAX) {
        return false;
    }
    out = static_cast<int32_t>(number);
    return true;
}

void ReadRegionParameters(std::string_view lowered, int32_t& left, int32_t& top, int32_t& right,
                          int32_t& bottom) {
    ReadKey(lowered, kLeftKey, left);
    ReadKey(lowered, kTopKey, top);
    ReadKey(lowered, kRightKey, right);
    ReadKey(lowered, kBottomKey, bottom);
}

std::optional<int32_t> ReadFrameRateParameter(std::string_view lowered) {
    int32_t frameRate = 0;
    const std::string_view value = ExtractValue(lowered, kFrameRateKey);
    if (value.empty() || !ReadDecimal(value, frameRate)) {
        return std::nullopt;
    }
    return frameRate;
}

}  // namespace velmiro
