/*
 * A manual clock: Sleep returns at once and moves the counter that Now reads. One mutex guards the
 * counter and the sleep log, while the period lists and settings are used without it.
 */
#include "tests/support/fakes.h"

namespace test {

uint32_t FakeTimer::Now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

void FakeTimer::Sleep(uint32_t milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    sleeps_.push_back(milliseconds);
    now_ += milliseconds;
}

MMRESULT FakeTimer::GetDevCaps(TIMECAPS* caps) {
    if (capsFail) return TIMERR_NOCANDO;
    caps->wPeriodMin = minimumPeriod;
    caps->wPeriodMax = 1000000;
    return TIMERR_NOERROR;
}

void FakeTimer::BeginPeriod(UINT period) { begun.push_back(period); }

void FakeTimer::EndPeriod(UINT period) {
    // Runs before the period is recorded, so the hook does not yet find it in ended.
    if (onEndPeriod) onEndPeriod();
    ended.push_back(period);
}

void FakeTimer::Set(uint32_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = now;
}

std::vector<uint32_t> FakeTimer::Sleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

}  // namespace test
