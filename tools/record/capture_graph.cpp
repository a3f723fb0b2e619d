/*
 * Builds and drives a DirectShow graph in which one video device feeds a sample grabber, which
 * hands frames to a callback, and a null renderer that ends the chain. The constructor makes the
 * graph and adds the device, so the device's parameters, format and property pages can be worked
 * on before anything is connected. Connect then adds the other two filters, joins the pins and
 * returns the format really agreed on, and Run starts the stream. COM failures mostly go to Check
 * or Fail with a message for the user, and the code after a Check counts on the call having
 * succeeded. Teardown stops the graph first, then takes the callback away.
 */
#include "tools/record/capture_graph.h"

#include <olectl.h>

#include <cmath>
#include <cwchar>

#include "tools/record/console.h"
#include "velmiro.h"

namespace record {
namespace {

std::wstring SubtypeName(const GUID& subtype) {
    if (subtype == MEDIASUBTYPE_RGB24) return L"RGB24";
    if (subtype == MEDIASUBTYPE_RGB32) return L"RGB32";
    if (subtype == MEDIASUBTYPE_RGB565) return L"RGB565";
    if (subtype == MEDIASUBTYPE_RGB555) return L"RGB555";
    // Any other subtype is shown as its GUID in braces, which is 38 characters and a terminator,
    // so 40 are enough.
    wchar_t text[40];
    StringFromGUID2(subtype, text, 40);
    return text;
}

// "10 fps", or "29.97 fps" for a rate that is no whole number.
std::wstring RateText(REFERENCE_TIME duration) {
    if (duration <= 0) return L"no frame rate";
    const double rate = 1e7 / static_cast<double>(duration);
    // Durations are whole units of 100 ns, so a whole rate seldom comes back exactly: 333333 gives
    // 30.00003 and prints as "30 fps", while 333667 gives 29.97 and keeps its decimals.
    if (std::fabs(rate - std::round(rate)) < 0.005) return Format(L"%.0f fps", rate);
    return Format(L"%.2f fps", rate);
}

std::wstring SizeText(SIZE size) { return Format(L"%ld x %ld", size.cx, size.cy); }

}  // namespace

// Rounds to the nearest whole rate, so 333333 and 333667 both give 30. The result is 0 for a
// missing duration and also for one above 20000000 (two seconds), so a caller must not divide by
// it untested.
long VideoFormat::Rate() const {
    if (frameDuration <= 0) return 0;
    return std::lround(1e7 / static_cast<double>(frameDuration));
}

std::wstring DescribeFormat(const AM_MEDIA_TYPE& type) {
    const VIDEOINFOHEADER* info = VideoInfo(type);
    if (type.majortype != MEDIATYPE_Video || !info) return L"not a VIDEOINFOHEADER video format";
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // A negative biHeight marks rows stored from the top down. The sign is turned into a word, so
    // a height of -400 reads as 400 and "top-down".
    return Format(L"%ld x %ld %ls (%ls), %lu bytes per frame, %ls", h.biWidth,
                  h.biHeight < 0 ? -h.biHeight : h.biHeight, SubtypeName(type.subtype).c_str(),
                  h.biHeight < 0 ? L"top-down" : L"bottom-up",
                  static_cast<unsigned long>(h.biSizeImage),
                  RateText(info->AvgTimePerFrame).c_str());
}

CaptureGraph::CaptureGraph(std::wstring deviceName, ComPtr<IBaseFilter> device)
    : deviceName_(std::move(deviceName)), device_(std::move(device)) {
    Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph_)),
          L"The filter graph manager cannot be created");
    Check(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                           IID_PPV_ARGS(&builder_)),
          L"The capture graph builder cannot be created");
    // From here on the builder works in graph_, so what Connect has it join lies in the same graph
    // that control_ runs and the destructor empties.
    Check(builder_->SetFiltergraph(graph_.Get()), L"The capture graph builder refused the graph");
    Check(graph_.As(&control_), L"The filter graph has no IMediaControl");
    Check(
        graph_->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(events_.GetAddressOf())),
        L"The filter graph has no IMediaEventEx");
    Check(graph_->AddFilter(device_.Get(), deviceName_.c_str()),
          L"The device \"" + deviceName_ + L"\" cannot be added to the filter graph");
}

