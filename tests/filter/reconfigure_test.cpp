// The settings interface and the parameter string: which values are accepted, how often the
// filter is reconfigured, and what a reconfiguration does to a real graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/fakes.h"
#include "tests/support/test_renderer.h"
#include "tests/support/watchdog.h"

using namespace std::chrono_literals;
using test::ComPtr;

namespace {

using test::Region;

class Reconfigure : public ::testing::Test {
protected:
    void SetUp() override {
        c_ = test::MakeCapture();
        ASSERT_EQ(c_.filter->QueryInterface(IID_ICaptureSettings, &settings_), S_OK);
        ASSERT_EQ(c_.filter.As(&source_), S_OK);
        // Joined to a graph that counts its stops: one per reconfiguration.
        c_.filter->JoinFilterGraph(&graph_, L"Velmiro");
    }
    void TearDown() override { c_.filter->JoinFilterGraph(nullptr, nullptr); }

    Region CurrentRegion() {
        Region r{};
        EXPECT_EQ(settings_->GetRegion(&r.left, &r.top, &r.right, &r.bottom), S_OK);
        return r;
    }
    LONG CurrentRate() {
        LONG rate = 0;
        EXPECT_EQ(settings_->GetFrameRate(&rate), S_OK);
        return rate;
    }
    VIDEOINFOHEADER Format() { return c_.pin->CurrentFormat(); }

