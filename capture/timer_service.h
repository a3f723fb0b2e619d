// The platform's timer services that frame pacing uses: the millisecond counter, the sleep and
// the system timer period. The filter takes them through this interface so that tests can
// drive the counter and observe the sleeps and period requests. Implementations must be
// callable from any thread.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <cstdint>

namespace velmiro {

class TimerService {
public:
    virtual uint32_t Now() = 0;  // timeGetTime
    virtual void Sleep(uint32_t milliseconds) = 0;
    virtual MMRESULT GetDevCaps(TIMECAPS* caps) = 0;
    virtual void BeginPeriod(UINT period) = 0;
    virtual void EndPeriod(UINT period) = 0;

protected:
    ~TimerService() = default;
};

// The real services of winmm and kernel32.
TimerService& SystemTimer();

// Requests the timer's minimum period for as long as it lives, and ends exactly the period it
// began. If the device capabilities cannot be read, 1 ms is requested.
class TimerPeriodRequest {
public:
    explicit TimerPeriodRequest(TimerService& timer);
    ~TimerPeriodRequest();
    TimerPeriodRequest(const TimerPeriodRequest&) = delete;
    TimerPeriodRequest& operator=(const TimerPeriodRequest&) = delete;

    UINT Period() const { return period_; }

private:
    TimerService& timer_;
    UINT period_;
};

}  // namespace velmiro