// The graph is stopped first because pins cannot be disconnected while their filters are active.
// The null tests cover an object on which Connect was never called, which has neither grabber nor
// renderer.
CaptureGraph::~CaptureGraph() {
    if (control_) control_->Stop();
    if (grabber_) grabber_->SetCallback(nullptr, 0);
    // Removing the filters breaks every connection, so that no reference cycle is left.
    if (graph_) {
        // Goes from the end of the chain back to the device. The pointers are borrowed: the
        // members keep their references, so each filter outlives its removal from the graph.
        for (IBaseFilter* filter : {renderer_.Get(), grabberFilter_.Get(), device_.Get()}) {
            if (filter) graph_->RemoveFilter(filter);
        }
    }
}

void CaptureGraph::LoadParameters(const std::wstring& parameters) {
    ComPtr<IFileSourceFilter> source;
    Check(device_.As(&source),
          L"The device \"" + deviceName_ + L"\" takes no parameter string (no IFileSourceFilter)");
    // The string travels as Load's file name, with no media type beside it, so what it means is up
    // to the device.
    Check(source->Load(parameters.c_str(), nullptr),
          L"The device refused the parameter string \"" + parameters + L"\"");
}

// Asks the builder for the capture pin's interface first and searches the pins itself if that
// yields nothing. It either returns a usable interface or ends in Fail, so callers do not test for
// null.
ComPtr<IAMStreamConfig> CaptureGraph::StreamConfig() {
    ComPtr<IAMStreamConfig> config;
    HRESULT hr = builder_->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device_.Get(),
                                         IID_IAMStreamConfig,
                                         reinterpret_cast<void**>(config.GetAddressOf()));
    if (SUCCEEDED(hr) && config) return config;
    // A builder that cannot look pins up by category: the first output pin that has it.
    ComPtr<IEnumPins> pins;
    if (SUCCEEDED(device_->EnumPins(&pins))) {
        ComPtr<IPin> pin;
        // Releases the pin of the round before, so that Next does not overwrite a reference still
        // held.
        while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
            PIN_DIRECTION direction;
            if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT &&
                SUCCEEDED(pin.As(&config))) {
                return config;
            }
        }
    }
    // The builder may have reported success without giving an interface; E_NOINTERFACE then stands
    // in, so that the failure does not carry a success code.
    Fail(L"The device \"" + deviceName_ + L"\" has no capture pin with IAMStreamConfig",
         FAILED(hr) ? hr : E_NOINTERFACE);
}

// Starts from the device's current format and changes only what was asked for, so an absent size
// or rate keeps its present value. A given rate must be above zero, as it is used as a divisor.
void CaptureGraph::SetFormat(std::optional<FrameSize> size, std::optional<long> fps) {
    ComPtr<IAMStreamConfig> config = StreamConfig();
    AM_MEDIA_TYPE* raw = nullptr;
    Check(config->GetFormat(&raw), L"The device's current format cannot be read");
    MediaTypePtr type(raw);
    // This points into the format block that type owns, so the changes made through it are what
    // SetFormat receives below.
    auto* info = const_cast<VIDEOINFOHEADER*>(VideoInfo(*type));
    if (!info)
        Fail(L"The device's format is not a VIDEOINFOHEADER video format", VFW_E_INVALIDMEDIATYPE);

    BITMAPINFOHEADER& h = info->bmiHeader;
    if (size) {
        h.biWidth = size->width;
        // Keeps the sign, and with it the row order the device already uses.
        h.biHeight = h.biHeight < 0 ? -size->height : size->height;
        // Rows are padded to whole 32-bit words. A width of 101 at 24 bits is 2424 bits; adding 31
        // and dividing by 32 gives 76 words, so 304 bytes instead of 303.
        const DWORD stride = ((static_cast<DWORD>(size->width) * h.biBitCount + 31) / 32) * 4;
        h.biSizeImage = stride * static_cast<DWORD>(size->height);
        type->lSampleSize = h.biSizeImage;
        // Empty rectangles stand for the whole picture; the old ones could still describe the
        // former size.
        info->rcSource = RECT{};
        info->rcTarget = RECT{};
    }
    if (fps) info->AvgTimePerFrame = 10000000 / *fps;

    const std::wstring asked =
        (size ? Format(L"%ld x %ld", size->width, size->height) : std::wstring()) +
        (size && fps ? L" at " : L"") + (fps ? Format(L"%ld fps", *fps) : std::wstring());
    Check(config->SetFormat(type.get()),
          L"The device refused the format " + asked + L" (IAMStreamConfig::SetFormat)");

    // A device may accept a request and still settle on something else, so the format is read
    // back. A difference is only reported, not treated as an error. The height is compared without
    // its sign, the frame duration to the exact unit.
    raw = nullptr;
    if (SUCCEEDED(config->GetFormat(&raw))) {
        MediaTypePtr chosen(raw);
        const VIDEOINFOHEADER* now = VideoInfo(*chosen);
        if (now && ((size && (now->bmiHeader.biWidth != size->width ||
                              std::labs(now->bmiHeader.biHeight) != size->height)) ||
                    (fps && now->AvgTimePerFrame != info->AvgTimePerFrame))) {
            Out(L"The device chose " + DescribeFormat(*chosen) + L" for " + asked + L".\n");
        }
    }
}

