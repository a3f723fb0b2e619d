#include "pin/capture_pin.h"

#include <new>
#include <vector>

#include "capture/frame_grabber.h"
#include "filter/capture_filter.h"
#include "settings/settings_store.h"

namespace velmiro {
namespace {

ScreenSize CurrentScreen() {
    return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

// The graph's filters as a reconfiguration walks them, listed once.
struct GraphListing {
    bool listed = false;
    std::vector<ComPtr<IBaseFilter>> filters;
};

// The listing of the reconfiguration that runs on this thread, while it stops the graph.
thread_local GraphListing* t_reconfigurationListing = nullptr;

// Adds the filter unless the listing holds it already (compared by identity).
void AddFilterOnce(IBaseFilter* filter, GraphListing& listing) {
    ComPtr<IUnknown> identity;
    if (!filter || FAILED(filter->QueryInterface(IID_PPV_ARGS(&identity)))) return;
    for (const ComPtr<IBaseFilter>& listed : listing.filters) {
        ComPtr<IUnknown> other;
        if (SUCCEEDED(listed->QueryInterface(IID_PPV_ARGS(&other))) && other == identity) return;
    }
    listing.filters.emplace_back(filter);
}

// This filter and every filter joined to it through connections, starting with the filter of
// the pin it was connected to.
void ListConnectedFilters(IBaseFilter* self, IPin* formerPeer, GraphListing& listing) {
    listing.listed = true;
    AddFilterOnce(self, listing);
    if (formerPeer) {
        PIN_INFO info{};
        if (SUCCEEDED(formerPeer->QueryPinInfo(&info)) && info.pFilter) {
            AddFilterOnce(info.pFilter, listing);
            info.pFilter->Release();
        }
    }
    for (size_t i = 0; i < listing.filters.size(); ++i) {
        ComPtr<IEnumPins> pins;
        if (FAILED(listing.filters[i]->EnumPins(&pins)) || !pins) continue;
        ComPtr<IPin> pin;
        while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
            ComPtr<IPin> peer;
            PIN_INFO info{};
            if (pin->ConnectedTo(&peer) != S_OK || !peer || FAILED(peer->QueryPinInfo(&info))) {
                continue;
            }
            AddFilterOnce(info.pFilter, listing);
            if (info.pFilter) info.pFilter->Release();
        }
    }
}

// How often a reconfiguration asks the downstream pin to let go before it gives up.
constexpr int kDetachAttempts = 4;

// Disconnects a pin; when its filter runs again (VFW_E_NOT_STOPPED), stops that filter (the
// pin's owner, when none is given) and tries once more. Answers the last Disconnect's result.
HRESULT DisconnectStopped(IPin* pin, IBaseFilter* owner) {
    HRESULT hr = pin->Disconnect();
    if (hr != VFW_E_NOT_STOPPED) return hr;
    ComPtr<IBaseFilter> filter(owner);
    if (!filter) {
        PIN_INFO info{};
        if (FAILED(pin->QueryPinInfo(&info)) || !info.pFilter) return hr;
        filter.Attach(info.pFilter);
    }
    filter->Stop();
    return pin->Disconnect();
}

// Every filter that the graph's enumeration yields; none when it yields no enumerator.
void ListFilters(IFilterGraph* graph, GraphListing& listing) {
    listing.listed = true;
    ComPtr<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(&filters)) || !filters) return;
    ComPtr<IBaseFilter> filter;
    while (filters->Next(1, filter.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        listing.filters.push_back(filter);
    }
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
    {
        CAutoLock lock(&settingsLock_);
        settings_ = settings;
    }
    m_mt = BuildCaptureMediaType(settings);
    if (!m_mt.Format() && phr) *phr = E_OUTOFMEMORY;
    store.Close();
}

CapturePin::~CapturePin() { desktop_.Detach(); }

HRESULT CapturePin::OnThreadDestroy() {
    // Only the first worker of the pin's life was bound; for the others this does nothing.
    desktop_.ReleaseThreadDesktop();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CapturePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

CaptureSettings CapturePin::Settings() const {
    CAutoLock lock(&settingsLock_);
    return settings_;
}

HRESULT CapturePin::ChangeSettings(const CaptureSettings& proposed, unsigned fields) {
    // The system has no thread of its own to hand the stop to, and the worker cannot wait for
    // its own end.
    if (IsWorkerThread()) return VELMIRO_E_STREAMING_THREAD;
    {
        // Stored under the state lock too, as every change of the record is (see SetFormat).
        CAutoLock state(m_pLock);
        CAutoLock lock(&settingsLock_);
        if (fields & kRegion) {
            settings_.left = proposed.left;
            settings_.top = proposed.top;
            settings_.right = proposed.right;
            settings_.bottom = proposed.bottom;
        }
        if (fields & kFrameRate) settings_.frameRate = proposed.frameRate;
    }
    Reconfigure();
    return S_OK;
}

void CapturePin::RewriteFormat() {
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
    // E_INVALIDARG for a refused type is this pin's published answer, which callers of
    // CheckMediaType rely on; the framework turns it into its own refusals.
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
    // A frame of 2 GiB or more has no buffer size: it is never cast into a negative one.
    const std::optional<int32_t> frameBytes = BufferSize(
        format->bmiHeader.biWidth, format->bmiHeader.biHeight, format->bmiHeader.biBitCount);
    if (!frameBytes) return E_OUTOFMEMORY;
    request->cbBuffer = *frameBytes;
    request->cBuffers = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

STDMETHODIMP CapturePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

DWORD CapturePin::StopPatience() {
    // A rate stored meanwhile applies from the next frame on: the frame in progress still
    // waits out the interval it began with.
    const LONG inProgress = frameInterval_;
    const DWORD interval =
        inProgress >= 0 ? static_cast<DWORD>(inProgress) : FrameInterval(Settings().frameRate);
    return interval + 250;
}

HRESULT CapturePin::FillBuffer(IMediaSample* sample) {
    if (!attached_) {
        InterlockedIncrement(&attachAttempts_);
        desktop_.Attach();
        attached_ = true;
    }
    // The format does not change while this thread runs (it is rewritten only while the pin is
    // stopped), so its header is read here without the lock. The region and the rate are read
    // once, whole: a change stored meanwhile reaches this frame entirely or not at all.
    BITMAPINFOHEADER header{};
    if (const auto* format = reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.Format())) {
        header = format->bmiHeader;
    }
    const CaptureSettings settings = Settings();
    InterlockedExchange(&frameInterval_, static_cast<LONG>(FrameInterval(settings.frameRate)));
    HRESULT result = GrabFrame(sample, settings, header);
    filter_->PaceAndStamp(sample, settings.frameRate);
    return result;
}

bool CapturePin::ProposalFits(const VIDEOINFOHEADER& proposed) const {
    const int32_t width = proposed.bmiHeader.biWidth;
    const int32_t height = proposed.bmiHeader.biHeight;
    const CaptureSettings settings = Settings();
    return FormatFitsScreen(settings.left, settings.top, width, height, CurrentScreen()) &&
           BufferSize(width, height);
}

STDMETHODIMP CapturePin::SetFormat(AM_MEDIA_TYPE* type) {
    // E_INVALIDARG, not E_POINTER: the pin's published answer for no type, which callers rely on.
    if (!type) return E_INVALIDARG;
    {
        CAutoLock lock(m_pLock);
        if (type->majortype != m_mt.majortype || type->subtype != m_mt.subtype ||
            type->formattype != m_mt.formattype) {
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    // A block too short to be a VIDEOINFOHEADER is not read at all.
    if (!type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER)) {
        return VFW_E_INVALIDMEDIATYPE;
    }
    const auto& proposed = *reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    // A running stream's buffers were sized for the current format: no larger frame may reach
    // them. The streaming thread itself is the running stream, and must not wait for the
    // state-change lock, which a stop that waits for it may hold.
    if (IsWorkerThread()) return VFW_E_NOT_STOPPED;
    // One state change: the filter is not started while its connection and format change.
    CAutoLock change(filter_->pStateChangeLock());
    ComPtr<IPin> peer;
    {
        CAutoLock lock(m_pLock);
        if (!IsStopped()) return VFW_E_NOT_STOPPED;
        if (!ProposalFits(proposed)) return VFW_E_INVALIDMEDIATYPE;
        peer = m_Connected;
    }
    // Both sides of the connection break, the peer's first: the peer would otherwise believe
    // itself still connected to a pin that no longer is. When its filter runs (another thread
    // ran the graph again), nothing changes and the link stays whole.
    if (peer && peer->Disconnect() == VFW_E_NOT_STOPPED) return VFW_E_NOT_STOPPED;

    // The format and the settings change together under the state lock, so that readers on
    // other threads never see one half changed, and every change of the record holds it.
    CAutoLock lock(m_pLock);
    DisconnectInternal();
    // The corner is read again: a region stored by another thread meanwhile is either the one
    // this size is measured from or wholly replaced. One that no longer lets the size fit
    // leaves the pin unconnected on both sides and the format as it was.
    if (!ProposalFits(proposed)) return VFW_E_INVALIDMEDIATYPE;
    const int32_t width = proposed.bmiHeader.biWidth;
    const int32_t height = proposed.bmiHeader.biHeight;
    auto* format = reinterpret_cast<VIDEOINFOHEADER*>(m_mt.Format());
    format->bmiHeader.biWidth = width;
    format->bmiHeader.biHeight = height;
    format->bmiHeader.biSizeImage = ImageSize(width, height, format->bmiHeader.biBitCount);
    const int64_t duration = ClampFrameDuration(proposed.AvgTimePerFrame);
    format->AvgTimePerFrame = duration;
    CAutoLock settingsLock(&settingsLock_);
    settings_.right = settings_.left + width;
    settings_.bottom = settings_.top + height;
    settings_.frameRate = FrameRateFromDuration(duration);
    return S_OK;
}

STDMETHODIMP CapturePin::GetFormat(AM_MEDIA_TYPE** type) {
    if (!type) return E_POINTER;
    CAutoLock lock(m_pLock);
    // E_FAIL, not E_OUTOFMEMORY, for a copy that cannot be made: the pin's published answer,
    // which callers rely on.
    *type = CreateMediaType(&m_mt);
    return *type ? S_OK : E_FAIL;
}

STDMETHODIMP CapturePin::GetNumberOfCapabilities(int* count, int* size) {
    if (!count || !size) return E_POINTER;
    *count = 1;
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

STDMETHODIMP CapturePin::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) {
    if (index != 0) return E_INVALIDARG;
    // E_UNEXPECTED, not the E_POINTER of the interface's reference: the pin's published answer
    // for a missing pointer, which callers rely on (as they do on E_FAIL for a failed copy).
    if (!type || !caps) return E_UNEXPECTED;
    try {
        CAutoLock lock(m_pLock);
        const auto* format = reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.Format());
        if (!format) return E_UNEXPECTED;
        const SIZE size{format->bmiHeader.biWidth, format->bmiHeader.biHeight};
        // Only these members are written; the others keep what the caller put there.
        auto* record = reinterpret_cast<VIDEO_STREAM_CONFIG_CAPS*>(caps);
        record->guid = FORMAT_VideoInfo;
        record->InputSize = size;
        record->MinOutputSize = size;
        record->MaxOutputSize = size;
        record->MinFrameInterval = kMinFrameDuration;
        record->MaxFrameInterval = kMaxFrameDuration;
        *type = CreateMediaType(&m_mt);
        return *type ? S_OK : E_FAIL;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

STDMETHODIMP CapturePin::Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) { return E_NOTIMPL; }

STDMETHODIMP CapturePin::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD dataSize,
                             DWORD* returned) {
    if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (!data && !returned) return E_POINTER;
    if (returned) *returned = sizeof(GUID);
    if (!data) return S_OK;
    if (dataSize < sizeof(GUID)) return E_UNEXPECTED;
    *static_cast<GUID*>(data) = PIN_CATEGORY_CAPTURE;
    return S_OK;
}

STDMETHODIMP CapturePin::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
    if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (support) *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
}

void CapturePin::ListGraphForReconfiguration() {
    GraphListing* listing = t_reconfigurationListing;
    if (!listing || listing->listed) return;
    try {
        ComPtr<IFilterGraph> graph;
        if (filter_->GetFilterGraph(graph.GetAddressOf()) == S_OK) {
            ListFilters(graph.Get(), *listing);
        }
    } catch (const std::bad_alloc&) {
        // The graph called in here: nothing may unwind into it. Out of memory, the walk visits
        // the filters listed so far.
    }
}

void CapturePin::Reconfigure() {
    // A worker on its way out after a stop made on its own thread may be tearing the graph down
    // there (a client that let go of the graph inside its sample callback): a graph in its
    // teardown still answers AddRef, and would be freed under the reference taken below. So a
    // change waits for such a worker first, for as long as its frame takes.
    if (CurrentLife() == Life::kEnding) WaitGone(StopPatience() + 250);
    // A counted reference of our own, taken under the lock that JoinFilterGraph takes: the
    // graph may lose its last other reference on another thread at any moment meanwhile.
    ComPtr<IFilterGraph> graph;
    filter_->GetFilterGraph(graph.GetAddressOf());
    // The walk below visits the graph's filters as listed while the graph stops this filter
    // for us, inside the graph's own state change: an enumeration of the graph's filters made
    // while another thread runs, pauses or stops the graph can read a list in the middle of
    // being reordered (Wine's graph reorders it in every state change, and its
    // IEnumFilters::Next then follows links in the middle of being changed and crashes). A graph
    // that is stopped already does not call this filter; then the walk visits the filters joined to
    // this one through connections, found pin by pin, which no other thread's state change can
    // disturb.
    GraphListing listing;
    GraphListing* const outer = t_reconfigurationListing;
    t_reconfigurationListing = &listing;
    ComPtr<IMediaControl> control;
    try {
        // The graph first, without any lock of ours: it stops the renderers before us, so
        // that a renderer holding our sample lets our worker thread go, and its own calls
        // into our filter take our locks as any application thread's do.
        if (graph && SUCCEEDED(graph.As(&control)) && control) control->Stop();
    } catch (...) {
        // The tear-down is best effort; the format is rewritten whatever happened.
    }
    t_reconfigurationListing = outer;
    ComPtr<IPin> peer;
    try {
        peer = DetachAndRewrite(control.Get());
    } catch (...) {
        // Nothing there throws but the lock's platform calls; the walk below still runs.
    }
    try {
        if (graph && !listing.listed) {
            ListConnectedFilters(static_cast<IBaseFilter*>(filter_), peer.Get(), listing);
        }
        for (const ComPtr<IBaseFilter>& filter : listing.filters) {
            filter->Stop();
            ComPtr<IEnumPins> pins;
            if (FAILED(filter->EnumPins(&pins)) || !pins) break;
            ComPtr<IPin> pin;
            while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
                // Each link breaks on both sides, or not at all: the pin's peer is let go of as
                // well, as it may belong to a filter that the walk does not reach.
                ComPtr<IPin> other;
                if (pin->ConnectedTo(&other) != S_OK) other.Reset();
                DisconnectStopped(pin.Get(), filter.Get());
                if (other) DisconnectStopped(other.Get(), nullptr);
            }
        }
    } catch (...) {
        // Every result of the walk is ignored, and so is anything it throws.
    }
    listing.filters.clear();
    // The graph's reference goes last and without any lock of ours: it may be the graph's
    // last, whose teardown calls back into this filter.
}

