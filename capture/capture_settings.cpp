// The capture settings rules and frame geometry. Pure functions, callable on any thread.
#include "capture/capture_settings.h"

namespace velmiro {

namespace {

constexpr uint32_t kTicksPerSecond = 10000000;  // 100 ns units
constexpr uint32_t kMillisecondsPerSecond = 1000;

}  // namespace

CaptureSettings DefaultSettings(ScreenSize screen) {
    return CaptureSettings{kDefaultFrameRate, 0, 0, screen.width, screen.height};
}

bool IsValidFrameRate(int32_t frameRate) {
    return frameRate >= kMinFrameRate && frameRate <= kMaxFrameRate;
}

// Right and bottom are exclusive, so they may equal the screen size. Empty and inverted regions
// fail.
bool IsValidRegion(int32_t left, int32_t top, int32_t right, int32_t bottom, ScreenSize screen) {
    return left >= 0 && left < right && right <= screen.width &&  //
           top >= 0 && top < bottom && bottom <= screen.height;
}

// Rate and region are repaired separately, so a bad region does not cost a valid rate. One bad
// edge replaces all four, since the edges only make sense together.
void RepairLoadedSettings(CaptureSettings& settings, ScreenSize screen) {
    if (!IsValidFrameRate(settings.frameRate)) {
        settings.frameRate = kDefaultFrameRate;
    }
    if (!IsValidRegion(settings.left, settings.top, settings.right, settings.bottom, screen)) {
        settings.left = 0;
        settings.top = 0;
        settings.right = screen.width;
        settings.bottom = screen.height;
    }
}

// Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) / 8 = 18, rounded down
// to 16.
uint32_t Stride(int32_t width, uint16_t bitCount) {
    const uint32_t bits = static_cast<uint32_t>(width) * bitCount;
    return ((bits + 31) / 8) & ~3u;
}

uint32_t ImageSize(int32_t width, int32_t height, uint16_t bitCount) {
    // Negated in unsigned arithmetic, so even INT32_MIN has a defined magnitude.
    const uint32_t rows =
        height < 0 ? 0u - static_cast<uint32_t>(height) : static_cast<uint32_t>(height);
    return Stride(width, bitCount) * rows;
}

// The size as a signed 32-bit length, or nothing when it does not fit or the width is not
// positive. Height 0 gives 0, and a negative height counts by its magnitude.
std::optional<int32_t> BufferSize(int32_t width, int32_t height, uint16_t bitCount) {
    if (width <= 0) return std::nullopt;
    const uint64_t stride = ((static_cast<uint64_t>(width) * bitCount + 31) / 8) & ~uint64_t{3};
    const uint64_t rows = height < 0 ? 0u - static_cast<uint64_t>(static_cast<int64_t>(height))
                                     : static_cast<uint64_t>(height);
    const uint64_t bytes = stride * rows;
    if (bytes > static_cast<uint64_t>(INT32_MAX)) return std::nullopt;
    return static_cast<int32_t>(bytes);
}

// The rate must be positive, as zero would divide by zero. The result is cut off: 30 gives 333333.
uint64_t FrameDuration(int32_t frameRate) {
    return kTicksPerSecond / static_cast<uint32_t>(frameRate);
}

// Whole milliseconds under the same precondition: 30 gives 33.
uint32_t FrameInterval(int32_t frameRate) {
    return kMillisecondsPerSecond / static_cast<uint32_t>(frameRate);
}

int64_t ClampFrameDuration(int64_t avgTimePerFrame) {
    if (avgTimePerFrame < kMinFrameDuration) {
        return kMinFrameDuration;
    }
    if (avgTimePerFrame > kMaxFrameDuration) {
        return kMaxFrameDuration;
    }
    return avgTimePerFrame;
}

// Rounds down: 333333 gives 30, but 333334 gives 29. The duration must not be 0.
int32_t FrameRateFromDuration(int64_t clampedDuration) {
    return static_cast<int32_t>(kTicksPerSecond / clampedDuration);
}

bool FormatFitsScreen(int32_t left, int32_t top, int32_t width, int32_t height, ScreenSize screen) {
    if (width <= 0 || height <= 0 || left < 0 || top < 0) {
        return false;
    }
    // Added in 64 bits, because a left near INT32_MAX plus a width would overflow int32_t.
    return int64_t{left} + width <= screen.width && int64_t{top} + height <= screen.height;
}

}  // namespace velmiro
