// The capture filter and its pin without looking at the picture: construction and interfaces,
// the media type and buffer negotiation, pacing and time stamps driven by a counter of the
// test's own, the failure paths of a frame, the desktop attach, and leaks.
#include <gtest/gtest.h>

#include <thread>

#include "capture/desktop_attach.h"
#include "capture/gdi.h"
#include "tests/support/capture.h"
#include "tests/support/fakes.h"

using namespace std::chrono_literals;
using test::ComPtr;
using velmiro::CMediaType;

namespace {

// Guards its tests against leaks by comparing the live counts of COM objects and GDI objects after
// a test with those taken before it. The check compares with a baseline instead of zero, so
// objects that were alive before the test do not disturb it.
class CaptureFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        objects_ = velmiro::CUnknown::ObjectCount();
        gdi_ = velmiro::gdi::LiveObjects();
    }
    void TearDown() override {
        // GoogleTest destroys the test body's locals before TearDown, so a filter held in a local
        // is already released here. A reference still counted at this point was taken and not
        // given back.
        EXPECT_EQ(velmiro::CUnknown::ObjectCount(), objects_) << "objects leaked";
        EXPECT_EQ(velmiro::gdi::LiveObjects(), gdi_) << "GDI objects leaked";
    }
    // Views the type's format block as a video header. The caller must pass a type whose block
    // really holds one, and must keep that type alive, since the reference points into it.
    static const VIDEOINFOHEADER& Format(const CMediaType& type) {
        return *reinterpret_cast<const VIDEOINFOHEADER*>(type.Format());
    }
    // As a fixture member this is built before SetUp and destroyed after TearDown, so interface
    // pointers local to a test are released while the apartment still exists.
    test::ComApartment com_;
    LONG objects_ = 0, gdi_ = 0;
};

