// The framework layer against Wine's real DirectShow runtime, through a test-only pattern
// source: class factory and object counts, connection negotiation, the worker thread's sample
// loop with its end-of-stream and abort paths, enumerators and the filter's bookkeeping.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/class_factory.h"
#include "framework/critical_section.h"
#include "tests/framework/pattern_source.h"
#include "tests/support/graph.h"

using namespace std::chrono_literals;
using test::ComPtr;

namespace {

// Runs a small pattern source, made through the same class factory a client would use, inside real
// filter graphs and checks what comes out of it and what it answers. Most tests build a graph of
// the source and a sample grabber, connect the two, and then steer the graph or call the source's
// pins directly. The fixture compares the count of framework objects before and after each test,
// so references taken in a test must be given back by its end. Tests that force a failure do it
// through switches on the source's stream or by making COM allocations fail. Lock order is tested
// separately, on bare locks with a recording handler.
class Framework : public ::testing::Test {
protected:
    // The check is relative: objects already alive when the test starts do not count against it.
    void SetUp() override { objectsBefore_ = velmiro::CUnknown::ObjectCount(); }
    void TearDown() override {
        EXPECT_EQ(velmiro::CUnknown::ObjectCount(), objectsBefore_) << "objects leaked";
    }

    // The factory is released on return, so the filter is the only thing the caller owns. A
    // failure is recorded without stopping the test, and the result is then null.
    ComPtr<IBaseFilter> CreateSource() {
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(DllGetClassObject(test::CLSID_PatternSource, IID_PPV_ARGS(&factory)), S_OK);
        ComPtr<IBaseFilter> filter;
        if (factory) {
            EXPECT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&filter)), S_OK);
        }
        return filter;
    }

    // The framework object behind the filter's IBaseFilter (the test owns both sides).
    static test::PatternSource* Source(IBaseFilter* filter) {
        // Neither cast is checked at run time, so this holds only for a filter that CreateSource
        // made.
        return static_cast<test::PatternSource*>(static_cast<velmiro::CBaseFilter*>(filter));
    }

    // Constructed before the body of a test runs and destroyed after TearDown, so COM is up for
    // the whole of both.
    test::ComApartment com_;
    LONG objectsBefore_ = 0;
};

TEST_F(Framework, GraphDeliversThePatternAcrossRunsAndStops) {
    ComPtr<IBaseFilter> source = CreateSource();
    ASSERT_TRUE(source);
    test::SampleCollector collector;  // outlives the graph, which holds it as callback
    test::GrabberGraph g;
    ASSERT_EQ(g.Build(source.Get()), S_OK);
    ASSERT_EQ(g.grabber->SetCallback(&collector, 0), S_OK);
    ASSERT_EQ(g.Connect(source.Get()), S_OK);
    ASSERT_EQ(g.RemoveClock(), S_OK);  // no clock: samples pass as they come

    AM_MEDIA_TYPE agreed{};
    ASSERT_EQ(g.grabber->GetConnectedMediaType(&agreed), S_OK);
    EXPECT_TRUE(velmiro::CMediaType(agreed) == test::PatternMediaType());
    // The structure is on the stack, so only the format block it points to is freed. Types handed
    // out by pointer go to DeleteMediaType instead.
    velmiro::FreeMediaType(agreed);

    for (int cycle = 0; cycle < 3; ++cycle) {
        // Samples of the cycle before must not satisfy the waits below.
        collector.Clear();
        // Samples flow from the pause on; the paused renderer holds the first one.
        ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
        ASSERT_TRUE(collector.WaitFor(1, 5s)) << "cycle " << cycle;
        ASSERT_TRUE(SUCCEEDED(g.control->Run()));
        ASSERT_TRUE(collector.WaitFor(6, 5s)) << "cycle " << cycle;
        // Stopping first ends the flow of samples, so the collected ones do not change while they
        // are checked.
        ASSERT_EQ(test::StopGraph(g.control.Get()), S_OK);
        for (const auto& s : collector.Samples()) {
            ASSERT_EQ(s.actualLength, test::kPatternBytes);
            ASSERT_EQ(s.data.size(), size_t(test::kPatternBytes));
            BYTE first = s.data[0];
            for (size_t i = 0; i < s.data.size(); ++i) {
                // The bytes count up from whatever the frame starts with and wrap at 256: a first
                // byte of 250 is followed by 0 at index 6. A torn or shifted frame would break the
                // run.
                ASSERT_EQ(s.data[i], BYTE((first + i) & 0xFF)) << "byte " << i;
            }
            EXPECT_TRUE(s.syncPoint);
            // 400000 units of 100 ns are 40 ms, or 25 frames per second.
            EXPECT_EQ(s.stop - s.start, 400000);
        }
    }
    // One worker for each cycle: going from paused to running keeps the thread that the pause
    // started, and each stop ends it, so the next pause needs a new one.
    EXPECT_EQ(Source(source.Get())->Stream()->threadsCreated, 3);
    g.Release();
    source.Reset();
}

