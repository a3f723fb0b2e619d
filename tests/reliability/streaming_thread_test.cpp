// The life of the filter's streaming thread when the host does ordinary things on that thread
// itself, from inside the delivery of a sample (a sample grabber's callback, a renderer's
// Receive): it stops the graph or the filter (the "grab one frame, then stop" pattern), stops it
// while another thread stops it too, lets go of the last reference to the filter or to the
// graph, or starts the filter again while its last worker is still on its way out. Whatever the
// host does, no call waits for the thread it runs on, the stream ends once the delivery returns,
// the next run delivers, and nothing is freed while a thread of ours still runs in it.
//
// The graph is Wine's Filter Graph Manager with Wine's sample grabber and null renderer, or no
// graph at all: the capture pin connected straight to the tests' own renderer, which holds
// samples while paused as video renderers do. Neither has a clock: samples pass as they come.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "capture/gdi.h"
#include "framework/worker_thread.h"
#include "tests/support/capture.h"
#include "tests/support/resources.h"
#include "tests/support/test_renderer.h"

using namespace std::chrono_literals;
using test::ComPtr;

namespace {

using Clock = std::chrono::steady_clock;

long Since(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

constexpr LONG kWidth = 320;
constexpr LONG kHeight = 240;
constexpr long kFrameBytes = kWidth * 3 * kHeight;

struct State {
    HRESULT result = E_FAIL;
    FILTER_STATE state = State_Running;
};

State StateOf(IBaseFilter* filter, DWORD milliseconds) {
    State s;
    s.result = filter->GetState(milliseconds, &s.state);
    return s;
}

class FrameworkStreamingThread : public ::testing::Test {
protected:
    void SetUp() override {
        GetDesktopWindow();
        objectsAtStart_ = velmiro::CUnknown::ObjectCount();
        c_ = test::MakeCapture();
        ASSERT_NE(c_.impl, nullptr);
        ASSERT_EQ(c_.filter->QueryInterface(IID_ICaptureSettings, &settings_), S_OK);
        ASSERT_EQ(settings_->SetRegion(0, 0, kWidth, kHeight), S_OK);
        ASSERT_EQ(settings_->SetFrameRate(30), S_OK);
    }

    void TearDown() override {
        {
            test::WatchedStep step(watchdog_, "releasing the graph and the filter", 20s);
            if (g_.control) test::StopGraph(g_.control.Get());
            if (c_.filter) c_.filter->Stop();
            if (renderer_) {
                // The pins of a connection made without a graph hold each other's filter.
                renderer_->Stop();
                renderer_->InputPin()->Disconnect();
                if (c_.pin) c_.pin->Disconnect();
            }
            g_.Release();
            settings_.Reset();
            c_ = {};
            rendererFilter_.Reset();
            renderer_ = nullptr;
        }
        // A filter let go of on its own streaming thread goes once that thread has.
        const auto giveUp = Clock::now() + 5s;
        while ((velmiro::CUnknown::ObjectCount() != objectsAtStart_ ||
                velmiro::CAMThread::LiveThreads() != 0) &&
               Clock::now() < giveUp) {
            Sleep(5);
        }
        EXPECT_EQ(velmiro::CUnknown::ObjectCount(), objectsAtStart_) << "module objects leaked";
        EXPECT_EQ(velmiro::CAMThread::LiveThreads(), 0) << "a worker thread lives on";
        EXPECT_EQ(velmiro::gdi::LiveObjects(), 0) << "GDI objects leaked";
    }

    // The capture pin -> the tests' renderer, in no graph.
    void ConnectToOwnRenderer() {
        rendererFilter_ = test::TestRenderer::Create(&renderer_);
        ASSERT_EQ(c_.pin->Connect(renderer_->InputPin(), nullptr), S_OK);
    }
    // Renderer first, as a graph runs its filters.
    void RunOwnRenderer() {
        ASSERT_EQ(renderer_->Run(0), S_OK);
        ASSERT_EQ(c_.filter->Run(0), S_OK);
    }
    // Wine's graph: the capture pin -> sample grabber -> null renderer.
    void BuildGrabberGraph(ISampleGrabberCB* callback) {
        ASSERT_EQ(g_.Build(c_.filter.Get(), L"Velmiro"), S_OK);
        ASSERT_EQ(g_.grabber->SetCallback(callback, 0), S_OK);
        ASSERT_EQ(g_.Connect(c_.filter.Get()), S_OK);
        ASSERT_EQ(g_.RemoveClock(), S_OK);
    }

    // What a piece of test run on the streaming thread saw right after its stop.
    struct OnTheStreamingThread {
        HRESULT stop = E_UNEXPECTED;
        long stopTook = -1;
        State state;
        HRESULT pause = E_UNEXPECTED, run = E_UNEXPECTED, change = E_UNEXPECTED;
    };
    // Stops through the given call, then asks what a callback would: the state, a new start
    // and a change, each refused as the thread is on its way out.
    void StopAndAsk(const std::function<HRESULT()>& stop, OnTheStreamingThread& seen) {
        const auto start = Clock::now();
        seen.stop = stop();
        seen.stopTook = Since(start);
        seen.state = StateOf(c_.filter.Get(), 0);
        seen.pause = c_.filter->Pause();
        seen.run = c_.filter->Run(0);
        seen.change = settings_->SetFrameRate(15);
    }
    void ExpectRefusedAfterItsStop(const OnTheStreamingThread& seen) {
        EXPECT_TRUE(SUCCEEDED(seen.stop)) << seen.stop;
        EXPECT_LT(seen.stopTook, 200) << "a stop on the streaming thread waited";
        EXPECT_EQ(seen.state.result, S_OK);
        EXPECT_EQ(seen.state.state, State_Stopped);
        EXPECT_EQ(seen.pause, VFW_E_WRONG_STATE);
        EXPECT_EQ(seen.run, VFW_E_WRONG_STATE);
        EXPECT_EQ(seen.change, VELMIRO_E_STREAMING_THREAD);
    }
    // The worker has gone: the filter answers stopped at once, and nothing arrives any more.
    void ExpectStreamEnded(const std::function<long()>& count) {
        const State s = StateOf(c_.filter.Get(), 2000);
        EXPECT_EQ(s.result, S_OK) << "the worker did not end";
        EXPECT_EQ(s.state, State_Stopped);
        const long seen = count();
        Sleep(150);
        EXPECT_EQ(count(), seen) << "frames still come after the stop";
    }

    test::ComApartment com_;
    test::Watchdog watchdog_;
    LONG objectsAtStart_ = 0;
    test::CaptureUnderTest c_;
    ComPtr<ICaptureSettings> settings_;
    // Both outlive the graph, which holds either as its callback.
    test::SampleCollector collector_{false};
    test::StreamingThreadCall call_;
    test::GrabberGraph g_;
    ComPtr<IBaseFilter> rendererFilter_;
    test::TestRenderer* renderer_ = nullptr;
};

// "Grab one frame, then stop": a sample grabber's callback stops the graph, or the filter, and
// the application later runs the graph again with the same filter.
TEST_F(FrameworkStreamingThread, AStopFromTheCallbackEndsTheStreamAndTheNextRunDelivers) {
    ASSERT_NO_FATAL_FAILURE(BuildGrabberGraph(&call_));
    const struct {
        const char* what;
        std::function<HRESULT()> stop;
    } stops[] = {
        {"the callback stops the filter", [this] { return c_.filter->Stop(); }},
        {"the callback stops the graph", [this] { return g_.control->Stop(); }},
    };
    for (const auto& k : stops) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(SUCCEEDED(g_.control->Run()));
        // Wine's graph runs its filters once the renderer has finished pausing with a first
        // sample; the stop comes once the graph runs.
        ASSERT_TRUE(call_.WaitForMore(3, 5s)) << "the graph does not stream";
        OnTheStreamingThread seen;
        call_.Arm([&] { StopAndAsk(k.stop, seen); });
        {
            test::WatchedStep step(watchdog_, "a stop from the callback", 20s);
            ASSERT_TRUE(call_.WaitDone(5s)) << "the callback did not come back";
        }
        ExpectRefusedAfterItsStop(seen);
        ExpectStreamEnded([this] { return static_cast<long>(collector_.Count()); });

        // The application stops what is left of the graph and runs it again: frames come.
        ASSERT_EQ(g_.grabber->SetCallback(&collector_, 0), S_OK);
        {
            test::WatchedStep step(watchdog_, "the next run", 20s);
            test::StopGraph(g_.control.Get());
            collector_.Clear();
            ASSERT_TRUE(SUCCEEDED(g_.control->Run()));
            EXPECT_TRUE(collector_.WaitFor(3, 5s)) << "the next run delivers nothing";
            test::StopGraph(g_.control.Get());
        }
        ASSERT_EQ(g_.grabber->SetCallback(&call_, 0), S_OK);
    }
    // The filter goes when the application lets go of it (TearDown, watched).
}

// The same without a graph: our own renderer's Receive stops the filter.
TEST_F(FrameworkStreamingThread, AStopFromARenderersReceiveEndsTheStreamWithoutAGraph) {
    ASSERT_NO_FATAL_FAILURE(ConnectToOwnRenderer());
    ASSERT_NO_FATAL_FAILURE(RunOwnRenderer());
    OnTheStreamingThread seen;
    renderer_->Arm([&] { StopAndAsk([this] { return c_.filter->Stop(); }, seen); });
    {
        test::WatchedStep step(watchdog_, "a stop from Receive", 20s);
        ASSERT_TRUE(renderer_->WaitDone(5s)) << "Receive did not come back";
    }
    ExpectRefusedAfterItsStop(seen);
    ExpectStreamEnded([this] { return renderer_->Samples(); });

    // Run again: the filter starts a fresh worker, which delivers.
    const long before = renderer_->Samples();
    {
        test::WatchedStep step(watchdog_, "the next run", 20s);
        ASSERT_EQ(c_.filter->Run(0), S_OK);
        EXPECT_TRUE(renderer_->WaitForSamples(before + 3, 5s)) << "the next run delivers nothing";
        EXPECT_EQ(c_.filter->Stop(), S_OK);
    }
}

// An application thread stops while the callback stops too. The callback waits until the
// application's stop has begun (the stop decommits our allocator first, then waits for this
// very thread), then makes its own stop: neither may wait for the other.
TEST_F(FrameworkStreamingThread, AnApplicationStopAndACallbackStopAtOnceBothReturn) {
    ASSERT_NO_FATAL_FAILURE(BuildGrabberGraph(&call_));
    ComPtr<IMemAllocator> allocator = test::InputAllocator(g_.grabberFilter.Get());
    ASSERT_TRUE(allocator);
    const std::function<HRESULT()> graphStop = [this] { return g_.control->Stop(); };
    const std::function<HRESULT()> filterStop = [this] { return c_.filter->Stop(); };
    // Wine's graph stops a running graph by pausing every filter first. When the application
    // has stopped our filter already, that pause, made on the streaming thread, is refused
    // (VFW_E_WRONG_STATE: the stream cannot start again on its way out), and the graph passes
    // the refusal on; it stops every filter all the same.
    const struct {
        const char* what;
        const std::function<HRESULT()>& application;
        const std::function<HRESULT()>& callback;
        bool graphMayReportThePause;
    } cases[] = {
        {"graph and filter", graphStop, filterStop, false},
        {"filter and filter", filterStop, filterStop, false},
        {"filter and graph", filterStop, graphStop, true},
        {"graph and graph", graphStop, graphStop, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(SUCCEEDED(g_.control->Run()));
        ASSERT_TRUE(call_.WaitForMore(3, 5s)) << "the graph does not stream";
        bool began = false;
        HRESULT callbackStop = E_UNEXPECTED;
        long callbackTook = -1;
        call_.Arm([&] {
            const auto giveUp = Clock::now() + 5s;
            while (!(began = test::TryBuffer(allocator.Get()) == VFW_E_NOT_COMMITTED) &&
                   Clock::now() < giveUp) {
                Sleep(1);
            }
            const auto start = Clock::now();
            callbackStop = k.callback();
            callbackTook = Since(start);
        });
        ASSERT_TRUE(call_.WaitEntered(5s)) << "no sample reached the callback";
        const auto start = Clock::now();
        HRESULT applicationStop;
        {
            test::WatchedStep step(watchdog_, "two stops at once", 20s);
            applicationStop = k.application();
            ASSERT_TRUE(call_.WaitDone(10s)) << "the callback's stop did not return";
        }
        const long took = Since(start);
        EXPECT_TRUE(began) << "the application's stop never began";
        EXPECT_TRUE(SUCCEEDED(applicationStop)) << applicationStop;
        EXPECT_TRUE(SUCCEEDED(callbackStop) ||
                    (k.graphMayReportThePause && callbackStop == VFW_E_WRONG_STATE))
            << callbackStop;
        // A stop off the streaming thread waits for the frame in progress and, when the worker
        // does not come back (it waits for the graph, which waits for us), a flush and as long
        // again: twice 33 + 250 ms at 30 fps.
        EXPECT_LT(took, 2 * (33 + 250) + 500);
        EXPECT_LT(callbackTook, 2 * (33 + 250) + 500);
        const State s = StateOf(c_.filter.Get(), 2000);
        EXPECT_EQ(s.result, S_OK) << "the worker did not end";
        EXPECT_EQ(s.state, State_Stopped);
        for (IBaseFilter* other : {g_.grabberFilter.Get(), g_.renderer.Get()}) {
            if (&k.callback == &graphStop || &k.application == &graphStop) {
                EXPECT_TRUE(test::Stopped(other)) << "a stopped graph left a filter running";
            }
        }
        test::StopGraph(g_.control.Get());
    }
    // Both stops leave a filter that runs again.
    ASSERT_EQ(g_.grabber->SetCallback(&collector_, 0), S_OK);
    ASSERT_TRUE(SUCCEEDED(g_.control->Run()));
    EXPECT_TRUE(collector_.WaitFor(3, 5s)) << "the next run delivers nothing";
}

// The application lets go of everything it holds from inside the callback: of the filter
// itself (in no graph), or of the graph, which stops and releases every filter on this thread.
// The filter must not be freed while its worker still runs in it: it goes once the delivery
// has returned and the worker has left, and the worker thread is gone soon after.
TEST_F(FrameworkStreamingThread, TheLastReleaseInsideTheDeliveryFreesTheFilterAfterItsThread) {
    const struct {
        const char* what;
        bool graph;
    } cases[] = {
        {"the filter, from our renderer's Receive", false},
        {"the graph, from the sample grabber's callback", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        if (!c_.filter) {
            c_ = test::MakeCapture();
            ASSERT_EQ(c_.filter->QueryInterface(IID_ICaptureSettings, &settings_), S_OK);
            ASSERT_EQ(settings_->SetRegion(0, 0, kWidth, kHeight), S_OK);
        }
        std::atomic<bool> released{false};
        auto letGo = [&] {
            if (renderer_) {
                // Our renderer lets go of our pin, as a graph would before it releases us.
                renderer_->Stop();
                renderer_->InputPin()->Disconnect();
            }
            settings_.Reset();
            c_ = {};
            g_.events.Reset();
            g_.control.Reset();
            g_.grabber.Reset();
            g_.grabberFilter.Reset();
            g_.renderer.Reset();
            g_.graph.Reset();
            released = true;
        };
        if (k.graph) {
            ASSERT_NO_FATAL_FAILURE(BuildGrabberGraph(&call_));
            ASSERT_TRUE(SUCCEEDED(g_.control->Run()));
            ASSERT_TRUE(call_.WaitForMore(3, 5s)) << "the graph does not stream";
            call_.Arm(letGo);
        } else {
            ASSERT_NO_FATAL_FAILURE(ConnectToOwnRenderer());
            ASSERT_NO_FATAL_FAILURE(RunOwnRenderer());
            renderer_->Arm(letGo);
        }
        {
            test::WatchedStep step(watchdog_, "the last release inside the delivery", 20s);
            const bool done = k.graph ? call_.WaitDone(5s) : renderer_->WaitDone(5s);
            ASSERT_TRUE(done) << "the delivery did not come back";
        }
        EXPECT_TRUE(released);
        // Our renderer and its pin, which the test still holds, count as the module's objects.
        const LONG expected = objectsAtStart_ + (renderer_ ? 2 : 0);
        const auto giveUp = Clock::now() + 5s;
        while ((velmiro::CUnknown::ObjectCount() != expected ||
                velmiro::CAMThread::LiveThreads() != 0) &&
               Clock::now() < giveUp) {
            Sleep(5);
        }
        EXPECT_EQ(velmiro::CUnknown::ObjectCount(), expected) << "the filter stays";
        EXPECT_EQ(velmiro::CAMThread::LiveThreads(), 0) << "the worker thread stays";
        if (renderer_) {
            EXPECT_EQ(renderer_->Stop(), S_OK);
            rendererFilter_.Reset();
            renderer_ = nullptr;
        }
    }
}

// A start that finds the last run's worker still on its way out (a callback that stopped the
// filter and then takes its time) waits for it for a frame interval and half a second: a worker
// that ends within that is followed by a fresh one that delivers; one that does not makes the
// start fail with its own answer, and the filter stays stopped. Until the worker has gone, the
// filter is between states and its connection and format stay as they are.
TEST_F(FrameworkStreamingThread, AStartMeetingAnEndingWorkerWaitsForItOrFailsAndStaysStopped) {
    ASSERT_NO_FATAL_FAILURE(ConnectToOwnRenderer());
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(c_.pin->QueryInterface(IID_PPV_ARGS(&config)), S_OK);
    const struct {
        const char* what;
        long keptMs;  // how long the callback keeps the worker after its stop
        HRESULT start;
    } cases[] = {
        {"the worker ends within the wait", 200, S_OK},
        {"the worker outlasts the wait", 2000, VELMIRO_E_STREAM_STILL_ENDING},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_NO_FATAL_FAILURE(RunOwnRenderer());
        const velmiro::UniqueHandle stopped(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        renderer_->Arm([&] {
            c_.filter->Stop();
            SetEvent(stopped.get());
            Sleep(static_cast<DWORD>(k.keptMs));
        });
        ASSERT_EQ(WaitForSingleObject(stopped.get(), 5000), WAIT_OBJECT_0);

        // Between states: stopped, with the worker still inside Receive.
        const State now = StateOf(c_.filter.Get(), 0);
        EXPECT_EQ(now.result, VFW_S_STATE_INTERMEDIATE);
        EXPECT_EQ(now.state, State_Stopped);
        EXPECT_EQ(c_.pin->Disconnect(), VFW_E_NOT_STOPPED);
        AM_MEDIA_TYPE* type = nullptr;
        ASSERT_EQ(config->GetFormat(&type), S_OK);
        EXPECT_EQ(config->SetFormat(type), VFW_E_NOT_STOPPED);
        velmiro::DeleteMediaType(type);
        EXPECT_TRUE(test::Connected(c_.pin));

        const long before = renderer_->Samples();
        const auto start = Clock::now();
        HRESULT started;
        {
            test::WatchedStep step(watchdog_, "a start meeting an ending worker", 20s);
            started = c_.filter->Run(0);
        }
        const long took = Since(start);
        EXPECT_EQ(started, k.start);
        EXPECT_LE(took, 33 + 500 + 250) << "the start waited longer than its bound";
        if (k.start == S_OK) {
            EXPECT_TRUE(renderer_->WaitForSamples(before + 3, 5s)) << "the fresh worker idles";
        } else {
            EXPECT_GE(took, 33 + 500 - 50) << "the start gave up early";
            EXPECT_EQ(StateOf(c_.filter.Get(), 0).state, State_Stopped);
            // Once the callback has returned, the filter is stopped and starts again.
            const State later = StateOf(c_.filter.Get(), 5000);
            EXPECT_EQ(later.result, S_OK);
            EXPECT_EQ(c_.filter->Run(0), S_OK);
            EXPECT_TRUE(renderer_->WaitForSamples(renderer_->Samples() + 3, 5s));
        }
        test::WatchedStep step(watchdog_, "the stop after the case", 20s);
        EXPECT_EQ(c_.filter->Stop(), S_OK);
        EXPECT_EQ(renderer_->Stop(), S_OK);
    }
}

// A stop flushes the downstream pin only when our worker is blocked delivering into it, never
// while the worker merely waits out its frame interval. The patience is that of the frame in
// progress: at 1 frame per second a stop waits up to a second before it flushes, even when a
// faster rate was stored meanwhile.
TEST_F(FrameworkStreamingThread, AStopFlushesOnlyAWorkerThatIsBlockedDelivering) {
    ASSERT_NO_FATAL_FAILURE(ConnectToOwnRenderer());
    // Wine's graph, with our renderer alone behind the filter, for the change.
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph)),
        S_OK);
    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph.As(&control), S_OK);
    ComPtr<IMediaFilter> clockless;
    ASSERT_EQ(graph.As(&clockless), S_OK);
    ASSERT_EQ(c_.filter->Stop(), S_OK);
    ASSERT_EQ(c_.pin->Disconnect(), S_OK);
    ASSERT_EQ(renderer_->InputPin()->Disconnect(), S_OK);
    ASSERT_EQ(graph->AddFilter(c_.filter.Get(), L"Velmiro"), S_OK);
    ASSERT_EQ(graph->AddFilter(rendererFilter_.Get(), L"Renderer"), S_OK);
    ASSERT_EQ(clockless->SetSyncSource(nullptr), S_OK);
    auto connect = [&] { return graph->ConnectDirect(c_.pin, renderer_->InputPin(), nullptr); };