    test::ComApartment com_;
    test::CountingGraph graph_;
    test::CaptureUnderTest c_;
    ComPtr<ICaptureSettings> settings_;
    ComPtr<IFileSourceFilter> source_;
};

TEST_F(Reconfigure, SettersAcceptValidValuesOnlyAndReconfigureEachTime) {
    const struct {
        Region region;
        HRESULT expected;
    } regions[] = {
        {{0, 0, 1024, 768}, S_OK},         {{0, 0, 1024, 768}, S_OK},  // the same values again
        {{0, 0, 1025, 768}, E_INVALIDARG}, {{-1, 0, 10, 10}, E_INVALIDARG},
        {{10, 0, 10, 10}, E_INVALIDARG},   {{0, 5, 10, 5}, E_INVALIDARG},
        {{0, 0, 10, 769}, E_INVALIDARG},   {{100, 50, 740, 530}, S_OK},
    };
    Region expected = CurrentRegion();
    for (const auto& k : regions) {
        int stops = graph_.stops;
        EXPECT_EQ(
            settings_->SetRegion(k.region.left, k.region.top, k.region.right, k.region.bottom),
            k.expected);
        if (k.expected == S_OK) expected = k.region;
        EXPECT_TRUE(CurrentRegion() == expected);
        EXPECT_EQ(graph_.stops, stops + (k.expected == S_OK ? 1 : 0));
    }
    EXPECT_EQ(Format().bmiHeader.biWidth, 640);
    EXPECT_EQ(Format().bmiHeader.biHeight, 480);
    EXPECT_EQ(Format().bmiHeader.biSizeImage, 921600u);

    for (auto [rate, expected] : {std::pair{30L, S_OK},
                                  {31L, E_INVALIDARG},
                                  {0L, E_INVALIDARG},
                                  {-5L, E_INVALIDARG},
                                  {1L, S_OK},
                                  {15L, S_OK}}) {
        int stops = graph_.stops;
        LONG before = CurrentRate();
        EXPECT_EQ(settings_->SetFrameRate(rate), expected) << rate;
        EXPECT_EQ(CurrentRate(), expected == S_OK ? rate : before) << rate;
        EXPECT_EQ(graph_.stops, stops + (expected == S_OK ? 1 : 0)) << rate;
    }
    EXPECT_EQ(Format().AvgTimePerFrame, 666666);

    EXPECT_EQ(settings_->GetRegion(nullptr, nullptr, nullptr, nullptr), E_POINTER);
    LONG x;
    EXPECT_EQ(settings_->GetRegion(&x, &x, &x, nullptr), E_POINTER);
    EXPECT_EQ(settings_->GetFrameRate(nullptr), E_POINTER);
}

TEST_F(Reconfigure, RewriteKeepsTheSampleSizeAndTheRestOfTheFormat) {
    velmiro::CMediaType before;
    c_.pin->GetMediaType(0, &before);
    ASSERT_EQ(settings_->SetRegion(10, 10, 330, 250), S_OK);
    velmiro::CMediaType after;
    c_.pin->GetMediaType(0, &after);
    EXPECT_EQ(after.lSampleSize, before.lSampleSize);
    EXPECT_EQ(after.lSampleSize, 2359296u);
    EXPECT_EQ(Format().bmiHeader.biSizeImage, 320u * 3 * 240);
}

TEST_F(Reconfigure, FilterInNoGraphIsStoppedAndRewritten) {
    c_.filter->JoinFilterGraph(nullptr, nullptr);
    ASSERT_EQ(settings_->SetFrameRate(15), S_OK);
    EXPECT_EQ(Format().AvgTimePerFrame, 666666);
    EXPECT_EQ(graph_.stops, 0);
}

TEST_F(Reconfigure, ParameterStringsSetRegionAndRate) {
    const struct {
        const wchar_t* text;
        Region region;
        LONG rate;
        REFERENCE_TIME frameDuration;  // the format's AvgTimePerFrame, 10,000,000 / rate
        int reconfigurations;
    } rows[] = {
        {L"left=0&top=0&right=640&bottom=480&fps=15", {0, 0, 640, 480}, 15, 666666, 2},
        {L"FPS=25", {0, 0, 1024, 768}, 25, 400000, 2},
        // Rates whose frame does not last a whole number of milliseconds.
        {L"fps=7", {0, 0, 1024, 768}, 7, 1428571, 2},
        {L"fps=30", {0, 0, 1024, 768}, 30, 333333, 2},
        {L"right=320&bottom=240", {0, 0, 320, 240}, 10, 1000000, 2},
        {L"c:\\capture.avi?left=100&top=100&right=50", {0, 0, 1024, 768}, 10, 1000000, 1},
        {L"fps=60", {0, 0, 1024, 768}, 10, 1000000, 2},
        {L"fps=0", {0, 0, 1024, 768}, 10, 1000000, 2},
        {L"fps=abc", {0, 0, 1024, 768}, 10, 1000000, 2},
        {L"fps=", {0, 0, 1024, 768}, 10, 1000000, 2},
        {L"fps= 12", {0, 0, 1024, 768}, 12, 833333, 2},
        {L"fps=12frames", {0, 0, 1024, 768}, 12, 833333, 2},
        {L"fps=+12", {0, 0, 1024, 768}, 12, 833333, 2},
        {L"left=-5", {0, 0, 1024, 768}, 10, 1000000, 1},
        {L"left=10&left=20", {10, 0, 1024, 768}, 10, 1000000, 2},
        {L"xleft=10", {10, 0, 1024, 768}, 10, 1000000, 2},
        {L"left = 10", {0, 0, 1024, 768}, 10, 1000000, 2},
        {L"left=10 top=20", {10, 20, 1024, 768}, 10, 1000000, 2},
        {L"left=0x20", {0, 0, 1024, 768}, 10, 1000000, 2},
        {L"", {0, 0, 1024, 768}, 10, 1000000, 2},
        {nullptr, {0, 0, 1024, 768}, 10, 1000000, 2},
        {L"fps=2147483648&left=99999999999", {0, 0, 1024, 768}, 10, 1000000, 2},
        {L"LEFT=8&Fps=7\u00e9", {8, 0, 1024, 768}, 7, 1428571, 2},
    };
    for (const auto& row : rows) {
        const char* name = row.text ? "row" : "null";
        ASSERT_EQ(settings_->SetRegion(0, 0, 1024, 768), S_OK);
        ASSERT_EQ(settings_->SetFrameRate(10), S_OK);
        int stops = graph_.stops;
        EXPECT_EQ(source_->Load(row.text, nullptr), S_OK) << name;
        Region got = CurrentRegion();
        EXPECT_TRUE(got == row.region) << (row.text ? "" : "null") << " got " << got.left << ","
                                       << got.top << "," << got.right << "," << got.bottom;
        EXPECT_EQ(CurrentRate(), row.rate);
        EXPECT_EQ(Format().AvgTimePerFrame, row.frameDuration);
        EXPECT_EQ(graph_.stops - stops, row.reconfigurations);
        LPOLESTR file = reinterpret_cast<LPOLESTR>(1);
        EXPECT_EQ(source_->GetCurFile(&file, nullptr), S_OK);
        EXPECT_EQ(file, nullptr);
    }
    EXPECT_EQ(source_->GetCurFile(nullptr, nullptr), E_POINTER);

    // A type given along comes back empty, so that freeing it, as callers do after a success,
    // frees nothing.
    AM_MEDIA_TYPE type;
    std::memset(&type, 0x5A, sizeof type);
    LPOLESTR file = reinterpret_cast<LPOLESTR>(1);
    ASSERT_EQ(source_->GetCurFile(&file, &type), S_OK);
    EXPECT_EQ(file, nullptr);
    const BYTE* raw = reinterpret_cast<const BYTE*>(&type);
    EXPECT_TRUE(std::all_of(raw, raw + sizeof type, [](BYTE x) { return x == 0; }));
    velmiro::FreeMediaType(type);
}

// A real graph: our filter, a sample grabber and a null renderer.
class ReconfigureGraph : public ::testing::Test {
protected:
    void SetUp() override {
        c_ = test::MakeCapture();
        ASSERT_EQ(c_.filter->QueryInterface(IID_ICaptureSettings, &settings_), S_OK);
        test::SetRegion(c_.pin, 0, 0, 160, 120);
        ASSERT_EQ(g_.Build(c_.filter.Get(), L"Velmiro"), S_OK);
        g_.grabber->SetCallback(&collector_, 0);
        ASSERT_EQ(g_.Connect(c_.filter.Get()), S_OK);
        g_.RemoveClock();
    }
    void TearDown() override { g_.Release(); }

