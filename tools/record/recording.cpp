#include "tools/record/recording.h"

#include <atomic>
#include <cmath>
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

void ArmStopBound(Watchdog& watchdog) {
    watchdog.Arm(std::chrono::seconds(kStopSeconds),
                 Format(L"The filter graph did not stop within %d s", kStopSeconds));
}

// How much a recording takes: a snapshot alone one frame, a recording what it was told, by
// default ten seconds.
struct Limits {
    std::optional<long> frames;
    std::optional<double> seconds;
};

Limits LimitsOf(const Options& options) {
    Limits limits{options.frames, options.seconds};
    if (options.out.empty()) {
        limits.frames = 1;
    } else if (!limits.frames && !limits.seconds) {
        limits.seconds = kDefaultSeconds;
    }
    return limits;
}

// How long the recording may take in all, waiting for the first and for late frames included.
double WallLimit(const Limits& limits, double frameSeconds) {
    double wallLimit = kFirstFrameSeconds;
    if (limits.seconds) wallLimit += *limits.seconds + 5;
    if (limits.frames) wallLimit += *limits.frames * frameSeconds * 2 + 5;
    return wallLimit;
}

// Stops the graph and takes the queue out of it when Record leaves, on every path: the queue
// outlives the graph's use of it.
class GraphDetach {
public:
    GraphDetach(CaptureGraph& graph, Watchdog& watchdog) : graph_(graph), watchdog_(watchdog) {}
    ~GraphDetach() {
        g_recording = false;
        ArmStopBound(watchdog_);
        graph_.StopAndDetach();
        watchdog_.Disarm();
    }
    GraphDetach(const GraphDetach&) = delete;
    GraphDetach& operator=(const GraphDetach&) = delete;

private:
    CaptureGraph& graph_;
    Watchdog& watchdog_;
};

// The frames taken so far and where they go: the AVI file, the snapshot, the timing report.
class Take {
public:
    Take(const Options& options, const VideoFormat& format, const Limits& limits)
        : options_(options),
          format_(format),
          limits_(limits),
          window_(limits.seconds),
          timing_(format.frameDuration) {
        if (!options.out.empty()) {
            avi_ = std::make_unique<AviWriter>(options.out, format.header, format.Rate());
        }
    }

    // Writes the frame; false when it lies past the recording's seconds and is not kept.
    bool Add(const Frame& frame) {
        const std::optional<int64_t> start =
            window_.Admit(frame.hasTime, frame.start, frame.arrival);
        if (!start) return false;
        if (written_ == 0 && !options_.snapshot.empty()) {
            WriteBitmapFile(options_.snapshot, format_.header, frame.data.data(),
                            frame.data.size());
        }
        if (avi_) avi_->Write(frame.data.data(), frame.data.size());
        timing_.Add(*start);
        lastArrival_ = frame.arrival;
        ++written_;
        return true;
    }

    bool Full() const { return limits_.frames && written_ >= *limits_.frames; }
    bool HaveFirst() const { return window_.HaveFirst(); }
    long Written() const { return written_; }

    // The progress line, for a recording to a file.
    void ShowProgress() const {
        if (!avi_) return;
        const double elapsed = window_.HaveFirst() ? Span() : 0;
        Out(Format(L"\rRecording: %ld frames, %.1f s, %.1f fps   ", written_, elapsed,
                   written_ > 1 && elapsed > 0 ? (written_ - 1) / elapsed : 0.0));
    }
    void EndProgress() const {
        if (avi_) Out(L"\n");
    }

    // Closes the AVI file and says what was written.
    std::wstring Finish(uint64_t lost) {
        std::wstring summary;
        if (avi_) {
            avi_.reset();  // closes the file
            summary += RecordingSummary(lost);
        }
        if (!options_.snapshot.empty() && written_ > 0) {
            summary += L"Snapshot:       " + options_.snapshot +
                       Format(L", %ld x %ld RGB24, ", format_.Width(), format_.Height()) +
                       Megabytes(FileSize(options_.snapshot)) + L"\n";
        }
        return summary;
    }

private:
    double Span() const { return lastArrival_ - window_.FirstArrival(); }

