// Watchdog: the last bound on the calls that have no bound of their own (connecting, running
// and stopping a filter graph). Armed with a deadline and a sentence, it prints the sentence as
// a failure and ends the process with exit code 1 when the deadline passes before it is armed
// again or disarmed. Thread-safe; its own thread waits for the deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace record {

class Watchdog {
public:
    Watchdog();
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // what: the sentence printed when the deadline passes, for example "The filter graph did
    // not stop within 10 s".
    void Arm(std::chrono::milliseconds timeout, std::wstring what);
    void Disarm();

private:
    void Watch();

    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool ending_ = false;
    std::chrono::steady_clock::time_point deadline_;
    std::wstring what_;
    std::thread thread_;
};

}  // namespace record
