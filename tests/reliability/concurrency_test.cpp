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
// likes. The third makes the one moment of that race that matters happen every time. A
// watchdog ends the program if any step hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/gdi.h"
#include "framework/base_filter.h"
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
    int regions = 0, rates = 0, loads = 0;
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

    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::atomic<bool> stop{false};
    Tally tally;
    std::thread setter([&] {
        test::ComApartment com;
        test::Watchdog watchdog;
        RandomInputs inputs(7u);
        while (!stop && std::chrono::steady_clock::now() < deadline) {
            inputs.Pause(30);
            HRESULT hr = S_OK;
            std::string call;
            {
                test::WatchedStep step(watchdog, "a settings call racing the graph", 30s);
                switch (inputs.Pick(0, 5)) {
                    case 0: {
                        const Region r = inputs.ValidRegion();
                        call = "SetRegion(" + Text(r) + ")";
                        hr = settings_->SetRegion(r.left, r.top, r.right, r.bottom);
                        faults.Check(hr == S_OK, call + " answered " + std::to_string(hr));
                        ++tally.regions;
                        break;
                    }
                    case 1: {
                        const Region r = inputs.InvalidRegion();
                        call = "SetRegion(" + Text(r) + ")";
                        hr = settings_->SetRegion(r.left, r.top, r.right, r.bottom);
                        faults.Check(hr == E_INVALIDARG, call + " answered " + std::to_string(hr));
                        ++tally.refusedRegions;
                        break;
                    }
                    case 2:
                        hr = settings_->SetFrameRate(30);
                        faults.Check(hr == S_OK, "SetFrameRate(30) answered " + std::to_string(hr));
                        ++tally.rates;
                        break;
                    case 3: {
                        const LONG rate = inputs.InvalidRate();
                        hr = settings_->SetFrameRate(rate);
                        faults.Check(hr == E_INVALIDARG, "SetFrameRate(" + std::to_string(rate) +
                                                             ") answered " + std::to_string(hr));
                        ++tally.refusedRates;
                        break;
                    }
                    case 4:
                        hr = source_->Load(inputs.ParameterString(inputs.ValidRegion()).c_str(),
                                           nullptr);
                        faults.Check(hr == S_OK, "Load answered " + std::to_string(hr));
                        ++tally.loads;
                        break;
                    default: {
                        // Sizes that fit from the region's corner and sizes that do not; the
                        // interval stays that of 30 frames per second.
                        AM_MEDIA_TYPE* type = nullptr;
                        if (config_->GetFormat(&type) != S_OK) {
                            faults.Add("GetFormat failed");
                            break;
                        }
                        auto* format = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
                        format->bmiHeader.biWidth = inputs.Pick(1, kScreenWidth + 200);
                        format->bmiHeader.biHeight = inputs.Pick(1, kScreenHeight + 200);
                        format->AvgTimePerFrame = kInterval30;
                        hr = config_->SetFormat(type);
                        velmiro::DeleteMediaType(type);
                        faults.Check(
                            hr == S_OK || hr == VFW_E_NOT_STOPPED || hr == VFW_E_INVALIDMEDIATYPE,
                            "SetFormat answered " + std::to_string(hr));
                        ++(hr == S_OK ? tally.reads : tally.refusedFormats);
                        break;
                    }
                }
            }
        }
    });

    int restarts = 0;
    RandomInputs timing(11u);
    while (std::chrono::steady_clock::now() < deadline) {
        test::WatchedStep step(watchdog_, "restarting the graph during settings changes", 30s);
        if (!PinConnected() || !Stopped()) {
            // Whatever a concurrent change left half done is torn down first.
            test::StopGraph(g_.control.Get());
        }
        if (test::ConnectMissingLinks(g_, c_.filter.Get()) == S_OK &&
            SUCCEEDED(g_.control->Run())) {
            ++restarts;
        }
        timing.Pause(120);
        if (timing.Pick(0, 3) == 0) test::StopGraph(g_.control.Get());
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
        restarts, frames, tally.regions, tally.rates, tally.loads, tally.reads,
        tally.refusedRegions, tally.refusedRates, tally.refusedFormats);
    faults.Report();
    EXPECT_GT(restarts, 10);
    EXPECT_GT(frames, 10);
}

// A filter without pins that runs a hook whenever it is told to stop. Joined to the graph, it is
// one of the filters that a reconfiguration stops one by one, so its hook runs inside the
// reconfiguration, on the thread that changed the settings.
class StopHook final : public velmiro::CBaseFilter {
public:
    static ComPtr<IBaseFilter> Create(StopHook** self) {
        auto* hook = new StopHook;
        ComPtr<IBaseFilter> filter;
        hook->NonDelegatingQueryInterface(IID_IBaseFilter,
                                          reinterpret_cast<void**>(filter.GetAddressOf()));
        *self = hook;
        return filter;
    }
    int GetPinCount() override { return 0; }
    velmiro::CBasePin* GetPin(int) override { return nullptr; }
    STDMETHODIMP Stop() override {
        if (hook) hook();
        return CBaseFilter::Stop();
    }