    std::wstring RecordingSummary(uint64_t lost) const {
        const TimingReport report = timing_.Report();
        const double span = Span();
        const double frameMs = static_cast<double>(format_.frameDuration) / 1e4;
        std::wstring summary = Format(L"Frames written: %ld\n", written_);
        summary += Format(L"Frame size:     %ld x %ld RGB24, %lu bytes\n", format_.Width(),
                          format_.Height(), static_cast<unsigned long>(format_.header.biSizeImage));
        summary +=
            L"File:           " + options_.out + L", " + Megabytes(FileSize(options_.out)) + L"\n";
        summary +=
            Format(L"Nominal rate:   %ld fps (%.1f ms per frame)\n", format_.Rate(), frameMs);
        summary += written_ > 1 && span > 0
                       ? Format(L"Measured rate:  %.2f fps (%ld intervals in %.3f s)\n",
                                (written_ - 1) / span, written_ - 1, span)
                       : std::wstring(L"Measured rate:  too few frames to measure\n");
        summary += Format(
            L"Dropped:        %llu (nominal frame slots without a frame, by sample "
            L"time); late frames: %llu; lost in the recorder: %llu\n",
            static_cast<unsigned long long>(report.missed),
            static_cast<unsigned long long>(report.late), static_cast<unsigned long long>(lost));
        return summary;
    }

    const Options& options_;
    const VideoFormat& format_;
    const Limits limits_;
    std::unique_ptr<AviWriter> avi_;
    TakeWindow window_;  // the frames of the first S seconds
    FrameTiming timing_;
    long written_ = 0;
    double lastArrival_ = 0;
};

// Runs the graph and takes its frames until the take is full, its seconds are over, the stream
// ends, a stop is asked for or the wall limit passes; stops the graph. Fails when no frame comes
// in time.
StreamEnd RunGraph(CaptureGraph& graph, FrameQueue& queue, Take& take, double wallLimit,
                   Watchdog& watchdog) {
    StreamEnd end;
    bool done = false;
    graph.Run();
    g_recording = true;
    const double started = NowSeconds();
    double lastProgress = started;
    std::vector<Frame> frames;
    while (!done) {
        WaitForFrames(queue.Ready(), 100);
        queue.Take(frames);
        for (const Frame& frame : frames) {
            if (!take.Add(frame) || take.Full()) {
                done = true;
                break;
            }
        }
        queue.Recycle(frames);

        ReadEvents(graph.Events(), end);
        if (end.ended || g_stopRequested) done = true;
        const double now = NowSeconds();
        if (!take.HaveFirst() && now - started > kFirstFrameSeconds) {
            Fail(
                Format(L"No frame arrived within %.0f s of starting the graph", kFirstFrameSeconds),
                HRESULT_FROM_WIN32(ERROR_TIMEOUT));
        }
        if (now - started > wallLimit) done = true;
        if (now - lastProgress >= 0.25 || done) {
            take.ShowProgress();
            lastProgress = now;
        }
    }
    g_recording = false;
    take.EndProgress();
    ArmStopBound(watchdog);
    graph.Stop();
    watchdog.Disarm();
    return end;
}

HRESULT ReasonOf(const StreamEnd& end) { return FAILED(end.result) ? end.result : E_FAIL; }

// Fails when the graph aborted the stream: what was written is not what was asked for.
void CheckNotAborted(const StreamEnd& end, long written) {
    if (end.aborted) {
        Fail(Format(L"The filter graph aborted the recording after %ld frames", written),
             ReasonOf(end));
    }
}

// Fails when the stream brought fewer frames than the recording asked for.
void CheckComplete(const StreamEnd& end, const Limits& limits, long written, double wallLimit) {
    const HRESULT reason = ReasonOf(end);
    if (written == 0) {
        Fail(end.ended ? L"The device ended its stream before its first frame"
                       : L"The device delivered no frame",
             reason);
    }
    const bool short_ = (limits.frames && written < *limits.frames && !g_stopRequested) ||
                        (limits.seconds && !limits.frames && end.ended);
    if (short_) {
        Fail(end.ended ? Format(L"The device ended its stream after %ld frames", written)
                       : Format(L"Only %ld frames arrived within %.0f s", written, wallLimit),
             reason);
    }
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
    const Limits limits = LimitsOf(options);

    FrameQueue queue(kQueueCapacity);
    const GraphDetach detach(graph, watchdog);
    watchdog.Arm(std::chrono::seconds(60),
                 L"Connecting the device's capture pin did not finish within 60 s");
    const VideoFormat format = graph.Connect(&queue);
    if (format.Rate() <= 0) {
        Fail(L"The device connected without a frame rate", VFW_E_INVALIDMEDIATYPE);
    }
    const double wallLimit = WallLimit(limits, static_cast<double>(format.frameDuration) / 1e7);
    watchdog.Arm(std::chrono::milliseconds(std::llround((wallLimit + 30) * 1000)),
                 Format(L"The recording did not finish within %.0f s", wallLimit + 30));

    Take take(options, format, limits);
    const StreamEnd end = RunGraph(graph, queue, take, wallLimit, watchdog);
    CheckNotAborted(end, take.Written());
    Out(take.Finish(queue.Overflows()));
    CheckComplete(end, limits, take.Written(), wallLimit);
}

}  // namespace record
