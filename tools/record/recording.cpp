#include "tools/record/recording.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cwchar>
#include <memory>
#include <optional>

#include "tools/record/console.h"
#include "tools/record/frame_queue.h"
#include "tools/record/frame_timing.h"
#include "tools/record/media_files.h"
#include "tools/record/watchdog.h"

namespace record {
namespace {

std::atomic<bool> g_recording{false};
std::atomic<bool> g_stopRequested{false};

// How long the first frame may take to arrive after the graph runs.
constexpr double kFirstFrameSeconds = 10;
// How long stopping the graph may take.
constexpr int kStopSeconds = 15;
// Frames waiting for the disk before further samples are counted as lost.
constexpr size_t kQueueCapacity = 64;

std::wstring Format(const wchar_t* format, ...) {
    wchar_t buffer[512];
    va_list args;
    va_start(args, format);
    std::vswprintf(buffer, sizeof buffer / sizeof buffer[0], format, args);
    va_end(args);
    return buffer;
}

// Dispatches the messages of this apartment's windows while waiting up to the time given for
// frames.
void WaitForFrames(HANDLE ready, DWORD milliseconds) {
    if (MsgWaitForMultipleObjects(1, &ready, FALSE, milliseconds, QS_ALLINPUT) ==
        WAIT_OBJECT_0 + 1) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

struct StreamEnd {
    bool ended = false;
    HRESULT result = S_OK;
    bool aborted = false;
};

// Reads the graph's waiting events without waiting.
void ReadEvents(IMediaEventEx* events, StreamEnd& end) {
    long code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    while (events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
        if (code == EC_COMPLETE || code == EC_USERABORT) {
            end.ended = true;
            end.result = static_cast<HRESULT>(param1);
        } else if (code == EC_ERRORABORT || code == EC_ERRORABORTEX) {
            end.ended = true;
            end.aborted = true;
            end.result = static_cast<HRESULT>(param1);
        }
        events->FreeEventParams(code, param1, param2);
    }
}

std::wstring Megabytes(int64_t bytes) {
    return Format(L"%lld bytes (%.1f MiB)", static_cast<long long>(bytes), bytes / 1048576.0);
}

}  // namespace

bool RequestStop() {
    if (!g_recording) return false;
    g_stopRequested = true;
    return true;
}

void Record(CaptureGraph& graph, const Options& options, Watchdog& watchdog) {
    // The files first, so that an unwritable name fails before the device starts.
    if (!options.out.empty()) CreateEmptyFile(options.out);
    if (!options.snapshot.empty()) CreateEmptyFile(options.snapshot);

    // A snapshot alone takes one frame; a recording takes what it was told, by default ten
    // seconds.
    std::optional<long> frameLimit = options.frames;
    std::optional<double> secondsLimit = options.seconds;
    if (options.out.empty()) {
        frameLimit = 1;
    } else if (!frameLimit && !secondsLimit) {
        secondsLimit = kDefaultSeconds;
    }

    // The queue outlives the graph's use of it: the graph is stopped and its callback removed
    // before Record returns, on every path.
    FrameQueue queue(kQueueCapacity);
    struct Detach {
        CaptureGraph& graph;
        Watchdog& watchdog;
        ~Detach() {
            g_recording = false;
            watchdog.Arm(std::chrono::seconds(kStopSeconds),
                         Format(L"The filter graph did not stop within %d s", kStopSeconds));
            graph.StopAndDetach();
            watchdog.Disarm();
        }
    } detach{graph, watchdog};

    watchdog.Arm(std::chrono::seconds(60),
                 L"Connecting the device's capture pin did not finish within 60 s");
    const VideoFormat format = graph.Connect(&queue);
    const long rate = format.Rate();
    if (rate <= 0) Fail(L"The device connected without a frame rate", VFW_E_INVALIDMEDIATYPE);
    const double frameSeconds = static_cast<double>(format.frameDuration) / 1e7;

    // The recording may take this long, waiting for late frames included.
    double wallLimit = kFirstFrameSeconds;
    if (secondsLimit) wallLimit += *secondsLimit + 5;
    if (frameLimit) wallLimit += *frameLimit * frameSeconds * 2 + 5;
    watchdog.Arm(std::chrono::milliseconds(std::llround((wallLimit + 30) * 1000)),
                 Format(L"The recording did not finish within %.0f s", wallLimit + 30));

    std::unique_ptr<AviWriter> avi;
    if (!options.out.empty()) avi = std::make_unique<AviWriter>(options.out, format.header, rate);

    FrameTiming timing(format.frameDuration);
    long written = 0;
    bool haveFirst = false;
    REFERENCE_TIME firstStart = 0;
    double firstArrival = 0, lastArrival = 0;
    bool done = false;
    StreamEnd end;

    graph.Run();
    g_recording = true;
    const double started = NowSeconds();
    double lastProgress = started;
    std::vector<Frame> frames;
    while (!done) {
        WaitForFrames(queue.Ready(), 100);
        queue.Take(frames);
        for (const Frame& frame : frames) {
            if (done) break;
            const double sinceFirst = haveFirst ? frame.arrival - firstArrival : 0;
            const REFERENCE_TIME start =
                frame.hasTime ? frame.start
                              : static_cast<REFERENCE_TIME>(std::llround(sinceFirst * 1e7));
            if (!haveFirst) {
                haveFirst = true;
                firstStart = start;
                firstArrival = frame.arrival;
            }
            // The frames of the first S seconds by their sample times.
            if (secondsLimit && start - firstStart >= std::llround(*secondsLimit * 1e7)) {
                done = true;
                break;
            }
            if (written == 0 && !options.snapshot.empty()) {
                WriteBitmapFile(options.snapshot, format.header, frame.data.data(),
                                frame.data.size());
            }
            if (avi) avi->Write(frame.data.data(), frame.data.size());
            timing.Add(start);
            lastArrival = frame.arrival;
            ++written;
            if (frameLimit && written >= *frameLimit) done = true;
        }
        queue.Recycle(frames);

        ReadEvents(graph.Events(), end);
        if (end.ended || g_stopRequested) done = true;
        const double now = NowSeconds();
        if (!haveFirst && now - started > kFirstFrameSeconds) {
            Fail(
                Format(L"No frame arrived within %.0f s of starting the graph", kFirstFrameSeconds),
                HRESULT_FROM_WIN32(ERROR_TIMEOUT));
        }
        if (now - started > wallLimit) done = true;
        if (avi && (now - lastProgress >= 0.25 || done)) {
            const double elapsed = haveFirst ? lastArrival - firstArrival : 0;
            Out(Format(L"\rRecording: %ld frames, %.1f s, %.1f fps   ", written, elapsed,
                       written > 1 && elapsed > 0 ? (written - 1) / elapsed : 0.0));
            lastProgress = now;
        }
    }
    g_recording = false;
    if (avi) Out(L"\n");
    watchdog.Arm(std::chrono::seconds(kStopSeconds),
                 Format(L"The filter graph did not stop within %d s", kStopSeconds));
    graph.Stop();
    watchdog.Disarm();

    if (end.aborted) {
        Fail(Format(L"The filter graph aborted the recording after %ld frames", written),
             FAILED(end.result) ? end.result : E_FAIL);
    }

    const TimingReport report = timing.Report();
    const int64_t lost = static_cast<int64_t>(queue.Overflows());
    std::wstring summary;
    if (avi) {
        avi.reset();  // closes the file
        const double span = lastArrival - firstArrival;
        summary += Format(L"Frames written: %ld\n", written);
        summary += Format(L"Frame size:     %ld x %ld RGB24, %lu bytes\n", format.Width(),
                          format.Height(), static_cast<unsigned long>(format.header.biSizeImage));
        summary +=
            L"File:           " + options.out + L", " + Megabytes(FileSize(options.out)) + L"\n";
        summary +=
            Format(L"Nominal rate:   %ld fps (%.1f ms per frame)\n", rate, frameSeconds * 1000);
        summary += written > 1 && span > 0
                       ? Format(L"Measured rate:  %.2f fps (%ld intervals in %.3f s)\n",
                                (written - 1) / span, written - 1, span)
                       : std::wstring(L"Measured rate:  too few frames to measure\n");
        summary += Format(
            L"Dropped:        %llu (nominal frame slots without a frame, by sample "
            L"time); late frames: %llu; lost in the recorder: %lld\n",
            static_cast<unsigned long long>(report.missed),
            static_cast<unsigned long long>(report.late), static_cast<long long>(lost));
    }
    if (!options.snapshot.empty() && written > 0) {
        summary += L"Snapshot:       " + options.snapshot +
                   Format(L", %ld x %ld RGB24, ", format.Width(), format.Height()) +
                   Megabytes(FileSize(options.snapshot)) + L"\n";
    }
    Out(summary);

    if (written == 0) {
        Fail(end.ended ? L"The device ended its stream before its first frame"
                       : L"The device delivered no frame",
             FAILED(end.result) ? end.result : E_FAIL);
    }
    const bool short_ = (frameLimit && written < *frameLimit && !g_stopRequested) ||
                        (secondsLimit && !frameLimit && end.ended);
    if (short_) {
        Fail(end.ended ? Format(L"The device ended its stream after %ld frames", written)
                       : Format(L"Only %ld frames arrived within %.0f s", written, wallLimit),
             FAILED(end.result) ? end.result : E_FAIL);
    }
}

}  // namespace record
