/*
 * Times three ways of capturing the same region, in rotating order, and collects their
 * milliseconds. MeasureFrameCost builds a filter around a timer that does not wait, sets the pin's
 * region, then reads back the format and settings that size the buffers and drive GrabFrame.
 * BufferSample stands in for an allocator's sample and receives the output of FillBuffer and
 * GrabFrame, while BareFrame writes straight into the bytes of a second one. One success flag
 * gathers the result of each call, warm-up included.
 */
#include "bench/frame_cost.h"

#include <iterator>
#include <vector>

#include "bench/clock.h"
#include "capture/frame_grabber.h"
#include "filter/capture_filter.h"
#include "pin/capture_pin.h"

namespace bench {
namespace {

// The system's timer services, but Sleep returns at once: FillBuffer without its pacing wait.
class NoSleepTimer final : public velmiro::TimerService {
public:
    uint32_t Now() override { return timeGetTime(); }
    // The clock does not move on by the requested time, so a caller that reads Now afterwards sees
    // only the time really spent.
    void Sleep(uint32_t) override {}
    MMRESULT GetDevCaps(TIMECAPS* caps) override { return timeGetDevCaps(caps, sizeof *caps); }
    void BeginPeriod(UINT period) override { timeBeginPeriod(period); }
    void EndPeriod(UINT period) override { timeEndPeriod(period); }
};

// A media sample over a buffer of its own, as an allocator would hand it to the pin.
class BufferSample final : public IMediaSample {
public:
    // The buffer is never resized, so pointers from GetPointer and Data stay valid as long as the
    // sample does.
    explicit BufferSample(size_t size) : buffer_(size) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // Any other interface, IMediaSample2 included, is refused, so callers have to work through
        // the IMediaSample methods.
        if (riid == IID_IUnknown || riid == IID_IMediaSample) {
            *ppv = static_cast<IMediaSample*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the benchmark's stack.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetPointer(BYTE** data) override {
        *data = buffer_.data();
        return S_OK;
    }
    STDMETHODIMP_(long) GetSize() override { return static_cast<long>(buffer_.size()); }
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
        *start = start_;
        *stop = stop_;
        return S_OK;
    }
    // A null pointer leaves that bound as it was. Both bounds start at 0.
    STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
        if (start) start_ = *start;
        if (stop) stop_ = *stop;
        return S_OK;
    }
    // The flags are fixed: each sample is a sync point, not preroll and not a discontinuity. The
    // setters accept a value and drop it.
    STDMETHODIMP IsSyncPoint() override { return S_OK; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return S_OK; }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
    STDMETHODIMP_(long) GetActualDataLength() override { return length_; }
    STDMETHODIMP SetActualDataLength(long length) override {
        length_ = length;
        return S_OK;
    }
    // S_FALSE with a null type tells the caller that the format has not changed since the previous
    // sample.
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override {
        *type = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return S_OK; }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

    BYTE* Data() { return buffer_.data(); }

private:
    std::vector<BYTE> buffer_;
    REFERENCE_TIME start_ = 0, stop_ = 0;
    long length_ = 0;
};