void CaptureGraph::ShowPropertyPages() {
    ComPtr<ISpecifyPropertyPages> specify;
    Check(device_.As(&specify), L"The device \"" + deviceName_ + L"\" has no property pages");
    CAUUID pages{};
    Check(specify->GetPages(&pages), L"The device's property pages cannot be listed");
    // GetPages leaves the array for the caller to free; the owner takes it before the empty list
    // is tested, so that way out frees it too.
    std::unique_ptr<GUID, decltype(&CoTaskMemFree)> owned(pages.pElems, CoTaskMemFree);
    if (pages.cElems == 0) Fail(L"The device lists no property pages", E_NOINTERFACE);
    IUnknown* objects[] = {device_.Get()};
    // The frame is modal: this call returns only once the user has closed it.
    Check(OleCreatePropertyFrame(nullptr, 0, 0, deviceName_.c_str(), 1, objects, pages.cElems,
                                 pages.pElems, 0, 0, nullptr),
          L"The property frame with the device's pages cannot be shown");
}

// Gathers the whole report in one string and writes it at the end, so a capability that cannot be
// read does not leave half a list on the console.
void CaptureGraph::PrintCapabilities() {
    ComPtr<IAMStreamConfig> config = StreamConfig();
    AM_MEDIA_TYPE* raw = nullptr;
    Check(config->GetFormat(&raw), L"The device's current format cannot be read");
    MediaTypePtr current(raw);
    std::wstring text = L"Device: " + deviceName_ + L"\n";
    text += L"Current format: " + DescribeFormat(*current) + L"\n";

    ComPtr<ICaptureSettings> settings;
    LONG left = 0, top = 0, right = 0, bottom = 0, rate = 0;
    // The region line is optional: a device without ICaptureSettings, or one that fails either
    // query, is listed without it.
    if (SUCCEEDED(device_->QueryInterface(IID_ICaptureSettings,
                                          reinterpret_cast<void**>(settings.GetAddressOf()))) &&
        SUCCEEDED(settings->GetRegion(&left, &top, &right, &bottom)) &&
        SUCCEEDED(settings->GetFrameRate(&rate))) {
        text += Format(L"Capture region: left %ld, top %ld, right %ld, bottom %ld; %ld fps\n", left,
                       top, right, bottom, rate);
    }

    int count = 0, size = 0;
    Check(config->GetNumberOfCapabilities(&count, &size),
          L"The device's capabilities cannot be counted");
    // GetStreamCaps fills a record of the size the device has just named, so a larger one would
    // write past the end of caps below.
    if (size != sizeof(VIDEO_STREAM_CONFIG_CAPS)) {
        Fail(Format(L"The device describes its capabilities in records of %d bytes, not the %u "
                    L"bytes of VIDEO_STREAM_CONFIG_CAPS",
                    size, static_cast<unsigned>(sizeof(VIDEO_STREAM_CONFIG_CAPS))),
             E_UNEXPECTED);
    }
    text += Format(L"Capabilities: %d\n", count);
    for (int i = 0; i < count; ++i) {
        VIDEO_STREAM_CONFIG_CAPS caps{};
        raw = nullptr;
        Check(config->GetStreamCaps(i, &raw, reinterpret_cast<BYTE*>(&caps)),
              Format(L"The device's capability %d cannot be read", i));
        MediaTypePtr type(raw);
        text += Format(L"  %d: %ls\n", i, DescribeFormat(*type).c_str());
        text += L"     output sizes " + SizeText(caps.MinOutputSize) + L" to " +
                SizeText(caps.MaxOutputSize);
        if (caps.OutputGranularityX > 0 || caps.OutputGranularityY > 0) {
            text +=
                Format(L" in steps of %d x %d", caps.OutputGranularityX, caps.OutputGranularityY);
        }
        // Intervals run opposite to rates, so the longest comes first: 10000000 and 333333 print
        // as "1 fps to 30 fps".
        text += L", " + RateText(caps.MaxFrameInterval) + L" to " +
                RateText(caps.MinFrameInterval) + L"\n";
    }
    Out(text);
}

