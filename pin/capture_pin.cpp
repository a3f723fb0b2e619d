#include "pin/capture_pin.h"

#include "capture/frame_grabber.h"
#include "filter/capture_filter.h"
#include "settings/settings_store.h"

namespace velmiro {
namespace {

ScreenSize CurrentScreen() {
    return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

}  // namespace

void WriteCaptureGeometry(VIDEOINFOHEADER& format, const CaptureSettings& settings) {
    const int32_t width = settings.right - settings.left;
    const int32_t height = settings.bottom - settings.top;
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = height;
    format.bmiHeader.biSizeImage = ImageSize(width, height, format.bmiHeader.biBitCount);
    format.AvgTimePerFrame = static_cast<REFERENCE_TIME>(FrameDuration(settings.frameRate));
}

CMediaType BuildCaptureMediaType(const CaptureSettings& settings) {
    CMediaType type;
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB24;
    type.bFixedSizeSamples = TRUE;
    type.bTemporalCompression = FALSE;
    type.formattype = FORMAT_VideoInfo;
    auto* format =
        reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!format) return type;
    format->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format->bmiHeader.biPlanes = 1;
    format->bmiHeader.biBitCount = 24;
    format->bmiHeader.biCompression = BI_RGB;
    WriteCaptureGeometry(*format, settings);
    type.lSampleSize = static_cast<ULONG>(format->bmiHeader.biSizeImage);
    return type;
}

CapturePin::CapturePin(HRESULT* phr, CaptureFilter* filter, LPCWSTR name)
    : CSourceStream(L"Velmiro", phr, filter, name), filter_(filter) {
    const ScreenSize screen = CurrentScreen();
    CaptureSettings settings = DefaultSettings(screen);
    // The key stays open until the media type is built; the holder closes it on every way out.
    RegistryKey store;
    LoadStoredSettings(settings, store);
    RepairLoadedSettings(settings, screen);
    settings_.frameRate = settings.frameRate;
    settings_.left = settings.left;
    settings_.top = settings.top;
    settings_.right = settings.right;
    settings_.bottom = settings.bottom;
    m_mt = BuildCaptureMediaType(settings);
    if (!m_mt.Format() && phr) *phr = E_OUTOFMEMORY;
    store.Close();
}

CapturePin::~CapturePin() { desktop_.Detach(); }

HRESULT STDMETHODCALLTYPE CapturePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

CaptureSettings CapturePin::Settings() const {
    return {settings_.frameRate.load(), settings_.left.load(), settings_.top.load(),
            settings_.right.load(), settings_.bottom.load()};
}

void CapturePin::StoreRegion(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    settings_.left = left;
    settings_.top = top;
    settings_.right = right;
    settings_.bottom = bottom;
}

void CapturePin::StoreFrameRate(int32_t frameRate) { settings_.frameRate = frameRate; }

void CapturePin::RewriteFormat() {
    CAutoLock lock(m_pLock);
    if (auto* format = reinterpret_cast<VIDEOINFOHEADER*>(m_mt.Format())) {
        WriteCaptureGeometry(*format, Settings());
    }
}

VIDEOINFOHEADER CapturePin::CurrentFormat() {
    CAutoLock lock(m_pLock);
    VIDEOINFOHEADER format{};
    if (m_mt.Format() && m_mt.FormatLength() >= sizeof format) {
        format = *reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.Format());
    }
    return format;
}

HRESULT CapturePin::CheckMediaType(const CMediaType* type) {
    CAutoLock lock(m_pLock);
    return type && *type == m_mt ? S_OK : E_INVALIDARG;
}

HRESULT CapturePin::GetMediaType(int position, CMediaType* type) {
    CAutoLock lock(m_pLock);
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *type = m_mt;
    return type->Format() ? S_OK : E_OUTOFMEMORY;
}

HRESULT CapturePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    CAutoLock lock(m_pLock);
    const auto* format = reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.Format());
    if (!format) return E_UNEXPECTED;
    request->cbBuffer = static_cast<long>(format->bmiHeader.biSizeImage);
    request->cBuffers = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

STDMETHODIMP CapturePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

HRESULT CapturePin::FillBuffer(IMediaSample* sample) {
    if (!attached_) {
        InterlockedIncrement(&attachAttempts_);
        desktop_.Attach();
        attached_ = true;
    }
    // The format does not change while this thread runs (it is rewritten only after a stop),
    // so its header is read here without the lock.
    BITMAPINFOHEADER header{};
    if (const auto* format = reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.Format())) {
        header = format->bmiHeader;
    }
    HRESULT result = GrabFrame(sample, Settings(), header);
    filter_->PaceAndStamp(sample, settings_.frameRate.load());
    return result;
}

}  // namespace velmiro
