// The 64-bit millisecond clock. Read() is lock-free and safe on any number of threads.
#include "capture/millisecond_clock.h"

#include <utility>

namespace velmiro {

namespace {

constexpr uint64_t kWrap = uint64_t{1} << 32;
constexpr uint64_t kLowHalf = kWrap - 1;

}  // namespace

MillisecondClock::MillisecondClock(RawCounter rawCounter) : rawCounter_(std::move(rawCounter)) {}

uint64_t MillisecondClock::Read() {
    // Each attempt loads the state first and reads the counter only afterwards, so the raw
    // reading is never older than the previous reading it is compared with: a smaller raw value
    // then really is a wrap. If another thread stored a newer value in between, the exchange
    // fails, `last` receives that value and the counter is read again. The stored value only
    // grows: either raw >= previous (same base) or a wrap adds 2^32.
    uint64_t last = last_.load(std::memory_order_acquire);
    for (;;) {
        const uint32_t raw = rawCounter_();
        const uint32_t previous = static_cast<uint32_t>(last & kLowHalf);
        uint64_t wrapBase = last & ~kLowHalf;
        if (raw < previous) {
            wrapBase += kWrap;
        }
        const uint64_t now = wrapBase + raw;
        if (last_.compare_exchange_weak(last, now, std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
            return now;
        }
    }
}

}  // namespace velmiro
