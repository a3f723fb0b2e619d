// Settings changed from a second thread while the pin's worker thread streams at 30 frames per
// second through a real graph (source -> sample grabber -> null renderer, no clock, so samples
// pass as they come). The setters store their values without a lock while the worker reads
// them for every frame; the media type, which sized the sample buffers, may change only after
// the worker has stopped. So whatever the timing, every delivered frame must be the whole frame
// of the connection it came on, inside its buffer, a sync point with sensible times.
//
// An accepted change stops and disconnects the graph. The first test therefore runs in rounds:
// the streaming thread connects, runs and waits for frames, then lets the settings thread
// loose; that thread makes refused changes (which must leave the stream alone) at random
// moments and ends the round with one accepted change, and the streaming thread checks the
// round's frames and connects again. The second test drops the hand-over: the streaming thread
// restarts the graph whenever it finds it stopped while the settings thread changes what it
// likes. The third makes each moment of that race that matters happen every time. A watchdog
// ends the program if any step hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/gdi.h"
#include "tests/support/capture.h"
#include "tests/support/resources.h"

using namespace std::chrono_literals;
using test::ComPtr;

namespace {

constexpr LONG kScreenWidth = 1024;
constexpr LONG kScreenHeight = 768;
constexpr REFERENCE_TIME kInterval30 = 333333;

struct Region {
    LONG left, top, right, bottom;
    LONG Width() const { return right - left; }
    LONG Height() const { return bottom - top; }
    bool operator==(const Region& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

std::string Text(const Region& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

// What a connection carries, as the downstream pin agreed to it.
struct Connection {
    LONG width = 0, height = 0;
    long frameBytes = 0;
    REFERENCE_TIME interval = 0;
};

HRESULT ReadConnection(ISampleGrabber* grabber, Connection& connection) {
    AM_MEDIA_TYPE type{};
    HRESULT hr = grabber->GetConnectedMediaType(&type);
    if (FAILED(hr)) return hr;
    if (type.formattype == FORMAT_VideoInfo && type.pbFormat &&
        type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const auto* format = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        connection.width = format->bmiHeader.biWidth;
        connection.height = format->bmiHeader.biHeight;
        connection.interval = format->AvgTimePerFrame;
        connection.frameBytes =
            static_cast<long>(((connection.width * 3 + 3) & ~3) * std::abs(connection.height));
    } else {
        hr = VFW_E_INVALIDMEDIATYPE;
    }
    velmiro::FreeMediaType(type);
    return hr;
}

// Arguments chosen at random from a fixed seed, so that a failing sequence can be replayed (the
// timing between the threads still varies from run to run).
class RandomInputs {
public:
    explicit RandomInputs(unsigned seed) : random_(seed) {}

    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    void Pause(int longestMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(Pick(0, longestMs)));
    }
    // Half of them large, so that a capture lasts long enough to be caught in the act.
    Region ValidRegion() {
        const LONG width = Pick(0, 1) ? Pick(700, kScreenWidth) : Pick(16, 700);
        const LONG height = Pick(0, 1) ? Pick(500, kScreenHeight) : Pick(16, 500);
        const LONG left = Pick(0, kScreenWidth - width);
        const LONG top = Pick(0, kScreenHeight - height);
        return Region{left, top, left + width, top + height};
    }
    // A region that breaks one of the rules: off the screen, negative, empty or inverted.
    Region InvalidRegion() {
        Region r = ValidRegion();
        switch (Pick(0, 4)) {
            case 0:
                r.right = kScreenWidth + Pick(1, 5000);
                break;
            case 1:
                r.left = -Pick(1, 5000);
                break;
            case 2:
                r.right = r.left - Pick(0, 10);
                break;
            case 3:
                r.bottom = kScreenHeight + Pick(1, 5000);
                break;
            default:
                r.bottom = r.top;
                break;
        }
        return r;
    }
    LONG InvalidRate() {
        const LONG rates[] = {0, 31, -7, 1000, LONG_MIN, LONG_MAX};
        return rates[Pick(0, 5)];
    }
    std::wstring ParameterString(const Region& r) {
        wchar_t text[128];
        swprintf(text, std::size(text), L"left=%ld&top=%ld&right=%ld&bottom=%ld&fps=30", r.left,
                 r.top, r.right, r.bottom);
        return text;
    }

private:
    std::mt19937 random_;
};

// The first few faults found on any thread, reported by the test's own thread.
class Faults {
public:
    void Add(std::string what) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (++count_ <= 20) list_.push_back(std::move(what));
    }
    void Check(bool ok, const std::string& what) {
        if (!ok) Add(what);
    }
    void Report() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& f : list_) ADD_FAILURE() << f;
        EXPECT_EQ(count_, 0) << "faults in all";
    }

private:
    std::mutex mutex_;
    std::vector<std::string> list_;
    int count_ = 0;
};

