#include "filter/capture_filter.h"

#include <new>

#include "capture/capture_settings.h"
#include "capture/frame_pacing.h"
#include "pin/capture_pin.h"

namespace velmiro {

CUnknown* CaptureFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    return Create(outer, phr, SystemTimer());
}

CaptureFilter* CaptureFilter::Create(LPUNKNOWN outer, HRESULT* phr, TimerService& timer) {
    auto* filter = new (std::nothrow) CaptureFilter(outer, phr, timer);
    if (!filter) *phr = E_OUTOFMEMORY;
    return filter;
}

CaptureFilter::CaptureFilter(LPUNKNOWN outer, HRESULT* phr, TimerService& timer)
    : CSource(L"Velmiro", outer, CLSID_VelmiroCapture),
      timer_(timer),
      period_(timer),
      clock_([&timer] { return timer.Now(); }) {
    CAutoLock lock(&m_cStateLock);
    // The pin adds itself to the pin array as entry 0.
    if (!new (std::nothrow) CapturePin(phr, this, L"Capture")) *phr = E_OUTOFMEMORY;
    lastFrameTime_ = 0;
    streamStartTime_ = 0;
}

CaptureFilter::~CaptureFilter() { DeletePins(); }

HRESULT STDMETHODCALLTYPE CaptureFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_ISpecifyPropertyPages) {
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    }
    if (riid == IID_ICaptureSettings) return GetInterface(static_cast<ICaptureSettings*>(this), ppv);
    if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
}

CapturePin* CaptureFilter::Pin() {
    return static_cast<CapturePin*>(static_cast<CSourceStream*>(GetPin(0)));
}

STDMETHODIMP CaptureFilter::Run(REFERENCE_TIME start) {
    const int64_t now = static_cast<int64_t>(clock_.Read());
    lastFrameTime_ = now;
    streamStartTime_ = now;
    return CBaseFilter::Run(start);
}

STDMETHODIMP CaptureFilter::Stop() {
    lastFrameTime_ = 0;
    streamStartTime_ = 0;
    return CBaseFilter::Stop();
}

void CaptureFilter::PaceAndStamp(IMediaSample* sample, int32_t frameRate) {
    const uint64_t now = clock_.Read();
    if (auto wait = PacingSleep(now, lastFrameTime_.load(), FrameInterval(frameRate))) {
        timer_.Sleep(*wait);
    }
    const uint64_t now2 = clock_.Read();
    SampleTimes times = StampTimes(now2, streamStartTime_.load(), FrameDuration(frameRate));
    sample->SetTime(&times.start, &times.stop);
    lastFrameTime_ = static_cast<int64_t>(now2);
}

STDMETHODIMP CaptureFilter::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) {
        // No caller may read an element of a null array.
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pages->cElems = 1;
    pages->pElems[0] = CLSID_VelmiroPropertyPage;
    return S_OK;
}

STDMETHODIMP CaptureFilter::GetRegion(LONG*, LONG*, LONG*, LONG*) { return E_NOTIMPL; }

STDMETHODIMP CaptureFilter::SetRegion(LONG, LONG, LONG, LONG) { return E_NOTIMPL; }

STDMETHODIMP CaptureFilter::GetFrameRate(LONG*) { return E_NOTIMPL; }

STDMETHODIMP CaptureFilter::SetFrameRate(LONG) { return E_NOTIMPL; }

STDMETHODIMP CaptureFilter::Load(LPCOLESTR, const AM_MEDIA_TYPE*) { return E_NOTIMPL; }

STDMETHODIMP CaptureFilter::GetCurFile(LPOLESTR*, AM_MEDIA_TYPE*) { return E_NOTIMPL; }

}  // namespace velmiro