VideoFormat CaptureGraph::Connect(ISampleGrabberCB* callback) {
    Check(CoCreateInstance(qedit::CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER,
                           IID_PPV_ARGS(&grabberFilter_)),
          L"The sample grabber cannot be created");
    Check(grabberFilter_.As(&grabber_), L"The sample grabber has no ISampleGrabber");
    Check(CoCreateInstance(qedit::CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER,
                           IID_PPV_ARGS(&renderer_)),
          L"The null renderer cannot be created");

    // Size and rate are left open, so the grabber insists on RGB24 only and takes the dimensions
    // the device offers. This has to be set before the pins are connected, when the type is
    // negotiated.
    AM_MEDIA_TYPE wanted{};
    wanted.majortype = MEDIATYPE_Video;
    wanted.subtype = MEDIASUBTYPE_RGB24;
    wanted.formattype = FORMAT_VideoInfo;
    Check(grabber_->SetMediaType(&wanted), L"The sample grabber refused RGB24 video");
    Check(grabber_->SetBufferSamples(FALSE), L"The sample grabber refused to stop buffering");
    Check(grabber_->SetOneShot(FALSE), L"The sample grabber refused continuous mode");
    // Method 0 selects SampleCB, which receives the media sample itself, rather than BufferCB.
    Check(grabber_->SetCallback(callback, 0), L"The sample grabber refused the callback");
    Check(graph_->AddFilter(grabberFilter_.Get(), L"Sample Grabber"),
          L"The sample grabber cannot be added to the filter graph");
    Check(graph_->AddFilter(renderer_.Get(), L"Null Renderer"),
          L"The null renderer cannot be added to the filter graph");

    // The builder finds the capture pin by its category. It is then given the pin, not the
    // filter: given a filter whose capture pin has no preview pin beside it, the builder puts a
    // Smart Tee behind the pin, and Wine's Smart Tee copies each sample into a second buffer of
    // the allocator it shares with the device's pin, which holds one buffer only: the stream
    // would stop at the first frame. A recording needs no preview, so no tee is wanted.
    ComPtr<IPin> capturePin;
    Check(builder_->FindPin(device_.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video,
                            FALSE, 0, &capturePin),
          L"The device \"" + deviceName_ +
              L"\" has no video pin of the capture category "
              L"(ICaptureGraphBuilder2::FindPin)");
    // The source is already a pin, so no category or media type is needed to find one.
    Check(builder_->RenderStream(nullptr, nullptr, capturePin.Get(), grabberFilter_.Get(),
                                 renderer_.Get()),
          L"The device's capture pin cannot be connected to the sample grabber and the null "
          L"renderer (ICaptureGraphBuilder2::RenderStream)");

    // No clock: the device paces and stamps its frames itself, and the renderer then passes
    // each sample on as it comes instead of holding it until its time.
    ComPtr<IMediaFilter> mediaFilter;
    Check(graph_.As(&mediaFilter), L"The filter graph has no IMediaFilter");
    Check(mediaFilter->SetSyncSource(nullptr), L"The filter graph's clock cannot be removed");

    MediaTypeValue connected;
    Check(grabber_->GetConnectedMediaType(&connected),
          L"The sample grabber's connected format cannot be read");
    const VIDEOINFOHEADER* info = VideoInfo(*connected);
    if (!info || (*connected).subtype != MEDIASUBTYPE_RGB24) {
        Fail(L"The device connected with a format other than RGB24 video (" +
                 DescribeFormat(*connected) + L")",
             VFW_E_INVALIDMEDIATYPE);
    }
    // The header is copied, so the result stays valid after connected is gone.
    VideoFormat format;
    format.header = info->bmiHeader;
    format.frameDuration = info->AvgTimePerFrame;
    return format;
}

void CaptureGraph::Run() { Check(control_->Run(), L"The filter graph cannot be run"); }

void CaptureGraph::Stop() { Check(control_->Stop(), L"The filter graph cannot be stopped"); }

// Unlike Stop, this ignores the result of stopping, and it also detaches the callback, so that the
// grabber no longer refers to it.
void CaptureGraph::StopAndDetach() {
    control_->Stop();
    if (grabber_) grabber_->SetCallback(nullptr, 0);
}

}  // namespace record
