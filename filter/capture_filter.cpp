#include "filter/capture_filter.h"

#include <cstring>
#include <new>
#include <string>

#include "capture/capture_settings.h"
#include "filter/parameter_string.h"
#include "pin/capture_pin.h"

namespace velmiro {
namespace {

// The text in the thread's ANSI code page (characters without a narrow form become the code
// page's default character), lowered as the code page classes letters.
std::string LoweredAnsi(LPCWSTR text) {
    int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string narrow(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), size, nullptr, nullptr);
    narrow.resize(static_cast<size_t>(size - 1));
    CharLowerBuffA(narrow.data(), static_cast<DWORD>(narrow.size()));
    return narrow;
}

}  // namespace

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
      clock_([&timer] { return timer.Now(); }),
      pacer_(clock_, [this](uint32_t milliseconds) { timer_.Sleep(milliseconds); }) {
    CAutoLock lock(&m_cStateLock);
    // The pin adds itself to the pin array as entry 0.
    if (!new (std::nothrow) CapturePin(phr, this, L"Capture")) *phr = E_OUTOFMEMORY;
}

CaptureFilter::~CaptureFilter() { DeletePins(); }

HRESULT STDMETHODCALLTYPE CaptureFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_ISpecifyPropertyPages) {
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    }
    if (riid == IID_ICaptureSettings)
        return GetInterface(static_cast<ICaptureSettings*>(this), ppv);
    if (riid == IID_IFileSourceFilter)
        return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
}

CapturePin* CaptureFilter::Pin() {
    return static_cast<CapturePin*>(static_cast<CSourceStream*>(GetPin(0)));
}

STDMETHODIMP CaptureFilter::Run(REFERENCE_TIME start) {
    // The streaming thread of a stopped stream changes nothing, the time fields included.
    if (RefusedOnStreamingThread()) return VFW_E_WRONG_STATE;
    pacer_.Run();
    return CBaseFilter::Run(start);
}

STDMETHODIMP CaptureFilter::Stop() {
    pacer_.Stop();
    Pin()->ListGraphForReconfiguration();
    return CBaseFilter::Stop();
}

void CaptureFilter::PaceAndStamp(IMediaSample* sample, int32_t frameRate) {
    SampleTimes times = pacer_.PaceFrame(frameRate);
    sample->SetTime(&times.start, &times.stop);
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

STDMETHODIMP CaptureFilter::GetRegion(LONG* left, LONG* top, LONG* right, LONG* bottom) {
    if (!left || !top || !right || !bottom) return E_POINTER;
    const CaptureSettings settings = Pin()->Settings();
    *left = settings.left;
    *top = settings.top;
    *right = settings.right;
    *bottom = settings.bottom;
    return S_OK;
}

STDMETHODIMP CaptureFilter::SetRegion(LONG left, LONG top, LONG right, LONG bottom) {
    const ScreenSize screen{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (!IsValidRegion(left, top, right, bottom, screen)) return E_INVALIDARG;
    return Pin()->ChangeSettings({0, left, top, right, bottom}, CapturePin::kRegion);
}

STDMETHODIMP CaptureFilter::GetFrameRate(LONG* framesPerSecond) {
    if (!framesPerSecond) return E_POINTER;
    *framesPerSecond = Pin()->Settings().frameRate;
    return S_OK;
}

STDMETHODIMP CaptureFilter::SetFrameRate(LONG framesPerSecond) {
    if (!IsValidFrameRate(framesPerSecond)) return E_INVALIDARG;
    return Pin()->ChangeSettings({framesPerSecond, 0, 0, 0, 0}, CapturePin::kFrameRate);
}

STDMETHODIMP CaptureFilter::Load(LPCOLESTR fileName, const AM_MEDIA_TYPE*) {
    // Every string reconfigures, so every Load is a change that the streaming thread may not
    // make (ChangeSettings would refuse it there too, after the region's change).
    if (Pin()->IsWorkerThread()) return VELMIRO_E_STREAMING_THREAD;
    try {
        std::string text = LoweredAnsi(fileName ? fileName : L"");
        CaptureSettings settings = Pin()->Settings();
        ReadRegionParameters(text, settings.left, settings.top, settings.right, settings.bottom);
        SetRegion(settings.left, settings.top, settings.right, settings.bottom);
        unsigned fields = 0;
        if (auto rate = ReadFrameRateParameter(text); rate && IsValidFrameRate(*rate)) {
            settings.frameRate = *rate;
            fields = CapturePin::kFrameRate;
        }
        // The rate is stored and the pin reconfigured once more, whether or not anything
        // changed.
        Pin()->ChangeSettings(settings, fields);
    } catch (...) {
        // The parameter string reports nothing; what was applied before stays applied.
    }
    return S_OK;
}

STDMETHODIMP CaptureFilter::GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type) {
    if (!fileName) return E_POINTER;
    // The parameter string is not a file name and is not kept.
    *fileName = nullptr;
    // An empty type: callers free what a success hands them, and freeing this frees nothing.
    if (type) std::memset(type, 0, sizeof *type);
    return S_OK;
}

}  // namespace velmiro
