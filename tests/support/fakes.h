// Stand-ins for the pieces around the filter that tests must drive or watch: timer services
// with a counter the test sets, media samples (tests/support/fake_sample.h) and filter graphs.
#pragma once

#include "framework/platform.h"

#include <functional>
#include <mutex>
#include <vector>

#include "capture/timer_service.h"
#include "tests/support/com.h"
#include "tests/support/fake_sample.h"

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

// The parts of a filter graph stand-in that no filter calls: IDispatch, and IMediaControl's
// methods for automation clients. A stand-in lives on the test's stack (see StackObject).
class GraphStandIn : public StackObject<IFilterGraph, IMediaControl> {
public:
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

    // IMediaControl, for automation clients
    STDMETHODIMP RenderFile(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
};

// A graph that only counts how often it is told to stop: a filter joined to it reports each
// reconfiguration as one IMediaControl::Stop. It has no filters to enumerate.
class CountingGraph final : public GraphStandIn {
public:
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

    int stops = 0;
};

}  // namespace test
