// The interactive desktop attach of several filters in one process, through real graphs: the
// window station is attached once for all of them and given back when the last one goes,
// whatever the order; each worker's desktop is closed once its thread has ended; the thread
// that releases the filters keeps its own desktop; no station or desktop handle is left open.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "tests/support/capture.h"
#include "tests/support/resources.h"

using namespace std::chrono_literals;

namespace {

// The name of a window station or desktop; empty when the handle is not (or no longer) open.
std::string ObjectName(HANDLE object) {
    char name[64] = {};
    DWORD size = 0;
    if (!GetUserObjectInformationA(object, UOI_NAME, name, sizeof name, &size)) return {};
    return name;
}

// Collects samples and notes the window station and desktop of the thread that delivers them,
// the pin's worker.
class BindingCollector : public test::SampleCollector {
public:
    BindingCollector() : SampleCollector(false) {}

    STDMETHODIMP SampleCB(double time, IMediaSample* sample) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            station_ = GetProcessWindowStation();
            desktop_ = GetThreadDesktop(GetCurrentThreadId());
            desktopName_ = ObjectName(desktop_);
        }
        return SampleCollector::SampleCB(time, sample);
    }

    HWINSTA Station() {
        std::lock_guard<std::mutex> lock(mutex_);
        return station_;
    }
    HDESK Desktop() {
        std::lock_guard<std::mutex> lock(mutex_);
        return desktop_;
    }
    std::string DesktopName() {
        std::lock_guard<std::mutex> lock(mutex_);
        return desktopName_;
    }

private:
    std::mutex mutex_;
    HWINSTA station_ = nullptr;
    HDESK desktop_ = nullptr;
    std::string desktopName_;
};

// One filter streaming into its own graph. The collector outlives the graph, the graph the
// filter's last reference.
struct StreamingFilter {
    test::CaptureUnderTest capture;
    BindingCollector collector;
    test::GrabberGraph graph;
};

// A filter whose worker has delivered a frame into a paused graph (no clock: the first sample
// reaches the grabber at once and stays in the renderer).
std::unique_ptr<StreamingFilter> Stream() {
    auto s = std::make_unique<StreamingFilter>();
    s->capture = test::MakeCapture();
    test::SetRegion(s->capture.pin, 0, 0, 64, 48);
    EXPECT_EQ(s->graph.Build(s->capture.filter.Get()), S_OK);
    s->graph.grabber->SetCallback(&s->collector, 0);
    EXPECT_EQ(s->graph.Connect(s->capture.filter.Get()), S_OK);
    s->graph.RemoveClock();
    EXPECT_TRUE(SUCCEEDED(s->graph.control->Pause()));
    EXPECT_TRUE(s->collector.WaitFor(1, 5s));
    return s;
}

// Stops and releases the graph, which ends the worker, then the filter's last reference on this
// thread. The worker's desktop is closed once the worker has ended, before the filter goes.
void Release(StreamingFilter& s) {
    s.graph.Release();
    EXPECT_EQ(ObjectName(s.collector.Desktop()), "") << "worker's desktop still open";
    s.capture = {};
}

TEST(DesktopAttachTest, OverlappingFiltersGiveBackTheStationInAnyOrder) {
    test::ComApartment com;
    const LONG objects = velmiro::CUnknown::ObjectCount();
    const HWINSTA station = GetProcessWindowStation();
    const HDESK desktop = GetThreadDesktop(GetCurrentThreadId());
    ASSERT_EQ(ObjectName(station), "WinSta0");
    ASSERT_NE(ObjectName(desktop), "");
    const int stationType = test::HandleTypeIndex(station);
    const int desktopType = test::HandleTypeIndex(desktop);
    ASSERT_GE(stationType, 0);
    ASSERT_GE(desktopType, 0);
    const test::ResourceSample before = test::SampleResources();

    std::unique_ptr<StreamingFilter> a = Stream();
    std::unique_ptr<StreamingFilter> y = Stream();
    std::unique_ptr<StreamingFilter> z = Stream();
    ASSERT_FALSE(HasFailure());

    // One station opened for the three; each worker on a desktop "Default" of its own.
    const HWINSTA shared = a->collector.Station();
    EXPECT_NE(shared, station);
    EXPECT_EQ(ObjectName(shared), "WinSta0");
    for (StreamingFilter* s : {a.get(), y.get(), z.get()}) {
        EXPECT_EQ(s->capture.pin->DesktopAttachAttempts(), 1);
        EXPECT_EQ(s->collector.Station(), shared);
        EXPECT_EQ(s->collector.DesktopName(), "Default");
        EXPECT_NE(s->collector.Desktop(), desktop);
    }
    EXPECT_NE(a->collector.Desktop(), y->collector.Desktop());
    EXPECT_NE(y->collector.Desktop(), z->collector.Desktop());
    EXPECT_EQ(GetProcessWindowStation(), shared);
    EXPECT_EQ(GetThreadDesktop(GetCurrentThreadId()), desktop);

    // Released A, Z, Y: the station stays while any filter remains.
    Release(*a);
    EXPECT_EQ(GetProcessWindowStation(), shared);
    EXPECT_EQ(ObjectName(shared), "WinSta0");
    Release(*z);
    EXPECT_EQ(GetProcessWindowStation(), shared);
    EXPECT_EQ(ObjectName(shared), "WinSta0");
    Release(*y);

    EXPECT_EQ(GetProcessWindowStation(), station);
    EXPECT_EQ(ObjectName(station), "WinSta0");
    EXPECT_EQ(ObjectName(shared), "") << "the shared station is still open";
    EXPECT_EQ(GetThreadDesktop(GetCurrentThreadId()), desktop);
    EXPECT_NE(ObjectName(desktop), "");
    const test::ResourceSample after = test::SampleResources();
    EXPECT_EQ(after.handlesByType[stationType], before.handlesByType[stationType]);
    EXPECT_EQ(after.handlesByType[desktopType], before.handlesByType[desktopType]);
    EXPECT_EQ(velmiro::CUnknown::ObjectCount(), objects) << "objects leaked";
}

}  // namespace
