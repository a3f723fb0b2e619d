// CaptureFilter: the capture source filter "Velmiro" with its one pin "Capture", the settings
// interface, the property page list and the parameter string. It owns the millisecond clock and
// the frame pacer, whose time fields Run and Stop set on the application's thread and the pin's
// worker thread reads and writes for every frame.
#pragma once

#include "capture/frame_pacing.h"
#include "capture/millisecond_clock.h"
#include "capture/timer_service.h"
#include "framework/source.h"
#include "velmiro.h"

namespace velmiro {

class CapturePin;

class CaptureFilter final : public ICaptureSettings,
                            public CSource,
                            public ISpecifyPropertyPages,
                            public IFileSourceFilter {
public:
    DECLARE_IUNKNOWN

    // The class factory's creation function. E_OUTOFMEMORY and null when the filter cannot be
    // allocated.
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    // The same with the timer services given, for tests that drive the clock.
    static CaptureFilter* Create(LPUNKNOWN outer, HRESULT* phr, TimerService& timer);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMediaFilter: the time fields follow the filter's state.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pages) override;

    // ICaptureSettings
    STDMETHODIMP GetRegion(LONG* left, LONG* top, LONG* right, LONG* bottom) override;
    STDMETHODIMP SetRegion(LONG left, LONG top, LONG right, LONG bottom) override;
    STDMETHODIMP GetFrameRate(LONG* framesPerSecond) override;
    STDMETHODIMP SetFrameRate(LONG framesPerSecond) override;

    // IFileSourceFilter
    STDMETHODIMP Load(LPCOLESTR fileName, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type) override;

    // Pin 0, the capture pin.
    CapturePin* Pin();

    // Waits out the rest of the frame interval since the last frame and stamps the sample with
    // times counted from the last Run. Called by the pin's worker thread for every frame.
    void PaceAndStamp(IMediaSample* sample, int32_t frameRate);

    int64_t LastFrameTime() const { return pacer_.LastFrameTime(); }
    int64_t StreamStartTime() const { return pacer_.StreamStartTime(); }

private:
    CaptureFilter(LPUNKNOWN outer, HRESULT* phr, TimerService& timer);
    // Deletes the pin first; the timer period ends after it, with the members.
    ~CaptureFilter() override;

    TimerService& timer_;
    TimerPeriodRequest period_;
    MillisecondClock clock_;
    FramePacer pacer_;
};

}  // namespace velmiro