TEST_F(CaptureFilterTest, NewFilterHasOnePinCapturingTheWholeScreen) {
    // Declared before the filter and so destroyed after it: the filter still calls the timer, to
    // end its period request, while it is being destroyed.
    test::FakeTimer timer;
    test::CaptureUnderTest c = test::MakeCapture(timer);
    EXPECT_EQ(c.impl->GetPinCount(), 1);
    ASSERT_NE(c.pin, nullptr);
    EXPECT_EQ(std::wstring(c.pin->Name()), L"Capture");
    // Zero in both times is the state before any frame or Run; Stop brings the filter back to it.
    EXPECT_EQ(c.impl->LastFrameTime(), 0);
    EXPECT_EQ(c.impl->StreamStartTime(), 0);
    CLSID clsid{};
    c.filter->GetClassID(&clsid);
    EXPECT_EQ(clsid, CLSID_VelmiroCapture);

    CMediaType type;
    ASSERT_EQ(c.pin->GetMediaType(0, &type), S_OK);
    EXPECT_EQ(type.majortype, MEDIATYPE_Video);
    EXPECT_EQ(type.subtype, MEDIASUBTYPE_RGB24);
    EXPECT_EQ(type.formattype, FORMAT_VideoInfo);
    EXPECT_TRUE(type.bFixedSizeSamples);
    EXPECT_FALSE(type.bTemporalCompression);
    // A row is 1024 * 3 = 3072 bytes, already a multiple of four and so without padding; 3072 *
    // 768 = 2,359,296.
    EXPECT_EQ(type.lSampleSize, 2359296u);
    // The 48 bytes of VIDEOINFOHEADER ahead of its bitmap header plus the 40 of the bitmap header,
    // with no palette or colour masks behind them.
    ASSERT_EQ(type.cbFormat, 88u);
    const VIDEOINFOHEADER& v = Format(type);
    // Counted in units of 100 ns: 1,000,000 is 100 ms, which makes ten frames per second the
    // default rate.
    EXPECT_EQ(v.AvgTimePerFrame, 1000000);
    EXPECT_EQ(v.bmiHeader.biSize, 40u);
    EXPECT_EQ(v.bmiHeader.biWidth, 1024);
    EXPECT_EQ(v.bmiHeader.biHeight, 768);
    EXPECT_EQ(v.bmiHeader.biPlanes, 1);
    EXPECT_EQ(v.bmiHeader.biBitCount, 24);
    EXPECT_EQ(v.bmiHeader.biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(v.bmiHeader.biSizeImage, 2359296u);
    EXPECT_EQ(v.rcSource.right, 0);
    EXPECT_EQ(v.rcTarget.right, 0);
    EXPECT_EQ(v.dwBitRate, 0u);

    // An index past the single type must leave the caller's object as it was constructed. A
    // negative index is an error of its own, not the end of the list.
    CMediaType untouched;
    EXPECT_EQ(c.pin->GetMediaType(1, &untouched), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(untouched.majortype, velmiro::kGuidNull);
    EXPECT_EQ(c.pin->GetMediaType(-1, &untouched), E_INVALIDARG);
}

// Shows which parts of a proposed type the pin compares: the subtype and the contents of the
// format block count, while the sample size and the fixed-size flag may differ. A change of one
// unit in a header field is enough for a refusal.
TEST_F(CaptureFilterTest, PinAcceptsOnlyItsCurrentType) {
    test::CaptureUnderTest c = test::MakeCapture();
    CMediaType current;
    c.pin->GetMediaType(0, &current);
    const struct {
        const char* change;
        // A plain function pointer suffices because the lambdas in the table capture nothing.
        void (*apply)(CMediaType&);
        HRESULT expected;
    } cases[] = {
        {"none", [](CMediaType&) {}, S_OK},
        {"AvgTimePerFrame",
         [](CMediaType& t) { reinterpret_cast<VIDEOINFOHEADER*>(t.Format())->AvgTimePerFrame++; },
         E_INVALIDARG},
        {"rcTarget",
         [](CMediaType& t) { reinterpret_cast<VIDEOINFOHEADER*>(t.Format())->rcTarget.right = 5; },
         E_INVALIDARG},
        {"biSizeImage",
         [](CMediaType& t) {
             reinterpret_cast<VIDEOINFOHEADER*>(t.Format())->bmiHeader.biSizeImage++;
         },
         E_INVALIDARG},
        {"subtype", [](CMediaType& t) { t.subtype = MEDIASUBTYPE_RGB32; }, E_INVALIDARG},
        {"lSampleSize", [](CMediaType& t) { t.lSampleSize = 7; }, S_OK},
        {"bFixedSizeSamples", [](CMediaType& t) { t.bFixedSizeSamples = FALSE; }, S_OK},
    };
    for (const auto& k : cases) {
        // Starts from a fresh copy in each round, so one case's change cannot carry over into the
        // next.
        CMediaType proposed = current;
        k.apply(proposed);
        EXPECT_EQ(c.pin->CheckMediaType(&proposed), k.expected) << k.change;
        // QueryAccept reports a refusal as S_FALSE, a success code, where CheckMediaType returns
        // the error itself. Callers testing with SUCCEEDED would take the refusal for a yes.
        EXPECT_EQ(c.pin->QueryAccept(&proposed), k.expected == S_OK ? S_OK : S_FALSE) << k.change;
    }
    // Enumerating the pin's types yields exactly one.
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(c.pin->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* got[3] = {};
    ULONG fetched = 0;
    // S_FALSE says that fewer types were delivered than the three asked for; fetched tells how
    // many of the slots are filled.
    EXPECT_EQ(types->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_TRUE(CMediaType(*got[0]) == current);
    // Next hands ownership of the type and its format block to the caller, so it has to be freed
    // here.
    velmiro::DeleteMediaType(got[0]);
}

// An allocator that records the request and grants a buffer size of the test's choosing: the size
// asked for plus grantDelta, rounded up to a multiple of roundTo when that is set (as allocators
// that hand out whole pages or aligned blocks do).
class FakeAllocator : public test::StackObject<IMemAllocator> {
public:
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request,
                               ALLOCATOR_PROPERTIES* actual) override {
        ++calls;
        // Stores the request before any adjustment, so tests can tell what the pin asked for from
        // what was granted.
        asked = *request;
        *actual = *request;
        // The delta goes in before the rounding, and the order matters: 923,520 - 100 = 923,420
        // rounds up to 923,456 in 64-byte blocks, which is still short of the frame.
        actual->cbBuffer = request->cbBuffer + grantDelta;
        // Integer division rounds up after adding roundTo - 1: with 4096, 923,520 becomes 226
        // blocks, or 925,696 bytes. A roundTo of zero skips the step and so avoids dividing by
        // zero.
        if (roundTo > 0) actual->cbBuffer = (actual->cbBuffer + roundTo - 1) / roundTo * roundTo;
        actual->cBuffers = grantedCount;
        // Succeeds even when less was granted than asked, so the pin has to compare the granted
        // size itself instead of relying on the result.
        return S_OK;
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit() override { return S_OK; }
    STDMETHODIMP Decommit() override { return S_OK; }
    STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }

    // Lets a test prove that a request was refused before the allocator was approached at all.
    int calls = 0;
    ALLOCATOR_PROPERTIES asked{};
    long grantDelta = 0;
    long roundTo = 0;
    long grantedCount = 1;
};

// A downstream input pin with wishes of its own and an allocator to offer.
class FakeInputPin : public test::StackObject<IMemInputPin> {
public:
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override {
        *allocator = &offered;
        return S_OK;
    }
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL) override {
        // Remembers the last allocator announced, so tests can check that the downstream pin was
        // told of the one finally chosen, including after a replacement.
        notified = allocator;
        return S_OK;
    }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override {
        *props = wishes;
        return S_OK;
    }
    STDMETHODIMP Receive(IMediaSample*) override { return S_OK; }
    STDMETHODIMP ReceiveMultiple(IMediaSample**, long, long*) override { return S_OK; }
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

    FakeAllocator offered;
    // Three buffers of 100 bytes, alignment 16, prefix 8. The count and size differ from what the
    // pin needs, so a test can see which wishes are overridden and which are passed on.
    ALLOCATOR_PROPERTIES wishes{3, 100, 16, 8};
    IMemAllocator* notified = nullptr;
};

TEST_F(CaptureFilterTest, PinAsksForOneBufferOfOneFrame) {
    test::CaptureUnderTest c = test::MakeCapture();
    // The odd width forces row padding: 641 * 3 = 1923 bytes, rounded up to 1924, times 480 rows
    // gives 923,520.
    test::SetRegion(c.pin, 0, 0, 641, 480);
    FakeInputPin downstream;
    IMemAllocator* chosen = nullptr;
    ASSERT_EQ(c.pin->DecideAllocator(&downstream, &chosen), S_OK);
    EXPECT_EQ(chosen, &downstream.offered);
    EXPECT_EQ(downstream.notified, &downstream.offered);
    const ALLOCATOR_PROPERTIES& asked = downstream.offered.asked;
    // The pin replaces the downstream pin's count of 3 and size of 100 with one buffer of one
    // frame, but keeps its alignment and prefix, which describe how the receiver needs the memory
    // laid out.
    EXPECT_EQ(asked.cBuffers, 1);
    EXPECT_EQ(asked.cbBuffer, 923520);
    EXPECT_EQ(asked.cbAlign, 16);
    EXPECT_EQ(asked.cbPrefix, 8);
    // DecideAllocator returns the allocator with a reference that belongs to the caller.
    chosen->Release();

    // Whatever buffer count is granted, a full-size buffer is accepted; one byte short is not.
    FakeAllocator allocator;
    // The count of 5 and the size of 1 are deliberately unlike the pin's needs; DecideBufferSize
    // has to overwrite them before it asks the allocator.
    ALLOCATOR_PROPERTIES request{5, 1, 1, 0};
    allocator.grantedCount = 4;
    EXPECT_EQ(c.pin->DecideBufferSize(&allocator, &request), S_OK);
    allocator.grantDelta = -1;
    EXPECT_EQ(c.pin->DecideBufferSize(&allocator, &request), E_FAIL);

    // A downstream allocator that falls short is replaced by a memory allocator of our own.
    downstream.offered.grantDelta = -1;
    // Cleared so that the check below sees the notification of this second negotiation and not the
    // one left from the first.
    downstream.notified = nullptr;
    ASSERT_EQ(c.pin->DecideAllocator(&downstream, &chosen), S_OK);
    EXPECT_NE(chosen, &downstream.offered);
    EXPECT_EQ(downstream.notified, chosen);
    ALLOCATOR_PROPERTIES actual{};
    // The fake answers E_NOTIMPL here, so success also confirms that a different allocator was
    // chosen.
    ASSERT_EQ(chosen->GetProperties(&actual), S_OK);
    EXPECT_EQ(actual.cbBuffer, 923520);
    chosen->Release();
}

// An allocator may grant more than was asked: a larger buffer, or the size rounded up to its own
// block size. The pin takes any buffer that holds a frame, and keeps the downstream pin's
// allocator for it; only a buffer smaller than a frame is refused.
TEST_F(CaptureFilterTest, PinTakesEveryAllocatorThatGrantsAtLeastOneFrame) {
    // Each case runs twice: once straight through DecideBufferSize, where a refusal shows as
    // E_FAIL, and once through DecideAllocator, where it shows as a switch to another allocator
    // while the call itself succeeds.
    test::CaptureUnderTest c = test::MakeCapture();
    test::SetRegion(c.pin, 0, 0, 641, 480);  // 923,520 bytes, a multiple of neither block size
    const struct {
        const char* what;
        long grantDelta, roundTo;
        long granted;
        bool taken;
    } cases[] = {
        {"exactly the frame", 0, 0, 923520, true},
        {"one byte more", 1, 0, 923521, true},
        {"a page more", 4096, 0, 927616, true},
        {"rounded up to whole pages", 0, 4096, 925696, true},
        {"rounded up to 512-byte blocks", 0, 512, 923648, true},
        {"one byte short", -1, 0, 923519, false},
        {"short even when rounded up to 64-byte blocks", -100, 64, 923456, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        FakeAllocator allocator;
        allocator.grantDelta = k.grantDelta;
        allocator.roundTo = k.roundTo;
        ALLOCATOR_PROPERTIES request{1, 1, 1, 0};
        EXPECT_EQ(c.pin->DecideBufferSize(&allocator, &request), k.taken ? S_OK : E_FAIL);
        EXPECT_EQ(allocator.asked.cbBuffer, 923520);

        // The same allocator offered by the downstream pin as the connection is made.
        FakeInputPin downstream;
        downstream.offered.grantDelta = k.grantDelta;
        downstream.offered.roundTo = k.roundTo;
        IMemAllocator* chosen = nullptr;
        ASSERT_EQ(c.pin->DecideAllocator(&downstream, &chosen), S_OK);
        ALLOCATOR_PROPERTIES granted{};
        // Checks the table, not the pin: repeating the recorded request yields the size the fake
        // granted during the negotiation. This also works when the fake was refused, as it keeps
        // the request it was given.
        downstream.offered.SetProperties(&downstream.offered.asked, &granted);
        EXPECT_EQ(granted.cbBuffer, k.granted) << "the case grants another size than meant";
        if (k.taken) {
            EXPECT_EQ(chosen, &downstream.offered) << "the downstream allocator was refused";
        } else {
            EXPECT_NE(chosen, &downstream.offered) << "a buffer short of a frame was taken";
        }
        // Holds for both outcomes: the downstream pin is told of the allocator in use, whether it
        // is its own or the replacement.
        EXPECT_EQ(downstream.notified, chosen);
        chosen->Release();
    }
}

// A frame of 2 GiB or more has no buffer size an allocator could be asked for: the pin answers
// E_OUTOFMEMORY and asks nothing. No size the filter accepts comes near (SetFormat and the region
// keep within the screen), so the pin is given such a format directly, as its own geometry
// would describe that region.
TEST_F(CaptureFilterTest, PinRefusesABufferForAFrameOfTwoGibibytesOrMore) {
    test::CaptureUnderTest c = test::MakeCapture();
    const struct {
        const char* what;
        LONG width, height;
        // A signed 32-bit value on Windows, as is cbBuffer, so 2,147,483,647 is the largest size
        // that can be requested. Rows are padded to four bytes: a width of 21,845 takes 65,535
        // bytes, padded to 65,536, and 32,768 such rows are one byte too many.
        long buffer;  // 0: refused
    } cases[] = {
        {"2 GiB less one row of 65,536 bytes", 21845, 32767, 2147418112},
        {"the last height below 2 GiB at 98,304 bytes a row", 32768, 21845, 2147450880},
        {"exactly 2 GiB", 21845, 32768, 0},
        {"2 GiB and one row", 32768, 21846, 0},
        {"4 GiB and 128 KiB, which wraps to 128 KiB in 32 bits", 65536, 21846, 0},
        {"the widest frame", 2147483647, 1, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const CMediaType huge = velmiro::BuildCaptureMediaType({10, 0, 0, k.width, k.height});
        // Makes sure the builder carried the dimensions through unchanged; otherwise a case could
        // pass with a smaller frame than it names.
        ASSERT_EQ(Format(huge).bmiHeader.biWidth, k.width);
        ASSERT_EQ(Format(huge).bmiHeader.biHeight, k.height);
        ASSERT_EQ(c.pin->SetMediaType(&huge), S_OK);
        FakeAllocator allocator;
        ALLOCATOR_PROPERTIES request{1, 1, 1, 0};
        if (k.buffer == 0) {
            EXPECT_EQ(c.pin->DecideBufferSize(&allocator, &request), E_OUTOFMEMORY);
            // The size has to be judged before the request is made. A 32-bit product of 196,608 *
            // 21,846 would wrap to 131,072 and look like an ordinary small buffer.
            EXPECT_EQ(allocator.calls, 0)
                << "the allocator was asked for " << allocator.asked.cbBuffer << " bytes";
        } else {
            EXPECT_EQ(c.pin->DecideBufferSize(&allocator, &request), S_OK);
            EXPECT_EQ(allocator.calls, 1);
            EXPECT_EQ(allocator.asked.cbBuffer, k.buffer);
            EXPECT_EQ(allocator.asked.cBuffers, 1);
        }
    }
}

TEST_F(CaptureFilterTest, InterfacesAndPropertyPages) {
    test::CaptureUnderTest c = test::MakeCapture();
    ComPtr<ICaptureSettings> settings;
    ComPtr<ISpecifyPropertyPages> pages;
    ComPtr<IFileSourceFilter> source;
    ComPtr<IAMovieSetup> setup;
    ASSERT_EQ(c.filter->QueryInterface(IID_ICaptureSettings, &settings), S_OK);
    ASSERT_EQ(c.filter.As(&pages), S_OK);
    ASSERT_EQ(c.filter.As(&source), S_OK);
    ASSERT_EQ(c.filter.As(&setup), S_OK);
    // Five interface pointers to one filter. Querying every listed IID from each of them checks
    // that no interface is a dead end, as COM requires of a single object.
    IUnknown* publics[] = {c.filter.Get(), settings.Get(), pages.Get(), source.Get(), setup.Get()};
    const IID* iids[] = {&IID_ICaptureSettings, &IID_ISpecifyPropertyPages, &IID_IFileSourceFilter,
                         &IID_IAMovieSetup,     &IID_IBaseFilter,           &IID_IMediaFilter,
                         &IID_IPersist};
    ComPtr<IUnknown> identity;
    c.filter.As(&identity);
    for (IUnknown* from : publics) {
        for (const IID* iid : iids) {
            ComPtr<IUnknown> got;
            EXPECT_EQ(from->QueryInterface(*iid, &got), S_OK);
        }
        ComPtr<IUnknown> unknown;
        from->QueryInterface(IID_PPV_ARGS(&unknown));
        // COM identity: asking any interface of an object for IUnknown must give the same pointer,
        // since clients compare those pointers to tell objects apart.
        EXPECT_EQ(unknown, identity);
    }
    EXPECT_EQ(setup->Register(), S_FALSE);

    CAUUID list{};
    ASSERT_EQ(pages->GetPages(&list), S_OK);
    ASSERT_EQ(list.cElems, 1u);
    EXPECT_EQ(list.pElems[0], CLSID_VelmiroPropertyPage);
    // The page list is allocated with the COM task allocator and belongs to the caller.
    CoTaskMemFree(list.pElems);
    EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);

    ComPtr<IUnknown> none;
    // Stream configuration is not offered through this interface, and a failed query must leave
    // the output pointer null.
    EXPECT_EQ(c.filter->QueryInterface(IID_IAMStreamConfig, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(c.pin->Notify(nullptr, Quality{}), E_NOTIMPL);
    EXPECT_EQ(c.pin->QueryInterface(IID_IPin, nullptr), E_POINTER);
}

TEST_F(CaptureFilterTest, AggregatedFilterAnswersWithItsController) {
    struct Outer : IUnknown {
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
            if (riid == IID_IUnknown) {
                *ppv = this;
                return S_OK;
            }
            return inner->QueryInterface(riid, ppv);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return 2; }
        STDMETHODIMP_(ULONG) Release() override { return 1; }
        IUnknown* inner = nullptr;
    } outer;
    HRESULT hr = S_OK;
    velmiro::CUnknown* inner = velmiro::CaptureFilter::CreateInstance(&outer, &hr);
    ASSERT_NE(inner, nullptr);
    // The new object starts without a reference. This temporary one keeps it alive through the
    // query; once it is dropped, the reference held in outer.inner is the one left.
    inner->NonDelegatingAddRef();
    inner->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&outer.inner));
    inner->NonDelegatingRelease();
    ComPtr<ICaptureSettings> settings;
    ASSERT_EQ(outer.inner->QueryInterface(IID_ICaptureSettings, &settings), S_OK);
    IUnknown* controller = nullptr;
    // An interface of the aggregated filter passes its IUnknown methods to the controller, so the
    // identity it reports is the outer object's.
    settings->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&controller));
    EXPECT_EQ(controller, &outer);
    IUnknown* own = nullptr;
    outer.inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&own));
    // The non-delegating IUnknown is the exception: it answers for the filter itself, which gives
    // the controller a way to hold and release it.
    EXPECT_EQ(own, outer.inner);
    own->Release();
    // Must come before the release below: that one destroys the filter, and this pointer leads
    // into it.
    settings.Reset();
    EXPECT_EQ(outer.inner->Release(), 0u);
}

