/*
 * Forwards the timer interface to the Windows calls and keeps the minimum timer period requested
 * during a request object's lifetime.
 */
#include "capture/timer_service.h"

namespace velmiro {
namespace {

class SystemTimerService final : public TimerService {
public:
    uint32_t Now() override { return timeGetTime(); }
    // The leading :: reaches the Win32 function; without it the method would call itself.
    void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds); }
    MMRESULT GetDevCaps(TIMECAPS* caps) override { return timeGetDevCaps(caps, sizeof *caps); }
    void BeginPeriod(UINT period) override { timeBeginPeriod(period); }
    void EndPeriod(UINT period) override { timeEndPeriod(period); }
};

UINT MinimumPeriod(TimerService& timer) {
    TIMECAPS caps{};
    if (timer.GetDevCaps(&caps) != TIMERR_NOERROR || caps.wPeriodMin == 0) return 1;
    return caps.wPeriodMin;
}

}  // namespace

TimerService& SystemTimer() {
    static SystemTimerService timer;
    return timer;
}

TimerPeriodRequest::TimerPeriodRequest(TimerService& timer)
    : timer_(timer), period_(MinimumPeriod(timer)) {
    timer_.BeginPeriod(period_);
}

// Windows needs each timeBeginPeriod matched by a timeEndPeriod with the same value, hence the
// stored period.
TimerPeriodRequest::~TimerPeriodRequest() { timer_.EndPeriod(period_); }

}  // namespace velmiro
