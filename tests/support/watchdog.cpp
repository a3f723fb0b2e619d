#include "tests/support/watchdog.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/support/thread_stacks.h"

namespace test {
namespace {

// A report that does not end within this (a thread stopped while it held a lock that the walk
// needs) is cut short by the fail-safe, with the same exit code.
constexpr std::chrono::seconds kReportBound{15};

// Every step watchdog of the process, for the report of a hang.
std::mutex g_watchdogsMutex;
std::vector<Watchdog*> g_watchdogs;

// The test main's watch, while it exists.
std::atomic<TestWatch*> g_testWatch{nullptr};
std::atomic<DWORD> g_testThread{0};
// The watch threads of the process, which the report leaves out.
std::mutex g_quietMutex;
std::vector<DWORD> g_quiet;

// Set by the first report; a second watchdog that fires meanwhile waits for the first one to
// end the process.
std::atomic<bool> g_reporting{false};

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring DescribeBound(std::chrono::milliseconds bound) {
    if (bound.count() % 1000 == 0) return std::to_wstring(bound.count() / 1000) + L" s";
    return std::to_wstring(bound.count()) + L" ms";
}

void AddQuiet(DWORD id) {
    std::lock_guard<std::mutex> lock(g_quietMutex);
    g_quiet.push_back(id);
}

void RemoveQuiet(DWORD id) {
    std::lock_guard<std::mutex> lock(g_quietMutex);
    g_quiet.erase(std::remove(g_quiet.begin(), g_quiet.end(), id), g_quiet.end());
}

// The watch threads start with their watchdogs; their ids are known once they run.
DWORD ThreadIdOf(const shared::Watchdog& watch) {
    for (int i = 0; i < 1000 && watch.ThreadId() == 0; ++i) Sleep(1);
    return watch.ThreadId();
}

void CutShort(const std::wstring& what, std::chrono::milliseconds) {
    std::fprintf(stderr, "HANG: %ls; the report is cut short\n", what.c_str());
    std::fflush(stderr);
}

// Ends the process if the report itself hangs. Its thread runs from the program's start, so
// that nothing needs to start when a report begins.
shared::Watchdog& FailSafe() {
    static shared::Watchdog failSafe(CutShort, kHangExitCode);
    return failSafe;
}

}  // namespace

// The report of a hang, from its first line to the threads. The caller ends the process.
class HangReport {
public:
    // False when another report is under way: then the caller must only wait.
    static bool Begin(const std::wstring& headline) {
        if (g_reporting.exchange(true)) return false;
        FailSafe().Arm(kReportBound, L"the report of the hang did not finish within " +
                                         DescribeBound(kReportBound));
        std::fprintf(stderr, "HANG: %ls; ending the program with exit code %u\n", headline.c_str(),
                     kHangExitCode);
        return true;
    }

    // The steps that the other watchdogs time, only peeked at: two watchdogs that fire at once
    // must not wait for each other.
    static void Steps(const Watchdog* except) {
        std::unique_lock<std::mutex> lock(g_watchdogsMutex, std::defer_lock);
        for (int i = 0; i < 100 && !lock.try_lock(); ++i) Sleep(10);
        if (!lock.owns_lock()) {
            std::fprintf(stderr, "HANG: the watchdogs cannot be listed\n");
            return;
        }
        for (Watchdog* other : g_watchdogs) {
            if (other == except) continue;
            std::wstring step;
            std::chrono::milliseconds running{0};
            switch (other->watch_.TryPeek(step, running)) {
                case shared::Watchdog::Peek::kBusy:
                    std::fprintf(stderr, "HANG: another watchdog is busy\n");
                    break;
                case shared::Watchdog::Peek::kIdle:
                    std::fprintf(stderr, "HANG: meanwhile another watchdog times nothing\n");
                    break;
                case shared::Watchdog::Peek::kTiming:
                    std::fprintf(stderr, "HANG: meanwhile \"%ls\" has run for %lld ms\n",
                                 step.c_str(), static_cast<long long>(running.count()));
                    break;
            }
        }
    }

    static void Threads() {
        std::vector<DWORD> quiet;
        {
            std::lock_guard<std::mutex> lock(g_quietMutex);
            quiet = g_quiet;
        }
        quiet.push_back(FailSafe().ThreadId());
        std::fflush(stderr);
        WriteThreadStacks(g_testThread.load(), quiet);
        std::fflush(stderr);
        std::fflush(stdout);
    }

