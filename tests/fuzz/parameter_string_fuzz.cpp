// libFuzzer target over parameter string parsing. Besides running the parser on arbitrary bytes
// under the sanitizers, it checks what the parser returns: values are pieces of the input that
// hold no '&', ReadDecimal agrees with strtoll on every input, and the region and the frame rate
// read from the whole string agree with a second, deliberately naive reading of the syntax that
// shares no code with the parser.
#include "filter/parameter_string.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void CheckExtractValue(std::string_view text, std::string_view key) {
    const std::string_view value = velmiro::ExtractValue(text, key);
    const size_t keyAt = text.find(key);
    if (keyAt == std::string_view::npos) {
        Check(value.empty());
        return;
    }
    // The value starts right after the first occurrence of the key and stops before any '&'.
    const size_t valueAt = keyAt + key.size();
    Check(value.data() == text.data() + valueAt);
    Check(value.find('&') == std::string_view::npos);
    Check(valueAt + value.size() == text.size() || text[valueAt + value.size()] == '&');
}

// strtoll in the C locale follows the same rules as "%d" up to the range.
void CheckReadDecimal(std::string_view value) {
    const std::string terminated(value);
    const char* begin = terminated.c_str();
    char* end = nullptr;
    errno = 0;
    const long long expected = std::strtoll(begin, &end, 10);
    const bool readable =
        end != begin && errno != ERANGE && expected >= INT32_MIN && expected <= INT32_MAX;

    int32_t out = 12345;
    const bool read = velmiro::ReadDecimal(value, out);
    Check(read == readable);
    Check(out == (read ? expected : 12345));
}

// The second reading: the first place where the key's characters all match, the characters
// after it up to a '&', the white space, sign and digits of "%d" taken one at a time, and the
// int32 range judged by comparing the digits as text with the largest magnitudes. nullopt when
// the key is absent or its value holds no number in range.
std::optional<int32_t> NaiveParameter(std::string_view text, std::string_view key) {
    size_t keyAt = text.size();
    for (size_t at = 0; at + key.size() <= text.size() && keyAt == text.size(); ++at) {
        bool matches = true;
        for (size_t k = 0; k < key.size(); ++k) matches = matches && text[at + k] == key[k];
        if (matches) keyAt = at;
    }
    if (keyAt == text.size()) return std::nullopt;
    std::string value;
    for (size_t i = keyAt + key.size(); i < text.size() && text[i] != '&'; ++i) value += text[i];

    size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == '\n' ||
                                value[i] == '\v' || value[i] == '\f' || value[i] == '\r')) {
        ++i;
    }
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    std::string digits;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') digits += value[i++];
    if (digits.empty()) return std::nullopt;
    while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    const std::string largest = negative ? "2147483648" : "2147483647";
    if (digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest)) {
        return std::nullopt;
    }
    int64_t magnitude = 0;
    for (char d : digits) magnitude = magnitude * 10 + (d - '0');
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    for (std::string_view key : {"left=", "top=", "right=", "bottom=", "fps="}) {
        CheckExtractValue(text, key);
        CheckReadDecimal(velmiro::ExtractValue(text, key));
    }
    CheckReadDecimal(text);

    // Keys that are absent, or whose value is unreadable, leave their variable as it was.
    const int32_t kStart[4] = {-7, -8, -9, -10};
    int32_t region[4] = {kStart[0], kStart[1], kStart[2], kStart[3]};
    velmiro::ReadRegionParameters(text, region[0], region[1], region[2], region[3]);
    const std::string_view keys[4] = {"left=", "top=", "right=", "bottom="};
    for (int i = 0; i < 4; ++i) {
        const std::optional<int32_t> naive = NaiveParameter(text, keys[i]);
        Check(region[i] == (naive ? *naive : kStart[i]));
    }

    Check(velmiro::ReadFrameRateParameter(text) == NaiveParameter(text, "fps="));
    return 0;
}
