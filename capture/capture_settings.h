// The capture settings record (frame rate and capture region), its defaults and validity rules,
// and the frame geometry derived from it. Everything here is a pure function of its arguments:
// callable on any thread. The screen size is always passed in, read afresh by the caller.
#pragma once

#include <cstdint>
#include <optional>

namespace velmiro {

constexpr int32_t kDefaultFrameRate = 10;
constexpr int32_t kMinFrameRate = 1;
constexpr int32_t kMaxFrameRate = 30;

// Frame durations in 100 ns units for 30 and 1 frames per second.
constexpr int64_t kMinFrameDuration = 333333;
constexpr int64_t kMaxFrameDuration = 10000000;

// The primary screen's size in pixels.
struct ScreenSize {
    int32_t width;
    int32_t height;
};

// Frame rate in frames per second and the region in screen pixels, right and bottom exclusive.
// Five plain 32-bit fields in this order.
struct CaptureSettings {
    int32_t frameRate;
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// Rate 10 and the whole screen.
CaptureSettings DefaultSettings(ScreenSize screen);

// 1 to 30 inclusive.
bool IsValidFrameRate(int32_t frameRate);

// 0 <= left < right <= screen width and 0 <= top < bottom <= screen height.
bool IsValidRegion(int32_t left, int32_t top, int32_t right, int32_t bottom, ScreenSize screen);

// The repair applied to freshly loaded values when the pin is created: an invalid frame rate
// becomes 10, an invalid region (judged as a whole) becomes the whole screen. Stored numbers of
// 2^31 and more arrive here as negative values and are therefore repaired too.
void RepairLoadedSettings(CaptureSettings& settings, ScreenSize screen);

// Bytes per row of a bottom-up DIB: (width * bits + 31) / 8 with the two low bits cleared, in
// unsigned 32-bit arithmetic.
uint32_t Stride(int32_t width, uint16_t bitCount = 24);

// Stride times the absolute value of the height (a top-down height gives the same size).
uint32_t ImageSize(int32_t width, int32_t height, uint16_t bitCount = 24);

// The bytes of a frame as a buffer size: Stride times the absolute height computed in 64 bits,
// so nothing wraps, or nothing when the width is 0 or less or the size does not fit a positive
// 32-bit buffer size (2 GiB and more), which no allocator can be asked for.
std::optional<int32_t> BufferSize(int32_t width, int32_t height, uint16_t bitCount = 24);

// 10,000,000 / frame rate in 100 ns units, unsigned 32-bit division. The rate must not be 0;
// the record's rules keep it within 1..30.
uint64_t FrameDuration(int32_t frameRate);

// 1000 / frame rate in milliseconds, unsigned 32-bit division. The rate must not be 0.
uint32_t FrameInterval(int32_t frameRate);

// A proposed AvgTimePerFrame clamped to kMinFrameDuration..kMaxFrameDuration.
int64_t ClampFrameDuration(int64_t avgTimePerFrame);

// 10,000,000 / duration, truncated; takes a result of ClampFrameDuration, so it lies in 1..30.
int32_t FrameRateFromDuration(int64_t clampedDuration);

// Whether a proposed format size fits the screen at the current left and top. A width or height
// of 0 or less is refused, as is a negative left or top, so that every accepted size gives a
// region (left, top, left + width, top + height) that passes IsValidRegion. Computed in 64 bits,
// so no sum overflows.
bool FormatFitsScreen(int32_t left, int32_t top, int32_t width, int32_t height, ScreenSize screen);

}  // namespace velmiro