TEST_F(Framework, FillAnsweringFalseEndsInCompletion) {
    ComPtr<IBaseFilter> source = CreateSource();
    // After three samples the fill answers S_FALSE, which ends the stream without an error. The
    // worker then sends end of stream down the graph, and the renderer's answer to that becomes
    // EC_COMPLETE.
    Source(source.Get())->EndAfter(3, S_FALSE);
    test::SampleCollector collector;  // outlives the graph, which holds it as callback
    test::GrabberGraph g;
    ASSERT_EQ(g.Build(source.Get()), S_OK);
    g.grabber->SetCallback(&collector, 0);
    ASSERT_EQ(g.Connect(source.Get()), S_OK);
    g.RemoveClock();
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    EXPECT_TRUE(test::WaitForEvent(g.events.Get(), EC_COMPLETE, 5s));
    // The buffer for which the fill answered S_FALSE is not delivered, so exactly three arrive.
    EXPECT_EQ(collector.Count(), 3u);
    g.Release();
}

TEST_F(Framework, FillAnsweringAnErrorAbortsTheGraph) {
    ComPtr<IBaseFilter> source = CreateSource();
    // Here the fill fails after two samples. The error code itself has to travel with the
    // EC_ERRORABORT event as its first parameter, so the application learns the cause.
    Source(source.Get())->EndAfter(2, E_ACCESSDENIED);
    test::GrabberGraph g;
    ASSERT_EQ(g.Build(source.Get()), S_OK);
    ASSERT_EQ(g.Connect(source.Get()), S_OK);
    g.RemoveClock();
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    LONG_PTR code = 0;
    EXPECT_TRUE(test::WaitForEvent(g.events.Get(), EC_ERRORABORT, 5s, &code));
    EXPECT_EQ(static_cast<HRESULT>(code), E_ACCESSDENIED);
    g.Release();
}

