// libFuzzer target over parameter string parsing. Besides running the parser on arbitrary bytes
// under the sanitizers, it checks what the parser returns: values are pieces of the input that
// hold no '&', and ReadDecimal agrees with strtoll on every input.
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
        int32_t expected = kStart[i];
        velmiro::ReadDecimal(velmiro::ExtractValue(text, keys[i]), expected);
        Check(region[i] == expected);
    }

    int32_t rate = 0;
    const bool rateReadable = velmiro::ReadDecimal(velmiro::ExtractValue(text, "fps="), rate);
    const std::optional<int32_t> frameRate = velmiro::ReadFrameRateParameter(text);
    Check(frameRate.has_value() == rateReadable);
    Check(!frameRate || *frameRate == rate);
    return 0;
}
