// The filter's millisecond clock: the system's 32-bit millisecond counter (timeGetTime on
// Windows) extended to 64 bits by counting its wraps. Read() may be called from any number of
// threads at once (the thread that runs the filter and the pin's worker thread do).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace velmiro {

class MillisecondClock {
public:
    using RawCounter = std::function<uint32_t()>;

    // rawCounter returns the 32-bit millisecond counter; it is called on the threads that call
    // Read(), so it must be safe to call from them.
    explicit MillisecondClock(RawCounter rawCounter);

    MillisecondClock(const MillisecondClock&) = delete;
    MillisecondClock& operator=(const MillisecondClock&) = delete;

    // The counter extended to 64 bits: wrap base + raw reading, where a raw reading below the
    // previous one counts one wrap. The values returned never decrease.
    uint64_t Read();

private:
    RawCounter rawCounter_;

    // The last value handed out. Its high half is the wrap base (2^32 per wrap seen) and its
    // low half the previous raw reading, so one atomic word holds the whole state and no
    // reader can see half of an update.
    std::atomic<uint64_t> last_{0};
};

}  // namespace velmiro