TEST_F(Framework, RefusedTypeFailsTheConnectionAndKeepsTheCurrentType) {
    ComPtr<IBaseFilter> source = CreateSource();
    test::GrabberGraph g;
    ASSERT_EQ(g.Build(source.Get()), S_OK);
    ComPtr<IPin> out = test::FindPin(source.Get(), PINDIR_OUTPUT);
    ComPtr<IPin> grabberIn = test::FindPin(g.grabberFilter.Get(), PINDIR_INPUT);

    velmiro::CMediaType other = test::PatternMediaType();
    // A width of 33 is the single difference from the type the pin offers, enough for it to
    // refuse.
    reinterpret_cast<VIDEOINFOHEADER*>(other.Format())->bmiHeader.biWidth = 33;
    EXPECT_EQ(out->QueryAccept(&other), S_FALSE);
    EXPECT_EQ(out->Connect(grabberIn.Get(), &other), VFW_E_TYPE_NOT_ACCEPTED);
    // The same refusal comes through the graph, which passes the pin's answer on.
    EXPECT_EQ(g.graph->ConnectDirect(out.Get(), grabberIn.Get(), &other), VFW_E_TYPE_NOT_ACCEPTED);

    AM_MEDIA_TYPE none{};
    // The failed attempts leave nothing behind: neither a connection type nor a peer is recorded.
    EXPECT_EQ(out->ConnectionMediaType(&none), VFW_E_NOT_CONNECTED);
    ComPtr<IPin> peer;
    EXPECT_EQ(out->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(peer, nullptr);

    // The pin still offers exactly its own type.
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(out->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* got[2] = {};
    ULONG fetched = 0;
    // S_FALSE says that fewer than the two types asked for were there; the one fetched belongs to
    // the caller.
    EXPECT_EQ(types->Next(2, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_TRUE(velmiro::CMediaType(*got[0]) == test::PatternMediaType());
    velmiro::DeleteMediaType(got[0]);

    // A partial type matching ours connects.
    velmiro::CMediaType partial;
    // Only the major type is set, and the fields left empty act as wildcards. The pin completes
    // the match with its own type.
    partial.majortype = MEDIATYPE_Video;
    EXPECT_EQ(out->Connect(grabberIn.Get(), &partial), S_OK);
    // An existing connection is refused before anything else is tried, whatever type is given.
    EXPECT_EQ(out->Connect(grabberIn.Get(), nullptr), VFW_E_ALREADY_CONNECTED);
    g.Release();
}

TEST_F(Framework, ConnectionChangesOnlyWhileStopped) {
    ComPtr<IBaseFilter> source = CreateSource();
    test::GrabberGraph g;
    ASSERT_EQ(g.Build(source.Get()), S_OK);
    ASSERT_EQ(g.Connect(source.Get()), S_OK);
    g.RemoveClock();
    ComPtr<IPin> out = test::FindPin(source.Get(), PINDIR_OUTPUT);
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    // The worker may be delivering to the peer at this moment, so the connection has to stay until
    // the filter is stopped.
    EXPECT_EQ(out->Disconnect(), VFW_E_NOT_STOPPED);
    test::StopGraph(g.control.Get());
    ComPtr<IPin> peer;
    // Fetched while still connected, because the pin cannot name its peer afterwards.
    ASSERT_EQ(out->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(out->Disconnect(), S_OK);
    // A second call finds nothing to undo, which is a success but not S_OK.
    EXPECT_EQ(out->Disconnect(), S_FALSE);
    // Disconnect acts on one end only, so the grabber's pin has to be told as well.
    peer->Disconnect();
    // Running the filter alone with no connection starts nothing and still changes state.
    EXPECT_EQ(source->Run(0), S_OK);
    FILTER_STATE state;
    EXPECT_EQ(source->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    ComPtr<IPin> grabberIn = test::FindPin(g.grabberFilter.Get(), PINDIR_INPUT);
    // The source's own state decides this: the graph is stopped, but the filter was set running by
    // itself.
    EXPECT_EQ(out->Connect(grabberIn.Get(), nullptr), VFW_E_NOT_STOPPED);
    EXPECT_EQ(source->Stop(), S_OK);
    g.Release();
}

// The references an object holds now, read through AddRef and Release.
ULONG References(IUnknown* object) {
    // With three references held, AddRef makes four and Release answers three. The number is right
    // only while no other thread takes or drops one.
    object->AddRef();
    return object->Release();
}

// A worker thread that cannot start fails the pause and leaves the allocator decommitted, so no
// buffer of a stream that never runs stays taken; once it can start, the pause succeeds.
TEST_F(Framework, AWorkerThatCannotStartLeavesTheAllocatorDecommitted) {
    ComPtr<IBaseFilter> source = CreateSource();
    test::GrabberGraph g;
    ASSERT_EQ(g.Build(source.Get()), S_OK);
    ASSERT_EQ(g.Connect(source.Get()), S_OK);
    // The allocator both pins agreed on, taken from the grabber's side so it can be probed from
    // outside the source.
    ComPtr<IMemAllocator> allocator = test::InputAllocator(g.grabberFilter.Get());
    ASSERT_TRUE(allocator);

    // The pause goes to the filter directly rather than through the graph, so its own error comes
    // back unchanged.
    Source(source.Get())->Stream()->threadCreateResult = E_ABORT;
    EXPECT_EQ(source->Pause(), E_ABORT);
    EXPECT_EQ(test::TryBuffer(allocator.Get()), VFW_E_NOT_COMMITTED);
    FILTER_STATE state;
    EXPECT_EQ(source->GetState(0, &state), S_OK);
    // A failed pause counts as no change of state, which is what allows the retry below to start
    // from stopped.
    EXPECT_EQ(state, State_Stopped);

    Source(source.Get())->Stream()->threadCreateResult = S_OK;
    EXPECT_EQ(source->Pause(), S_OK);
    EXPECT_EQ(source->Stop(), S_OK);
    g.Release();
}

// A pin destroyed while still connected, its peer having disconnected itself only (as
// IFilterGraph::Disconnect of an input pin does), gives back the peer, the peer's memory input
// interface and the allocator.
TEST_F(Framework, APinDestroyedWhileConnectedGivesBackWhatItHeld) {
    ComPtr<IBaseFilter> source = CreateSource();
    ASSERT_EQ(Source(source.Get())->AddExtraPin(), S_OK);
    test::GrabberGraph g;
    ASSERT_EQ(g.Build(source.Get()), S_OK);
    ComPtr<IPin> extra;
    ASSERT_EQ(source->FindPin(L"Extra", &extra), S_OK);
    ComPtr<IPin> grabberIn = test::FindPin(g.grabberFilter.Get(), PINDIR_INPUT);
    // The baseline, taken before the connection exists. The grabber's pin counts on its filter, so
    // a reference to the pin or its memory input interface shows up in the filter's count.
    const ULONG grabberHeld = References(g.grabberFilter.Get());
    ASSERT_EQ(g.graph->ConnectDirect(extra.Get(), grabberIn.Get(), nullptr), S_OK);
    ComPtr<IMemAllocator> allocator = test::InputAllocator(g.grabberFilter.Get());
    ASSERT_TRUE(allocator);

    // Only the input pin is told. The extra pin still believes it is connected and still holds its
    // references.
    ASSERT_EQ(g.graph->Disconnect(grabberIn.Get()), S_OK);
    // Read after the grabber's side has let go, so that the fall of one further down can come only
    // from the extra pin.
    const ULONG allocatorHeld = References(allocator.Get());
    // Dropped before the pin is removed: a pin reference keeps the filter alive, not the pin
    // object itself.
    extra.Reset();
    Source(source.Get())->RemoveExtraPin();
    EXPECT_EQ(References(g.grabberFilter.Get()), grabberHeld);
    EXPECT_EQ(References(allocator.Get()), allocatorHeld - 1);
    g.Release();
}

// The filter deletes every pin it still holds when it goes, an extra one included, each once:
// every object the framework made is gone afterwards.
TEST_F(Framework, AFilterGoingAwayDeletesEveryPinItHolds) {
    // The factory used by CreateSource is gone again when it returns, so it does not show in the
    // counts below.
    const LONG before = velmiro::CUnknown::ObjectCount();
    ComPtr<IBaseFilter> source = CreateSource();
    ASSERT_EQ(Source(source.Get())->AddExtraPin(), S_OK);
    ASSERT_EQ(Source(source.Get())->GetPinCount(), 2);
    // The filter, its two pins and nothing else.
    EXPECT_EQ(velmiro::CUnknown::ObjectCount(), before + 3);
    source.Reset();
    EXPECT_EQ(velmiro::CUnknown::ObjectCount(), before);
}

TEST_F(Framework, FilterBookkeeping) {
    ComPtr<IBaseFilter> source = CreateSource();
    CLSID clsid{};
    EXPECT_EQ(source->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, test::CLSID_PatternSource);
    LPWSTR vendor = nullptr;
    EXPECT_EQ(source->QueryVendorInfo(&vendor), E_NOTIMPL);

    ComPtr<IAMovieSetup> setup;
    ASSERT_EQ(source.As(&setup), S_OK);
    // S_FALSE from both calls reports success with nothing done.
    EXPECT_EQ(setup->Register(), S_FALSE);
    EXPECT_EQ(setup->Unregister(), S_FALSE);

    ComPtr<IFilterGraph> graph;
    ASSERT_EQ(
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph)),
        S_OK);
    ASSERT_EQ(graph->AddFilter(source.Get(), L"Named in the graph"), S_OK);
    FILTER_INFO info{};
    ASSERT_EQ(source->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.achName), L"Named in the graph");
    ASSERT_NE(info.pGraph, nullptr);
    // QueryFilterInfo added a reference; the filter itself holds none.
    ULONG withInfo = info.pGraph->AddRef() - 1;
    info.pGraph->Release();
    info.pGraph->Release();
    ULONG plain = graph->AddRef() - 1;
    graph->Release();
    EXPECT_EQ(withInfo, plain + 1);

    ComPtr<IPin> pin;
    EXPECT_EQ(source->FindPin(L"Out", &pin), S_OK);
    EXPECT_EQ(source->FindPin(L"Nope", &pin), VFW_E_NOT_FOUND);
    // A failed lookup leaves the pointer empty, so the pin has to be looked up again for the
    // checks that follow.
    EXPECT_EQ(pin, nullptr);
    ASSERT_EQ(source->FindPin(L"Out", &pin), S_OK);
    PIN_INFO pinInfo{};
    ASSERT_EQ(pin->QueryPinInfo(&pinInfo), S_OK);
    EXPECT_EQ(pinInfo.pFilter, source.Get());
    EXPECT_EQ(pinInfo.dir, PINDIR_OUTPUT);
    EXPECT_EQ(std::wstring(pinInfo.achName), L"Out");
    // The filter in the pin info comes with a reference that the caller must release, or the
    // filter would never go away.
    pinInfo.pFilter->Release();
    LPWSTR id = nullptr;
    ASSERT_EQ(pin->QueryId(&id), S_OK);
    EXPECT_EQ(std::wstring(id), L"Out");
    CoTaskMemFree(id);
    EXPECT_EQ(pin->QueryInternalConnections(nullptr, nullptr), E_NOTIMPL);
    // These calls travel downstream into input pins, so an output pin refuses them, as it does the
    // offer of a connection below.
    EXPECT_EQ(pin->EndOfStream(), E_UNEXPECTED);
    EXPECT_EQ(pin->BeginFlush(), E_UNEXPECTED);
    EXPECT_EQ(pin->EndFlush(), E_UNEXPECTED);
    velmiro::CMediaType type = test::PatternMediaType();
    EXPECT_EQ(pin->ReceiveConnection(pin.Get(), &type), E_UNEXPECTED);

    // Pins count on the filter: a pin reference keeps the filter alive.
    graph->RemoveFilter(source.Get());
    graph.Reset();
    source.Reset();
    // The pin reference is now the only outside hold on the filter, yet name and filter can still
    // be read through it.
    ASSERT_EQ(pin->QueryPinInfo(&pinInfo), S_OK);
    EXPECT_EQ(std::wstring(pinInfo.achName), L"Out");
    pinInfo.pFilter->Release();
}

TEST_F(Framework, ClockReferencesAreCounted) {
    ComPtr<IBaseFilter> source = CreateSource();
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(
        CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&clock)),
        S_OK);
    // The probe's own reference is taken off, so the result is what others hold.
    auto count = [&] {
        ULONG n = clock->AddRef();
        clock->Release();
        return n - 1;
    };
    ULONG before = count();
    ASSERT_EQ(source->SetSyncSource(clock.Get()), S_OK);
    EXPECT_EQ(count(), before + 1);
    ComPtr<IReferenceClock> got;
    ASSERT_EQ(source->GetSyncSource(&got), S_OK);
    EXPECT_EQ(got, clock);
    // The reference from GetSyncSource must go before the next count, which would otherwise be one
    // too high.
    got.Reset();
    // Setting no clock is the way to make the filter give up the one it has.
    ASSERT_EQ(source->SetSyncSource(nullptr), S_OK);
    EXPECT_EQ(count(), before);
    ASSERT_EQ(source->GetSyncSource(&got), S_OK);
    EXPECT_EQ(got, nullptr);
}

TEST_F(Framework, PinEnumeratorNoticesChangedPins) {
    ComPtr<IBaseFilter> source = CreateSource();
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(source->EnumPins(&pins), S_OK);
    IPin* got[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(pins->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    got[0]->Release();
    // The single pin has been passed already, so there is nothing left to skip.
    EXPECT_EQ(pins->Skip(1), S_FALSE);

    // The new pin makes the open enumerator stale: it refuses to go on or to be cloned until it is
    // reset, instead of mixing the old list with the new.
    ASSERT_EQ(Source(source.Get())->AddExtraPin(), S_OK);
    // The count of fetched items may be null here since only one is asked for.
    EXPECT_EQ(pins->Next(1, got, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    ComPtr<IEnumPins> clone;
    EXPECT_EQ(pins->Clone(&clone), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(pins->Reset(), S_OK);
    // This passes the first pin, so the clone made next has to start at the second one, which
    // proves that a clone takes over the position.
    EXPECT_EQ(pins->Skip(1), S_OK);
    ASSERT_EQ(pins->Clone(&clone), S_OK);
    ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);
    PIN_INFO info{};
    got[0]->QueryPinInfo(&info);
    EXPECT_EQ(std::wstring(info.achName), L"Extra");
    info.pFilter->Release();
    // Released before the pin is removed, since the pointer would be of no use afterwards.
    got[0]->Release();
    Source(source.Get())->RemoveExtraPin();
    // A clone keeps track of changes by itself, without the enumerator it was made from.
    EXPECT_EQ(clone->Next(1, got, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
}

// A controlling object that aggregates the pattern source.
class Outer : public IUnknown {
public:
    // Only IUnknown is answered here, which gives the whole aggregate one identity. Other requests
    // go to the inner object.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs); }
    // Reaching zero deletes nothing: the object lives on the test's stack, and the count is there
    // to be read.
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&refs); }
    // Starts at one for the test itself, so anything above one is a reference taken through the
    // aggregated filter.
    volatile LONG refs = 1;
    // Holds the one reference to the filter's non-delegating IUnknown, which the test releases at
    // its end.
    IUnknown* inner = nullptr;
};

TEST_F(Framework, AggregatedFilterDelegatesToItsController) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(test::CLSID_PatternSource, IID_PPV_ARGS(&factory)), S_OK);
    Outer outer;
    IBaseFilter* notAllowed = nullptr;
    // An aggregated object may be asked only for IUnknown at creation, since the controller needs
    // the non-delegating one. A request for another interface is refused.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_PPV_ARGS(&notAllowed)), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(notAllowed, nullptr);
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
              S_OK);

    IBaseFilter* filter = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(IID_PPV_ARGS(&filter)), S_OK);
    // The filter's public interfaces count on the controller, and answer with its IUnknown.
    EXPECT_EQ(outer.refs, 2);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_PPV_ARGS(&unknown)), S_OK);
    EXPECT_EQ(unknown, static_cast<IUnknown*>(&outer));
    unknown->Release();
    filter->Release();
    EXPECT_EQ(outer.refs, 1);
    // The non-delegating side answers with its own.
    IUnknown* own = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&own)), S_OK);
    EXPECT_EQ(own, outer.inner);
    own->Release();
    // The last reference to the filter itself; zero shows that it is destroyed while its
    // controller is still there.
    EXPECT_EQ(outer.inner->Release(), 0u);
}