// Ten frames per second through the filter, with frames early, late and on time, a Stop and a
// second Run, driven by a counter of our own; Sleep advances the counter by exactly the time slept.
TEST_F(CaptureFilterTest, PacingAndStampsFollowTheClockFromTheLastRun) {
    test::FakeTimer timer;
    test::CaptureUnderTest c = test::MakeCapture(timer);
    struct Row {
        const char* event;
        uint32_t now;  // counter before the event
        int64_t wait;  // -1: no Sleep at all
        // A start of -1 marks the row as a Run instead of a frame; no frame in the table has a
        // negative start.
        int64_t start, stop, lastAfter;
    };
    const Row rows[] = {
        {"frame A, paused from stopped", 5010, -1, 0, 1000000, 5010},
        {"Run at 5400", 5400, -1, -1, -1, 5400},
        {"frame B", 5417, 83, 1000000, 2000000, 5500},
        {"frame C", 5518, 82, 2000000, 3000000, 5600},
        {"frame D, late", 5753, -1, 3530000, 4530000, 5753},
        {"frame E", 5765, 88, 4530000, 5530000, 5853},
        {"frame F, on time", 5953, 0, 5530000, 6530000, 5953},
    };
    for (const Row& r : rows) {
        timer.Set(r.now);
        size_t sleepsBefore = timer.Sleeps().size();
        if (r.start < 0) {
            // The time passed is 0, yet the stream start becomes 5400: stamps count from the
            // filter's own clock reading at Run, not from the graph's start time.
            EXPECT_EQ(c.filter->Run(0), S_OK);
            EXPECT_EQ(c.impl->StreamStartTime(), 5400);
        } else {
            test::FakeSample sample(16);
            // Frame B: 5417 is 17 ms after the Run, so 83 ms remain of 100; it ends at 5500 and
            // starts at 100 ms, or 1,000,000 units. Frame D comes 153 ms after C, does not wait
            // and starts at 353 ms. E is then paced from D's 5753, not from the missed slot.
            c.impl->PaceAndStamp(&sample, 10);
            ASSERT_TRUE(sample.timeSet) << r.event;
            EXPECT_EQ(sample.start, r.start) << r.event;
            EXPECT_EQ(sample.stop, r.stop) << r.event;
        }
        auto sleeps = timer.Sleeps();
        if (r.wait < 0) {
            // No Sleep and a Sleep of 0 are different outcomes: a frame exactly on time still
            // makes the call, a late one does not.
            EXPECT_EQ(sleeps.size(), sleepsBefore) << r.event;
        } else {
            ASSERT_EQ(sleeps.size(), sleepsBefore + 1) << r.event;
            EXPECT_EQ(sleeps.back(), uint32_t(r.wait)) << r.event;
        }
        EXPECT_EQ(c.impl->LastFrameTime(), r.lastAfter) << r.event;
    }
    EXPECT_EQ(c.filter->Stop(), S_OK);
    EXPECT_EQ(c.impl->LastFrameTime(), 0);
    EXPECT_EQ(c.impl->StreamStartTime(), 0);
    EXPECT_EQ(c.filter->Stop(), S_OK);  // stopping a stopped filter clears them again

    // At 7 and 30 frames per second, frames on time wait the truncated interval and last the
    // nominal duration.
    for (auto [rate, interval, duration] : {std::tuple{7, 142u, 1428571}, {30, 33u, 333333}}) {
        timer.Set(100000);
        c.filter->Run(0);
        test::FakeSample first(16), second(16);
        c.impl->PaceAndStamp(&first, rate);
        // Nothing but the pacer's Sleep advances the counter between the two frames, so their
        // spacing is exactly one interval: 142 ms at 7 frames per second, while the nominal
        // duration is 142.8571 ms. Consecutive samples therefore overlap slightly.
        c.impl->PaceAndStamp(&second, rate);
        EXPECT_EQ(timer.Sleeps().back(), interval);
        EXPECT_EQ(second.start - first.start, interval * 10000);
        EXPECT_EQ(second.stop - second.start, duration);
        c.filter->Stop();
    }
}

