// CapturePin: the filter's one output pin "Capture". It holds the live capture settings, builds
// the one RGB24 media type they describe, offers and accepts only that type, asks for one
// buffer of one frame, and captures a frame into each sample on its worker thread. Through
// IAMStreamConfig applications read its format and capability and choose another frame size
// and interval; through IKsPropertySet they learn that it is a capture pin.
//
// The settings are one record, read by the worker thread for every frame and written by
// application threads, always whole, under a small lock of their own that nothing waits under
// and nothing calls another component under (taken after the filter's state-change and state
// locks, never before). Every writer also holds the state lock, so that a change measured from
// the record (SetFormat keeps its corner) is stored before any other. The media type changes
// only under the filter's state lock and only while the pin is stopped and its worker gone, so
// never under a worker thread.
#pragma once

#include "capture/capture_settings.h"
#include "capture/desktop_attach.h"
#include "framework/source.h"

namespace velmiro {

class CaptureFilter;

// The media type of a capture of the given settings: video, RGB24, a VIDEOINFOHEADER.
CMediaType BuildCaptureMediaType(const CaptureSettings& settings);
// Rewrites the size, image size and frame duration of a format block from the settings.
void WriteCaptureGeometry(VIDEOINFOHEADER& format, const CaptureSettings& settings);

class CapturePin final : public CSourceStream, public IAMStreamConfig, public IKsPropertySet {
public:
    DECLARE_IUNKNOWN

    // Made by the filter, under its state lock, with the name "Capture".
    CapturePin(HRESULT* phr, CaptureFilter* filter, LPCWSTR name);
    // Undoes the desktop attach (the worker thread has ended by then).
    ~CapturePin() override;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    // Quality messages do not change the capture.
    STDMETHODIMP Notify(IBaseFilter* sender, Quality quality) override;

    // IAMStreamConfig. SetFormat changes the frame size and interval of a stopped filter only,
    // and only to a size that fits the screen from the region's top-left corner; it breaks the
    // pin's connection on both sides.
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** type) override;
    STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override;
    STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override;

    // IKsPropertySet: the pin category, read only.
    STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceSize, LPVOID data,
                     DWORD dataSize) override;
    STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceSize, LPVOID data,
                     DWORD dataSize, DWORD* returned) override;
    STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

    // Which fields of a proposed record a settings change stores.
    enum SettingsField : unsigned { kRegion = 1, kFrameRate = 2 };

    // Stores the chosen fields of the proposed record as one change (the caller has checked
    // them against their rules) and reconfigures: stops the graph and this filter, disconnects
    // the pin and rewrites the format from the settings, then stops every filter of the graph
    // and disconnects every pin. With no field chosen it only reconfigures. On the pin's worker
    // thread (from inside a sample's delivery) it changes nothing and answers
    // HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK): a stop from that thread could never finish.
    // S_OK otherwise, whatever the reconfiguration met.
    HRESULT ChangeSettings(const CaptureSettings& proposed, unsigned fields);

    // Called by the filter's Stop: when the graph stops the filter on behalf of a
    // reconfiguration running on this thread, lists the graph's filters for its walk.
    void ListGraphForReconfiguration();

    // The current settings, whole.
    CaptureSettings Settings() const;
    // The current format's header, read under the filter's state lock.
    VIDEOINFOHEADER CurrentFormat();

    // How often the desktop attach has been tried: once in the pin's life at most.
    LONG DesktopAttachAttempts() const { return attachAttempts_; }

    // The frame interval of the frame in progress (the rate the worker read for it), in which
    // the worker always comes back to look for a stop, and the time a capture and its delivery
    // take besides.
    DWORD StopPatience() override;

    // One frame into the sample, paced and stamped: S_OK, or S_FALSE when the capture failed.
    // Called by the worker thread (and by tests, on samples of their own).
    HRESULT FillBuffer(IMediaSample* sample) override;

protected:
    // On the worker thread as it ends: unbinds it from the desktop that the attach bound it to,
    // which only the thread itself can do.
    HRESULT OnThreadDestroy() override;

private:
    // The reconfiguration of ChangeSettings. Every result is ignored and every exception
    // swallowed.
    void Reconfigure();
    // Our own stop, then the connection broken on both sides and the format rewritten, under
    // the filter's state-change lock; when the downstream pin refuses because its filter runs
    // again, the graph is stopped once more and the pin asked again. Answers the pin it was
    // connected to. The format is rewritten only once the pin is unconnected; a worker that
    // does not end, or a peer that never lets go, leaves connection and format as they were.
    ComPtr<IPin> DetachAndRewrite(IMediaControl* control);
    // Whether a proposed size fits the screen from the region's corner, and makes a frame that
    // a buffer can hold.
    bool ProposalFits(const VIDEOINFOHEADER& proposed) const;
    // Rewrites the current format's width, height, image size and frame duration from the
    // settings; called with the pin stopped and unconnected, under the filter's state lock.
    void RewriteFormat();

    // The owning filter, raw: it owns this pin.
    CaptureFilter* const filter_;
    mutable CCritSec settingsLock_{LockRank::kSettings};
    CaptureSettings settings_ GUARDED_BY(settingsLock_){};
    // The frame interval, in milliseconds, that the worker read for the frame in progress; -1
    // before the first frame.
    volatile LONG frameInterval_ = -1;
    DesktopAttachment desktop_;
    bool attached_ = false;
    volatile LONG attachAttempts_ = 0;
};

}  // namespace velmiro
