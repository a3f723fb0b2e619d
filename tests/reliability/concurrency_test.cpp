// Settings changed from other threads while the pin's worker thread streams at 30 (or 15)
// frames per second through a real graph (source -> sample grabber -> null renderer, no clock, so
// samples pass as they come). The media type, which sized the sample buffers, may change only
// while the worker does not run; so whatever the timing, every delivered frame must be the whole
// frame of the connection it came on, inside its buffer, a sync point with sensible times, and
// no call may hang or wait longer than its bound.
//
// An accepted change stops and disconnects the graph. The first test therefore runs in rounds:
// the streaming thread connects, runs and waits for frames, then lets the settings thread
// loose; that thread makes refused changes (which must leave the stream alone) at random
// moments and ends the round with one accepted change, and the streaming thread checks the
// round's frames and connects again. The second drops the hand-over: two settings threads
// change what they like while a third runs, pauses, stops and reconnects the graph. The others
// make single moments certain with hooks: a restart at each moment of a change's tear-down,
// getters and changes from inside a sample's delivery while the graph stops, and the graph's
// last reference let go in the middle of a change. A watchdog ends the program if a step hangs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "tests/support/fakes.h"
#include "tests/support/resources.h"

using namespace std::chrono_literals;
using test::ComPtr;

namespace {

constexpr LONG kScreenWidth = 1024;
constexpr LONG kScreenHeight = 768;
constexpr REFERENCE_TIME kInterval30 = 333333;
constexpr REFERENCE_TIME kInterval15 = 666666;

using test::Connection;
using test::ReadConnection;
using test::Region;
using test::StreamingThreadCall;

std::string Text(const Region& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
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

    bool Stopped() { return test::Stopped(c_.filter.Get()); }
    bool PinConnected() { return test::Connected(c_.pin); }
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
    // Both outlive the graph, which holds either as its callback.
    test::SampleCollector collector_{false};
    StreamingThreadCall streamingCall_;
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

// The regions that the racing setters propose, and every region that a proposal can leave: a
// SetFormat size measured from the corner of any of them. A region read that is not among
// these is a mixture of two proposals.
class ProposedRegions {
public:
    ProposedRegions(unsigned seed, int count, const Region& initial) : regions_{initial} {
        RandomInputs inputs(seed);
        for (int i = 0; i < count; ++i) regions_.push_back(inputs.ValidRegion());
        for (const Region& r : std::vector<Region>(regions_)) {
            for (const SIZE& size : kFormatSizes) {
                if (r.left + size.cx <= kScreenWidth && r.top + size.cy <= kScreenHeight) {
                    regions_.push_back({r.left, r.top, r.left + size.cx, r.top + size.cy});
                }
            }
        }
    }
    // The setter's own proposals: the ones after the initial region, seeded per setter.
    const Region& Pick(RandomInputs& inputs, int count) const {
        return regions_[static_cast<size_t>(inputs.Pick(1, count))];
    }
    bool Contains(const Region& r) const {
        return std::find(regions_.begin(), regions_.end(), r) != regions_.end();
    }
    bool ContainsSize(LONG width, LONG height) const {
        return std::any_of(regions_.begin(), regions_.end(), [&](const Region& r) {
            return r.Width() == width && r.Height() == height;
        });
    }
    void Add(const ProposedRegions& other) {
        regions_.insert(regions_.end(), other.regions_.begin(), other.regions_.end());
    }

    static constexpr SIZE kFormatSizes[] = {{64, 48}, {320, 240}, {640, 480}, {1024, 768}};

private:
    std::vector<Region> regions_;
};

// The longest call of each kind and the calls past their bound, from any thread.
class CallTimes {
public:
    explicit CallTimes(Faults& faults) : faults_(faults) {}

    // Runs the call under the thread's watchdog and checks its duration against the bound.
    template <typename Call>
    void Time(test::Watchdog& watchdog, const std::string& name, std::chrono::milliseconds bound,
              Call call) {
        const auto start = std::chrono::steady_clock::now();
        {
            test::WatchedStep step(watchdog, name.c_str(), 30s);
            call();
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        std::lock_guard<std::mutex> lock(mutex_);
        ++calls_;
        if (took > longest_) {
            longest_ = took;
            longestName_ = name;
        }
        if (took > bound) {
            ++late_;
            faults_.Add(name + " took " + std::to_string(took.count()) + " ms, bound " +
                        std::to_string(bound.count()) + " ms");
        }
    }
    std::string Longest() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::to_string(longest_.count()) + " ms (" + longestName_ + ")";
    }
    long Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    long Late() {
        std::lock_guard<std::mutex> lock(mutex_);
        return late_;
    }

private:
    Faults& faults_;
    std::mutex mutex_;
    std::chrono::milliseconds longest_{0};
    std::string longestName_ = "none";
    long calls_ = 0, late_ = 0;
};

// Three threads, as a client with a settings dialog, a second settings path and a graph thread
// has them: two settings threads change, refuse, propose and read at random, each from regions
// of its own, while a third drives the graph at random (run, pause, stop, and reconnecting what
// a change broke), all as fast as they like. Nothing may hang; a getter answers within 100 ms
// and a change or a state change within the longest frame interval plus 500 ms; no region read
// may be a mixture of two proposals; every frame must fill exactly the buffer it was given: the
// allocator sized that buffer from the connection's format (the test first makes sure that this
// runtime's allocator grants exactly the size asked for), so a frame of another size was made
// from a format other than its connection's. Once the setters are done, a reconnected graph
// delivers frames of the last region's size. VELMIRO_RACE_SECONDS sets the length (8 s).
TEST_F(SettingsWhileStreaming, TwoSettersAndAGraphDriverNeverHangMixRegionsOrOverrun) {
    const char* text = std::getenv("VELMIRO_RACE_SECONDS");
    const auto duration = std::chrono::seconds(text && std::atoi(text) > 0 ? std::atoi(text) : 8);
    constexpr LONG kRates[] = {30, 15};
    constexpr auto kGetterBound = 100ms;
    constexpr auto kChangeBound = 1000ms / 15 + 500ms;
    constexpr int kRegionsEach = 8;
    Faults faults;
    CallTimes times(faults);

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

    const Region initial{0, 0, kScreenWidth, kScreenHeight};
    const ProposedRegions ownRegions[] = {{101u, kRegionsEach, initial},
                                          {202u, kRegionsEach, initial}};
    ProposedRegions anyRegion = ownRegions[0];
    anyRegion.Add(ownRegions[1]);

    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::atomic<bool> stop{false};
    std::atomic<long> changes{0}, refusals{0}, reads{0}, mixed{0};
    auto settingsThread = [&](int index) {
        test::ComApartment com;
        test::Watchdog watchdog;
        watchdog.OnHang(describeGraph);
        RandomInputs inputs(7u + static_cast<unsigned>(index));
        const ProposedRegions& own = ownRegions[index];
        while (!stop && std::chrono::steady_clock::now() < deadline) {
            inputs.Pause(80);
            switch (inputs.Pick(0, 6)) {
                case 0:
                case 1: {
                    const bool valid = inputs.Pick(0, 2) != 0;
                    const Region r =
                        valid ? own.Pick(inputs, kRegionsEach) : inputs.InvalidRegion();
                    const std::string call = "SetRegion(" + Text(r) + ")";
                    times.Time(watchdog, call, valid ? kChangeBound : kGetterBound, [&] {
                        const HRESULT hr = settings_->SetRegion(r.left, r.top, r.right, r.bottom);
                        faults.Check(hr == (valid ? S_OK : E_INVALIDARG),
                                     call + " answered " + std::to_string(hr));
                    });
                    ++(valid ? changes : refusals);
                    break;
                }
                case 2: {
                    const bool valid = inputs.Pick(0, 2) != 0;
                    const LONG rate = valid ? kRates[inputs.Pick(0, 1)] : inputs.InvalidRate();
                    const std::string call = "SetFrameRate(" + std::to_string(rate) + ")";
                    times.Time(watchdog, call, valid ? kChangeBound : kGetterBound, [&] {
                        const HRESULT hr = settings_->SetFrameRate(rate);
                        faults.Check(hr == (valid ? S_OK : E_INVALIDARG),
                                     call + " answered " + std::to_string(hr));
                    });
                    ++(valid ? changes : refusals);
                    break;
                }
                case 3: {
                    const std::wstring text =
                        inputs.ParameterString(own.Pick(inputs, kRegionsEach));
                    const std::string call = "Load(" + std::string(text.begin(), text.end()) + ")";
                    times.Time(watchdog, call, kChangeBound, [&] {
                        const HRESULT hr = source_->Load(text.c_str(), nullptr);
                        faults.Check(hr == S_OK, call + " answered " + std::to_string(hr));
                    });
                    ++changes;
                    break;
                }
                case 4: {
                    // A size from the list, or one that does not fit; refused while running.
                    const SIZE size = inputs.Pick(0, 4) == 0
                                          ? SIZE{kScreenWidth + 1, 48}
                                          : ProposedRegions::kFormatSizes[inputs.Pick(0, 3)];
                    const std::string call = "SetFormat(" + std::to_string(size.cx) + "x" +
                                             std::to_string(size.cy) + ")";
                    HRESULT hr = E_FAIL;
                    times.Time(watchdog, call, kChangeBound, [&] {
                        AM_MEDIA_TYPE* type = nullptr;
                        if (config_->GetFormat(&type) != S_OK) return;
                        auto* format = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
                        format->bmiHeader.biWidth = size.cx;
                        format->bmiHeader.biHeight = size.cy;
                        format->AvgTimePerFrame = kInterval30;
                        hr = config_->SetFormat(type);
                        velmiro::DeleteMediaType(type);
                    });
                    faults.Check(
                        hr == S_OK || hr == VFW_E_NOT_STOPPED || hr == VFW_E_INVALIDMEDIATYPE,
                        call + " answered " + std::to_string(hr));
                    ++(hr == S_OK ? changes : refusals);
                    break;
                }
                default: {
                    Region got{};
                    LONG rate = 0;
                    AM_MEDIA_TYPE* type = nullptr;
                    times.Time(watchdog, "reading the settings and the format", kGetterBound, [&] {
                        settings_->GetRegion(&got.left, &got.top, &got.right, &got.bottom);
                        settings_->GetFrameRate(&rate);
                        config_->GetFormat(&type);
                    });
                    ++reads;
                    if (!anyRegion.Contains(got)) {
                        ++mixed;
                        faults.Add("read the region " + Text(got) + ", which nobody proposed");
                    }
                    faults.Check(rate == 30 || rate == 15, "read the rate " + std::to_string(rate));
                    if (type) {
                        const auto* format = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
                        const LONG w = format->bmiHeader.biWidth, h = format->bmiHeader.biHeight;
                        if (!anyRegion.ContainsSize(w, h)) {
                            ++mixed;
                            faults.Add("read a format of " + std::to_string(w) + "x" +
                                       std::to_string(h) + ", which no region has");
                        }
                        velmiro::DeleteMediaType(type);
                    } else {
                        faults.Add("GetFormat failed");
                    }
                    break;
                }
            }
        }
    };
    std::thread setters[] = {std::thread(settingsThread, 0), std::thread(settingsThread, 1)};

    // The graph thread: run, pause, stop, or reconnect what a change broke and run.
    long restarts = 0, reconnects = 0;
    RandomInputs timing(11u);
    auto reconnect = [&] {
        times.Time(watchdog_, "IMediaControl::Stop before reconnecting", kChangeBound,
                   [&] { g_.control->Stop(); });
        HRESULT hr = S_OK;
        times.Time(watchdog_, "reconnecting", kChangeBound,
                   [&] { hr = test::ConnectMissingLinks(g_, c_.filter.Get()); });
        // A change may break the links again at any moment; the next round tries again.
        if (hr == S_OK) ++reconnects;
    };
    while (std::chrono::steady_clock::now() < deadline) {
        timing.Pause(60);
        switch (timing.Pick(0, 3)) {
            case 0:
            case 1: {
                if (!PinConnected()) reconnect();
                HRESULT hr = S_OK;
                times.Time(watchdog_, "IMediaControl::Run", kChangeBound,
                           [&] { hr = g_.control->Run(); });
                if (SUCCEEDED(hr) && PinConnected()) ++restarts;
                break;
            }
            case 2:
                times.Time(watchdog_, "IMediaControl::Pause", kChangeBound,
                           [&] { g_.control->Pause(); });
                break;
            default:
                times.Time(watchdog_, "IMediaControl::Stop", kChangeBound,
                           [&] { g_.control->Stop(); });
                break;
        }
    }
    stop = true;
    for (std::thread& setter : setters) setter.join();
    test::StopGraph(g_.control.Get());

    long frames = 0, foreign = 0;
    for (const test::ReceivedSample& s : collector_.Samples()) {
        ++frames;
        if (s.actualLength != s.bufferSize) {
            if (foreign++ < 5) {
                faults.Add("a frame of " + std::to_string(s.actualLength) +
                           " bytes in a buffer of " + std::to_string(s.bufferSize));
            }
        }
        faults.Check(s.syncPoint, "a frame that is not a sync point");
        faults.Check(s.timeResult == S_OK &&
                         (s.stop - s.start == kInterval30 || s.stop - s.start == kInterval15),
                     "a frame stamped " + std::to_string(s.start) + ".." + std::to_string(s.stop));
    }

    // After the last change: frames of the region the settings hold now.
    collector_.Clear();
    Region last{};
    settings_->GetRegion(&last.left, &last.top, &last.right, &last.bottom);
    ASSERT_EQ(test::ConnectMissingLinks(g_, c_.filter.Get()), S_OK);
    ASSERT_TRUE(SUCCEEDED(g_.control->Run()));
    EXPECT_TRUE(collector_.WaitFor(2, 5s));
    for (const test::ReceivedSample& s : collector_.Samples()) {
        EXPECT_EQ(s.actualLength, static_cast<long>(((last.Width() * 3 + 3) & ~3) * last.Height()))
            << "a frame after the last change, for the region " << Text(last);
    }
    test::StopGraph(g_.control.Get());

    std::printf(
        "race: %lld s; %ld changes, %ld refused, %ld reads; %ld restarts, %ld reconnects; "
        "%ld frames; %ld mixed regions, %ld frames of a foreign size; %ld calls, none hung, "
        "%ld past their bound, longest %s\n",
        static_cast<long long>(duration.count()), changes.load(), refusals.load(), reads.load(),
        restarts, reconnects, frames, mixed.load(), foreign, times.Calls(), times.Late(),
        times.Longest().c_str());
    faults.Report();
    EXPECT_GT(restarts, 10);
    EXPECT_GT(changes.load(), 10);
    EXPECT_GT(frames, 10);
}

// What a filter saw of its graph, in order, kept by the test beyond the filter's life.
class EventLog {
public:
    void Add(std::string event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// A filter without pins with two hooks, each run once: in Stop, which the graph calls for every
// filter it holds, so that hook runs inside the graph's stop; and in EnumPins, which a
// reconfiguration's walk over the graph calls for each filter after it has stopped it. It logs
// what its graph does to it.
class HookFilter final : public velmiro::CBaseFilter {
public:
    explicit HookFilter(std::shared_ptr<EventLog> log)
        : CBaseFilter(L"Hook", nullptr, &lock_, CLSID_NULL), log_(std::move(log)) {}

    std::function<void()> onStop, onEnumPins;

    int GetPinCount() override { return 0; }
    velmiro::CBasePin* GetPin(int) override { return nullptr; }
    STDMETHODIMP Stop() override {
        Once(onStop);
        return CBaseFilter::Stop();
    }
    STDMETHODIMP EnumPins(IEnumPins** pins) override {
        log_->Add("pins enumerated");
        Once(onEnumPins);
        return CBaseFilter::EnumPins(pins);
    }
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
        if (!graph) log_->Add("left the graph");
        return CBaseFilter::JoinFilterGraph(graph, name);
    }

private:
    ~HookFilter() override { log_->Add("destroyed"); }
    static void Once(std::function<void()>& hook) {
        std::function<void()> run;
        std::swap(run, hook);
        if (run) run();
    }

    velmiro::CCritSec lock_{velmiro::LockRank::kState};
    std::shared_ptr<EventLog> log_;
};

// The graph as the filter sees it, with a hook right after the filter has stopped the graph
// through IMediaControl: there it does what an application thread that restarts the graph may
// do at that moment. Everything else goes to the real graph.
class MeddlingGraph final : public test::GraphStandIn {
public:
    MeddlingGraph(IGraphBuilder* graph, IMediaControl* control)
        : graph_(graph), control_(control) {}

    std::function<void()> afterStop;

    // IFilterGraph
    STDMETHODIMP AddFilter(IBaseFilter* f, LPCWSTR n) override { return graph_->AddFilter(f, n); }
    STDMETHODIMP RemoveFilter(IBaseFilter* f) override { return graph_->RemoveFilter(f); }
    STDMETHODIMP EnumFilters(IEnumFilters** filters) override {
        return graph_->EnumFilters(filters);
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

    // IMediaControl
    STDMETHODIMP Run() override { return control_->Run(); }
    STDMETHODIMP Pause() override { return control_->Pause(); }
    STDMETHODIMP Stop() override {
        const HRESULT hr = control_->Stop();
        std::function<void()> run;
        std::swap(run, afterStop);
        if (run) run();
        return hr;
    }
    STDMETHODIMP StopWhenReady() override { return control_->StopWhenReady(); }
    STDMETHODIMP GetState(LONG timeout, OAFilterState* state) override {
        return control_->GetState(timeout, state);
    }

private:
    IGraphBuilder* const graph_;
    IMediaControl* const control_;
};

// The moments that the random race above can only hit by chance, made certain: a region change
// on a streaming graph, and within its tear-down another thread's restart of the graph, right
// after the graph's stop and during the walk over the graph's filters. Whenever the restart
// comes, the change must return within a bound, and every frame delivered from then on must
// fill exactly the buffer it was given (the allocator sized it from the connection's format),
// so none may be made from a format other than its connection's; the graph connected again
// afterwards streams frames of the new size. (Should a
// change hang, the test stops the renderer itself, which lets a frame held there go, and
// reports the hang; stopping the graph would not do, as its stop waits for our filter too.)
TEST_F(SettingsWhileStreaming, ChangesSurviveARestartAtEveryMomentOfTheirTearDown) {
    enum Restart { kPause, kRun, kReconnectAndRun };
    // A frame rate keeps the region, so the frame that the restarted worker captures before the
    // format is rewritten succeeds and reaches the renderer; a region change to another size
    // shows a format rewritten under a connection of the old size.
    enum Change { kFrameRate, kSmallerRegion, kLargerRegion };
    // Right after the graph's stop, or while the walk over the graph's filters is under way
    // (it has just stopped the hook filter and asks for its pins).
    enum Moment { kAfterGraphStop, kDuringWalk };
    const struct {
        const char* what;
        Moment moment;
        Restart restart;
        Change change;
    } cases[] = {
        {"paused again right after the graph's stop", kAfterGraphStop, kPause, kFrameRate},
        {"run again right after the graph's stop", kAfterGraphStop, kRun, kFrameRate},
        {"run again during the walk over the filters", kDuringWalk, kRun, kSmallerRegion},
        {"connected and run again during the walk", kDuringWalk, kReconnectAndRun, kLargerRegion},
    };
    auto log = std::make_shared<EventLog>();
    ComPtr<IBaseFilter> hookFilter;
    hookFilter.Attach(new HookFilter(log));
    auto* hook = static_cast<HookFilter*>(hookFilter.Get());
    ASSERT_EQ(g_.graph->AddFilter(hookFilter.Get(), L"Hook"), S_OK);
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
        (k.moment == kAfterGraphStop ? graph.afterStop : hook->onEnumPins) = [&] {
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
            // Until the worker has delivered a frame (into a paused renderer, which holds it);
            // during the walk our pin is no longer connected, so no frame comes.
            if (k.moment == kAfterGraphStop) collector_.WaitFor(1, 3s);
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

        // Whatever the restart left connected, the graph connected again afterwards streams
        // frames of the new size.
        test::StopGraph(g_.control.Get());
        c_.filter->JoinFilterGraph(real.Get(), L"Velmiro");
        const size_t framesBefore = collector_.Count();
        ASSERT_EQ(test::ConnectMissingLinks(g_, c_.filter.Get()), S_OK);
        ASSERT_TRUE(SUCCEEDED(g_.control->Run()));
        EXPECT_TRUE(collector_.WaitFor(framesBefore + 2, 5s));
        test::StopGraph(g_.control.Get());
        const std::vector<test::ReceivedSample> samples = collector_.Samples();
        ASSERT_FALSE(samples.empty());
        EXPECT_EQ(samples.back().actualLength, ((to.Width() * 3 + 3) & ~3) * to.Height());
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

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// A sample callback that asks the source what it is set to while the application stops the
// graph: the stop has begun (our allocator, the first thing a stop lets go, is decommitted) and
// waits for this very thread. Every getter must answer at once, and the stop must end once the
// callback returns.
TEST_F(SettingsWhileStreaming, GettersOnTheStreamingThreadAnswerAtOnceWhileTheGraphStops) {
    StreamingThreadCall& call = streamingCall_;
    ASSERT_EQ(g_.grabber->SetCallback(&call, 0), S_OK);
    ASSERT_EQ(test::ConnectMissingLinks(g_, c_.filter.Get()), S_OK);
    // VFW_E_TIMEOUT while committed with the one buffer out, VFW_E_NOT_COMMITTED once the stop
    // has decommitted it.
    ComPtr<IMemAllocator> allocator = test::InputAllocator(g_.grabberFilter.Get());
    ASSERT_TRUE(allocator);
    auto tryBuffer = [&allocator] { return test::TryBuffer(allocator.Get()); };

    struct Getter {
        const char* name;
        std::function<HRESULT()> ask;
    };
    const Getter getters[] = {
        {"GetRegion",
         [this] {
             LONG l = -1, t = -1, r = -1, b = -1;
             const HRESULT hr = settings_->GetRegion(&l, &t, &r, &b);
             return hr == S_OK && Region{l, t, r, b} == Region{0, 0, kScreenWidth, kScreenHeight}
                        ? S_OK
                        : E_FAIL;
         }},
        {"GetFrameRate",
         [this] {
             LONG rate = 0;
             const HRESULT hr = settings_->GetFrameRate(&rate);
             return hr == S_OK && rate == 30 ? S_OK : E_FAIL;
         }},
        {"IAMStreamConfig::GetFormat",
         [this] {
             AM_MEDIA_TYPE* type = nullptr;
             const HRESULT hr = config_->GetFormat(&type);
             if (type) velmiro::DeleteMediaType(type);
             return hr;
         }},
        {"IAMStreamConfig::GetStreamCaps",
         [this] {
             AM_MEDIA_TYPE* type = nullptr;
             VIDEO_STREAM_CONFIG_CAPS caps{};
             const HRESULT hr = config_->GetStreamCaps(0, &type, reinterpret_cast<BYTE*>(&caps));
             if (type) velmiro::DeleteMediaType(type);
             return hr;
         }},
        {"IPin::ConnectionMediaType",
         [this] {
             AM_MEDIA_TYPE type{};
             const HRESULT hr = c_.pin->ConnectionMediaType(&type);
             velmiro::FreeMediaType(type);
             return hr;
         }},
        {"IPin::ConnectedTo",
         [this] {
             ComPtr<IPin> peer;
             return c_.pin->ConnectedTo(&peer);
         }},
        {"IBaseFilter::QueryFilterInfo",
         [this] {
             FILTER_INFO info{};
             const HRESULT hr = c_.filter->QueryFilterInfo(&info);
             if (info.pGraph) info.pGraph->Release();
             return hr;
         }},
        {"IBaseFilter::GetState",
         [this] {
             FILTER_STATE state;
             return c_.filter->GetState(0, &state);
         }},
    };

    const struct {
        const char* what;
        bool wholeGraph;
    } stops[] = {
        {"the application stops the graph", true},
        {"the application stops the filter alone", false},
    };
    for (const auto& k : stops) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(test::ConnectMissingLinks(g_, c_.filter.Get()), S_OK);
        ASSERT_TRUE(SUCCEEDED(g_.control->Run()));
        HRESULT whileStreaming = S_OK;
        bool stopBegan = false;
        std::vector<std::pair<HRESULT, std::chrono::milliseconds>> answers;
        call.Arm([&] {
            whileStreaming = tryBuffer();
            const auto giveUp = Clock::now() + 3s;
            while (!(stopBegan = tryBuffer() == VFW_E_NOT_COMMITTED) && Clock::now() < giveUp) {
                Sleep(1);
            }
            for (const Getter& getter : getters) {
                const auto start = Clock::now();
                const HRESULT hr = getter.ask();
                answers.emplace_back(hr, Since(start));
            }
        });
        ASSERT_TRUE(call.WaitEntered(5s)) << "no sample reached the callback";

        const auto start = Clock::now();
        HRESULT stopped;
        {
            test::WatchedStep step(watchdog_, "a stop while the callback reads settings", 20s);
            stopped = k.wholeGraph ? g_.control->Stop() : c_.filter->Stop();
        }
        const auto took = Since(start);
        ASSERT_TRUE(call.WaitDone(1s));
        EXPECT_EQ(whileStreaming, VFW_E_TIMEOUT) << "the premise: the allocator is committed";
        EXPECT_TRUE(stopBegan) << "the stop never decommitted the allocator";
        EXPECT_TRUE(SUCCEEDED(stopped)) << stopped;
        EXPECT_LE(took.count(), 333 + 500) << "the stop took " << took.count() << " ms";
        ASSERT_EQ(answers.size(), std::size(getters));
        for (size_t i = 0; i < answers.size(); ++i) {
            EXPECT_EQ(answers[i].first, S_OK) << getters[i].name;
            EXPECT_LT(answers[i].second.count(), 100) << getters[i].name;
        }
        test::StopGraph(g_.control.Get());
    }
}

// Changes made from inside a sample's delivery: an accepted one would have to stop the very
// thread it runs on, so it is refused with the streaming-thread code and changes nothing; one
// that breaks a rule, or a format change on a running filter, answers as on any thread. The
// stream goes on, and the same change made from another thread is accepted.
TEST_F(SettingsWhileStreaming, ChangesOnTheStreamingThreadAreRefusedAndChangeNothing) {
    EXPECT_EQ(VELMIRO_E_STREAMING_THREAD, HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK));
    StreamingThreadCall& call = streamingCall_;
    ASSERT_EQ(g_.grabber->SetCallback(&call, 0), S_OK);
    ASSERT_EQ(test::ConnectMissingLinks(g_, c_.filter.Get()), S_OK);
    const VIDEOINFOHEADER formatBefore = c_.pin->CurrentFormat();
    ASSERT_TRUE(SUCCEEDED(g_.control->Run()));

    const struct {
        const char* call;
        std::function<HRESULT()> make;
        HRESULT expected;
    } changes[] = {
        {"SetRegion(0,0,320,240)", [this] { return settings_->SetRegion(0, 0, 320, 240); },
         VELMIRO_E_STREAMING_THREAD},
        {"SetFrameRate(15)", [this] { return settings_->SetFrameRate(15); },
         VELMIRO_E_STREAMING_THREAD},
        {"Load of a region and a rate",
         [this] { return source_->Load(L"left=0&top=0&right=320&bottom=240&fps=15", nullptr); },
         VELMIRO_E_STREAMING_THREAD},
        {"Load(null)", [this] { return source_->Load(nullptr, nullptr); },
         VELMIRO_E_STREAMING_THREAD},
        {"SetRegion off the screen",
         [this] { return settings_->SetRegion(0, 0, kScreenWidth + 1, kScreenHeight); },
         E_INVALIDARG},
        {"SetFrameRate(0)", [this] { return settings_->SetFrameRate(0); }, E_INVALIDARG},
        {"SetFormat of the current format",
         [this] {
             AM_MEDIA_TYPE* type = nullptr;
             HRESULT hr = config_->GetFormat(&type);
             if (FAILED(hr)) return hr;
             hr = config_->SetFormat(type);
             velmiro::DeleteMediaType(type);
             return hr;
         },
         VFW_E_NOT_STOPPED},
    };
    std::vector<std::pair<HRESULT, std::chrono::milliseconds>> answers;
    call.Arm([&] {
        for (const auto& change : changes) {
            const auto start = Clock::now();
            const HRESULT hr = change.make();
            answers.emplace_back(hr, Since(start));
        }
    });
    {
        test::WatchedStep step(watchdog_, "changes made on the streaming thread", 20s);
        ASSERT_TRUE(call.WaitDone(10s)) << "the callback never came back";
    }
    ASSERT_EQ(answers.size(), std::size(changes));
    for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].first, changes[i].expected) << changes[i].call;
        EXPECT_LT(answers[i].second.count(), 100) << changes[i].call;
    }

    // Nothing changed, and the stream goes on.
    EXPECT_TRUE(call.WaitForMore(3, 5s)) << "the stream stopped after the refused changes";
    EXPECT_FALSE(Stopped());
    EXPECT_TRUE(PinConnected());
    Region region{};
    LONG rate = 0;
    settings_->GetRegion(&region.left, &region.top, &region.right, &region.bottom);
    settings_->GetFrameRate(&rate);
    EXPECT_EQ(Text(region), Text(Region{0, 0, kScreenWidth, kScreenHeight}));
    EXPECT_EQ(rate, 30);
    const VIDEOINFOHEADER formatAfter = c_.pin->CurrentFormat();
    EXPECT_EQ(std::memcmp(&formatBefore, &formatAfter, sizeof formatAfter), 0);

    // Off the streaming thread the same change is made.
    {
        test::WatchedStep step(watchdog_, "the change made from the test's thread", 20s);
        EXPECT_EQ(settings_->SetFrameRate(15), S_OK);
    }
    EXPECT_TRUE(Stopped());
    EXPECT_FALSE(PinConnected());
}

// At 1 frame per second, while the worker waits out the frame interval, a change stops the
// graph, and within that stop the application lets go of its last reference to the graph.
// The change must go on with a graph that is still whole (its walk over the filters reaches
// every one of them), and the graph must go only when the change lets go of it: the filters
// leave it and it is destroyed before the change returns, and nothing touches it afterwards.
// The filter then streams in a new graph at the new size.
TEST_F(SettingsWhileStreaming, TheGraphReleasedDuringAChangeGoesOnlyWhenTheChangeLetsGo) {
    auto log = std::make_shared<EventLog>();
    ASSERT_EQ(settings_->SetFrameRate(1), S_OK);
    {
        ComPtr<IBaseFilter> hook;
        hook.Attach(new HookFilter(log));
        ASSERT_EQ(g_.graph->AddFilter(hook.Get(), L"Hook"), S_OK);
        ASSERT_EQ(test::ConnectMissingLinks(g_, c_.filter.Get()), S_OK);
        ASSERT_TRUE(SUCCEEDED(g_.control->Run()));
        ASSERT_TRUE(collector_.WaitFor(1, 5s));
        // The next frame is a second away: the worker is in its pacing wait.
        static_cast<HookFilter*>(hook.Get())->onStop = [this, log] {
            log->Add("the application lets go of the graph");
            g_.grabber->SetCallback(nullptr, 0);
            g_.events.Reset();
            g_.control.Reset();
            g_.grabber.Reset();
            g_.grabberFilter.Reset();
            g_.renderer.Reset();
            g_.graph.Reset();
        };
    }

    auto done = std::make_shared<std::promise<HRESULT>>();
    std::future<HRESULT> result = done->get_future();
    const auto start = Clock::now();
    std::thread setter([this, done, log] {
        test::ComApartment com;
        const HRESULT hr = settings_->SetRegion(0, 0, 320, 240);
        log->Add("the change returned");
        done->set_value(hr);
    });
    bool returned;
    {
        test::WatchedStep step(watchdog_, "a change while the graph is released", 20s);
        returned = result.wait_for(10s) == std::future_status::ready;
        setter.join();
    }
    ASSERT_TRUE(returned);
    EXPECT_EQ(result.get(), S_OK);
    EXPECT_LE(Since(start).count(), 1000 + 500);

    const std::vector<std::string> events = log->Events();
    std::string sequence;
    for (const std::string& e : events) sequence += e + "; ";
    // Where an event comes first after the given position (the graph enumerates pins too
    // while it connects).
    auto at = [&events](const char* event, size_t from = 0) {
        return static_cast<size_t>(std::find(events.begin() + from, events.end(), event) -
                                   events.begin());
    };
    const size_t let = at("the application lets go of the graph");
    const size_t walked = at("pins enumerated", let);
    const size_t left = at("left the graph");
    const size_t destroyed = at("destroyed");
    const size_t back = at("the change returned");
    ASSERT_LT(let, events.size()) << sequence;
    EXPECT_TRUE(let < walked && walked < left && left < destroyed && destroyed < back &&
                back == events.size() - 1)
        << sequence;
    FILTER_INFO info{};
    ASSERT_EQ(c_.filter->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, nullptr) << "the filter still names its graph";
    if (info.pGraph) info.pGraph->Release();

    collector_.Clear();
    ASSERT_EQ(g_.Build(c_.filter.Get(), L"Velmiro"), S_OK);
    ASSERT_EQ(g_.grabber->SetCallback(&collector_, 0), S_OK);
    ASSERT_EQ(g_.RemoveClock(), S_OK);
    ASSERT_EQ(settings_->SetFrameRate(30), S_OK);
    ASSERT_EQ(test::ConnectMissingLinks(g_, c_.filter.Get()), S_OK);
    ASSERT_TRUE(SUCCEEDED(g_.control->Run()));
    ASSERT_TRUE(collector_.WaitFor(2, 5s));
    EXPECT_EQ(collector_.Samples().back().actualLength, 320 * 3 * 240);
}

}  // namespace