TEST_F(Framework, ClassObjectsAndUnloading) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(test::CLSID_PatternSource, IID_PPV_ARGS(&factory)), S_OK);
    // A value other than null shows that the failing call clears the pointer.
    IUnknown* none = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(
        DllGetClassObject(CLSID_FilterGraph, IID_IClassFactory, reinterpret_cast<void**>(&none)),
        CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(DllGetClassObject(test::CLSID_PatternSource, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER);

    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the factory itself lives
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&filter)), S_OK);
    // Unlocks without a lock to undo change nothing, so they do not eat the next lock.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    // The count stops at zero. If it went to -2, the single lock that follows would leave it below
    // zero and hold nothing.
    EXPECT_EQ(velmiro::CUnknown::LockCount(), 0);
    factory->LockServer(TRUE);
    // With factory and filter both gone, only the lock keeps the module from unloading.
    factory.Reset();
    filter.Reset();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // locked
    // The lock belongs to the module and not to the factory that set it, so a new factory can undo
    // it.
    ASSERT_EQ(DllGetClassObject(test::CLSID_PatternSource, IID_PPV_ARGS(&factory)), S_OK);
    factory->LockServer(FALSE);
    factory.Reset();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(Framework, NullOutPointersAndUnknownInterfaces) {
    ComPtr<IBaseFilter> source = CreateSource();
    ComPtr<IPin> pin = test::FindPin(source.Get(), PINDIR_OUTPUT);
    EXPECT_EQ(source->GetClassID(nullptr), E_POINTER);
    EXPECT_EQ(source->GetState(0, nullptr), E_POINTER);
    EXPECT_EQ(source->GetSyncSource(nullptr), E_POINTER);
    EXPECT_EQ(source->EnumPins(nullptr), E_POINTER);
    EXPECT_EQ(source->FindPin(L"Out", nullptr), E_POINTER);
    EXPECT_EQ(source->QueryFilterInfo(nullptr), E_POINTER);
    EXPECT_EQ(source->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
    EXPECT_EQ(pin->Connect(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(pin->ConnectedTo(nullptr), E_POINTER);
    EXPECT_EQ(pin->ConnectionMediaType(nullptr), E_POINTER);
    EXPECT_EQ(pin->QueryPinInfo(nullptr), E_POINTER);
    EXPECT_EQ(pin->QueryDirection(nullptr), E_POINTER);
    EXPECT_EQ(pin->QueryId(nullptr), E_POINTER);
    EXPECT_EQ(pin->QueryAccept(nullptr), E_POINTER);
    EXPECT_EQ(pin->EnumMediaTypes(nullptr), E_POINTER);
    EXPECT_EQ(pin->QueryInterface(IID_IPin, nullptr), E_POINTER);

    ComPtr<IEnumPins> pins;
    ASSERT_EQ(source->EnumPins(&pins), S_OK);
    IPin* two[2];
    // A caller asking for more than one item must be told how many it got, so the count pointer is
    // required here, unlike in a request for one.
    EXPECT_EQ(pins->Next(2, two, nullptr), E_POINTER);
    EXPECT_EQ(pins->Next(1, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(pins->Clone(nullptr), E_POINTER);
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* twoTypes[2];
    EXPECT_EQ(types->Next(2, twoTypes, nullptr), E_POINTER);
    EXPECT_EQ(types->Clone(nullptr), E_POINTER);

    // Each object is asked for an interface that belongs to some other kind of object.
    struct {
        IUnknown* object;
        const IID& iid;
    } unknowns[] = {{source.Get(), IID_IMediaControl},
                    {pin.Get(), IID_IBaseFilter},
                    {pins.Get(), IID_IPin},
                    {types.Get(), IID_IEnumPins}};
    for (const auto& u : unknowns) {
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(u.object->QueryInterface(u.iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
}

// Makes every task-memory allocation of the thread that armed it fail, through COM's allocation
// spy, for as long as it is armed. The spy is registered once for the whole program and stays
// registered: COM keeps a spy until every block allocated while it was registered is freed.
class TaskMemoryFailure {
public:
    TaskMemoryFailure() {
        // Function statics make the registration happen once, at the first failure wanted, and
        // later instances only arm the same spy again.
        static Spy spy;
        static const HRESULT registered = CoRegisterMallocSpy(&spy);
        EXPECT_EQ(registered, S_OK);
        spy_ = &spy;
        // Naming the current thread arms the spy; allocations on other threads, such as those of
        // the graph, still succeed.
        spy_->thread = GetCurrentThreadId();
    }
    // No running thread has the id 0, so this disarms the spy while it stays registered.
    ~TaskMemoryFailure() { spy_->thread = 0; }
    TaskMemoryFailure(const TaskMemoryFailure&) = delete;
    TaskMemoryFailure& operator=(const TaskMemoryFailure&) = delete;

private:
    struct Spy final : IMallocSpy {
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
            if (riid == IID_IUnknown || riid == IID_IMallocSpy) {
                *ppv = static_cast<IMallocSpy*>(this);
                return S_OK;
            }
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        // A static object: counting is left to nobody.
        STDMETHODIMP_(ULONG) AddRef() override { return 2; }
        STDMETHODIMP_(ULONG) Release() override { return 1; }
        // Answering 0 makes the allocation fail.
        SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T size) override {
            return GetCurrentThreadId() == thread ? 0 : size;
        }
        // The spy adds no header of its own to a block, so this and the other hooks pass pointers
        // and sizes through unchanged.
        void* STDMETHODCALLTYPE PostAlloc(void* actual) override { return actual; }
        void* STDMETHODCALLTYPE PreFree(void* request, BOOL) override { return request; }
        void STDMETHODCALLTYPE PostFree(BOOL) override {}
        // Growing an existing block succeeds even while the spy is armed; only new allocations
        // fail.
        SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T size, void** newRequest,
                                            BOOL) override {
            *newRequest = request;
            return size;
        }
        void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL) override { return actual; }
        void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL) override { return request; }
        SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T actual, BOOL) override { return actual; }
        void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) override { return request; }
        int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
        void STDMETHODCALLTYPE PreHeapMinimize() override {}
        void STDMETHODCALLTYPE PostHeapMinimize() override {}

        // Written by the thread that arms or disarms, read in PreAlloc by whichever thread is
        // allocating.
        volatile DWORD thread = 0;
    };
    Spy* spy_ = nullptr;
};

// Failures and what the framework answers for them: E_OUTOFMEMORY for an allocation that
// fails, whoever's it is, and VFW_E_NO_ALLOCATOR for a buffer asked of a pin without one; each
// leaves the object as it was.
TEST_F(Framework, FailuresGetTheFrameworksAnswers) {
    ComPtr<IBaseFilter> source = CreateSource();
    // A plain pointer into the filter, good for as long as source holds it.
    test::PatternStream* stream = Source(source.Get())->Stream();
    test::GrabberGraph g;
    ASSERT_EQ(g.Build(source.Get()), S_OK);
    ComPtr<IPin> out = test::FindPin(source.Get(), PINDIR_OUTPUT);
    ComPtr<IPin> grabberIn = test::FindPin(g.grabberFilter.Get(), PINDIR_INPUT);
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(out->EnumMediaTypes(&types), S_OK);
    velmiro::CMediaType type = test::PatternMediaType();

    // Each call sets up its failure, takes it away again before returning and does its own checks
    // on the out values, so the cases do not affect each other.
    struct Case {
        const char* failure;
        std::function<HRESULT()> call;
        HRESULT answer;
    };
    const Case cases[] = {
        {"the pin cannot copy its type for the type enumerator's Next",
         [&] {
             stream->mediaTypeFailure = E_OUTOFMEMORY;
             AM_MEDIA_TYPE* got = nullptr;
             // Starting from a value the call would not leave there shows that the failing call
             // sets it to zero.
             ULONG fetched = 7;
             const HRESULT hr = types->Next(1, &got, &fetched);
             stream->mediaTypeFailure = S_OK;
             EXPECT_EQ(got, nullptr);
             EXPECT_EQ(fetched, 0u);
             return hr;
         },
         E_OUTOFMEMORY},
        {"the pin cannot copy its type for the type enumerator's Skip",
         [&] {
             stream->mediaTypeFailure = E_OUTOFMEMORY;
             // Skip has to ask the pin for the type it passes, so the same failure reaches it.
             const HRESULT hr = types->Skip(1);
             stream->mediaTypeFailure = S_OK;
             return hr;
         },
         E_OUTOFMEMORY},
        {"the proposed type cannot be copied for Connect",
         [&] {
             HRESULT hr;
             {
                 // Armed in a scope of its own, so that only Connect meets the failure and the
                 // check of the peer afterwards can allocate again.
                 TaskMemoryFailure failing;
                 hr = out->Connect(grabberIn.Get(), &type);
             }
             ComPtr<IPin> peer;
             EXPECT_EQ(out->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
             return hr;
         },
         E_OUTOFMEMORY},
        {"the pin's name cannot be copied for QueryId",
         [&] {
             LPWSTR id = nullptr;
             HRESULT hr;
             {
                 TaskMemoryFailure failing;
                 hr = out->QueryId(&id);
             }
             EXPECT_EQ(id, nullptr);
             CoTaskMemFree(id);
             return hr;
         },
         E_OUTOFMEMORY},
        {"an unconnected pin has no allocator to take a buffer from",
         [&] {
             IMediaSample* sample = nullptr;
             const HRESULT hr = stream->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
             EXPECT_EQ(sample, nullptr);
             return hr;
         },
         VFW_E_NO_ALLOCATOR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        EXPECT_EQ(c.call(), c.answer);
    }

    // The enumerator still stands at the first type, which the pin still connects with.
    AM_MEDIA_TYPE* first = nullptr;
    // Neither the failed Next nor the failed Skip may have moved the position, or nothing would be
    // left to fetch.
    ASSERT_EQ(types->Next(1, &first, nullptr), S_OK);
    EXPECT_TRUE(velmiro::CMediaType(*first) == type);
    velmiro::DeleteMediaType(first);
    EXPECT_EQ(out->Connect(grabberIn.Get(), &type), S_OK);
    g.Release();
}

TEST_F(Framework, ServerRegistrationWritesAndRemovesTheClassEntries) {
    ASSERT_EQ(velmiro::AMovieDllRegisterServer2(TRUE), S_OK);
    // A GUID in braces takes 38 characters and the closing null one more, so 40 are enough.
    WCHAR clsid[40];
    StringFromGUID2(test::CLSID_PatternSource, clsid, 40);
    std::wstring path = std::wstring(L"CLSID\\") + clsid;
    WCHAR value[MAX_PATH] = {};
    DWORD size = sizeof value;
    ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value,
                           &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(value), L"Pattern source");
    // The call before replaced size with the length it wrote, so the full buffer size has to be
    // set again before each read.
    size = sizeof value;
    ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, (path + L"\\InprocServer32").c_str(),
                           L"ThreadingModel", RRF_RT_REG_SZ, nullptr, value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(value), L"Both");
    size = sizeof value;
    ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, (path + L"\\InprocServer32").c_str(), nullptr,
                           RRF_RT_REG_SZ, nullptr, value, &size),
              ERROR_SUCCESS);
    WCHAR self[MAX_PATH];
    // The framework is linked into the test program, so the registered server path is the path of
    // the running executable. The comparison ignores case, as Windows paths do.
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    EXPECT_EQ(lstrcmpiW(value, self), 0);

    ASSERT_EQ(velmiro::AMovieDllRegisterServer2(FALSE), S_OK);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(velmiro::AMovieDllRegisterServer2(FALSE), S_OK);  // nothing left to remove
}

}  // namespace

