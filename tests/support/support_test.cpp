// The tests' own support, where a fault would make other tests pass that should fail: the
// fake sample's guarded buffer must end exactly at an inaccessible page, the stand-ins'
// QueryInterface must answer exactly their interfaces, and the watchdog must end a hung test
// program with its message and leave one that keeps its bounds alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tests/support/fake_sample.h"
#include "tests/support/fakes.h"
#include "tests/support/resources.h"

using namespace std::chrono_literals;

namespace {

DWORD Protection(const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(address, &info, sizeof info) == 0) return 0;
    return info.Protect;
}

TEST(FakeSample, AGuardedBufferEndsExactlyAtAnInaccessiblePage) {
    for (const long size : {1L, 4095L, 4096L, 4097L, 1024L * 768 * 3}) {
        test::FakeSample sample(size, test::FakeSample::Memory::kGuarded);
        ASSERT_TRUE(sample.Valid()) << size;
        BYTE* data = nullptr;
        ASSERT_EQ(sample.GetPointer(&data), S_OK);
        EXPECT_EQ(sample.GetSize(), size);
        EXPECT_EQ(Protection(data), static_cast<DWORD>(PAGE_READWRITE)) << size;
        EXPECT_EQ(Protection(data + size - 1), static_cast<DWORD>(PAGE_READWRITE)) << size;
        EXPECT_EQ(Protection(data + size), static_cast<DWORD>(PAGE_NOACCESS)) << size;
        EXPECT_TRUE(sample.Untouched()) << size;
        data[size - 1] = 0;
        EXPECT_FALSE(sample.Untouched()) << "the last byte is part of the buffer";
    }
}

TEST(FakeSample, RecordsWhatThePinSetsAndRefusesALengthBeyondItsBuffer) {
    for (const auto memory :
         {test::FakeSample::Memory::kHeap, test::FakeSample::Memory::kGuarded}) {
        test::FakeSample sample(64, memory);
        REFERENCE_TIME start = 0, stop = 0;
        EXPECT_EQ(sample.GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
        REFERENCE_TIME setStart = 10, setStop = 20;
        EXPECT_EQ(sample.SetTime(&setStart, &setStop), S_OK);
        EXPECT_EQ(sample.GetTime(&start, &stop), S_OK);
        EXPECT_EQ(start, 10);
        EXPECT_EQ(stop, 20);
        EXPECT_EQ(sample.SetActualDataLength(64), S_OK);
        EXPECT_EQ(sample.GetActualDataLength(), 64);
        EXPECT_EQ(sample.SetActualDataLength(65), VFW_E_BUFFER_OVERFLOW);
        EXPECT_EQ(sample.SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
        EXPECT_EQ(sample.IsSyncPoint(), S_FALSE);
        EXPECT_EQ(sample.SetSyncPoint(TRUE), S_OK);
        EXPECT_EQ(sample.IsSyncPoint(), S_OK);
    }
}

TEST(StackObject, AnswersExactlyTheInterfacesOfTheStandIn) {
    test::CountingGraph graph;
    const struct {
        const char* name;
        const IID& iid;
        void* expected;
    } cases[] = {
        {"IUnknown", IID_IUnknown, static_cast<IFilterGraph*>(&graph)},
        {"IFilterGraph", IID_IFilterGraph, static_cast<IFilterGraph*>(&graph)},
        {"IMediaControl", IID_IMediaControl, static_cast<IMediaControl*>(&graph)},
        {"IGraphBuilder", IID_IGraphBuilder, nullptr},
        {"IMediaSample", IID_IMediaSample, nullptr},
        {"IBaseFilter", IID_IBaseFilter, nullptr},
    };
    for (const auto& c : cases) {
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(graph.QueryInterface(c.iid, &out), c.expected ? S_OK : E_NOINTERFACE) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
    EXPECT_EQ(graph.QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(graph.AddRef(), 2u) << "a stand-in on the stack is never freed by a Release";
    EXPECT_EQ(graph.Release(), 1u);
}

// The watchdog ends the process it runs in, so these run in a child of their own.
TEST(WatchdogDeathTest, AStepPastItsBoundEndsTheProgramNamingTheOtherWatchdogsSteps) {
    EXPECT_EXIT(
        {
            test::Watchdog other;
            other.Arm("the other step", 60s);
            test::Watchdog idle;
            test::Watchdog watchdog;
            watchdog.OnHang([] { std::fprintf(stderr, "graph: still paused\n"); });
            watchdog.Arm("a hung step", 100ms);
            Sleep(30000);
            std::exit(0);
        },
        ::testing::ExitedWithCode(3),
        "HANG: \"a hung step\" did not finish within 100 ms; ending the process\\s"
        "HANG: meanwhile \"the other step\" has run for \\d+ ms\\s"
        "HANG: meanwhile another watchdog times nothing\\s"
        "graph: still paused");
}

TEST(WatchdogDeathTest, ArmingAgainRestartsTheBoundAndDisarmingEndsIt) {
    EXPECT_EXIT(
        {
            test::Watchdog watchdog;
            watchdog.Arm("first", 2000ms);
            Sleep(1200);
            watchdog.Arm("second", 2000ms);
            Sleep(1200);
            watchdog.Disarm();
            Sleep(2500);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