    // Every pin of every filter in the graph, with whether it is connected.
    int ConnectedPins() {
        int connected = 0;
        ComPtr<IEnumFilters> filters;
        g_.graph->EnumFilters(&filters);
        ComPtr<IBaseFilter> filter;
        while (filters->Next(1, filter.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
            ComPtr<IEnumPins> pins;
            filter->EnumPins(&pins);
            ComPtr<IPin> pin, peer;
            while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
                connected += pin->ConnectedTo(peer.ReleaseAndGetAddressOf()) == S_OK;
            }
        }
        return connected;
    }
    int StoppedFilters() {
        int stopped = 0;
        for (IBaseFilter* f : {c_.filter.Get(), g_.grabberFilter.Get(), g_.renderer.Get()}) {
            FILTER_STATE state;
            stopped += f->GetState(1000, &state) == S_OK && state == State_Stopped;
        }
        return stopped;
    }

    test::ComApartment com_;
    test::CaptureUnderTest c_;
    ComPtr<ICaptureSettings> settings_;
    test::GrabberGraph g_;
    test::SampleCollector collector_{false};
};

TEST_F(ReconfigureGraph, AcceptedChangeStopsAndDisconnectsEverythingThenReconnects) {
    ASSERT_TRUE(SUCCEEDED(g_.control->Run()));
    ASSERT_TRUE(collector_.WaitFor(3, 5s));
    ASSERT_EQ(ConnectedPins(), 4);

    // A rejected change leaves the running graph alone.
    EXPECT_EQ(settings_->SetRegion(0, 0, 2000, 120), E_INVALIDARG);
    size_t seen = collector_.Count();
    EXPECT_TRUE(collector_.WaitFor(seen + 2, 5s)) << "still streaming";
    EXPECT_EQ(ConnectedPins(), 4);

    ASSERT_EQ(settings_->SetRegion(0, 0, 320, 240), S_OK);
    EXPECT_EQ(StoppedFilters(), 3);
    EXPECT_EQ(ConnectedPins(), 0);

    collector_.Clear();
    test::SampleCollector sized;
    g_.grabber->SetCallback(&sized, 0);
    ASSERT_EQ(g_.Connect(c_.filter.Get()), S_OK);
    ASSERT_TRUE(SUCCEEDED(g_.control->Run()));
    ASSERT_TRUE(sized.WaitFor(2, 5s));
    test::StopGraph(g_.control.Get());
    for (const auto& s : sized.Samples()) EXPECT_EQ(s.actualLength, 320 * 3 * 240);
    // The grabber keeps its callback until it is given another; this one lives on our stack.
    g_.grabber->SetCallback(&collector_, 0);
}

TEST_F(ReconfigureGraph, ChangeOnAPausedGraphReturns) {
    // The paused renderer holds our sample; stopping the graph first lets our worker go.
    ASSERT_TRUE(SUCCEEDED(g_.control->Pause()));
    ASSERT_TRUE(collector_.WaitFor(1, 5s));
    auto done = std::async(std::launch::async, [&] { return settings_->SetFrameRate(20); });
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "SetFrameRate hangs";
    EXPECT_EQ(done.get(), S_OK);
    EXPECT_EQ(StoppedFilters(), 3);
}

TEST_F(ReconfigureGraph, SetFormatIsRefusedWhileRunningAndBreaksBothSidesWhenStopped) {
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(c_.pin->QueryInterface(IID_PPV_ARGS(&config)), S_OK);
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(config->GetFormat(&type), S_OK);
    ASSERT_TRUE(SUCCEEDED(g_.control->Run()));
    ASSERT_TRUE(collector_.WaitFor(2, 5s));
    EXPECT_EQ(config->SetFormat(type), VFW_E_NOT_STOPPED);
    size_t seen = collector_.Count();
    EXPECT_TRUE(collector_.WaitFor(seen + 3, 5s)) << "streaming goes on";
    for (const auto& s : collector_.Samples()) ASSERT_EQ(s.actualLength, 160 * 3 * 120);

    test::StopGraph(g_.control.Get());
    ASSERT_EQ(config->SetFormat(type), S_OK);  // the current type itself
    velmiro::DeleteMediaType(type);
    EXPECT_EQ(ConnectedPins(), 2) << "our pin and the grabber's input are both free";
    ComPtr<IPin> grabberIn = test::FindPin(g_.grabberFilter.Get(), PINDIR_INPUT);
    ComPtr<IPin> peer;
    EXPECT_EQ(grabberIn->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    ComPtr<IPin> out = test::FindPin(c_.filter.Get(), PINDIR_OUTPUT);
    EXPECT_EQ(g_.graph->ConnectDirect(out.Get(), grabberIn.Get(), nullptr), S_OK)
        << "both sides can connect again";
}

// A change meets a run of the graph from another thread at the moment between our pin letting
// go of its link and the downstream pin being asked to: by then the downstream filter runs
// again and refuses (VFW_E_NOT_STOPPED). Here that happens twice in a row, the second time as
// the walk over the graph reaches the renderer. No link may be left that only one side names,
// and the usual recovery (stop, connect what is unconnected, run) must deliver frames of the
// new size. Our own renderer, which tells when it runs, stands downstream in Wine's graph.
TEST(ReconfigureRace, AChangeMeetingARunBetweenTheTwoDisconnectsLeavesNoOneSidedLink) {
    test::ComApartment com;
    test::Watchdog watchdog;
    test::CaptureUnderTest c = test::MakeCapture();
    ComPtr<ICaptureSettings> settings;
    ASSERT_EQ(c.filter->QueryInterface(IID_ICaptureSettings, &settings), S_OK);
    ASSERT_EQ(settings->SetRegion(0, 0, 160, 120), S_OK);
    ASSERT_EQ(settings->SetFrameRate(30), S_OK);
    test::TestRenderer* renderer = nullptr;
    ComPtr<IBaseFilter> rendererFilter = test::TestRenderer::Create(&renderer);
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph)),
        S_OK);
    ComPtr<IMediaControl> control;
    ComPtr<IMediaFilter> clockless;
    ASSERT_EQ(graph.As(&control), S_OK);
    ASSERT_EQ(graph.As(&clockless), S_OK);
    ASSERT_EQ(graph->AddFilter(c.filter.Get(), L"Velmiro"), S_OK);
    ASSERT_EQ(graph->AddFilter(rendererFilter.Get(), L"Renderer"), S_OK);
    ASSERT_EQ(clockless->SetSyncSource(nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(c.pin, renderer->InputPin(), nullptr), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_TRUE(renderer->WaitForSamples(2, 5s));

    // Each time the renderer's pin is asked to let go, another thread runs the graph, and the
    // pin answers once the graph has started the renderer (it pauses it first).
    std::vector<std::thread> runners;
    int runs = 0;
    bool premise = true;
    std::function<void()> runTheGraph = [&] {
        if (runs++ == 2) return;
        // Paused first: a graph that believes it runs (its filters stopped behind its back)
        // starts them again only from a pause.
        runners.emplace_back([&control] {
            test::ComApartment threadCom;
            control->Pause();
            control->Run();
        });
        premise = renderer->WaitStarted(5s) && premise;
        renderer->OnNextDisconnect(runTheGraph);
    };
    renderer->OnNextDisconnect(runTheGraph);
    {
        test::WatchedStep step(watchdog, "a change meeting runs of the graph", 30s);
        EXPECT_EQ(settings->SetRegion(0, 0, 320, 240), S_OK);
        for (std::thread& runner : runners) runner.join();
    }
    EXPECT_TRUE(premise) << "the graph did not start the renderer";
    EXPECT_EQ(runners.size(), 2u) << "the runs did not meet the change";
    ComPtr<IPin> peer;
    EXPECT_EQ(c.pin->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(renderer->InputPin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED)
        << "the renderer still names our pin";

    // The usual recovery.
    {
        test::WatchedStep step(watchdog, "the recovery", 30s);
        test::StopGraph(control.Get());
        ASSERT_EQ(graph->ConnectDirect(c.pin, renderer->InputPin(), nullptr), S_OK);
        const long before = renderer->Samples();
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        ASSERT_TRUE(renderer->WaitForSamples(before + 2, 5s)) << "no frame after the recovery";
        EXPECT_EQ(renderer->Received().back().actualLength, 320 * 3 * 240);
        test::StopGraph(control.Get());
        graph->RemoveFilter(c.filter.Get());
        graph->RemoveFilter(rendererFilter.Get());
    }
}

// The capture graph builder finds the pin by its category. Rendering the capture category
// itself makes Wine's builder put its Smart Tee behind the pin, and that tee copies every
// sample into a second buffer of the upstream allocator, which with our single buffer never
// comes free (the Smart Tee of Windows passes samples on without a copy). So the stream is
// rendered from the pin the builder found.
TEST(CaptureGraphBuilder, RendersTheCapturePinAfterAFormatChange) {
    test::ComApartment com;
    test::CaptureUnderTest c = test::MakeCapture();
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(c.pin->QueryInterface(IID_PPV_ARGS(&config)), S_OK);
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(config->GetFormat(&type), S_OK);
    auto* format = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
    format->bmiHeader.biWidth = 640;
    format->bmiHeader.biHeight = 480;
    format->AvgTimePerFrame = 666666;
    ASSERT_EQ(config->SetFormat(type), S_OK);
    velmiro::DeleteMediaType(type);

    test::SampleCollector collector(false);  // outlives the graph
    test::GrabberGraph g;
    ASSERT_EQ(g.Build(c.filter.Get(), L"Velmiro"), S_OK);
    g.grabber->SetCallback(&collector, 0);
    ComPtr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_PPV_ARGS(&builder)),
              S_OK);
    ASSERT_EQ(builder->SetFiltergraph(g.graph.Get()), S_OK);
    ComPtr<IPin> capturePin;
    ASSERT_EQ(builder->FindPin(c.filter.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE,
                               &MEDIATYPE_Video, TRUE, 0, &capturePin),
              S_OK);
    EXPECT_EQ(capturePin.Get(), static_cast<IPin*>(c.pin));
    ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Video, capturePin.Get(),
                                    g.grabberFilter.Get(), g.renderer.Get()),
              S_OK);
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    ASSERT_TRUE(collector.WaitFor(6, 10s));
    auto samples = collector.Samples();
    test::StopGraph(g.control.Get());
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].actualLength, 640 * 3 * 480);
        EXPECT_EQ(samples[i].stop - samples[i].start, 666666);
        if (i >= 2) {
            EXPECT_GE(samples[i].start - samples[i - 1].start, 660000) << i;
        }
    }
    g.Release();

    // Rendering by category connects the pin too.
    test::GrabberGraph byCategory;
    ASSERT_EQ(byCategory.Build(c.filter.Get(), L"Velmiro"), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_PPV_ARGS(builder.ReleaseAndGetAddressOf())),
              S_OK);
    ASSERT_EQ(builder->SetFiltergraph(byCategory.graph.Get()), S_OK);
    ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, c.filter.Get(),
                                    byCategory.grabberFilter.Get(), byCategory.renderer.Get()),
              S_OK);
    ComPtr<IPin> peer;
    EXPECT_EQ(c.pin->ConnectedTo(&peer), S_OK);
    byCategory.Release();
}

}  // namespace