    std::function<void()> hook;

private:
    StopHook() : CBaseFilter(L"stop hook", nullptr, &lock_, CLSID_NULL) {}
    ~StopHook() override = default;

    velmiro::CCritSec lock_;
};

// The moment the random race above can only hit by chance, made certain: an application thread
// restarts the graph as soon as it finds it stopped and disconnected, and does so at the last
// moment that a settings change leaves it, after the change has torn the graph down and before
// it has rewritten the pin's format. (The hook filter runs the restart there: its Stop is
// called last in the tear-down, once every pin is disconnected.) Whatever format the restarted
// connection was negotiated with, the frames it carries must be whole frames of that
// connection, and they must come: a frame of another size in its buffer is malformed for
// everything downstream, and a header larger than the buffer ends the stream.
TEST_F(SettingsWhileStreaming, GraphRestartedWithinAChangeGetsFramesOfItsConnection) {
    StopHook* hook = nullptr;
    ComPtr<IBaseFilter> hookFilter = StopHook::Create(&hook);
    ASSERT_EQ(g_.graph->AddFilter(hookFilter.Get(), L"Stop hook"), S_OK);
    ComPtr<IPin> grabberIn = test::FindPin(g_.grabberFilter.Get(), PINDIR_INPUT);
    ComPtr<IPin> grabberOut = test::FindPin(g_.grabberFilter.Get(), PINDIR_OUTPUT);
    auto connected = [](IPin* pin) {
        ComPtr<IPin> peer;
        return pin->ConnectedTo(&peer) == S_OK;
    };
    bool armed = false, restarted = false;
    Connection restartedWith;
    hook->hook = [&] {
        if (!armed || restarted || PinConnected() || connected(grabberIn.Get()) ||
            connected(grabberOut.Get())) {
            return;  // not yet torn down: the graph's own stop, or a filter before the last
        }
        restarted = true;
        collector_.Clear();
        if (test::ConnectMissingLinks(g_, c_.filter.Get()) == S_OK &&
            ReadConnection(g_.grabber.Get(), restartedWith) == S_OK) {
            g_.control->Run();
        }
    };

    const struct {
        const char* what;
        Region from, to;
    } changes[] = {
        {"to a smaller region", {0, 0, kScreenWidth, kScreenHeight}, {0, 0, 320, 240}},
        {"to a larger region", {0, 0, 320, 240}, {0, 0, kScreenWidth, kScreenHeight}},
    };
    for (const auto& k : changes) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(settings_->SetRegion(k.from.left, k.from.top, k.from.right, k.from.bottom), S_OK);
        ASSERT_EQ(test::ConnectMissingLinks(g_, c_.filter.Get()), S_OK);
        collector_.Clear();
        ASSERT_TRUE(SUCCEEDED(g_.control->Run()));
        ASSERT_TRUE(collector_.WaitFor(2, 5s));

        armed = true;
        restarted = false;
        restartedWith = {};
        {
            test::WatchedStep step(watchdog_, "a region change with a restart inside", 30s);
            ASSERT_EQ(settings_->SetRegion(k.to.left, k.to.top, k.to.right, k.to.bottom), S_OK);
        }
        armed = false;
        ASSERT_TRUE(restarted) << "the hook never found the graph torn down";
        ASSERT_GT(restartedWith.frameBytes, 0) << "the restart did not connect";

        EXPECT_TRUE(collector_.WaitFor(3, 3s))
            << "the restarted " << restartedWith.width << "x" << restartedWith.height
            << " connection delivered " << collector_.Count() << " frames";
        test::StopGraph(g_.control.Get());
        const std::vector<test::ReceivedSample> samples = collector_.Samples();
        size_t malformed = 0;
        for (const test::ReceivedSample& sample : samples) {
            if (sample.actualLength == restartedWith.frameBytes) continue;
            if (malformed++ == 0) {
                ADD_FAILURE() << "a frame of " << sample.actualLength << " bytes in a buffer of "
                              << sample.bufferSize << " on a " << restartedWith.width << "x"
                              << restartedWith.height << " connection (" << restartedWith.frameBytes
                              << " bytes)";
            }
        }
        EXPECT_EQ(malformed, 0u) << "of " << samples.size() << " frames";
    }
    hook->hook = nullptr;
    g_.graph->RemoveFilter(hookFilter.Get());
}

}  // namespace