namespace {

// A global because the handler is a plain function and cannot carry state. Each case clears it
// before taking its locks.
std::vector<std::pair<velmiro::LockRank, velmiro::LockRank>> g_reported;

// Returns instead of ending the process, so the lock is still taken and the case runs to its end.
void RecordDisorder(velmiro::LockRank held, velmiro::LockRank taken) {
    g_reported.emplace_back(held, taken);
}

}  // namespace

// Every lock of the framework has a rank, and a thread takes locks in rank order: a lock of a
// lower rank taken while one of a higher rank is held is reported, and so is a wait for a
// worker thread made while the state lock (or a lock after it) is held. Taking a held lock again
// and nesting two locks of one rank are allowed. The trees the tests run from are built with
// the checks, so every test of the module also checks the order of every lock it takes.
TEST_F(Framework, LocksTakenOutOfTheirRankOrderAreReported) {
    if (!velmiro::LockOrderChecked()) GTEST_SKIP() << "built without VELMIRO_LOCK_ORDER_CHECKS";
    using velmiro::CAutoLock;
    using velmiro::LockRank;
    // Ranks rise from the state-change lock over the state lock to the settings lock. Two locks
    // share the state rank for the case of equal ranks.
    velmiro::CCritSec change(LockRank::kStateChange), state(LockRank::kState),
        otherState(LockRank::kState), settings(LockRank::kSettings);
    // The expected pair counts only for cases that are reported; the others leave it empty.
    const struct {
        const char* what;
        std::function<void()> take;
        bool reported;
        LockRank held, taken;
    } cases[] = {
        {"in rank order",
         [&] {
             CAutoLock a(&change);
             CAutoLock b(&state);
             CAutoLock c(&settings);
             // The locks are in order, but waiting counts as taking the state-change lock, the
             // lowest of these ranks. Of the three locks held, the highest is the one reported.
             velmiro::CheckMayWaitForWorkers();
         },
         true, LockRank::kSettings, LockRank::kStateChange},
        {"in rank order, no wait",
         [&] {
             CAutoLock a(&change);
             CAutoLock b(&state);
             CAutoLock c(&settings);
         },
         false,
         {},
         {}},
        {"a held lock taken again",
         [&] {
             CAutoLock a(&state);
             CAutoLock b(&settings);
             // The state rank is below the settings rank held by now, but the thread already owns
             // this lock and cannot block on it, so nothing is reported.
             CAutoLock c(&state);
         },
         false,
         {},
         {}},
        {"two locks of one rank",
         [&] {
             CAutoLock a(&state);
             CAutoLock b(&otherState);
         },
         false,
         {},
         {}},
        {"the state lock under the settings lock",
         [&] {
             CAutoLock a(&settings);
             CAutoLock b(&state);
         },
         true, LockRank::kSettings, LockRank::kState},
        {"the state-change lock under the state lock",
         [&] {
             CAutoLock a(&state);
             CAutoLock b(&change);
         },
         true, LockRank::kState, LockRank::kStateChange},
        {"a lower rank once the higher one is given back",
         [&] {
             { CAutoLock a(&settings); }
             // What counts is the locks held at this moment; the settings lock was released at the
             // end of its block.
             CAutoLock b(&state);
         },
         false,
         {},
         {}},
        {"a wait for a worker under the state lock",
         [&] {
             CAutoLock a(&state);
             velmiro::CheckMayWaitForWorkers();
         },
         true, LockRank::kState, LockRank::kStateChange},
        {"a wait for a worker under the state-change lock",
         [&] {
             CAutoLock a(&change);
             // Waiting ranks with the state-change lock itself, so holding that one lock is
             // allowed.
             velmiro::CheckMayWaitForWorkers();
         },
         false,
         {},
         {}},
    };
    // The handler is shared by the whole program, so the one in force before is kept and put back
    // after the last case.
    const velmiro::LockOrderHandler previous = velmiro::SetLockOrderHandler(RecordDisorder);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        g_reported.clear();
        k.take();
        if (!k.reported) {
            EXPECT_TRUE(g_reported.empty());
            continue;
        }
        // One step out of order must give one report, even with several locks held.
        ASSERT_EQ(g_reported.size(), 1u);
        EXPECT_EQ(g_reported[0].first, k.held);
        EXPECT_EQ(g_reported[0].second, k.taken);
    }
    velmiro::SetLockOrderHandler(previous);
}

// Unless a test says otherwise, a lock taken out of order ends the process with both ranks.
TEST(FrameworkLockOrderDeathTest, TheDefaultAnswerEndsTheProcess) {
    if (!velmiro::LockOrderChecked()) GTEST_SKIP() << "built without VELMIRO_LOCK_ORDER_CHECKS";
    velmiro::CCritSec state(velmiro::LockRank::kState), settings(velmiro::LockRank::kSettings);
    // The statement runs in a child process, which is the one that ends. Its error output has to
    // name both ranks: 20 is the state lock being taken, 40 the settings lock already held.
    EXPECT_DEATH(
        {
            velmiro::CAutoLock a(&settings);
            velmiro::CAutoLock b(&state);
        },
        "rank 20 taken, or a worker waited for, while a lock of rank 40 is held");
}