    // For the second watchdog to fire: the first report ends the process.
    [[noreturn]] static void Wait() {
        for (;;) Sleep(INFINITE);
    }
};

void DeclareTestBound(std::chrono::milliseconds bound, const char* reason) {
    if (TestWatch* watch = g_testWatch.load()) watch->Declare(bound, reason);
}

Watchdog::Watchdog()
    : watch_([this](const std::wstring& step,
                    std::chrono::milliseconds bound) { ReportHang(step, bound); },
             kHangExitCode) {
    FailSafe();
    AddQuiet(ThreadIdOf(watch_));
    std::lock_guard<std::mutex> lock(g_watchdogsMutex);
    g_watchdogs.push_back(this);
}

Watchdog::~Watchdog() {
    RemoveQuiet(watch_.ThreadId());
    std::lock_guard<std::mutex> lock(g_watchdogsMutex);
    g_watchdogs.erase(std::find(g_watchdogs.begin(), g_watchdogs.end(), this));
}

void Watchdog::Arm(const char* step, std::chrono::milliseconds bound) {
    watch_.Arm(bound, std::wstring(step, step + std::strlen(step)));
}

void Watchdog::Disarm() { watch_.Disarm(); }

void Watchdog::OnHang(std::function<void()> describe) {
    std::lock_guard<std::mutex> lock(describeMutex_);
    describe_ = std::move(describe);
}

void Watchdog::ReportHang(const std::wstring& step, std::chrono::milliseconds bound) {
    std::wstring where;
    if (TestWatch* watch = g_testWatch.load()) {
        const std::string test = watch->RunningTest();
        if (!test.empty()) where = L", in test " + Widen(test);
    }
    if (!HangReport::Begin(L"\"" + step + L"\" did not finish within " + DescribeBound(bound) +
                           where)) {
        HangReport::Wait();
    }
    HangReport::Steps(this);
    {
        std::lock_guard<std::mutex> lock(describeMutex_);
        if (describe_) describe_();
    }
    HangReport::Threads();
}

TestWatch::TestWatch()
    : watch_([this](const std::wstring& what, std::chrono::milliseconds) { ReportHang(what); },
             kHangExitCode) {
    FailSafe();
    AddQuiet(ThreadIdOf(watch_));
    g_testWatch.store(this);
}

TestWatch::~TestWatch() {
    g_testWatch.store(nullptr);
    RemoveQuiet(watch_.ThreadId());
}

void TestWatch::TimeBetweenTests(const std::string& what) {
    g_testThread.store(GetCurrentThreadId());
    std::lock_guard<std::mutex> lock(mutex_);
    test_.clear();
    watch_.Arm(kDefaultTestBound,
               Widen(what) + L" did not finish within " + DescribeBound(kDefaultTestBound));
}

void TestWatch::StartTest(const std::string& name) {
    g_testThread.store(GetCurrentThreadId());
    std::lock_guard<std::mutex> lock(mutex_);
    test_ = name;
    start_ = std::chrono::steady_clock::now();
    bound_ = kDefaultTestBound;
    reason_.clear();
    ArmTest();
}

void TestWatch::Declare(std::chrono::milliseconds bound, const char* reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (test_.empty()) return;
    bound_ = bound;
    reason_ = reason ? reason : "";
    ArmTest();
}

void TestWatch::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    test_.clear();
    watch_.Disarm();
}

std::string TestWatch::RunningTest() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    return lock ? test_ : std::string();
}

void TestWatch::ArmTest() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        start_ + bound_ - std::chrono::steady_clock::now());
    const std::wstring why =
        reason_.empty() ? L"the default bound" : L"the bound it declares: " + Widen(reason_);
    watch_.Arm(std::max(left, std::chrono::milliseconds(0)),
               L"test " + Widen(test_) + L" did not finish within " + DescribeBound(bound_) +
                   L" (" + why + L")");
}

void TestWatch::ReportHang(const std::wstring& what) {
    if (!HangReport::Begin(what)) HangReport::Wait();
    HangReport::Steps(nullptr);
    HangReport::Threads();
}

}  // namespace test