ComPtr<IPin> CapturePin::DetachAndRewrite(IMediaControl* control) {
    for (int attempt = 1;; ++attempt) {
        {
            // Our own stop, the break of the connection and the rewrite, as one state change:
            // a graph paused or run again from another thread meanwhile waits for it, and then
            // finds the pin unconnected with the new format. No frame is ever made in one
            // format for buffers sized for another.
            CAutoLock change(filter_->pStateChangeLock());
            static_cast<IBaseFilter*>(filter_)->Stop();
            ComPtr<IPin> peer;
            {
                CAutoLock lock(m_pLock);
                // A worker that its stop's bounds did not see end (held inside another
                // component) still fills buffers of this connection and format.
                if (!IsStopped()) return m_Connected;
                peer = m_Connected;
            }
            HRESULT hr = peer ? peer->Disconnect() : S_OK;
            if (hr == VFW_E_NOT_STOPPED && attempt == kDetachAttempts) {
                // The graph keeps being run again: the peer's filter is stopped itself.
                hr = DisconnectStopped(peer.Get(), nullptr);
            }
            if (hr != VFW_E_NOT_STOPPED) {
                CAutoLock lock(m_pLock);
                DisconnectInternal();
                RewriteFormat();
                return peer;
            }
            // A peer that never lets go keeps the link whole, on both sides.
            if (attempt == kDetachAttempts) return peer;
        }
        // The downstream filter runs again: another thread ran the graph after it stopped. It
        // is stopped once more, without our locks (its own state change may be waiting for
        // them), and the peer asked again.
        if (control) control->Stop();
    }
}

}  // namespace velmiro