TEST_F(CaptureFilterTest, PeriodRequestEndsAfterThePinIsGone) {
    for (bool capsFail : {false, true}) {
        test::FakeTimer timer;
        timer.capsFail = capsFail;
        // A value no live count can have, so the comparison below also fails if the callback did
        // not run.
        LONG objectsAtEnd = -1;
        // Takes the object count from inside the filter's destruction, at the moment the period is
        // ended.
        timer.onEndPeriod = [&] { objectsAtEnd = velmiro::CUnknown::ObjectCount(); };
        test::CaptureUnderTest c = test::MakeCapture(timer);
        ASSERT_EQ(timer.begun.size(), 1u);
        EXPECT_EQ(timer.begun[0], capsFail ? 1u : 3u);
        LONG objectsAlive = velmiro::CUnknown::ObjectCount();  // the filter and its pin
        c = {};
        // The periods ended must match those begun in number, value and order; Windows expects
        // each period request to be undone with the same value.
        ASSERT_EQ(timer.ended, timer.begun);
        // One less than before: the pin is gone, while the filter still counts as alive because
        // its destruction has not finished.
        EXPECT_EQ(objectsAtEnd, objectsAlive - 1) << "the pin is deleted before the period ends";
    }
}

TEST_F(CaptureFilterTest, FailedFramesReleaseEverythingAndAreStillStamped) {
    test::FakeTimer timer;
    timer.Set(1000);
    test::CaptureUnderTest c = test::MakeCapture(timer);
    test::SetRegion(c.pin, 0, 0, 64, 32);
    // 64 * 3 = 192 bytes a row need no padding, so the frame is 6144 bytes.
    const long frame = 64 * 3 * 32;

    test::FakeSample good(frame);
    EXPECT_EQ(c.pin->FillBuffer(&good), S_OK);
    EXPECT_EQ(good.actualLength, frame);
    EXPECT_TRUE(good.syncPoint);
    EXPECT_TRUE(good.timeSet);

    test::FakeSample small(frame - 1);
    // One byte short is enough to reject the sample. The frame still passes through the pacer,
    // which is why it carries time stamps.
    EXPECT_EQ(c.pin->FillBuffer(&small), S_FALSE);
    EXPECT_TRUE(small.timeSet);
    EXPECT_TRUE(small.Untouched()) << "nothing is written into a short buffer";

    test::FakeSample throwing(frame);
    // The exception must not leave FillBuffer; it comes back as S_FALSE like the short buffer.
    throwing.throwOnGetPointer = true;
    EXPECT_EQ(c.pin->FillBuffer(&throwing), S_FALSE);
    EXPECT_TRUE(throwing.timeSet);
    // Checked while the filter is still alive, so it also shows that no GDI object is kept between
    // frames, which the check in TearDown could not tell.
    EXPECT_EQ(velmiro::gdi::LiveObjects(), gdi_);
}

