/*
 * Runs the filter's output through a sample grabber into a null renderer and paints the newest
 * frame. Start builds the graph if there is none, joins the pins that are open, reads the agreed
 * format and runs. From then on BufferCB copies each frame and posts a message, and Draw scales
 * that copy into the window. The callback's lock guards the frame bytes shared by the two threads;
 * the format fields belong to the window's thread.
 */
#include "tools/settings/preview.h"

#include <algorithm>
#include <cstring>

#include "shared/media_types.h"
#include "shared/sample_grabber.h"

namespace velmiro_settings {
namespace {

// Takes the first pin of the direction, connected or not; null when there is none or the pins
// cannot be listed.
ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins)) || !pins) return nullptr;
    ComPtr<IPin> pin;
    // The pin of the last round is released before Next writes over the pointer, or each skipped
    // pin would leak.
    while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) return pin;
    }
    return nullptr;
}

// ConnectedTo fails on an open pin, so a failure counts as not connected.
bool IsConnected(IPin* pin) {
    ComPtr<IPin> peer;
    return SUCCEEDED(pin->ConnectedTo(&peer)) && peer;
}

}  // namespace

STDMETHODIMP Preview::Callback::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
        *ppv = static_cast<ISampleGrabberCB*>(this);
        // No AddRef is needed: the counts are constants and the callback is a member of Preview.
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP Preview::Callback::BufferCB(double, BYTE* buffer, long length) {
    if (!buffer || length <= 0) return S_OK;
    {
        // Held for the copy alone, so that Draw waits no longer than that.
        std::lock_guard<std::mutex> hold(lock);
        frame.assign(buffer, buffer + length);
    }
    ++frames;
    // At most one message is outstanding: three frames before the window calls FrameShown give one
    // post, a count of 3 and the bytes of the third.
    if (!posted.exchange(true)) PostMessageW(window, message, 0, 0);
    return S_OK;
}

Preview::Preview(IBaseFilter* filter, HWND window, UINT message) : filter_(filter) {
    callback_.window = window;
    callback_.message = message;
}

Preview::~Preview() { Release(); }

HRESULT Preview::Build() {
    HRESULT hr =
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph_));
    if (SUCCEEDED(hr)) hr = graph_.As(&control_);
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(qedit::CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&grabberFilter_));
    }
    if (SUCCEEDED(hr)) hr = grabberFilter_.As(&grabber_);
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(qedit::CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&renderer_));
    }
    if (SUCCEEDED(hr)) {
        // Draw counts three bytes a pixel and Connect reads a video info header, so the grabber
        // accepts nothing else.
        AM_MEDIA_TYPE wanted{};
        wanted.majortype = MEDIATYPE_Video;
        wanted.subtype = MEDIASUBTYPE_RGB24;
        wanted.formattype = FORMAT_VideoInfo;
        hr = grabber_->SetMediaType(&wanted);
    }
    if (SUCCEEDED(hr)) hr = grabber_->SetBufferSamples(FALSE);
    if (SUCCEEDED(hr)) hr = grabber_->SetOneShot(FALSE);
    // Mode 1 selects BufferCB; mode 0 would call SampleCB, which is not implemented here.
    if (SUCCEEDED(hr)) hr = grabber_->SetCallback(&callback_, 1);
    if (SUCCEEDED(hr)) hr = graph_->AddFilter(filter_, L"Velmiro");
    if (SUCCEEDED(hr)) hr = graph_->AddFilter(grabberFilter_.Get(), L"Sample Grabber");
    if (SUCCEEDED(hr)) hr = graph_->AddFilter(renderer_.Get(), L"Null Renderer");
    // No clock: the filter paces its frames itself, and the renderer then passes each sample
    // on as it comes.
    ComPtr<IMediaFilter> media;
    if (SUCCEEDED(hr)) hr = graph_.As(&media);
    if (SUCCEEDED(hr)) hr = media->SetSyncSource(nullptr);
    // A half-built graph is dropped whole, so graph_ is null again and the next Start builds from
    // the beginning.
    if (FAILED(hr)) Release();
    return hr;
}

