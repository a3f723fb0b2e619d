// CaptureGraph: the recorder's filter graph around one capture device. It hands the device its
// parameter string and format, shows its property pages, prints its format and capabilities,
// and for a recording connects device -> sample grabber (callback mode) -> null renderer with
// the capture graph builder. Used on the main thread only.
#pragma once

#include <optional>
#include <string>

#include "tools/record/platform.h"
#include "tools/record/options.h"

namespace record {

// The connected video format.
struct VideoFormat {
    BITMAPINFOHEADER header{};
    REFERENCE_TIME frameDuration = 0;  // 100 ns units

    long Width() const { return header.biWidth; }
    long Height() const { return header.biHeight < 0 ? -header.biHeight : header.biHeight; }
    // Frames per second, the nearest whole number to 10,000,000 / duration.
    long Rate() const;
};

class CaptureGraph {
public:
    // Creates the graph and the capture graph builder and adds the device to the graph.
    CaptureGraph(std::wstring deviceName, ComPtr<IBaseFilter> device);
    // Stops the graph and releases every filter.
    ~CaptureGraph();
    CaptureGraph(const CaptureGraph&) = delete;
    CaptureGraph& operator=(const CaptureGraph&) = delete;

    // IFileSourceFilter::Load with the string as its file name.
    void LoadParameters(const std::wstring& parameters);
    // Changes frame size, frame rate or both through IAMStreamConfig::SetFormat, then reports
    // on standard output what the device chose when it differs from what was asked.
    void SetFormat(std::optional<FrameSize> size, std::optional<long> fps);
    // The device's property pages in the system's property frame; returns when it is closed.
    void ShowPropertyPages();
    // The current format, the capture region (for a device with ICaptureSettings) and the
    // capabilities of IAMStreamConfig, on standard output.
    void PrintCapabilities();

    // Connects the device's capture pin through the sample grabber, which calls the callback
    // with every sample, to the null renderer, and removes the graph's clock so that samples
    // pass on as they come (the device paces itself). Returns the connected format.
    VideoFormat Connect(ISampleGrabberCB* callback);
    void Run();
    // Stops the graph; IMediaControl::Stop returns once every filter has stopped.
    void Stop();
    // Stops the graph whatever its state and removes the grabber's callback, so that the
    // callback's object may go. Reports nothing.
    void StopAndDetach();
    IMediaEventEx* Events() const { return events_.Get(); }

private:
    ComPtr<IAMStreamConfig> StreamConfig();

    std::wstring deviceName_;
    ComPtr<IBaseFilter> device_;
    ComPtr<IGraphBuilder> graph_;
    ComPtr<ICaptureGraphBuilder2> builder_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaEventEx> events_;
    ComPtr<IBaseFilter> grabberFilter_;
    ComPtr<ISampleGrabber> grabber_;
    ComPtr<IBaseFilter> renderer_;
};

// "1024 x 768 RGB24 (bottom-up), 2359296 bytes per frame, 10 fps"
std::wstring DescribeFormat(const AM_MEDIA_TYPE& type);

}  // namespace record