TEST_F(CaptureFilterTest, DesktopAttachBindsAndDetachRestores) {
    velmiro::DesktopAttachment never;
    // Detach returns whether there was anything to undo, so calling it without an Attach is
    // harmless and yields false.
    EXPECT_FALSE(never.Detach());

    const HWINSTA station = GetProcessWindowStation();
    const HDESK before = GetThreadDesktop(GetCurrentThreadId());
    velmiro::DesktopAttachment attach;
    EXPECT_EQ(attach.Attach(), S_OK);
    const HDESK bound = GetThreadDesktop(GetCurrentThreadId());
    // A different handle proves that the desktop was opened anew and bound to this thread, even if
    // both handles should name the same desktop.
    EXPECT_NE(bound, before);
    char name[64] = {};
    DWORD size = 0;
    GetUserObjectInformationA(bound, UOI_NAME, name, sizeof name, &size);
    EXPECT_STREQ(name, "Default");
    const HWINSTA attached = GetProcessWindowStation();
    EXPECT_NE(attached, station);
    GetUserObjectInformationA(attached, UOI_NAME, name, sizeof name, &size);
    EXPECT_STREQ(name, "WinSta0");

    // Only the bound thread can unbind itself; another thread's desktop stays as it is.
    std::thread other([&] {
        const HDESK own = GetThreadDesktop(GetCurrentThreadId());
        // Called from a thread that did not attach, this has to do nothing: neither that thread's
        // desktop nor the binding of the main thread may change.
        attach.ReleaseThreadDesktop();
        EXPECT_EQ(GetThreadDesktop(GetCurrentThreadId()), own);
    });
    other.join();
    EXPECT_EQ(GetThreadDesktop(GetCurrentThreadId()), bound);

    attach.ReleaseThreadDesktop();
    // The thread has to be back on its former desktop before the opened one is closed, since
    // CloseDesktop fails for a handle that a thread is still using.
    EXPECT_EQ(GetThreadDesktop(GetCurrentThreadId()), before);
    EXPECT_FALSE(GetUserObjectInformationA(bound, UOI_NAME, name, sizeof name, &size))
        << "the opened desktop is closed";
    EXPECT_EQ(GetProcessWindowStation(), attached) << "the station waits for Detach";
    EXPECT_TRUE(attach.Detach());
    // The same order applies to the station: CloseWindowStation fails for the one assigned to the
    // process, so the former station is put back first.
    EXPECT_EQ(GetProcessWindowStation(), station);
    EXPECT_FALSE(GetUserObjectInformationA(attached, UOI_NAME, name, sizeof name, &size))
        << "the opened station is closed";
    EXPECT_EQ(GetThreadDesktop(GetCurrentThreadId()), before);
    EXPECT_FALSE(attach.Detach());
}

