// Watchdog: the last bound on the calls that have no bound of their own (connecting, running
// and stopping a filter graph; a test, or a step of one). Armed with a deadline and a sentence,
// it hands the sentence to its hang handler and ends the process with its exit code when the
// deadline passes before it is armed again or disarmed, so that a hang fails the program instead
// of stalling whoever waits for it. velmiro-record and the test programs each give it their own
// handler and exit code. Thread-safe; its own thread waits for the deadline.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace shared {

class Watchdog {
public:
    // Called on the watchdog's own thread, with the watchdog held, just before the process
    // ends; it must not wait for anything that may hang.
    using HangHandler =
        std::function<void(const std::wstring& what, std::chrono::milliseconds bound)>;

    Watchdog(HangHandler onHang, UINT exitCode)
        : onHang_(std::move(onHang)), exitCode_(exitCode), thread_([this] { Watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // what: the sentence handed to the handler when the deadline passes, for example "The
    // filter graph did not stop within 10 s".
    void Arm(std::chrono::milliseconds timeout, std::wstring what) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            armed_ = true;
            bound_ = timeout;
            deadline_ = std::chrono::steady_clock::now() + timeout;
            what_ = std::move(what);
        }
        changed_.notify_all();
    }
    // Also lets the sentence's memory go, so that a disarmed watchdog holds no heap block that
    // depends on the last step.
    void Disarm() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            armed_ = false;
            std::wstring().swap(what_);
        }
        changed_.notify_all();
    }

    // The system's id of the watchdog's own thread, 0 until it runs.
    DWORD ThreadId() const { return threadId_.load(); }

    enum class Peek { kBusy, kIdle, kTiming };
    // What is being timed and for how long so far, without waiting: kBusy when another thread
    // holds the watchdog at this moment (its own thread, firing, for one).
    Peek TryPeek(std::wstring& what, std::chrono::milliseconds& running) {
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (!lock) return Peek::kBusy;
        if (!armed_) return Peek::kIdle;
        what = what_;
        running = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - (deadline_ - bound_));
        return Peek::kTiming;
    }

private:
    void Watch() {
        threadId_.store(GetCurrentThreadId());
        std::unique_lock<std::mutex> lock(mutex_);
        while (!ending_) {
            if (!armed_) {
                changed_.wait(lock);
                continue;
            }
            if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ &&
                !ending_ && std::chrono::steady_clock::now() >= deadline_) {
                if (onHang_) onHang_(what_, bound_);
                TerminateProcess(GetCurrentProcess(), exitCode_);
            }
        }
    }

    const HangHandler onHang_;
    const UINT exitCode_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool ending_ = false;
    std::chrono::milliseconds bound_{0};
    std::chrono::steady_clock::time_point deadline_;
    std::wstring what_;
    std::atomic<DWORD> threadId_{0};
    // Last: it starts once everything above is in place.
    std::thread thread_;
};

}  // namespace shared