// Hands the round over between the two threads: the streaming thread announces that round r
// streams, the settings thread that it has ended round r with an accepted change.
class Baton {
public:
    void Announce(int& field, int round) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            field = round;
        }
        changed_.notify_all();
    }
    bool Await(const int& field, int round, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return field >= round || abandoned; });
    }
    void Abandon() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            abandoned = true;
        }
        changed_.notify_all();
    }

    int streaming = -1;
    int changed = -1;
    bool abandoned = false;
    // Written by the settings thread before it announces a change, read by the streaming
    // thread after it has seen the announcement.
    Region expectedRegion{0, 0, kScreenWidth, kScreenHeight};
    Connection connection;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Checks every frame of a round against the connection it came on.
void CheckFrames(const std::vector<test::ReceivedSample>& samples, const Connection& connection,
                 int round, Faults& faults, long& frames) {
    for (size_t i = 0; i < samples.size(); ++i) {
        const test::ReceivedSample& s = samples[i];
        ++frames;
        const std::string where =
            "round " + std::to_string(round) + ", frame " + std::to_string(i) + ": ";
        faults.Check(s.actualLength <= s.bufferSize,
                     where + "wrote " + std::to_string(s.actualLength) +
                         " bytes into a buffer of " + std::to_string(s.bufferSize));
        faults.Check(s.actualLength == connection.frameBytes,
                     where + std::to_string(s.actualLength) + " bytes on a connection of " +
                         std::to_string(connection.width) + "x" +
                         std::to_string(connection.height) + " (" +
                         std::to_string(connection.frameBytes) + " bytes)");
        faults.Check(s.syncPoint, where + "not a sync point");
        faults.Check(s.timeResult == S_OK && s.start < s.stop,
                     where + "times " + std::to_string(s.start) + ".." + std::to_string(s.stop));
        faults.Check(s.stop - s.start == kInterval30,
                     where + "lasts " + std::to_string(s.stop - s.start) + " at 30 fps");
    }
}

class SettingsWhileStreaming : public ::testing::Test {
protected:
    void SetUp() override {
        GetDesktopWindow();
        objectsAtStart_ = velmiro::CUnknown::ObjectCount();
        c_ = test::MakeCapture();
        ASSERT_NE(c_.impl, nullptr);
        ASSERT_EQ(c_.filter->QueryInterface(IID_ICaptureSettings, &settings_), S_OK);
        ASSERT_EQ(c_.filter.As(&source_), S_OK);
        ASSERT_EQ(c_.pin->QueryInterface(IID_PPV_ARGS(&config_)), S_OK);
        ASSERT_EQ(settings_->SetFrameRate(30), S_OK);
        ASSERT_EQ(settings_->SetRegion(0, 0, kScreenWidth, kScreenHeight), S_OK);
        ASSERT_EQ(g_.Build(c_.filter.Get(), L"Velmiro"), S_OK);
        ASSERT_EQ(g_.grabber->SetCallback(&collector_, 0), S_OK);
        ASSERT_EQ(g_.RemoveClock(), S_OK);
    }

    void TearDown() override {
        g_.Release();
        config_.Reset();
        source_.Reset();
        settings_.Reset();
        c_ = {};
        EXPECT_EQ(velmiro::CUnknown::ObjectCount(), objectsAtStart_) << "module objects leaked";
        EXPECT_EQ(velmiro::gdi::LiveObjects(), 0) << "GDI objects leaked";
    }