    const struct {
        const char* what;
        LONG rate;
        std::function<void()> stop;
        long flushes;
    } cases[] = {
        {"a change from 1 to 30 fps while a frame is paced", 1,
         [&] { EXPECT_EQ(settings_->SetFrameRate(30), S_OK); }, 0},
        {"a stop of the filter alone at 1 fps while a frame is paced, the renderer paused", 1,
         [&] {
             EXPECT_EQ(renderer_->Pause(), S_OK);
             EXPECT_TRUE(SUCCEEDED(c_.filter->Stop()));
         },
         0},
        {"a stop of the filter alone while the paused renderer holds its sample", 30,
         [&] {
             EXPECT_EQ(renderer_->Pause(), S_OK);
             EXPECT_TRUE(renderer_->WaitHolding(5s)) << "the premise: a sample is held";
             EXPECT_TRUE(SUCCEEDED(c_.filter->Stop()));
         },
         1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(settings_->SetFrameRate(k.rate), S_OK);
        ASSERT_EQ(connect(), S_OK);
        const long flushesBefore = renderer_->Flushes();
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        ASSERT_TRUE(renderer_->WaitForSamples(renderer_->Samples() + 1, 5s));
        // The worker has delivered a frame and now captures the next and waits out its interval.
        Sleep(100);
        {
            test::WatchedStep step(watchdog_, k.what, 20s);
            k.stop();
            test::StopGraph(control.Get());
        }
        EXPECT_EQ(renderer_->Flushes() - flushesBefore, k.flushes);
        EXPECT_EQ(renderer_->EndFlushes(), renderer_->Flushes()) << "a flush never ended";
        const State s = StateOf(c_.filter.Get(), 2000);
        EXPECT_EQ(s.result, S_OK);
        graph->Disconnect(c_.pin);
        graph->Disconnect(renderer_->InputPin());
    }
    {
        test::WatchedStep step(watchdog_, "the graph's release", 20s);
        control.Reset();
        clockless.Reset();
        graph->RemoveFilter(c_.filter.Get());
        graph->RemoveFilter(rendererFilter_.Get());
        graph.Reset();
    }
}

}  // namespace
