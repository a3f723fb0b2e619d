#include "tests/support/fakes.h"

#include <stdexcept>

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

STDMETHODIMP FakeSample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
        *ppv = static_cast<IMediaSample*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP FakeSample::GetPointer(BYTE** data) {
    if (throwOnGetPointer) throw std::runtime_error("sample buffer unavailable");
    *data = buffer.data();
    return S_OK;
}

STDMETHODIMP FakeSample::GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) {
    if (!timeSet) return VFW_E_SAMPLE_TIME_NOT_SET;
    *s = start;
    *e = stop;
    return S_OK;
}

STDMETHODIMP FakeSample::SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) {
    timeSet = s != nullptr;
    if (s) start = *s;
    if (e) stop = *e;
    return S_OK;
}

STDMETHODIMP FakeSample::SetSyncPoint(BOOL value) {
    syncPoint = value != FALSE;
    return S_OK;
}

STDMETHODIMP FakeSample::SetActualDataLength(long length) {
    actualLength = length;
    return S_OK;
}

STDMETHODIMP FakeSample::GetMediaType(AM_MEDIA_TYPE** type) {
    *type = nullptr;
    return S_FALSE;
}

STDMETHODIMP CountingGraph::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IFilterGraph) {
        *ppv = static_cast<IFilterGraph*>(this);
        return S_OK;
    }
    if (riid == IID_IMediaControl) {
        *ppv = static_cast<IMediaControl*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

}  // namespace test