    bool Stopped() {
        FILTER_STATE state = State_Running;
        return c_.filter->GetState(0, &state) == S_OK && state == State_Stopped;
    }
    bool PinConnected() {
        ComPtr<IPin> peer;
        return c_.pin->ConnectedTo(&peer) == S_OK;
    }
    static std::string FilterState(IBaseFilter* filter) {
        FILTER_STATE state = State_Stopped;
        const HRESULT hr = filter->GetState(0, &state);
        const char* names[] = {"stopped", "paused", "running"};
        return (state >= 0 && state <= 2 ? std::string(names[state]) : std::to_string(state)) +
               (hr == S_OK ? "" : " (GetState answered " + std::to_string(hr) + ")");
    }

    test::ComApartment com_;
    test::Watchdog watchdog_;
    LONG objectsAtStart_ = 0;
    test::CaptureUnderTest c_;
    ComPtr<ICaptureSettings> settings_;
    ComPtr<IFileSourceFilter> source_;
    ComPtr<IAMStreamConfig> config_;
    test::SampleCollector collector_{false};  // outlives the graph, which holds it as callback
    test::GrabberGraph g_;
};

int Rounds() {
    const char* text = std::getenv("VELMIRO_CONCURRENCY_ROUNDS");
    const int rounds = text ? std::atoi(text) : 0;
    return rounds > 0 ? rounds : 36;
}

// What the settings thread did, printed at the end.
struct Tally {
    int refusedFormats = 0, refusedRegions = 0, refusedRates = 0, reads = 0;
    int regions = 0, rates = 0, loads = 0, formats = 0;
};

