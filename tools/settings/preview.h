// Preview: what applications receive from the filter, shown in the settings window. It holds a
// filter graph with the very filter instance that the property page edits, connected through
// the sample grabber (callback mode) to the null renderer, with no clock so that frames pass
// as the filter paces them. Every accepted change of the filter's settings stops that graph
// and disconnects its pins, so the window calls Start again after each apply.
//
// Start, Stop, Release and Draw run on the window's thread; the grabber calls back on the
// filter's worker thread, which only copies the frame and posts `message` to the window.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "tools/settings/com.h"

namespace velmiro_settings {

class Preview {
public:
    Preview(IBaseFilter* filter, HWND window, UINT message);
    // Releases the graph (Release).
    ~Preview();
    Preview(const Preview&) = delete;
    Preview& operator=(const Preview&) = delete;

    // Builds the graph when there is none, connects the filter's pin when it is not connected
    // and runs the graph.
    HRESULT Start();
    // Stops the graph; its connections stay.
    void Stop();
    // Stops the graph, detaches the callback and releases every filter of the graph.
    void Release();

    // The connected frame size and the configured frame rate; zero while not connected.
    int Width() const { return format_.biWidth; }
    int Height() const { return format_.biHeight < 0 ? -format_.biHeight : format_.biHeight; }
    double ConfiguredRate() const { return frameDuration_ ? 1e7 / frameDuration_ : 0; }
    // Frames received since the last call.
    unsigned TakeFrameCount() { return callback_.frames.exchange(0); }
    // Draws the last frame scaled into `area`, keeping its proportions; grey where there is
    // none.
    void Draw(HDC dc, const RECT& area);
    // Called by the window when it has handled `message`: the next frame posts it again.
    void FrameShown() { callback_.posted = false; }

private:
    class Callback final : public ISampleGrabberCB {
    public:
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
        // The preview owns the callback for longer than the graph uses it.
        STDMETHODIMP_(ULONG) AddRef() override { return 2; }
        STDMETHODIMP_(ULONG) Release() override { return 1; }
        STDMETHODIMP SampleCB(double, IMediaSample*) override { return E_NOTIMPL; }
        STDMETHODIMP BufferCB(double time, BYTE* buffer, long length) override;

        HWND window = nullptr;
        UINT message = 0;
        std::mutex lock;
        std::vector<BYTE> frame;  // guarded by lock
        std::atomic<bool> posted{false};
        std::atomic<unsigned> frames{0};
    };

    HRESULT Build();
    HRESULT Connect();

    IBaseFilter* const filter_;  // the window holds the filter for longer than the preview
    Callback callback_;
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
    ComPtr<IBaseFilter> grabberFilter_;
    ComPtr<ISampleGrabber> grabber_;
    ComPtr<IBaseFilter> renderer_;
    BITMAPINFOHEADER format_{};
    REFERENCE_TIME frameDuration_ = 0;
};

}  // namespace velmiro_settings