// The platform's sequence for one frame, with nothing of ours: the calls GrabFrame makes, in its
// order, without owners, checks or exception handling.
bool BareFrame(long width, long height, BYTE* buffer) {
    HWND desktop = GetDesktopWindow();
    HDC screen = GetDC(desktop);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    // The bitmap the DC came with is kept, to be put back before ours is deleted.
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    POINT cursor{};
    GetCursorPos(&cursor);
    // The region starts at the screen's origin, so screen coordinates serve as bitmap coordinates
    // without an offset.
    if (cursor.x >= 0 && cursor.x < width && cursor.y >= 0 && cursor.y < height) {
        // Stock objects need no deletion, and the DC is deleted at the end, so the old pen and
        // brush are not restored.
        SelectObject(memory, GetStockObject(BLACK_PEN));
        SelectObject(memory, GetStockObject(WHITE_BRUSH));
        // The product's own arrow, so that both sides draw the same polygon.
        POINT arrow[std::size(velmiro::kArrowShape)];
        for (size_t i = 0; i < std::size(arrow); ++i) {
            arrow[i] = {cursor.x + velmiro::kArrowShape[i].x, cursor.y + velmiro::kArrowShape[i].y};
        }
        Polygon(memory, arrow, static_cast<int>(std::size(arrow)));
    }
    // A positive height asks for bottom-up rows. Each row is padded to 4 bytes, so 1024 x 768 at
    // 24 bits needs 3072 * 768 = 2359296 bytes in buffer.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    const int lines =
        GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), buffer, &info, DIB_RGB_COLORS);
    // GDI does not delete a bitmap that is still selected into a DC, so this comes before
    // DeleteObject.
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    ReleaseDC(desktop, screen);
    DeleteDC(memory);
    // GetDIBits returns the number of rows copied, 0 on failure, so a partial copy counts as
    // failed too.
    return lines == height;
}

}  // namespace

FrameCost MeasureFrameCost(long width, long height, int frames) {
    FrameCost cost;
    cost.width = width;
    cost.height = height;
    cost.frames = frames;

    // Declared before owner, and so destroyed after the filter's reference has been released.
    NoSleepTimer timer;
    HRESULT hr = S_OK;
    velmiro::CaptureFilter* filter = velmiro::CaptureFilter::Create(nullptr, &hr, timer);
    // The caller gets ok false and empty timings.
    if (!filter || FAILED(hr)) return cost;
    // The reference that keeps the filter, and with it the pin, alive.
    velmiro::ComPtr<IBaseFilter> owner;
    filter->NonDelegatingQueryInterface(IID_IBaseFilter,
                                        reinterpret_cast<void**>(owner.GetAddressOf()));
    velmiro::CapturePin* pin = filter->Pin();
    // The values are frame rate, left, top, right and bottom.
    pin->ChangeSettings({0, 0, 0, width, height}, velmiro::CapturePin::kRegion);
    // Read after the region is set, so that GrabFrame works on the same region and format as the
    // pin.
    const BITMAPINFOHEADER header = pin->CurrentFormat().bmiHeader;
    const velmiro::CaptureSettings settings = pin->Settings();

    BufferSample ours(header.biSizeImage), plain(header.biSizeImage);
    bool ok = true;
    const int warmUp = 5;
    for (int i = 0; i < warmUp + frames; ++i) {
        double fill = 0, grab = 0, bare = 0;
        // The three kinds take turns at going first, so that none always follows another.
        for (int k = 0; k < 3; ++k) {
            // Round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs 2, 0, 1.
            switch ((i + k) % 3) {
                case 0: {
                    const double start = NowMs();
                    // The &= still makes the call after an earlier failure, so each round stays
                    // complete. A success code other than S_OK counts as a failure.
                    ok &= pin->FillBuffer(&ours) == S_OK;
                    fill = NowMs() - start;
                    break;
                }
                case 1: {
                    const double start = NowMs();
                    ok &= velmiro::GrabFrame(&ours, settings, header) == S_OK;
                    grab = NowMs() - start;
                    break;
                }
                default: {
                    const double start = NowMs();
                    ok &= BareFrame(width, height, plain.Data());
                    bare = NowMs() - start;
                    break;
                }
            }
        }
        // With 20 frames the loop runs 25 rounds and keeps rounds 5 to 24. Equal indexes in the
        // three vectors belong to the same round.
        if (i >= warmUp) {
            cost.fillBuffer.push_back(fill);
            cost.grabFrame.push_back(grab);
            cost.bare.push_back(bare);
        }
    }
    // Times of failed frames stay in the vectors, so ok must be checked before they are used.
    cost.ok = ok;
    return cost;
}

}  // namespace bench
