#include "tools/record/watchdog.h"

#include <windows.h>

#include "tools/record/console.h"

namespace record {

Watchdog::Watchdog() : thread_([this] { Watch(); }) {}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void Watchdog::Arm(std::chrono::milliseconds timeout, std::wstring what) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = true;
        deadline_ = std::chrono::steady_clock::now() + timeout;
        what_ = std::move(what);
    }
    changed_.notify_all();
}

void Watchdog::Disarm() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = false;
    }
    changed_.notify_all();
}

void Watchdog::Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
        if (!armed_) {
            changed_.wait(lock);
            continue;
        }
        if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ && !ending_ &&
            std::chrono::steady_clock::now() >= deadline_) {
            Err(FailureMessage(Failure{what_ + L"; giving up", HRESULT_FROM_WIN32(ERROR_TIMEOUT)}));
            TerminateProcess(GetCurrentProcess(), 1);
        }
    }
}

}  // namespace record
