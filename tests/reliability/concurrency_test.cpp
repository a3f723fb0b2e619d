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
#include <shared_mutex>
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

std::string FilterState(IBaseFilter* filter) {
    FILTER_STATE state = State_Stopped;
    const HRESULT hr = filter->GetState(0, &state);
    const char* names[] = {"stopped", "paused", "running"};
    return (state >= 0 && state <= 2 ? std::string(names[state]) : std::to_string(state)) +
           (hr == S_OK ? "" : " (GetState answered " + std::to_string(hr) + ")");
}

// The filter under test and what surrounds it, as the helpers of the longer tests use them.
struct Subject {
    ICaptureSettings* settings;
    IFileSourceFilter* source;
    IAMStreamConfig* config;
    velmiro::CapturePin* pin;
    IBaseFilter* filter;
    test::GrabberGraph& graph;
    test::SampleCollector& collector;
    test::Watchdog& watchdog;
};

// A sample callback that collects what it receives and, once per Arm, first runs a piece of the
// test on the streaming thread. Thread-safe; it outlives every graph that holds it.
class CollectingCall final : public test::GrabberCallback {
public:
    STDMETHODIMP SampleCB(double time, IMediaSample* sample) override {
        collector.SampleCB(time, sample);
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::swap(call, call_);
        }
        if (!call) return S_OK;
        call();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++done_;
        }
        changed_.notify_all();
        return S_OK;
    }

    void Arm(std::function<void()> call) {
        std::lock_guard<std::mutex> lock(mutex_);
        call_ = std::move(call);
        armedAt_ = done_;
    }
    // Waits until the call armed last has run.
    bool WaitDone(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return done_ > armedAt_; });
    }
    // Takes the armed call back before a sample runs it; false when a sample has it already.
    bool Disarm() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!call_) return false;
        call_ = nullptr;
        return true;
    }

    test::SampleCollector collector{false};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> call_;
    long done_ = 0, armedAt_ = 0;
};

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
    // What the helpers of the longer tests below need of the fixture.
    Subject Under() {
        return {settings_.Get(), source_.Get(), config_.Get(), c_.pin, c_.filter.Get(), g_,
                collector_,      watchdog_};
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
    CollectingCall raceCall_;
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

// The rounds of the first test: the streaming thread connects, runs and hands the round over;
// the settings thread makes refused changes and reads at random moments while frames flow, then
// ends the round with one accepted change; the streaming thread checks the round's frames
// against the connection they came on and connects again.
class RoundsOfChanges {
public:
    RoundsOfChanges(const Subject& subject, int rounds, unsigned seed)
        : s_(subject), rounds_(rounds), seed_(seed) {}

    // The settings thread.
    void ChangeSettings() {
        test::ComApartment com;
        RandomInputs inputs(seed_);
        for (int round = 0; round < rounds_; ++round) {
            if (!baton_.Await(baton_.streaming, round, 30s) || baton_.abandoned) break;
            const Connection connection = baton_.connection;
            const Region region = baton_.expectedRegion;
            const size_t framesAtStart = s_.collector.Count();
            RefuseAndReadWhileStreaming(inputs, connection, region);
            faults_.Check(
                s_.collector.WaitFor(framesAtStart + 2, 5s),
                "round " + std::to_string(round) + ": the stream stalled after refused changes");
            baton_.expectedRegion = EndTheRoundWithAChange(inputs, round, region);
            baton_.Announce(baton_.changed, round);
        }
    }

    // The streaming thread.
    void Stream() {
        for (int round = 0; round < rounds_; ++round) {
            if (!ConnectAndRun(round)) break;
            baton_.Announce(baton_.streaming, round);
            {
                test::WatchedStep step(s_.watchdog, "a round of settings changes", 60s);
                if (!baton_.Await(baton_.changed, round, 30s)) {
                    faults_.Add("round " + std::to_string(round) +
                                ": the settings thread never ended the round");
                    break;
                }
            }
            CheckFrames(s_.collector.Samples(), baton_.connection, round, faults_, frames_);
        }
        baton_.Abandon();
    }

    void Report() {
        std::printf(
            "settings while streaming: %d rounds, %ld frames checked; refused: %d SetFormat, "
            "%d SetRegion, %d SetFrameRate; %d reads; accepted: %d SetRegion, "
            "%d SetFrameRate, %d Load\n",
            rounds_, frames_, tally_.refusedFormats, tally_.refusedRegions, tally_.refusedRates,
            tally_.reads, tally_.regions, tally_.rates, tally_.loads);
        faults_.Report();
        EXPECT_EQ(tally_.regions + tally_.rates + tally_.loads, rounds_) << "rounds unfinished";
    }

private:
    // A few refused changes (a format on a running filter, a region or rate against the rules)
    // and reads, none of which may touch the stream or what it runs on.
    void RefuseAndReadWhileStreaming(RandomInputs& inputs, const Connection& connection,
                                     const Region& region) {
        const int burst = inputs.Pick(3, 7);
        for (int i = 0; i < burst; ++i) {
            inputs.Pause(40);
            switch (inputs.Pick(0, 3)) {
                case 0:
                    ProposeAFormat(inputs);
                    break;
                case 1: {
                    const Region bad = inputs.InvalidRegion();
                    const HRESULT hr =
                        s_.settings->SetRegion(bad.left, bad.top, bad.right, bad.bottom);
                    faults_.Check(hr == E_INVALIDARG,
                                  "SetRegion(" + Text(bad) + ") answered " + std::to_string(hr));
                    ++tally_.refusedRegions;
                    break;
                }
                case 2: {
                    const LONG rate = inputs.InvalidRate();
                    const HRESULT hr = s_.settings->SetFrameRate(rate);
                    faults_.Check(hr == E_INVALIDARG, "SetFrameRate(" + std::to_string(rate) +
                                                          ") answered " + std::to_string(hr));
                    ++tally_.refusedRates;
                    break;
                }
                default:
                    ReadWhatTheStreamRunsOn(connection, region);
                    break;
            }
        }
    }

    void ProposeAFormat(RandomInputs& inputs) {
        AM_MEDIA_TYPE* type = nullptr;
        if (s_.config->GetFormat(&type) != S_OK) {
            faults_.Add("GetFormat failed while streaming");
            return;
        }
        auto* format = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
        format->bmiHeader.biWidth = inputs.Pick(1, 2 * kScreenWidth);
        format->bmiHeader.biHeight = inputs.Pick(-kScreenHeight, 2 * kScreenHeight);
        format->AvgTimePerFrame = inputs.Pick(-1000000, 20000000);
        const HRESULT hr = s_.config->SetFormat(type);
        velmiro::DeleteMediaType(type);
        faults_.Check(hr == VFW_E_NOT_STOPPED,
                      "SetFormat while streaming answered " + std::to_string(hr));
        ++tally_.refusedFormats;
    }

    void ReadWhatTheStreamRunsOn(const Connection& connection, const Region& region) {
        Region got{};
        LONG rate = 0;
        s_.settings->GetRegion(&got.left, &got.top, &got.right, &got.bottom);
        s_.settings->GetFrameRate(&rate);
        faults_.Check(got == region, "region " + Text(got) + " while streaming " + Text(region));
        faults_.Check(rate == 30, "frame rate " + std::to_string(rate));
        const VIDEOINFOHEADER format = s_.pin->CurrentFormat();
        faults_.Check(format.bmiHeader.biWidth == connection.width &&
                          format.bmiHeader.biHeight == connection.height &&
                          format.AvgTimePerFrame == connection.interval,
                      "the format changed while streaming");
        ++tally_.reads;
    }

    // The accepted change that ends the round, at a random moment of a frame: a region, the
    // rate, or a parameter string. Answers the region the next round runs on.
    Region EndTheRoundWithAChange(RandomInputs& inputs, int round, const Region& region) {
        inputs.Pause(40);
        Region next = region;
        HRESULT hr = S_OK;
        switch (round % 3) {
            case 0:
                next = inputs.ValidRegion();
                hr = s_.settings->SetRegion(next.left, next.top, next.right, next.bottom);
                ++tally_.regions;
                break;
            case 1:
                hr = s_.settings->SetFrameRate(30);
                ++tally_.rates;
                break;
            default:
                next = inputs.ValidRegion();
                hr = s_.source->Load(inputs.ParameterString(next).c_str(), nullptr);
                ++tally_.loads;
                break;
        }
        faults_.Check(hr == S_OK, "round " + std::to_string(round) + ": the change answered " +
                                      std::to_string(hr));
        faults_.Check(test::Stopped(s_.filter) && !test::Connected(s_.pin),
                      "round " + std::to_string(round) +
                          ": an accepted change left the graph running or connected");
        return next;
    }

    // Connects what the last change broke, checks that the connection carries the region the
    // change set, and runs until frames come.
    bool ConnectAndRun(int round) {
        test::WatchedStep step(s_.watchdog, "connecting and starting a round", 30s);
        if (test::ConnectMissingLinks(s_.graph, s_.filter) != S_OK ||
            ReadConnection(s_.graph.grabber.Get(), baton_.connection) != S_OK) {
            faults_.Add("round " + std::to_string(round) + ": reconnection failed");
            return false;
        }
        const Region expected = baton_.expectedRegion;
        faults_.Check(baton_.connection.width == expected.Width() &&
                          baton_.connection.height == expected.Height() &&
                          baton_.connection.interval == kInterval30,
                      "round " + std::to_string(round) + ": connected " +
                          std::to_string(baton_.connection.width) + "x" +
                          std::to_string(baton_.connection.height) + " for the region " +
                          Text(expected));
        s_.collector.Clear();
        if (FAILED(s_.graph.control->Run()) || !s_.collector.WaitFor(2, 5s)) {
            faults_.Add("round " + std::to_string(round) + ": no frames after Run");
            return false;
        }
        return true;
    }

    const Subject s_;
    const int rounds_;
    const unsigned seed_;
    Faults faults_;
    Baton baton_;
    Tally tally_;
    long frames_ = 0;
};

TEST_F(SettingsWhileStreaming, EveryFrameIsWholeWhateverTheSettersDo) {
    RoundsOfChanges rounds(Under(), Rounds(), 20240601u);
    std::thread setter([&rounds] { rounds.ChangeSettings(); });
    rounds.Stream();
    setter.join();
    test::StopGraph(g_.control.Get());
    rounds.Report();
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
// of its own, while a third drives the graph at random (run, pause, stop, reconnecting what a
// change broke, and stopping the graph or the filter, or letting go of the whole graph, from
// inside a sample's delivery), all as fast as they like. Nothing may hang; a getter answers
// within 100 ms and a change or a state change within the bound below;
// no region read may be a mixture of two proposals; every link is named by both its pins or by
// neither, whenever no change is under way; every frame must fill exactly the buffer it was
// given: the allocator sized that buffer from the connection's format (the test first makes
// sure that this runtime's allocator grants exactly the size asked for), so a frame of another
// size was made from a format other than its connection's. Once the setters are done, a
// reconnected graph delivers frames of the last region's size. VELMIRO_RACE_SECONDS sets the
// length (8 s).
class Race {
public:
    static constexpr LONG kRates[] = {30, 15};
    static constexpr auto kGetterBound = 100ms;
    // A stop waits for the frame in progress (its interval and 250 ms) before it flushes the
    // renderer, and as long again after; a worker held inside the graph (a callback's stop
    // waiting for the graph, which waits for ours) takes both, and a change that meets it also
    // waits for it first: twice the longest patience and half a second in all.
    static constexpr auto kChangeBound = 2 * (1000ms / 15 + 250ms) + 500ms;
    static constexpr int kRegionsEach = 8;

    Race(const Subject& subject, CollectingCall& call, std::chrono::seconds duration)
        : s_(subject),
          call_(call),
          duration_(duration),
          deadline_(std::chrono::steady_clock::now() + duration),
          ownRegions_{{101u, kRegionsEach, kWholeScreen}, {202u, kRegionsEach, kWholeScreen}},
          anyRegion_(ownRegions_[0]) {
        anyRegion_.Add(ownRegions_[1]);
    }

    // On a hang: the state of each filter and of our pin, each asked on a thread of its own
    // that is given a second to answer (an answer that does not come is news too).
    void DescribeGraph() {
        const struct {
            const char* name;
            IBaseFilter* filter;
        } filters[] = {{"capture filter", s_.filter},
                       {"sample grabber", s_.graph.grabberFilter.Get()},
                       {"null renderer", s_.graph.renderer.Get()}};
        for (const auto& f : filters) {
            if (!f.filter) continue;
            Ask(f.name, [filter = f.filter] { return FilterState(filter); });
        }
        Ask("capture pin", [pin = s_.pin] {
            return std::string(test::Connected(pin) ? "connected" : "not connected");
        });
        std::fprintf(stderr, "HANG: %zu frames delivered\n", call_.collector.Count());
    }

    // A settings thread: changes, refusals, format proposals and reads at random.
    void ChangeSettings(int index) {
        test::ComApartment com;
        test::Watchdog watchdog;
        watchdog.OnHang([this] { DescribeGraph(); });
        RandomInputs inputs(7u + static_cast<unsigned>(index));
        const ProposedRegions& own = ownRegions_[index];
        while (!stop_ && std::chrono::steady_clock::now() < deadline_) {
            inputs.Pause(80);
            switch (inputs.Pick(0, 6)) {
                case 0:
                case 1:
                    ChangeTheRegion(watchdog, inputs, own);
                    break;
                case 2:
                    ChangeTheRate(watchdog, inputs);
                    break;
                case 3:
                    LoadAParameterString(watchdog, inputs, own);
                    break;
                case 4:
                    ProposeAFormat(watchdog, inputs);
                    break;
                default:
                    ReadTheSettingsAndTheFormat(watchdog);
                    break;
            }
        }
    }

    // The graph thread, until the deadline; then the settings threads stop too.
    void DriveTheGraph() {
        RandomInputs timing(11u);
        while (std::chrono::steady_clock::now() < deadline_) {
            timing.Pause(60);
            switch (timing.Pick(0, 9)) {
                case 0:
                case 1:
                case 2:
                    RunReconnectingWhatIsBroken();
                    break;
                case 3:
                    times_.Time(s_.watchdog, "IMediaControl::Pause", kChangeBound,
                                [&] { s_.graph.control->Pause(); });
                    break;
                case 4:
                case 5:
                    times_.Time(s_.watchdog, "IMediaControl::Stop", kChangeBound,
                                [&] { s_.graph.control->Stop(); });
                    CheckThatEveryLinkIsNamedByBothPins();
                    break;
                case 6:
                case 7:
                    StopFromTheStreamingThread(timing.Pick(0, 1) == 0);
                    break;
                default:
                    LetGoOfTheGraphFromTheStreamingThread();
                    break;
            }
        }
        stop_ = true;
    }

    // Every frame delivered during the race.
    void CheckTheFrames() {
        for (const test::ReceivedSample& s : call_.collector.Samples()) {
            ++frames_;
            if (s.actualLength != s.bufferSize) {
                if (foreign_++ < 5) {
                    faults_.Add("a frame of " + std::to_string(s.actualLength) +
                                " bytes in a buffer of " + std::to_string(s.bufferSize));
                }
            }
            faults_.Check(s.syncPoint, "a frame that is not a sync point");
            faults_.Check(
                s.timeResult == S_OK &&
                    (s.stop - s.start == kInterval30 || s.stop - s.start == kInterval15),
                "a frame stamped " + std::to_string(s.start) + ".." + std::to_string(s.stop));
        }
    }

    // After the last change: the usual recovery delivers frames of the region the settings
    // hold now.
    void CheckFramesAfterTheLastChange() {
        call_.collector.Clear();
        Region last{};
        s_.settings->GetRegion(&last.left, &last.top, &last.right, &last.bottom);
        test::StopGraph(s_.graph.control.Get());
        ASSERT_EQ(test::ConnectMissingLinks(s_.graph, s_.filter), S_OK);
        ASSERT_TRUE(SUCCEEDED(s_.graph.control->Run()));
        EXPECT_TRUE(call_.collector.WaitFor(2, 5s));
        for (const test::ReceivedSample& s : call_.collector.Samples()) {
            EXPECT_EQ(s.actualLength,
                      static_cast<long>(((last.Width() * 3 + 3) & ~3) * last.Height()))
                << "a frame after the last change, for the region " << Text(last);
        }
        test::StopGraph(s_.graph.control.Get());
    }

    void Report() {
        std::printf(
            "race: %lld s; %ld changes, %ld refused, %ld reads; %ld restarts, %ld reconnects, "
            "%ld stops and %ld releases on the streaming thread; %ld frames; %ld mixed regions, "
            "%ld one-sided links, %ld frames of a foreign size; %ld calls, none hung, %ld past "
            "their bound, longest %s\n",
            static_cast<long long>(duration_.count()), changes_.load(), refusals_.load(),
            reads_.load(), restarts_, reconnects_, streamingStops_, streamingReleases_, frames_,
            mixed_.load(), oneSided_, foreign_, times_.Calls(), times_.Late(),
            times_.Longest().c_str());
        faults_.Report();
        EXPECT_GT(restarts_, 10);
        EXPECT_GT(changes_.load(), 10);
        EXPECT_GT(frames_, 10);
        EXPECT_GT(streamingStops_ + streamingReleases_, 0) << "nothing ran on the streaming thread";
    }

private:
    static constexpr Region kWholeScreen{0, 0, kScreenWidth, kScreenHeight};

    template <typename Answer>
    static void Ask(const char* what, Answer answer) {
        auto promise = std::make_shared<std::promise<std::string>>();
        std::thread([promise, answer] { promise->set_value(answer()); }).detach();
        auto future = promise->get_future();
        const bool answered = future.wait_for(1s) == std::future_status::ready;
        std::fprintf(stderr, "HANG: %s: %s\n", what,
                     answered ? future.get().c_str() : "no answer within a second");
    }

    // A change is under way from the moment a settings thread calls until it returns; the
    // links are judged only between changes.
    void ChangeTheRegion(test::Watchdog& watchdog, RandomInputs& inputs,
                         const ProposedRegions& own) {
        const bool valid = inputs.Pick(0, 2) != 0;
        const Region r = valid ? own.Pick(inputs, kRegionsEach) : inputs.InvalidRegion();
        const std::string call = "SetRegion(" + Text(r) + ")";
        std::shared_lock<std::shared_mutex> changing(changing_);
        times_.Time(watchdog, call, valid ? kChangeBound : kGetterBound, [&] {
            const HRESULT hr = s_.settings->SetRegion(r.left, r.top, r.right, r.bottom);
            faults_.Check(hr == (valid ? S_OK : E_INVALIDARG),
                          call + " answered " + std::to_string(hr));
        });
        ++(valid ? changes_ : refusals_);
    }

    void ChangeTheRate(test::Watchdog& watchdog, RandomInputs& inputs) {
        const bool valid = inputs.Pick(0, 2) != 0;
        const LONG rate = valid ? kRates[inputs.Pick(0, 1)] : inputs.InvalidRate();
        const std::string call = "SetFrameRate(" + std::to_string(rate) + ")";
        std::shared_lock<std::shared_mutex> changing(changing_);
        times_.Time(watchdog, call, valid ? kChangeBound : kGetterBound, [&] {
            const HRESULT hr = s_.settings->SetFrameRate(rate);
            faults_.Check(hr == (valid ? S_OK : E_INVALIDARG),
                          call + " answered " + std::to_string(hr));
        });
        ++(valid ? changes_ : refusals_);
    }

    void LoadAParameterString(test::Watchdog& watchdog, RandomInputs& inputs,
                              const ProposedRegions& own) {
        const std::wstring text = inputs.ParameterString(own.Pick(inputs, kRegionsEach));
        const std::string call = "Load(" + std::string(text.begin(), text.end()) + ")";
        std::shared_lock<std::shared_mutex> changing(changing_);
        times_.Time(watchdog, call, kChangeBound, [&] {
            const HRESULT hr = s_.source->Load(text.c_str(), nullptr);
            faults_.Check(hr == S_OK, call + " answered " + std::to_string(hr));
        });
        ++changes_;
    }

    // A size from the list, or one that does not fit; refused while running.
    void ProposeAFormat(test::Watchdog& watchdog, RandomInputs& inputs) {
        const SIZE size = inputs.Pick(0, 4) == 0 ? SIZE{kScreenWidth + 1, 48}
                                                 : ProposedRegions::kFormatSizes[inputs.Pick(0, 3)];
        const std::string call =
            "SetFormat(" + std::to_string(size.cx) + "x" + std::to_string(size.cy) + ")";
        HRESULT hr = E_FAIL;
        std::shared_lock<std::shared_mutex> changing(changing_);
        times_.Time(watchdog, call, kChangeBound, [&] {
            AM_MEDIA_TYPE* type = nullptr;
            if (s_.config->GetFormat(&type) != S_OK) return;
            auto* format = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
            format->bmiHeader.biWidth = size.cx;
            format->bmiHeader.biHeight = size.cy;
            format->AvgTimePerFrame = kInterval30;
            hr = s_.config->SetFormat(type);
            velmiro::DeleteMediaType(type);
        });
        faults_.Check(hr == S_OK || hr == VFW_E_NOT_STOPPED || hr == VFW_E_INVALIDMEDIATYPE,
                      call + " answered " + std::to_string(hr));
        ++(hr == S_OK ? changes_ : refusals_);
    }

    void ReadTheSettingsAndTheFormat(test::Watchdog& watchdog) {
        Region got{};
        LONG rate = 0;
        AM_MEDIA_TYPE* type = nullptr;
        times_.Time(watchdog, "reading the settings and the format", kGetterBound, [&] {
            s_.settings->GetRegion(&got.left, &got.top, &got.right, &got.bottom);
            s_.settings->GetFrameRate(&rate);
            s_.config->GetFormat(&type);
        });
        ++reads_;
        if (!anyRegion_.Contains(got)) {
            ++mixed_;
            faults_.Add("read the region " + Text(got) + ", which nobody proposed");
        }
        faults_.Check(rate == 30 || rate == 15, "read the rate " + std::to_string(rate));
        if (!type) {
            faults_.Add("GetFormat failed");
            return;
        }
        const auto* format = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
        const LONG w = format->bmiHeader.biWidth, h = format->bmiHeader.biHeight;
        if (!anyRegion_.ContainsSize(w, h)) {
            ++mixed_;
            faults_.Add("read a format of " + std::to_string(w) + "x" + std::to_string(h) +
                        ", which no region has");
        }
        velmiro::DeleteMediaType(type);
    }

    // Stops, then connects what a change broke, the usual recovery: a link broken on one side
    // only would make it fail.
    void Reconnect() {
        times_.Time(s_.watchdog, "IMediaControl::Stop before reconnecting", kChangeBound,
                    [&] { s_.graph.control->Stop(); });
        HRESULT hr = S_OK;
        times_.Time(s_.watchdog, "reconnecting", kChangeBound,
                    [&] { hr = test::ConnectMissingLinks(s_.graph, s_.filter); });
        // A change may break the links again at any moment; the next round tries again.
        if (hr == S_OK) ++reconnects_;
    }

    void RunReconnectingWhatIsBroken() {
        if (!test::Connected(s_.pin)) Reconnect();
        HRESULT hr = S_OK;
        times_.Time(s_.watchdog, "IMediaControl::Run", kChangeBound,
                    [&] { hr = s_.graph.control->Run(); });
        if (SUCCEEDED(hr) && test::Connected(s_.pin)) ++restarts_;
    }

    // The next sample's delivery stops the graph, or the filter alone, as clients that grab one
    // frame and stop do. When no sample comes (the graph does not stream just now), nothing
    // happens.
    void StopFromTheStreamingThread(bool wholeGraph) {
        // The graph streams again first, so that a sample may come before the next change; the
        // filter alone is stopped only once the graph runs (frames pass), as Wine's graph starts
        // its filters only once its renderer has paused with a first sample: a delivery stopped
        // alone before that stays with the paused renderer, and the graph, which waits for the
        // filter to leave its intermediate state, until something stops the graph.
        RunReconnectingWhatIsBroken();
        if (!wholeGraph && !call_.collector.WaitFor(call_.collector.Count() + 2, 300ms)) return;
        HRESULT hr = S_OK;
        const bool ran = OnTheStreamingThread("a stop from the streaming thread", [&] {
            hr = wholeGraph ? s_.graph.control->Stop() : s_.filter->Stop();
        });
        if (!ran) return;
        ++streamingStops_;
        // Wine's graph stops by pausing first, which a filter the application stopped refuses
        // on that thread; the graph still stops.
        faults_.Check(SUCCEEDED(hr) || (wholeGraph && hr == VFW_E_WRONG_STATE),
                      "a stop from the streaming thread answered " + std::to_string(hr));
    }

    // The next sample's delivery lets go of the application's graph: the graph stops and
    // releases every filter on the streaming thread. The graph thread then builds a new graph
    // around the same filter, which the settings threads hold all along.
    void LetGoOfTheGraphFromTheStreamingThread() {
        RunReconnectingWhatIsBroken();
        // No change starts meanwhile: a change that began while the graph's last reference was
        // going would take a reference on a graph in its teardown, which Wine's graph still
        // answers (it counts itself up again while it tears down) and then frees all the same.
        // A client does not change settings on one thread while another lets go of the graph.
        std::unique_lock<std::shared_mutex> quiet(changing_);
        auto held = std::make_shared<test::GrabberGraph>();
        std::swap(held->graph, s_.graph.graph);
        std::swap(held->control, s_.graph.control);
        std::swap(held->events, s_.graph.events);
        std::swap(held->grabber, s_.graph.grabber);
        std::swap(held->grabberFilter, s_.graph.grabberFilter);
        std::swap(held->renderer, s_.graph.renderer);
        const bool ran = OnTheStreamingThread("the graph let go of on the streaming thread", [&] {
            held->graph.Reset();
            held->control.Reset();
            held->events.Reset();
            held->grabber.Reset();
            held->grabberFilter.Reset();
            held->renderer.Reset();
        });
        if (ran) ++streamingReleases_;
        {
            test::WatchedStep step(s_.watchdog, "a new graph", 30s);
            held.reset();  // when no sample came: let go of here
            HRESULT hr = s_.graph.Build(s_.filter, L"Velmiro");
            if (SUCCEEDED(hr)) hr = s_.graph.grabber->SetCallback(&call_, 0);
            if (SUCCEEDED(hr)) hr = s_.graph.RemoveClock();
            faults_.Check(SUCCEEDED(hr), "the new graph failed: " + std::to_string(hr));
        }
    }

    // Runs call inside the next sample's delivery, waiting for it up to a frame of the slowest
    // rate and a little; false when no sample came meanwhile (a change broke the graph first:
    // the call then never runs).
    bool OnTheStreamingThread(const char* what, std::function<void()> call) {
        test::WatchedStep step(s_.watchdog, what, 30s);
        call_.Arm(std::move(call));
        if (call_.WaitDone(200ms)) return true;
        return !call_.Disarm() && call_.WaitDone(30s);
    }

    // After a stop of the graph, between changes (none under way, none starting meanwhile),
    // every pin of the graph that names a peer is named by that peer. (Only a stopped graph is
    // asked: while Wine's graph waits for a paused renderer's first sample, it holds that
    // renderer's lock in turns of 10 ms that another thread's call rarely gets between.)
    void CheckThatEveryLinkIsNamedByBothPins() {
        std::unique_lock<std::shared_mutex> quiet(changing_);
        const ComPtr<IPin> pins[] = {
            test::FindPin(s_.filter, PINDIR_OUTPUT),
            test::FindPin(s_.graph.grabberFilter.Get(), PINDIR_INPUT),
            test::FindPin(s_.graph.grabberFilter.Get(), PINDIR_OUTPUT),
            test::FindPin(s_.graph.renderer.Get(), PINDIR_INPUT),
        };
        for (const ComPtr<IPin>& pin : pins) {
            ComPtr<IPin> peer, back;
            if (!pin || pin->ConnectedTo(&peer) != S_OK) continue;
            if (peer->ConnectedTo(&back) != S_OK || back != pin) {
                if (oneSided_++ < 5) faults_.Add("a link that only one of its pins names");
            }
        }
    }

    const Subject s_;
    CollectingCall& call_;
    const std::chrono::seconds duration_;
    const std::chrono::steady_clock::time_point deadline_;
    const ProposedRegions ownRegions_[2];
    ProposedRegions anyRegion_;
    Faults faults_;
    CallTimes times_{faults_};
    std::shared_mutex changing_;
    std::atomic<bool> stop_{false};
    std::atomic<long> changes_{0}, refusals_{0}, reads_{0}, mixed_{0};
    long restarts_ = 0, reconnects_ = 0, streamingStops_ = 0, streamingReleases_ = 0;
    long oneSided_ = 0, frames_ = 0, foreign_ = 0;
};

TEST_F(SettingsWhileStreaming, TwoSettersAndAGraphDriverNeverHangMixRegionsOrOverrun) {
    const char* text = std::getenv("VELMIRO_RACE_SECONDS");
    const auto duration = std::chrono::seconds(text && std::atoi(text) > 0 ? std::atoi(text) : 8);
    test::DeclareTestBound(test::kDefaultTestBound + duration,
                           "the race's length comes from VELMIRO_RACE_SECONDS");
    ASSERT_EQ(g_.grabber->SetCallback(&raceCall_, 0), S_OK);

    // The premise: one buffer of exactly one frame.
    ASSERT_EQ(test::ConnectMissingLinks(g_, c_.filter.Get()), S_OK);
    Connection first;
    ASSERT_EQ(ReadConnection(g_.grabber.Get(), first), S_OK);
    ASSERT_TRUE(SUCCEEDED(g_.control->Run()));
    ASSERT_TRUE(raceCall_.collector.WaitFor(1, 5s));
    ASSERT_EQ(raceCall_.collector.Samples().front().bufferSize, first.frameBytes)
        << "this allocator rounds buffer sizes; the check below would not hold";

    Race race(Under(), raceCall_, duration);
    watchdog_.OnHang([&race] { race.DescribeGraph(); });
    std::thread setters[] = {std::thread([&race] { race.ChangeSettings(0); }),
                             std::thread([&race] { race.ChangeSettings(1); })};
    race.DriveTheGraph();
    for (std::thread& setter : setters) setter.join();
    test::StopGraph(g_.control.Get());
    race.CheckTheFrames();
    race.CheckFramesAfterTheLastChange();
    race.Report();
    watchdog_.OnHang(nullptr);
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