TEST_F(CaptureFilterTest, StreamingRunsAreStampedFromRunAndLeakNothing) {
    test::CaptureUnderTest c = test::MakeCapture();
    test::SetRegion(c.pin, 0, 0, 64, 48);
    for (auto [rate, minimumStep] : {std::pair{30, 330000LL}, {7, 1420000LL}}) {
        // The zeros fill the region fields; the flag names the frame rate as the setting to
        // change.
        c.pin->ChangeSettings({rate, 0, 0, 0, 0}, velmiro::CapturePin::kFrameRate);
        test::SampleCollector collector(false);  // outlives the graph
        test::GrabberGraph g;
        ASSERT_EQ(g.Build(c.filter.Get()), S_OK);
        g.grabber->SetCallback(&collector, 0);
        ASSERT_EQ(g.Connect(c.filter.Get()), S_OK);
        g.RemoveClock();  // no clock: only our pacing spaces the frames

        ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
        // Waiting here before the Run guarantees that the first sample was stamped while no stream
        // start was set, which the check for a start of 0 relies on.
        ASSERT_TRUE(collector.WaitFor(1, 5s));
        ASSERT_TRUE(SUCCEEDED(g.control->Run()));
        ASSERT_TRUE(collector.WaitFor(rate == 30 ? 12 : 5, 10s));
        // What came before the stop: a frame in progress during the stop is stamped from 0.
        auto samples = collector.Samples();
        test::StopGraph(g.control.Get());
        EXPECT_EQ(samples[0].start, 0) << "paused before the run";
        const int64_t duration = 10000000 / rate;
        for (size_t i = 0; i < samples.size(); ++i) {
            ASSERT_EQ(samples[i].timeResult, S_OK);
            // The clock counts whole milliseconds, and one millisecond is 10,000 units.
            EXPECT_EQ(samples[i].start % 10000, 0) << i;
            EXPECT_EQ(samples[i].stop - samples[i].start, duration) << i;
            EXPECT_LE(samples[i].actualLength, samples[i].bufferSize);
            // The first sample is stamped from 0 and the second from the Run, so the gap between
            // them is no frame interval. From the third on, both stamps share one origin and must
            // be at least one truncated interval apart, 33 or 142 ms.
            if (i >= 2) {
                EXPECT_GE(samples[i].start - samples[i - 1].start, minimumStep) << i;
            }
        }
        EXPECT_GT(samples[1].start, 0) << "counted from the run";
        // Takes the filter out of this graph before the next round adds the same filter to a new
        // one, and ends the callbacks while the collector still exists.
        g.Release();
    }
    // Two streams, one attach.
    EXPECT_EQ(c.pin->DesktopAttachAttempts(), 1);
}

}  // namespace
