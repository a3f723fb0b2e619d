// A long run of one filter in a real graph (source -> sample grabber -> null renderer, no clock,
// so samples pass as they come): run and stopped many times, and reconfigured many times through
// every way a client has (SetRegion, SetFrameRate, the parameter string while frames flow; stop,
// SetFormat, reconnect), each change followed by a reconnection and frames of the new format.
// Afterwards the process must hold what it held after the warm-up: the same GDI objects of our
// owners exactly, and handles and memory within a small slack that does not grow with the
// number of cycles. Every step has a time bound, and a watchdog ends the program on a hang.
//
// The counts come from VELMIRO_SOAK_CYCLES and VELMIRO_SOAK_RECONFIGURATIONS (CI: 40 and 20;
// scripts/soak: 500 and 200).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/resources.h"

using namespace std::chrono_literals;
using test::ComPtr;

namespace {

int CountFromEnvironment(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    const int value = std::atoi(text);
    return value > 0 ? value : fallback;
}

// How far the figures may move between two samples. Every sample is taken in one state: after
// the same settling step (the first region and rate, connected, run, stopped), so no frame is in
// progress and, the allocator being decommitted on stop, no frame buffer is alive. Measured
// under Wine from 40/20 to 2000/800 steps:
// - the busy bytes of the heaps (which hold every allocation of the C runtime, COM task memory
//   and the runtime's own, frame buffers included) did not move by a single byte;
// - the handle entries moved by at most 1 (a thread or event that Wine makes on demand);
// - PagefileUsage moved by up to 1.4 MiB either way, with no trend (2800 steps ended 284 KiB
//   below their start): it counts the pages the heaps have touched and keep for reuse, which
//   depends on the order of the frame sizes, and thread stacks that come and go.
// So the heap bound is tight: one copy of our media type (160 bytes) lost per step totals
// 9.4 KiB over the CI counts. PagefileUsage is the coarse backstop for memory outside the heaps
// (VirtualAlloc, stacks): it sees about 70 KiB lost per step over the CI counts, 6 KiB per step
// over the full soak.
constexpr long kHandleSlack = 4;
constexpr size_t kHeapSlack = 2048;
constexpr size_t kPagefileSlack = 2 * 1024 * 1024;
// Between the middle and the end of the run, so that a slow leak under the overall slack still
// shows as growth with the number of cycles.
constexpr long kHandleGrowthSlack = 2;
constexpr size_t kHeapGrowthSlack = 512;
constexpr size_t kPagefileGrowthSlack = 2 * 1024 * 1024;

// A step (one run/stop cycle or one reconfiguration) that takes longer than kStepBound fails;
// one that takes kHangBound ends the program. Within a step, frames are awaited kFrameWait.
constexpr std::chrono::milliseconds kStepBound = 5s;
constexpr std::chrono::milliseconds kHangBound = 60s;
constexpr std::chrono::milliseconds kFrameWait = 4s;
// Settled samples taken for each figure of the soak.
constexpr int kSamplesPerFigure = 3;
// How long a sample waits for the runtime's on-demand threads to go (Wine's thread pool ends an
// idle worker after five seconds).
constexpr std::chrono::milliseconds kIdleThreadsWait = 8s;

using test::Connection;
using test::Region;

// Regions of several sizes and places on the 1024x768 screen; the frame buffers they need
// range from 37.5 KiB to 2.25 MiB.
constexpr Region kRegions[] = {
    {0, 0, 640, 480},  {100, 50, 420, 290}, {0, 0, 1024, 768}, {512, 384, 1024, 768},
    {10, 10, 170, 90}, {3, 7, 643, 487},    {0, 0, 333, 222},
};
constexpr LONG kRates[] = {30, 25, 20, 24, 30, 27};

// What the soak tried and saw, printed at the end.
struct Figures {
    int runStopCycles = 0;
    int setRegion = 0, setFrameRate = 0, load = 0, setFormat = 0;
    long frames = 0;
    long malformedFrames = 0;
    std::chrono::milliseconds longestStep{0};
    std::string longestStepName;
};

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        GetDesktopWindow();
        // Held across the samples: its block must not grow between them.
        figures_.longestStepName.reserve(128);
        c_ = test::MakeCapture();
        ASSERT_NE(c_.impl, nullptr);
        ASSERT_EQ(c_.filter->QueryInterface(IID_ICaptureSettings, &settings_), S_OK);
        ASSERT_EQ(c_.filter.As(&source_), S_OK);
        ASSERT_EQ(c_.pin->QueryInterface(IID_PPV_ARGS(&config_)), S_OK);
        ASSERT_EQ(settings_->SetFrameRate(30), S_OK);
        ASSERT_EQ(settings_->SetRegion(0, 0, 640, 480), S_OK);
        ASSERT_EQ(g_.Build(c_.filter.Get(), L"Velmiro"), S_OK);
        ASSERT_EQ(g_.grabber->SetCallback(&collector_, 0), S_OK);
        ASSERT_EQ(g_.RemoveClock(), S_OK);
        ASSERT_NO_FATAL_FAILURE(Reconnect());
    }

    void TearDown() override {
        g_.Release();
        config_.Reset();
        source_.Reset();
        settings_.Reset();
        c_ = {};
    }

    // Connects what is not connected of source -> grabber -> renderer (SetFormat breaks only
    // the first link, a settings change all of them) and reads back the frame the source's
    // connection carries.
    void Reconnect() {
        ASSERT_EQ(test::ConnectMissingLinks(g_, c_.filter.Get()), S_OK);
        ASSERT_EQ(test::ReadConnection(g_.grabber.Get(), connection_), S_OK);
    }

    bool Stopped() { return test::Stopped(c_.filter.Get()); }
    bool PinConnected() { return test::Connected(c_.pin); }

    // Runs the graph and waits for frames of the current connection.
    void RunUntilFrames(size_t count) {
        ASSERT_TRUE(SUCCEEDED(g_.control->Run()));
        ASSERT_TRUE(collector_.WaitFor(count, kFrameWait))
            << "only " << collector_.Count() << " frames of " << connection_.width << "x"
            << connection_.height;
    }

    // Once the stream has stopped: checks every frame it delivered against its connection,
    // and forgets them. A frame rate set while a frame was being captured may already time
    // that last frame (the setter stores the rate before it stops the stream): lastInterval
    // is the duration it may then have.
    void CheckFrames(REFERENCE_TIME lastInterval = 0) {
        const std::vector<test::ReceivedSample> samples = collector_.Samples();
        collector_.Clear();
        for (size_t i = 0; i < samples.size(); ++i) {
            const test::ReceivedSample& s = samples[i];
            ++figures_.frames;
            // The whole frame of the connection, within its buffer, a sync point lasting the
            // connection's frame interval.
            const REFERENCE_TIME duration = s.stop - s.start;
            const bool timed = duration == connection_.interval ||
                               (i + 1 == samples.size() && duration == lastInterval);
            const bool wellFormed = s.actualLength == connection_.frameBytes &&
                                    s.actualLength <= s.bufferSize && s.syncPoint &&
                                    s.timeResult == S_OK && timed;
            if (!wellFormed && ++figures_.malformedFrames <= 5) {
                ADD_FAILURE() << "frame of " << s.actualLength << " bytes in a buffer of "
                              << s.bufferSize << " on a connection of " << connection_.frameBytes
                              << " bytes; sync point " << s.syncPoint << ", times " << s.start
                              << ".." << s.stop << " for an interval of " << connection_.interval;
            }
        }
    }

    void StopAndCheck() {
        test::StopGraph(g_.control.Get());
        ASSERT_TRUE(Stopped());
        CheckFrames();
    }

    // A change through the settings interface or the parameter string while frames flow: the
    // graph must be stopped and disconnected by it, and the next connection must carry the
    // new frame.
    void ExpectStoppedAndDisconnected(const char* by, LONG newRate = 0) {
        ASSERT_TRUE(Stopped()) << by << " left the filter running";
        ASSERT_FALSE(PinConnected()) << by << " left the pin connected";
        CheckFrames(newRate ? 10000000 / newRate : 0);
    }
    void ExpectConnection(const Region& region, LONG rate) {
        EXPECT_EQ(connection_.width, region.Width());
        EXPECT_EQ(connection_.height, region.Height());
        EXPECT_EQ(connection_.interval, 10000000 / rate);
    }

    void RunStopCycle() {
        ASSERT_NO_FATAL_FAILURE(RunUntilFrames(2));
        ASSERT_NO_FATAL_FAILURE(StopAndCheck());
        ++figures_.runStopCycles;
    }

    // One reconfiguration of the given kind (0 SetRegion, 1 SetFrameRate, 2 Load, 3 SetFormat),
    // from a running graph back to a connected, stopped one.
    void Reconfigure(int kind, int n) {
        const Region region = kRegions[n % std::size(kRegions)];
        const LONG rate = kRates[n % std::size(kRates)];
        ASSERT_NO_FATAL_FAILURE(RunUntilFrames(1));
        switch (kind) {
            case 0:
                ASSERT_EQ(
                    settings_->SetRegion(region.left, region.top, region.right, region.bottom),
                    S_OK);
                ++figures_.setRegion;
                ExpectStoppedAndDisconnected("SetRegion");
                ASSERT_NO_FATAL_FAILURE(Reconnect());
                expectedRegion_ = region;
                break;
            case 1:
                ASSERT_EQ(settings_->SetFrameRate(rate), S_OK);
                ++figures_.setFrameRate;
                ExpectStoppedAndDisconnected("SetFrameRate", rate);
                ASSERT_NO_FATAL_FAILURE(Reconnect());
                expectedRate_ = rate;
                break;
            case 2: {
                wchar_t text[128];
                swprintf(text, std::size(text), L"left=%ld&top=%ld&right=%ld&bottom=%ld&fps=%ld",
                         region.left, region.top, region.right, region.bottom, rate);
                ASSERT_EQ(source_->Load(text, nullptr), S_OK);
                ++figures_.load;
                ExpectStoppedAndDisconnected("Load");
                ASSERT_NO_FATAL_FAILURE(Reconnect());
                expectedRegion_ = region;
                expectedRate_ = rate;
                break;
            }
            default: {
                ASSERT_NO_FATAL_FAILURE(StopAndCheck());
                // SetFormat keeps the region's corner and takes the size and interval.
                AM_MEDIA_TYPE* type = nullptr;
                ASSERT_EQ(config_->GetFormat(&type), S_OK);
                auto* format = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
                const LONG width = std::min(region.Width(), 1024 - expectedRegion_.left);
                const LONG height = std::min(region.Height(), 768 - expectedRegion_.top);
                format->bmiHeader.biWidth = width;
                format->bmiHeader.biHeight = height;
                format->AvgTimePerFrame = 10000000 / rate;
                const HRESULT hr = config_->SetFormat(type);
                velmiro::DeleteMediaType(type);
                ASSERT_EQ(hr, S_OK);
                ++figures_.setFormat;
                ExpectStoppedAndDisconnected("SetFormat");
                ASSERT_NO_FATAL_FAILURE(Reconnect());
                expectedRegion_ = {expectedRegion_.left, expectedRegion_.top,
                                   expectedRegion_.left + width, expectedRegion_.top + height};
                expectedRate_ = rate;
                break;
            }
        }
        ExpectConnection(expectedRegion_, expectedRate_);
        ASSERT_NO_FATAL_FAILURE(RunUntilFrames(2));
        ASSERT_NO_FATAL_FAILURE(StopAndCheck());
    }

    // Brings the filter to the same state before every sample of the process's resources: the
    // first region and rate, connected, run once and stopped. The sizes of the last frames
    // decide which blocks the heaps keep for reuse, so samples are comparable only after the
    // same frames.
    void Settle() {
        ASSERT_NO_FATAL_FAILURE(RunUntilFrames(1));
        ASSERT_EQ(settings_->SetRegion(kRegions[0].left, kRegions[0].top, kRegions[0].right,
                                       kRegions[0].bottom),
                  S_OK);
        ASSERT_EQ(settings_->SetFrameRate(kRates[0]), S_OK);
        // The region's change stopped the stream before the rate's.
        ExpectStoppedAndDisconnected("settling");
        ASSERT_NO_FATAL_FAILURE(Reconnect());
        expectedRegion_ = kRegions[0];
        expectedRate_ = kRates[0];
        ASSERT_NO_FATAL_FAILURE(RunUntilFrames(2));
        ASSERT_NO_FATAL_FAILURE(StopAndCheck());
    }

    // Settles and samples a few times: the figures of the last sample, with the least
    // PagefileUsage seen, since pages that the runtime's threads touch for a moment (their
    // stacks, Wine's own buffers) come and go with their timing. With a thread count to come
    // back to, each sample waits (a few seconds at most) for the threads that the runtime makes
    // on demand, and ends after a while of idleness, to have gone: each holds a stack of a
    // megabyte or two, which PagefileUsage counts.
    void SettledSample(test::ResourceSample& sample, long threads = -1) {
        size_t leastPagefile = SIZE_MAX;
        for (int i = 0; i < kSamplesPerFigure; ++i) {
            ASSERT_NO_FATAL_FAILURE(Settle());
            sample = test::SampleResources();
            const auto giveUp = std::chrono::steady_clock::now() + kIdleThreadsWait;
            while (threads >= 0 && sample.threads > threads &&
                   std::chrono::steady_clock::now() < giveUp) {
                Sleep(250);
                sample = test::SampleResources();
            }
            leastPagefile = std::min(leastPagefile, sample.pagefileBytes);
        }
        sample.pagefileBytes = leastPagefile;
    }

    // Times one step against its bound, under the watchdog.
    template <typename Step>
    void Timed(const std::string& name, Step step) {
        const auto start = std::chrono::steady_clock::now();
        {
            test::WatchedStep watched(watchdog_, name.c_str(), kHangBound);
            step();
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        EXPECT_LE(took.count(), kStepBound.count()) << name << " took too long";
        if (took > figures_.longestStep) {
            figures_.longestStep = took;
            figures_.longestStepName = name;
        }
    }

    test::ComApartment com_;
    test::Watchdog watchdog_;
    test::CaptureUnderTest c_;
    ComPtr<ICaptureSettings> settings_;
    ComPtr<IFileSourceFilter> source_;
    ComPtr<IAMStreamConfig> config_;
    test::SampleCollector collector_{false};  // outlives the graph, which holds it as callback
    test::GrabberGraph g_;
    Connection connection_;
    Region expectedRegion_{0, 0, 640, 480};
    LONG expectedRate_ = 30;
    Figures figures_;
};