TEST_F(SettingsWhileStreaming, EveryFrameIsWholeWhateverTheSettersDo) {
    const int rounds = Rounds();
    const unsigned seed = 20240601u;
    Faults faults;
    Baton baton;
    Tally tally;

    std::thread setter([&] {
        test::ComApartment com;
        RandomInputs inputs(seed);
        for (int round = 0; round < rounds; ++round) {
            if (!baton.Await(baton.streaming, round, 30s) || baton.abandoned) break;
            const Connection connection = baton.connection;
            const Region region = baton.expectedRegion;
            const size_t framesAtStart = collector_.Count();

            // Refused changes and reads at random moments while frames flow.
            const int burst = inputs.Pick(3, 7);
            for (int i = 0; i < burst; ++i) {
                inputs.Pause(40);
                switch (inputs.Pick(0, 3)) {
                    case 0: {
                        AM_MEDIA_TYPE* type = nullptr;
                        if (config_->GetFormat(&type) != S_OK) {
                            faults.Add("GetFormat failed while streaming");
                            break;
                        }
                        auto* format = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
                        format->bmiHeader.biWidth = inputs.Pick(1, 2 * kScreenWidth);
                        format->bmiHeader.biHeight = inputs.Pick(-kScreenHeight, 2 * kScreenHeight);
                        format->AvgTimePerFrame = inputs.Pick(-1000000, 20000000);
                        const HRESULT hr = config_->SetFormat(type);
                        velmiro::DeleteMediaType(type);
                        faults.Check(hr == VFW_E_NOT_STOPPED,
                                     "SetFormat while streaming answered " + std::to_string(hr));
                        ++tally.refusedFormats;
                        break;
                    }
                    case 1: {
                        const Region bad = inputs.InvalidRegion();
                        const HRESULT hr =
                            settings_->SetRegion(bad.left, bad.top, bad.right, bad.bottom);
                        faults.Check(hr == E_INVALIDARG,
                                     "SetRegion(" + Text(bad) + ") answered " + std::to_string(hr));
                        ++tally.refusedRegions;
                        break;
                    }
                    case 2: {
                        const LONG rate = inputs.InvalidRate();
                        const HRESULT hr = settings_->SetFrameRate(rate);
                        faults.Check(hr == E_INVALIDARG, "SetFrameRate(" + std::to_string(rate) +
                                                             ") answered " + std::to_string(hr));
                        ++tally.refusedRates;
                        break;
                    }
                    default: {
                        // Nothing refused may have changed what the stream runs on.
                        Region got{};
                        LONG rate = 0;
                        settings_->GetRegion(&got.left, &got.top, &got.right, &got.bottom);
                        settings_->GetFrameRate(&rate);
                        faults.Check(got == region,
                                     "region " + Text(got) + " while streaming " + Text(region));
                        faults.Check(rate == 30, "frame rate " + std::to_string(rate));
                        const VIDEOINFOHEADER format = c_.pin->CurrentFormat();
                        faults.Check(format.bmiHeader.biWidth == connection.width &&
                                         format.bmiHeader.biHeight == connection.height &&
                                         format.AvgTimePerFrame == connection.interval,
                                     "the format changed while streaming");
                        ++tally.reads;
                        break;
                    }
                }
            }
            faults.Check(collector_.WaitFor(framesAtStart + 2, 5s),
                         "round " + std::to_string(round) +
                             ": the stream stalled after refused "
                             "changes");

            // The accepted change that ends the round, at a random moment of a frame.
            inputs.Pause(40);
            Region next = region;
            HRESULT hr = S_OK;
            switch (round % 3) {
                case 0:
                    next = inputs.ValidRegion();
                    hr = settings_->SetRegion(next.left, next.top, next.right, next.bottom);
                    ++tally.regions;
                    break;
                case 1:
                    hr = settings_->SetFrameRate(30);
                    ++tally.rates;
                    break;
                default: {
                    next = inputs.ValidRegion();
                    hr = source_->Load(inputs.ParameterString(next).c_str(), nullptr);
                    ++tally.loads;
                    break;
                }
            }
            faults.Check(hr == S_OK, "round " + std::to_string(round) + ": the change answered " +
                                         std::to_string(hr));
            faults.Check(Stopped() && !PinConnected(),
                         "round " + std::to_string(round) +
                             ": an accepted change left the graph running or connected");
            baton.expectedRegion = next;
            baton.Announce(baton.changed, round);
        }
    });

    long frames = 0;
    for (int round = 0; round < rounds; ++round) {
        {
            test::WatchedStep step(watchdog_, "connecting and starting a round", 30s);
            if (test::ConnectMissingLinks(g_, c_.filter.Get()) != S_OK ||
                ReadConnection(g_.grabber.Get(), baton.connection) != S_OK) {
                faults.Add("round " + std::to_string(round) + ": reconnection failed");
                break;
            }
            const Region expected = baton.expectedRegion;
            faults.Check(baton.connection.width == expected.Width() &&
                             baton.connection.height == expected.Height() &&
                             baton.connection.interval == kInterval30,
                         "round " + std::to_string(round) + ": connected " +
                             std::to_string(baton.connection.width) + "x" +
                             std::to_string(baton.connection.height) + " for the region " +
                             Text(expected));
            collector_.Clear();
            if (FAILED(g_.control->Run()) || !collector_.WaitFor(2, 5s)) {
                faults.Add("round " + std::to_string(round) + ": no frames after Run");
                break;
            }
        }
        baton.Announce(baton.streaming, round);
        {
            test::WatchedStep step(watchdog_, "a round of settings changes", 60s);
            if (!baton.Await(baton.changed, round, 30s)) {
                faults.Add("round " + std::to_string(round) +
                           ": the settings thread never "
                           "ended the round");
                break;
            }
        }
        CheckFrames(collector_.Samples(), baton.connection, round, faults, frames);
    }
    baton.Abandon();
    setter.join();
    test::StopGraph(g_.control.Get());

    std::printf(
        "settings while streaming: %d rounds, %ld frames checked; refused: %d SetFormat, "
        "%d SetRegion, %d SetFrameRate; %d reads; accepted: %d SetRegion, "
        "%d SetFrameRate, %d Load\n",
        rounds, frames, tally.refusedFormats, tally.refusedRegions, tally.refusedRates, tally.reads,
        tally.regions, tally.rates, tally.loads);
    faults.Report();
    EXPECT_EQ(tally.regions + tally.rates + tally.loads, rounds) << "rounds left unfinished";
}

