// The tests' own support, where a fault would make other tests pass that should fail: the
// fake sample's guarded buffer must end exactly at an inaccessible page, the stand-ins'
// QueryInterface must answer exactly their interfaces, the handle count must see a planted leak
// by its type, and the watchdog must end a hung test program with its message and leave one
// that keeps its bounds alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/scoped_handle.h"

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

// Handles this test opens and keeps, by type name: a planted leak that the count must see.
struct PlantedHandles {
    std::vector<velmiro::UniqueHandle> kept;
    std::map<std::string, long> byType;
    void Keep(HANDLE handle, const char* type) {
        kept.emplace_back(handle);
        ++byType[type];
    }
};

DWORD WINAPI ReturnAtOnce(void*) { return 0; }

TEST(HandleCount, SeesEveryHandleThatAProcessKeepsByItsTypeAndNothingOnceItIsClosed) {
    const struct {
        const char* name;
        std::function<void(PlantedHandles&)> plant;
    } cases[] = {
        {"five events",
         [](PlantedHandles& p) {
             for (int i = 0; i < 5; ++i)
                 p.Keep(CreateEventW(nullptr, TRUE, FALSE, nullptr), "Event");
         }},
        {"a semaphore and an ended thread",
         [](PlantedHandles& p) {
             p.Keep(CreateSemaphoreW(nullptr, 0, 1, nullptr), "Semaphore");
             HANDLE thread = CreateThread(nullptr, 0, ReturnAtOnce, nullptr, 0, nullptr);
             p.Keep(thread, "Thread");
             WaitForSingleObject(thread, 10000);
         }},
        // The runtime gives out the lowest free value: the one kept lies above 900 free ones.
        {"an event above 900 closed handles",
         [](PlantedHandles& p) {
             std::vector<velmiro::UniqueHandle> closed;
             for (int i = 0; i < 900; ++i) {
                 closed.emplace_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
             }
             p.Keep(CreateEventW(nullptr, TRUE, FALSE, nullptr), "Event");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ResourceSample before = test::SampleResources();
        ASSERT_GT(before.handles, 0) << "the process has handles of its own (its threads, files)";
        PlantedHandles planted;
        c.plant(planted);
        for (const velmiro::UniqueHandle& handle : planted.kept) ASSERT_TRUE(handle);
        const test::ResourceSample leaked = test::SampleResources();
        EXPECT_EQ(leaked.handles - before.handles, static_cast<long>(planted.kept.size()))
            << test::DescribeHandleChange(before, leaked);
        std::map<std::string, int> indices;
        for (const velmiro::UniqueHandle& handle : planted.kept) {
            const int index = test::HandleTypeIndex(handle.get());
            ASSERT_GE(index, 0);
            indices[test::HandleTypeName(index)] = index;
        }
        for (const auto& [type, count] : planted.byType) {
            ASSERT_EQ(indices.count(type), 1u) << type << " is named otherwise";
            EXPECT_EQ(leaked.handlesByType[indices[type]] - before.handlesByType[indices[type]],
                      count)
                << type;
        }
        const HANDLE value = planted.kept.front().get();
        planted.kept.clear();
        EXPECT_EQ(test::HandleTypeIndex(value), -1) << "a closed handle has no type";
        const test::ResourceSample after = test::SampleResources();
        EXPECT_EQ(after.handles, before.handles) << test::DescribeHandleChange(before, after);
        EXPECT_EQ(test::DescribeHandleChange(before, after), "no type changed");
    }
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
