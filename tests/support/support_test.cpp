// The tests' own support, where a fault would make other tests pass that should fail: the
// fake sample's guarded buffer must end exactly at an inaccessible page, the stand-ins'
// QueryInterface must answer exactly their interfaces, the handle count must see a planted leak
// by its type, and the watchdogs (a step's, and the test watch of the test main) must end a
// hung test program with their report and exit code, naming the test, its step and where its
// threads stand, and leave one that keeps its bounds alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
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

// The watchdogs end the process they run in, so these run in a child of their own.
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
        ::testing::ExitedWithCode(test::kHangExitCode),
        "HANG: \"a hung step\" did not finish within 100 ms, in test "
        "WatchdogDeathTest.AStepPastItsBoundEndsTheProgramNamingTheOtherWatchdogsSteps; "
        "ending the program with exit code 124\\s"
        "HANG: meanwhile \"the other step\" has run for \\d+ ms\\s"
        "HANG: meanwhile another watchdog times nothing\\s"
        "graph: still paused\\s"
        "HANG: thread \\d+ \\(runs the test\\): ");
}

// Each sleep is 300 ms short of the bound, the two together 400 ms past it.
TEST(WatchdogDeathTest, ArmingAgainRestartsTheBoundAndDisarmingEndsIt) {
    EXPECT_EXIT(
        {
            test::Watchdog watchdog;
            watchdog.Arm("first", 1000ms);
            Sleep(700);
            watchdog.Arm("second", 1000ms);
            Sleep(700);
            watchdog.Disarm();
            Sleep(1300);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Waits in a function of this program, as a deadlock of ours would.
__attribute__((noinline)) void WaitForEver(HANDLE never) {
    const DWORD result = WaitForSingleObject(never, INFINITE);
    std::fprintf(stderr, "the wait ended: %lu\n", static_cast<unsigned long>(result));
}

DWORD WINAPI WaitForEverOnAThread(void* never) {
    WaitForEver(static_cast<HANDLE>(never));
    return 0;
}

std::string ThisProgramsName() {
    WCHAR path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::string name;
    for (DWORD i = 0; i < length; ++i) {
        name = path[i] == L'\\' ? std::string() : name + static_cast<char>(path[i]);
    }
    return name;
}

// The line of the report that begins with start, or an empty string.
std::string LineStartingWith(const std::string& text, const std::string& start) {
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        if (text.compare(at, start.size(), start) == 0) return text.substr(at, end - at);
        at = end + 1;
    }
    return {};
}

// Matches a hang report that check finds no fault in; check answers what is wrong, or "".
class ReportPasses : public ::testing::MatcherInterface<const std::string&> {
public:
    ReportPasses(const char* what, std::function<std::string(const std::string&)> check)
        : what_(what), check_(std::move(check)) {}
    bool MatchAndExplain(const std::string& report,
                         ::testing::MatchResultListener* listener) const override {
        const std::string fault = check_(report);
        *listener << fault;
        return fault.empty();
    }
    void DescribeTo(std::ostream* os) const override { *os << what_; }

private:
    const char* what_;
    std::function<std::string(const std::string&)> check_;
};

::testing::Matcher<const std::string&> Report(
    const char* what, std::function<std::string(const std::string&)> check) {
    return ::testing::MakeMatcher(std::make_unique<ReportPasses>(what, std::move(check)).release());
}

// The test by name with its declared bound, the step of its watchdog, and a line for each of its
// two hung threads, by the ids that the child printed, that names this program's module where
// the thread waits.
std::string NamesTheHungTestAndItsThreads(const std::string& report) {
    const std::string headline =
        "HANG: test TestWatchDeathTest.ATestPastItsBoundEndsTheProgramNamingItAndWhereEach"
        "ThreadStands did not finish within 1 s (the bound it declares: the watch's own "
        "test, shortened); ending the program with exit code 124";
    if (report.find(headline) == std::string::npos) return "no headline";
    if (report.find("HANG: meanwhile \"waiting for an event that nobody sets\" has run for ") ==
        std::string::npos) {
        return "the watchdog's step is not named";
    }
    unsigned long testThread = 0, otherThread = 0;
    const std::string ids = LineStartingWith(report, "threads: ");
    if (std::sscanf(ids.c_str(), "threads: %lu %lu", &testThread, &otherThread) != 2) {
        return "the child did not name its threads";
    }
    const std::string module = ThisProgramsName() + "+0x";
    for (const std::string& start :
         {"HANG: thread " + std::to_string(testThread) + " (runs the test): ",
          "HANG: thread " + std::to_string(otherThread) + ": "}) {
        const std::string line = LineStartingWith(report, start);
        if (line.empty()) return "no line \"" + start + "\"";
        if (line.find(module) == std::string::npos) return "\"" + line + "\" names no " + module;
    }
    return "";
}

TEST(TestWatchDeathTest, ATestPastItsBoundEndsTheProgramNamingItAndWhereEachThreadStands) {
    EXPECT_EXIT(
        {
            test::DeclareTestBound(1s, "the watch's own test, shortened");
            test::Watchdog watchdog;
            watchdog.Arm("waiting for an event that nobody sets", 60s);
            velmiro::UniqueHandle never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            DWORD other = 0;
            velmiro::UniqueHandle thread(
                CreateThread(nullptr, 0, WaitForEverOnAThread, never.get(), 0, &other));
            std::fprintf(stderr, "threads: %lu %lu\n",
                         static_cast<unsigned long>(GetCurrentThreadId()),
                         static_cast<unsigned long>(other));
            WaitForEver(never.get());
            std::exit(0);
        },
        ::testing::ExitedWithCode(test::kHangExitCode),
        Report("names the hung test, its step and where its threads stand",
               NamesTheHungTestAndItsThreads));
}

// A bound declared 600 ms into the test ends it 1 s after the test's start, not after the
// declaration: the step armed with the declaration has run for about 400 ms when the watch
// fires, not 1000 ms.
std::string EndedOneSecondAfterTheStart(const std::string& report) {
    if (report.find("within 1 s (the bound it declares: declared late); ending the program") ==
        std::string::npos) {
        return "no headline with the declared bound";
    }
    const std::string step = "HANG: meanwhile \"armed with the declaration\" has run for ";
    const std::string line = LineStartingWith(report, step);
    if (line.empty()) return "the step is not named";
    const long ran = std::strtol(line.c_str() + step.size(), nullptr, 10);
    if (ran >= 800) return "the step ran " + std::to_string(ran) + " ms before the watch fired";
    return "";
}

TEST(TestWatchDeathTest, ADeclaredBoundCountsFromTheTestsStart) {
    EXPECT_EXIT(
        {
            Sleep(600);
            test::DeclareTestBound(1s, "declared late");
            test::Watchdog watchdog;
            watchdog.Arm("armed with the declaration", 60s);
            velmiro::UniqueHandle never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            WaitForEver(never.get());
            std::exit(0);
        },
        ::testing::ExitedWithCode(test::kHangExitCode),
        Report("ends the test 1 s after its start", EndedOneSecondAfterTheStart));
}

}  // namespace
