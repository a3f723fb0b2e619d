// Pacing through a real filter graph: a capture filter at a chosen frame rate, connected to the
// sample grabber (callback mode) and the null renderer by the Filter Graph Manager, run for a
// while. The graph has no clock, so that the renderer passes each sample on as it comes and
// the arrival times are the filter's own pacing.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Pacing {
    int fps = 0;
    long width = 0, height = 0;
    double seconds = 0;             // from the first frame's arrival to the last's
    std::vector<double> intervals;  // milliseconds between consecutive arrivals
    double cpuMs = 0;               // process CPU time (user and kernel) while running
    // The process's page faults while running, as GetProcessMemoryInfo counts them (all faults,
    // soft and hard); pageFaultsCounted is false when the runtime answers 0 before and after,
    // as Wine does, which is no count at all.
    unsigned long long pageFaults = 0;
    bool pageFaultsCounted = false;
    bool ok = false;  // the graph ran and delivered frames
    std::wstring error;

    size_t Frames() const { return intervals.empty() ? 0 : intervals.size() + 1; }
    double DeliveredRate() const { return seconds > 0 ? intervals.size() / seconds : 0; }
};

// The process's page faults so far as GetProcessMemoryInfo counts them; 0 when the runtime
// does not count them.
unsigned long long ProcessPageFaults();

// Runs a full-screen capture at fps frames per second for the given time. mark, when given, is
// called with "begin" just before the graph runs and with "end" just after it has stopped: the
// span that cpuMs covers.
Pacing MeasurePacing(int fps, double seconds,
                     const std::function<void(const char*)>& mark = nullptr);

}  // namespace bench