// No hand-over at all: the settings thread changes, refuses and proposes at random while the
// streaming thread restarts the graph whenever it finds it stopped or disconnected, both as fast
// as they like. Neither thread may crash or hang, and every frame must still fill exactly the
// buffer it was given: the allocator sized that buffer from the connection's format (the test
// first makes sure that this runtime's allocator grants exactly the size asked for), so a frame
// of another size was made from a format other than its connection's.
TEST_F(SettingsWhileStreaming, SettersRacingGraphRestartsNeverHangOrOverrun) {
    const char* text = std::getenv("VELMIRO_RACE_SECONDS");
    const auto duration = std::chrono::seconds(text && std::atoi(text) > 0 ? std::atoi(text) : 8);
    Faults faults;

    // The premise: one buffer of exactly one frame.
    ASSERT_EQ(test::ConnectMissingLinks(g_, c_.filter.Get()), S_OK);
    Connection first;
    ASSERT_EQ(ReadConnection(g_.grabber.Get(), first), S_OK);
    ASSERT_TRUE(SUCCEEDED(g_.control->Run()));
    ASSERT_TRUE(collector_.WaitFor(1, 5s));
    ASSERT_EQ(collector_.Samples().front().bufferSize, first.frameBytes)
        << "this allocator rounds buffer sizes; the check below would not hold";

    // On a hang: the state of each filter and of our pin, each asked on a thread of its own
    // that is given a second to answer (an answer that does not come is news too).
    auto describeGraph = [this] {
        const struct {
            const char* name;
            std::function<std::string()> ask;
        } questions[] = {
            {"capture filter", [this] { return FilterState(c_.filter.Get()); }},
            {"sample grabber", [this] { return FilterState(g_.grabberFilter.Get()); }},
            {"null renderer", [this] { return FilterState(g_.renderer.Get()); }},
            {"capture pin",
             [this] { return std::string(PinConnected() ? "connected" : "not connected"); }},
        };
        for (const auto& q : questions) {
            auto answer = std::make_shared<std::promise<std::string>>();
            std::thread([answer, ask = q.ask] { answer->set_value(ask()); }).detach();
            auto future = answer->get_future();
            const bool answered = future.wait_for(1s) == std::future_status::ready;
            std::fprintf(stderr, "HANG: %s: %s\n", q.name,
                         answered ? future.get().c_str() : "no answer within a second");
        }
        std::fprintf(stderr, "HANG: %zu frames delivered\n", collector_.Count());
    };
    watchdog_.OnHang(describeGraph);

    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::atomic<bool> stop{false};
    Tally tally;
    std::thread setter([&] {
        test::ComApartment com;
        test::Watchdog watchdog;
        watchdog.OnHang(describeGraph);
        RandomInputs inputs(7u);
        while (!stop && std::chrono::steady_clock::now() < deadline) {
            inputs.Pause(30);
            // The call is chosen and named first, so that a hang names it.
            std::string call;
            std::function<void()> run;
            switch (inputs.Pick(0, 5)) {
                case 0:
                case 1: {
                    const bool valid = inputs.Pick(0, 1) == 0;
                    const Region r = valid ? inputs.ValidRegion() : inputs.InvalidRegion();
                    call = "SetRegion(" + Text(r) + ")";
                    run = [&, r, valid, call] {
                        const HRESULT hr = settings_->SetRegion(r.left, r.top, r.right, r.bottom);
                        faults.Check(hr == (valid ? S_OK : E_INVALIDARG),
                                     call + " answered " + std::to_string(hr));
                        ++(valid ? tally.regions : tally.refusedRegions);
                    };
                    break;
                }
                case 2:
                case 3: {
                    const bool valid = inputs.Pick(0, 1) == 0;
                    const LONG rate = valid ? 30 : inputs.InvalidRate();
                    call = "SetFrameRate(" + std::to_string(rate) + ")";
                    run = [&, rate, valid, call] {
                        const HRESULT hr = settings_->SetFrameRate(rate);
                        faults.Check(hr == (valid ? S_OK : E_INVALIDARG),
                                     call + " answered " + std::to_string(hr));
                        ++(valid ? tally.rates : tally.refusedRates);
                    };
                    break;
                }
                case 4: {
                    const std::wstring text = inputs.ParameterString(inputs.ValidRegion());
                    call = "Load(" + std::string(text.begin(), text.end()) + ")";
                    run = [&, text, call] {
                        const HRESULT hr = source_->Load(text.c_str(), nullptr);
                        faults.Check(hr == S_OK, call + " answered " + std::to_string(hr));
                        ++tally.loads;
                    };
                    break;
                }
                default: {
                    // Sizes that fit from the region's corner and sizes that do not; the
                    // interval stays that of 30 frames per second.
                    const LONG width = inputs.Pick(1, kScreenWidth + 200);
                    const LONG height = inputs.Pick(1, kScreenHeight + 200);
                    call =
                        "SetFormat(" + std::to_string(width) + "x" + std::to_string(height) + ")";
                    run = [&, width, height, call] {
                        AM_MEDIA_TYPE* type = nullptr;
                        if (config_->GetFormat(&type) != S_OK) {
                            faults.Add("GetFormat failed");
                            return;
                        }
                        auto* format = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
                        format->bmiHeader.biWidth = width;
                        format->bmiHeader.biHeight = height;
                        format->AvgTimePerFrame = kInterval30;
                        const HRESULT hr = config_->SetFormat(type);
                        velmiro::DeleteMediaType(type);
                        faults.Check(
                            hr == S_OK || hr == VFW_E_NOT_STOPPED || hr == VFW_E_INVALIDMEDIATYPE,
                            call + " answered " + std::to_string(hr));
                        ++(hr == S_OK ? tally.formats : tally.refusedFormats);
                    };
                    break;
                }
            }
            test::WatchedStep step(watchdog, call.c_str(), 30s);
            run();
        }
    });

    int restarts = 0;
    RandomInputs timing(11u);
    auto stopGraph = [&] {
        test::WatchedStep step(watchdog_, "stopping the graph during settings changes", 30s);
        test::StopGraph(g_.control.Get());
    };
    while (std::chrono::steady_clock::now() < deadline) {
        // Whatever a concurrent change left half done is torn down first.
        bool whole = false;
        {
            test::WatchedStep step(watchdog_, "looking at the graph during settings changes", 30s);
            whole = PinConnected() && Stopped();
        }
        if (!whole) stopGraph();
        bool connected = false;
        {
            test::WatchedStep step(watchdog_, "connecting during settings changes", 30s);
            connected = test::ConnectMissingLinks(g_, c_.filter.Get()) == S_OK;
        }
        if (connected) {
            test::WatchedStep step(watchdog_, "running the graph during settings changes", 30s);
            if (SUCCEEDED(g_.control->Run())) ++restarts;
        }
        timing.Pause(120);
        if (timing.Pick(0, 3) == 0) stopGraph();
    }
    stop = true;
    setter.join();
    test::StopGraph(g_.control.Get());

    long frames = 0;
    for (const test::ReceivedSample& s : collector_.Samples()) {
        ++frames;
        faults.Check(s.actualLength == s.bufferSize,
                     "a frame of " + std::to_string(s.actualLength) + " bytes in a buffer of " +
                         std::to_string(s.bufferSize));
        faults.Check(s.syncPoint, "a frame that is not a sync point");
        faults.Check(s.timeResult == S_OK && s.stop - s.start == kInterval30,
                     "a frame stamped " + std::to_string(s.start) + ".." + std::to_string(s.stop));
    }
    std::printf(
        "settings racing restarts: %d restarts, %ld frames checked; accepted: %d "
        "SetRegion, %d SetFrameRate, %d Load, %d SetFormat; refused: %d SetRegion, "
        "%d SetFrameRate, %d SetFormat\n",
        restarts, frames, tally.regions, tally.rates, tally.loads, tally.formats,
        tally.refusedRegions, tally.refusedRates, tally.refusedFormats);
    faults.Report();
    EXPECT_GT(restarts, 10);
    EXPECT_GT(frames, 10);
}