HRESULT Preview::Connect() {
    const ComPtr<IPin> capture = FirstPin(filter_, PINDIR_OUTPUT);
    const ComPtr<IPin> grabberIn = FirstPin(grabberFilter_.Get(), PINDIR_INPUT);
    const ComPtr<IPin> grabberOut = FirstPin(grabberFilter_.Get(), PINDIR_OUTPUT);
    const ComPtr<IPin> rendererIn = FirstPin(renderer_.Get(), PINDIR_INPUT);
    if (!capture || !grabberIn || !grabberOut || !rendererIn) return VFW_E_NOT_FOUND;
    HRESULT hr = S_OK;
    // Connected directly: the graph must not put any converter between them.
    if (!IsConnected(capture.Get()))
        hr = graph_->ConnectDirect(capture.Get(), grabberIn.Get(), nullptr);
    if (SUCCEEDED(hr) && !IsConnected(grabberOut.Get())) {
        hr = graph_->ConnectDirect(grabberOut.Get(), rendererIn.Get(), nullptr);
    }
    if (FAILED(hr)) return hr;
    shared::MediaTypeValue connected;
    hr = grabber_->GetConnectedMediaType(&connected);
    if (FAILED(hr)) return hr;
    const VIDEOINFOHEADER* info = shared::VideoInfo(*connected);
    if (!info) return VFW_E_INVALIDMEDIATYPE;
    format_ = info->bmiHeader;
    frameDuration_ = info->AvgTimePerFrame;
    return S_OK;
}

HRESULT Preview::Start() {
    HRESULT hr = graph_ ? S_OK : Build();
    if (SUCCEEDED(hr)) hr = Connect();
    // With the format zeroed, Width, Height and ConfiguredRate report zero and Draw stops after
    // the grey.
    if (FAILED(hr)) {
        format_ = BITMAPINFOHEADER{};
        frameDuration_ = 0;
        return hr;
    }
    {
        // A frame of the earlier size must not be drawn with the new one.
        std::lock_guard<std::mutex> hold(callback_.lock);
        callback_.frame.clear();
    }
    return control_->Run();
}

void Preview::Stop() {
    if (control_) control_->Stop();
}

// Works on a graph in any state of building, and twice in a row, as each pointer is tested first.
// The graph stops before the callback is detached, so that frames no longer flow when the grabber
// loses it.
void Preview::Release() {
    if (control_) control_->Stop();
    if (grabber_) grabber_->SetCallback(nullptr, 1);
    if (graph_) {
        // The filter stays the window's; the graph lets it go.
        graph_->RemoveFilter(filter_);
    }
    renderer_.Reset();
    grabber_.Reset();
    grabberFilter_.Reset();
    control_.Reset();
    graph_.Reset();
    format_ = BITMAPINFOHEADER{};
    frameDuration_ = 0;
}

void Preview::Draw(HDC dc, const RECT& area) {
    SetDCBrushColor(dc, RGB(96, 96, 96));
    FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    std::lock_guard<std::mutex> hold(callback_.lock);
    const int width = format_.biWidth, height = Height();
    // DIB rows are padded to four bytes: 641 pixels take 1923 bytes, so the stride is 1924.
    const size_t stride = ((static_cast<size_t>(width) * 3 + 3) / 4) * 4;
    // Also stops StretchDIBits from reading past a buffer that is empty or shorter than the format
    // says.
    if (width <= 0 || height <= 0 || callback_.frame.size() < stride * height) return;
    const int areaW = area.right - area.left, areaH = area.bottom - area.top;
    // The largest size of the frame's proportions that fits, centred.
    int w = areaW, h = static_cast<int>(static_cast<long long>(areaW) * height / width);
    // Too tall at full width, so the height decides: 1920 x 1080 in an area of 400 x 200 gives h =
    // 225 at first, then 200 with w = 355.
    if (h > areaH) {
        h = areaH;
        w = static_cast<int>(static_cast<long long>(areaH) * width / height);
    }
    BITMAPINFO info{};
    // Keeps the sign of biHeight, by which StretchDIBits tells top-down rows from bottom-up ones;
    // Height() has dropped it.
    info.bmiHeader = format_;
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biCompression = BI_RGB;
    SetStretchBltMode(dc, HALFTONE);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchDIBits(dc, area.left + (areaW - w) / 2, area.top + (areaH - h) / 2, w, h, 0, 0, width,
                  height, callback_.frame.data(), &info, DIB_RGB_COLORS, SRCCOPY);
}

}  // namespace velmiro_settings
