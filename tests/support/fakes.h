// Stand-ins for the pieces around the filter that tests must drive or watch: timer services
// with a counter the test sets, and a media sample over a buffer of the test's own.
#pragma once

#include "framework/platform.h"

#include <functional>
#include <mutex>
#include <vector>

#include "capture/timer_service.h"

namespace test {

// A millisecond counter that the test sets; Sleep advances it by the time slept and records
// every call; period requests are recorded too. Thread-safe.
class FakeTimer final : public velmiro::TimerService {
public:
    uint32_t Now() override;
    void Sleep(uint32_t milliseconds) override;
    MMRESULT GetDevCaps(TIMECAPS* caps) override;
    void BeginPeriod(UINT period) override;
    void EndPeriod(UINT period) override;

    void Set(uint32_t now);
    std::vector<uint32_t> Sleeps();

    UINT minimumPeriod = 3;
    bool capsFail = false;
    std::vector<UINT> begun, ended;
    // Called from EndPeriod, for tests that look at what has been destroyed by then.
    std::function<void()> onEndPeriod;

private:
    std::mutex mutex_;
    uint32_t now_ = 0;
    std::vector<uint32_t> sleeps_;
};

// An IMediaSample over a buffer of the given size, recording what the filter sets. GetPointer
// can be made to throw, to drive a capture's failure path.
class FakeSample final : public IMediaSample {
public:
    explicit FakeSample(long size, BYTE fill = 0xAB) : buffer(size, fill) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP GetPointer(BYTE** data) override;
    STDMETHODIMP_(long) GetSize() override { return static_cast<long>(buffer.size()); }
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    STDMETHODIMP IsSyncPoint() override { return syncPoint ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL value) override;
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP_(long) GetActualDataLength() override { return actualLength; }
    STDMETHODIMP SetActualDataLength(long length) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

    std::vector<BYTE> buffer;
    bool throwOnGetPointer = false;
    bool timeSet = false;
    REFERENCE_TIME start = -1, stop = -1;
    bool syncPoint = false;
    long actualLength = -1;
};

// A graph that only counts how often it is told to stop: a filter joined to it reports each
// reconfiguration as one IMediaControl::Stop. It has no filters to enumerate.
class CountingGraph final : public IFilterGraph, public IMediaControl {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    // IFilterGraph
    STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters** filters) override {
        *filters = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }

    // IDispatch
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                        UINT*) override {
        return E_NOTIMPL;
    }

    // IMediaControl
    STDMETHODIMP Run() override { return E_NOTIMPL; }
    STDMETHODIMP Pause() override { return E_NOTIMPL; }
    STDMETHODIMP Stop() override {
        ++stops;
        return S_OK;
    }
    STDMETHODIMP StopWhenReady() override { return E_NOTIMPL; }
    STDMETHODIMP GetState(LONG, OAFilterState* state) override {
        *state = State_Stopped;
        return S_OK;
    }
    STDMETHODIMP RenderFile(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }

    int stops = 0;
};

}  // namespace test