// The graph as the filter sees it, with a hook at each moment of a reconfiguration's tear-down
// that the filter makes visible by its calls: right after it has stopped the graph through
// IMediaControl, when it asks for the graph's filters to stop and disconnect them one by one,
// and when it has walked past the last of them. A hook does there what an application thread
// that restarts the graph may do at that moment. Everything else goes to the real graph.
class MeddlingGraph final : public IFilterGraph, public IMediaControl, public IEnumFilters {
public:
    MeddlingGraph(IGraphBuilder* graph, IMediaControl* control)
        : graph_(graph), control_(control) {}

    std::function<void()> afterStop, beforeWalk, afterWalk;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IFilterGraph) {
            *ppv = static_cast<IFilterGraph*>(this);
        } else if (riid == IID_IMediaControl) {
            *ppv = static_cast<IMediaControl*>(this);
        } else if (riid == IID_IEnumFilters) {
            *ppv = static_cast<IEnumFilters*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    // Lives on the test's stack.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    // IFilterGraph
    STDMETHODIMP AddFilter(IBaseFilter* f, LPCWSTR n) override { return graph_->AddFilter(f, n); }
    STDMETHODIMP RemoveFilter(IBaseFilter* f) override { return graph_->RemoveFilter(f); }
    // The walk enumerates through this object, which forwards to the real enumeration.
    STDMETHODIMP EnumFilters(IEnumFilters** filters) override {
        Once(beforeWalk);
        HRESULT hr = graph_->EnumFilters(real_.ReleaseAndGetAddressOf());
        if (FAILED(hr)) return hr;
        *filters = this;
        return S_OK;
    }
    STDMETHODIMP FindFilterByName(LPCWSTR n, IBaseFilter** f) override {
        return graph_->FindFilterByName(n, f);
    }
    STDMETHODIMP ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* t) override {
        return graph_->ConnectDirect(out, in, t);
    }
    STDMETHODIMP Reconnect(IPin* pin) override { return graph_->Reconnect(pin); }
    STDMETHODIMP Disconnect(IPin* pin) override { return graph_->Disconnect(pin); }
    STDMETHODIMP SetDefaultSyncSource() override { return graph_->SetDefaultSyncSource(); }

    // IEnumFilters, over the real graph's filters.
    STDMETHODIMP Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override {
        const HRESULT hr = real_->Next(count, filters, fetched);
        if (hr != S_OK) Once(afterWalk);
        return hr;
    }
    STDMETHODIMP Skip(ULONG count) override { return real_->Skip(count); }
    STDMETHODIMP Reset() override { return real_->Reset(); }
    STDMETHODIMP Clone(IEnumFilters** copy) override { return real_->Clone(copy); }

    // IDispatch
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                        UINT*) override {
        return E_NOTIMPL;
    }

    // IMediaControl
    STDMETHODIMP Run() override { return control_->Run(); }
    STDMETHODIMP Pause() override { return control_->Pause(); }
    STDMETHODIMP Stop() override {
        const HRESULT hr = control_->Stop();
        Once(afterStop);
        return hr;
    }
    STDMETHODIMP StopWhenReady() override { return control_->StopWhenReady(); }
    STDMETHODIMP GetState(LONG timeout, OAFilterState* state) override {
        return control_->GetState(timeout, state);
    }
    STDMETHODIMP RenderFile(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }

private:
    // Each hook runs once and is then forgotten.
    static void Once(std::function<void()>& hook) {
        std::function<void()> run;
        std::swap(run, hook);
        if (run) run();
    }

    IGraphBuilder* const graph_;
    IMediaControl* const control_;
    ComPtr<IEnumFilters> real_;
};

// The moments that the random race above can only hit by chance, made certain: a region change
// on a streaming graph, and within its tear-down another thread's restart of the graph, at each
// moment the tear-down passes through. Whenever the restart comes, the change must return
// within a bound, and every frame delivered from then on must fill exactly the buffer it was
// given (the allocator sized it from the connection's format), so none may be made from a
// format other than its connection's; a restart after the tear-down must get frames. (Should a
// change hang, the test stops the renderer itself, which lets a frame held there go, and
// reports the hang; stopping the graph would not do, as its stop waits for our filter too.)
TEST_F(SettingsWhileStreaming, ChangesSurviveARestartAtEveryMomentOfTheirTearDown) {
    enum Restart { kPause, kRun, kReconnectAndRun };
    // A frame rate keeps the region, so the frame that the restarted worker captures before the
    // format is rewritten succeeds and reaches the renderer; a region change to another size
    // shows a format rewritten under a connection of the old size.
    enum Change { kFrameRate, kSmallerRegion, kLargerRegion };
    const struct {
        const char* what;
        std::function<void()> MeddlingGraph::*moment;
        Restart restart;
        Change change;
    } cases[] = {
        {"paused again right after the graph's stop", &MeddlingGraph::afterStop, kPause,
         kFrameRate},
        {"run again right after the graph's stop", &MeddlingGraph::afterStop, kRun, kFrameRate},
        {"run again before the walk over the filters", &MeddlingGraph::beforeWalk, kRun,
         kSmallerRegion},
        {"connected and run again after the walk", &MeddlingGraph::afterWalk, kReconnectAndRun,
         kLargerRegion},
    };
    ComPtr<IFilterGraph> real;
    ASSERT_EQ(g_.graph.As(&real), S_OK);
    // The premise: one buffer of exactly one frame.
    ASSERT_EQ(test::ConnectMissingLinks(g_, c_.filter.Get()), S_OK);
    Connection first;
    ASSERT_EQ(ReadConnection(g_.grabber.Get(), first), S_OK);
    ASSERT_TRUE(SUCCEEDED(g_.control->Run()));
    ASSERT_TRUE(collector_.WaitFor(1, 5s));
    ASSERT_EQ(collector_.Samples().front().bufferSize, first.frameBytes);

    // In this order: the region is the whole screen until the third case makes it smaller.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(test::ConnectMissingLinks(g_, c_.filter.Get()), S_OK);
        ASSERT_TRUE(SUCCEEDED(g_.control->Run()));
        ASSERT_TRUE(collector_.WaitFor(collector_.Count() + 2, 5s));

        MeddlingGraph graph(g_.graph.Get(), g_.control.Get());
        bool restarted = false;
        graph.*k.moment = [&] {
            restarted = true;
            collector_.Clear();
            if (k.restart == kReconnectAndRun &&
                test::ConnectMissingLinks(g_, c_.filter.Get()) != S_OK) {
                return;
            }
            if (k.restart == kPause) {
                g_.control->Pause();
            } else {
                g_.control->Run();
            }
            // Until the worker has delivered a frame (into a paused renderer, which holds it).
            if (k.restart != kReconnectAndRun) collector_.WaitFor(1, 3s);
        };
        ASSERT_EQ(c_.filter->JoinFilterGraph(&graph, L"Velmiro"), S_OK);

        const Region to = k.change == kSmallerRegion ? Region{0, 0, 320, 240}
                                                     : Region{0, 0, kScreenWidth, kScreenHeight};
        const bool rate = k.change == kFrameRate;
        auto done = std::make_shared<std::promise<HRESULT>>();
        std::future<HRESULT> result = done->get_future();
        std::thread setter([this, done, to, rate] {
            test::ComApartment com;
            done->set_value(rate ? settings_->SetFrameRate(30)
                                 : settings_->SetRegion(to.left, to.top, to.right, to.bottom));
        });
        const bool returned = result.wait_for(5s) == std::future_status::ready;
        if (!returned) {
            test::WatchedStep step(watchdog_, "releasing a hung settings change", 30s);
            g_.renderer->Stop();
            result.wait();
        }
        setter.join();
        ASSERT_TRUE(restarted) << "the tear-down never came past this moment";
        EXPECT_TRUE(returned) << "the change hung; it returned once the renderer was stopped";
        EXPECT_EQ(result.get(), S_OK);

        if (k.restart == kReconnectAndRun) {
            EXPECT_TRUE(collector_.WaitFor(3, 3s))
                << "the restarted graph delivered " << collector_.Count() << " frames";
        }
        test::StopGraph(g_.control.Get());
        c_.filter->JoinFilterGraph(real.Get(), L"Velmiro");
        const std::vector<test::ReceivedSample> samples = collector_.Samples();
        size_t malformed = 0;
        for (const test::ReceivedSample& sample : samples) {
            if (sample.actualLength == sample.bufferSize) continue;
            if (malformed++ == 0) {
                ADD_FAILURE() << "a frame of " << sample.actualLength << " bytes in a buffer of "
                              << sample.bufferSize;
            }
        }
        EXPECT_EQ(malformed, 0u) << "of " << samples.size() << " frames";
        collector_.Clear();
    }
}

}  // namespace