const char* const kKindNames[] = {"SetRegion", "SetFrameRate", "Load", "SetFormat"};

TEST_F(Soak, RunsStopsAndReconfigurationsLeaveTheProcessAsTheyFoundIt) {
    const int cycles = CountFromEnvironment("VELMIRO_SOAK_CYCLES", 40);
    const int reconfigurations = CountFromEnvironment("VELMIRO_SOAK_RECONFIGURATIONS", 20);
    // A step takes about a tenth of a second; the bound leaves ten times that.
    test::DeclareTestBound(test::kDefaultTestBound + (cycles + reconfigurations) * 1s,
                           "the soak's length comes from VELMIRO_SOAK_CYCLES and "
                           "VELMIRO_SOAK_RECONFIGURATIONS");

    // Warm-up: one step of each kind, so that what the runtime creates once per process (the
    // desktop attach, quartz's and qedit's own threads and caches) exists before the first
    // sample.
    ASSERT_NO_FATAL_FAILURE(RunStopCycle());
    for (int kind = 0; kind < 4; ++kind) ASSERT_NO_FATAL_FAILURE(Reconfigure(kind, kind));
    figures_ = {};
    figures_.longestStepName.reserve(128);

    test::ResourceSample before;
    ASSERT_NO_FATAL_FAILURE(SettledSample(before));
    ASSERT_GE(before.handles, 0) << "the process's handles cannot be counted";
    ASSERT_GT(before.pagefileBytes, 0u) << "PagefileUsage is not reported";

    // The reconfigurations are spread evenly between the run/stop cycles.
    const int steps = cycles + reconfigurations;
    test::ResourceSample middle;
    int cyclesDone = 0, reconfigurationsDone = 0;
    for (int step = 0; step < steps; ++step) {
        const bool reconfigure = static_cast<long long>(reconfigurationsDone + 1) * steps <=
                                     static_cast<long long>(step + 1) * reconfigurations &&
                                 reconfigurationsDone < reconfigurations;
        if (reconfigure) {
            const int kind = reconfigurationsDone % 4;
            Timed(std::string("reconfiguration ") + std::to_string(reconfigurationsDone) + " (" +
                      kKindNames[kind] + ")",
                  [&] { Reconfigure(kind, reconfigurationsDone); });
            ++reconfigurationsDone;
        } else {
            Timed("run/stop cycle " + std::to_string(cyclesDone), [&] { RunStopCycle(); });
            ++cyclesDone;
        }
        if (HasFatalFailure()) return;
        if (step + 1 == steps / 2) {
            ASSERT_NO_FATAL_FAILURE(SettledSample(middle, before.threads));
        }
    }
    test::ResourceSample after;
    ASSERT_NO_FATAL_FAILURE(SettledSample(after, before.threads));

    std::printf(
        "soak: %d run/stop cycles and %d reconfigurations (SetRegion %d, "
        "SetFrameRate %d, Load %d, SetFormat %d); step bound %lld ms, longest step %lld ms "
        "(%s)\n",
        figures_.runStopCycles, reconfigurationsDone, figures_.setRegion, figures_.setFrameRate,
        figures_.load, figures_.setFormat, static_cast<long long>(kStepBound.count()),
        static_cast<long long>(figures_.longestStep.count()), figures_.longestStepName.c_str());
    std::printf(
        "soak: inputs: %zu regions from 160x80 to 1024x768 in turn, frame rates 20 to "
        "30, each change made while frames flowed (SetFormat: after a stop)\n",
        std::size(kRegions));
    std::printf(
        "soak: %ld frames delivered, %ld malformed; every step received frames of its "
        "connection\n",
        figures_.frames, figures_.malformedFrames);
    std::printf("soak: before  %s\n", test::Describe(before).c_str());
    std::printf("soak: middle  %s\n", test::Describe(middle).c_str());
    std::printf("soak: after   %s\n", test::Describe(after).c_str());
    const auto change = [](size_t from, size_t to) {
        return static_cast<long long>(to) - static_cast<long long>(from);
    };
    std::printf(
        "soak: after - before: GDI objects %+ld, handles %+ld, heap %+lld bytes, pagefile "
        "%+lld KiB (bounds: 0, %ld, %zu bytes, %zu KiB); after - middle: handles %+ld, heap "
        "%+lld bytes, pagefile %+lld KiB\n",
        static_cast<long>(after.gdiObjects - before.gdiObjects), after.handles - before.handles,
        change(before.heapBytes, after.heapBytes),
        change(before.pagefileBytes, after.pagefileBytes) / 1024, kHandleSlack, kHeapSlack,
        kPagefileSlack / 1024, after.handles - middle.handles,
        change(middle.heapBytes, after.heapBytes),
        change(middle.pagefileBytes, after.pagefileBytes) / 1024);
    std::fflush(stdout);

    EXPECT_EQ(figures_.malformedFrames, 0);

    EXPECT_EQ(before.gdiObjects, 0) << "a GDI object outlives its frame";
    EXPECT_EQ(after.gdiObjects, before.gdiObjects);
    EXPECT_EQ(after.comObjects, before.comObjects) << "module objects piled up";

    EXPECT_LE(after.handles - before.handles, kHandleSlack)
        << test::DescribeHandleChange(before, after);
    EXPECT_LE(after.handles - middle.handles, kHandleGrowthSlack)
        << "handles grow with the cycles: " << test::DescribeHandleChange(middle, after);
    const auto grown = [](size_t from, size_t to) { return to > from ? to - from : 0; };
    EXPECT_LE(grown(before.heapBytes, after.heapBytes), kHeapSlack);
    EXPECT_LE(grown(middle.heapBytes, after.heapBytes), kHeapGrowthSlack)
        << "heap blocks pile up with the cycles";
    EXPECT_LE(grown(before.pagefileBytes, after.pagefileBytes), kPagefileSlack);
    EXPECT_LE(grown(middle.pagefileBytes, after.pagefileBytes), kPagefileGrowthSlack)
        << "memory grows with the cycles";

    // Everything released: the module holds no object any more.
    g_.Release();
    config_.Reset();
    source_.Reset();
    settings_.Reset();
    c_ = {};
    const test::ResourceSample released = test::SampleResources();
    std::printf("soak: released %s\n", test::Describe(released).c_str());
    EXPECT_EQ(released.comObjects, 0);
    EXPECT_EQ(released.gdiObjects, 0);
}

}  // namespace
