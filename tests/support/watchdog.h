// The bounds of the test programs. Every Windows test program runs under its test watch (armed
// by tests/support/test_main.cpp, the programs' main): a test that has not finished within its
// bound, a minute unless it declares another, ends the program with kHangExitCode. So does a
// step that a test times with its own Watchdog. Either way the program first writes, on stderr,
// lines that begin with "HANG:": what did not finish (the test, or the step), the steps that the
// process's other watchdogs are timing, what the test's OnHang handler adds, and for every thread
// of the process its id and the frames it stands in (module+offset, and the function where the
// debug information names it), so that a hang names itself instead of stalling the run.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "shared/watchdog.h"

namespace test {

// The exit code of a test program that a watchdog ended (the one `timeout` uses).
inline constexpr UINT kHangExitCode = 124;

// The bound of a test that declares none.
inline constexpr std::chrono::seconds kDefaultTestBound{60};

// Gives the running test another bound than kDefaultTestBound, counted from the test's start,
// with the reason, which a hang report prints: for a test whose length comes from its input (a
// count or a duration from the environment). Called from the test's own code, once it knows how
// long it runs.
void DeclareTestBound(std::chrono::milliseconds bound, const char* reason);

// Ends the process (kHangExitCode) with the report above when a step runs longer than its
// bound. Arm and Disarm come from one thread at a time.
class Watchdog {
public:
    Watchdog();
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Starts timing a step.
    void Arm(const char* step, std::chrono::milliseconds bound);
    void Disarm();
    // What a test can add to the message of a hang, called on the watchdog's thread just
    // before the process ends; it must not wait for anything that may hang.
    void OnHang(std::function<void()> describe);

private:
    friend class HangReport;

    // On the watch's own thread, with it held.
    void ReportHang(const std::wstring& step, std::chrono::milliseconds bound);

    std::mutex describeMutex_;
    std::function<void()> describe_;
    // Last: its thread may call ReportHang until it is gone.
    shared::Watchdog watch_;
};

// Arms a watchdog for the lifetime of the object.
class WatchedStep {
public:
    WatchedStep(Watchdog& watchdog, const char* step, std::chrono::milliseconds bound)
        : watchdog_(watchdog) {
        watchdog_.Arm(step, bound);
    }
    ~WatchedStep() { watchdog_.Disarm(); }
    WatchedStep(const WatchedStep&) = delete;
    WatchedStep& operator=(const WatchedStep&) = delete;

private:
    Watchdog& watchdog_;
};

// The test watch itself, which the test main makes once and feeds from GoogleTest's events:
// each test is timed from its start, and what runs between tests (a suite's set-up and
// tear-down, the program's start and end) has the default bound too.
class TestWatch {
public:
    TestWatch();
    ~TestWatch();
    TestWatch(const TestWatch&) = delete;
    TestWatch& operator=(const TestWatch&) = delete;

    // Times a stretch between tests, named for the report ("setting up test suite Recorder").
    void TimeBetweenTests(const std::string& what);
    // Times a test from now, with the default bound; the calling thread is the test's.
    void StartTest(const std::string& name);
    void Declare(std::chrono::milliseconds bound, const char* reason);
    void Stop();
    // The running test's name; empty between tests, or when it cannot be read without waiting.
    std::string RunningTest();

private:
    void ArmTest();
    // On the watch's own thread, with it held.
    void ReportHang(const std::wstring& what);

    std::mutex mutex_;
    std::string test_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::milliseconds bound_{kDefaultTestBound};
    std::string reason_;
    // Last: its thread may call ReportHang until it is gone.
    shared::Watchdog watch_;
};

}  // namespace test
