// velmiro-bench: measures the capture filter within one run, side by side.
//
//   Frame cost: our pin's FillBuffer (pacing excluded) and our GrabFrame against the bare GDI
//   sequence they are built on, interleaved, at 1024 x 768, 1920 x 1080 and 3840 x 2160 (the
//   sizes that fit on the screen): median milliseconds, the ratio ours / bare, and the largest
//   frame rate FillBuffer's cost allows (1000 ms / cost, at most the filter's 30 fps).
//   Pacing: the filter in a real graph at 30, 25 and 10 frames per second, after a warm-up run
//   that is left out (the first graph run of a process is not the steady state under Wine):
//   delivered rate, interval median, 99th percentile and maximum, intervals over twice the
//   target, and the process's CPU time and page faults per delivered frame.
//
//   velmiro-bench [--quick] [--only cost|pacing] [--marks] [--data DIRECTORY]
//
// --quick measures briefly (to show that it works, not to judge); --only runs one of the two;
// --marks prints "mark begin RUN" just before each graph run and "mark end RUN" just after it
// stopped, each time waiting for a line on standard input (so that the host can read its own
// CPU counters of the processes in between), and "mark frames RUN N" with the frames delivered;
// RUN is the rate, or "warm-up" for the run left out; --data writes each rate's intervals to
// DIRECTORY\intervals-<fps>fps.dat for plotting. Exit code 0 when every measurement ran, 1 when
// one failed, 2 for a usage error.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>

#include "bench/frame_cost.h"
#include "bench/pacing.h"
#include "bench/statistics.h"
#include "framework/platform.h"

namespace {

constexpr double kCostRatioTarget = 1.05;
constexpr double kRateTarget30 = 29.5;
constexpr double kP99Tolerance30 = 3.0;  // ms either side of 33 ms
constexpr double kFilterMaxFps = 30;     // the filter's highest frame rate
// The graph run before the measured ones, left out: see RunPacing. One second already
// suffices; two give the left-out line enough frames to show what it costs.
constexpr double kWarmUpSeconds = 2.0;

struct Settings {
    bool quick = false;
    bool cost = true;
    bool pacing = true;
    bool marks = false;
    std::wstring data;
};

// Says where the run stands and waits for the host's line.
void Mark(const char* what, const char* run) {
    std::printf("mark %s %s\n", what, run);
    std::fflush(stdout);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin))
        std::fprintf(stderr, "velmiro-bench: no answer to a mark\n");
}

const char* WineVersion() {
    using Version = const char*(__cdecl*)();
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto version = ntdll ? reinterpret_cast<Version>(
                               reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))
                         : nullptr;
    return version ? version() : nullptr;
}

bool WriteIntervals(const std::wstring& directory, const bench::Pacing& pacing) {
    const std::wstring path =
        directory + L"\\intervals-" + std::to_wstring(pacing.fps) + L"fps.dat";
    FILE* file = _wfopen(path.c_str(), L"w");
    if (!file) {
        std::fwprintf(stderr, L"velmiro-bench: cannot write %ls\n", path.c_str());
        return false;
    }
    std::fprintf(file, "# frame interval_ms (%d fps target %.3f ms)\n", pacing.fps,
                 1000.0 / pacing.fps);
    for (size_t i = 0; i < pacing.intervals.size(); ++i) {
        std::fprintf(file, "%zu %.3f\n", i + 1, pacing.intervals[i]);
    }
    std::fclose(file);
    return true;
}

bool RunFrameCost(const Settings& settings) {
    const int frames = settings.quick ? 20 : 200;
    const long screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const long screenHeight = GetSystemMetrics(SM_CYSCREEN);
    std::printf(
        "Frame cost: median ms per frame over %d frames of each kind, interleaved "
        "(pacing excluded)\n",
        frames);
    std::printf("  %-11s  %9s  %9s  %10s  %12s  %11s  %7s\n", "size", "bare GDI", "GrabFrame",
                "FillBuffer", "ratio Fill/", "target", "max fps");
    std::printf("  %-11s  %9s  %9s  %10s  %12s  %11s  %7s\n", "", "", "", "", "bare (Grab)", "",
                "(Fill)");
    bool ok = true;
    for (const SIZE size : {SIZE{1024, 768}, SIZE{1920, 1080}, SIZE{3840, 2160}}) {
        char name[32];
        std::snprintf(name, sizeof name, "%ld x %ld", size.cx, size.cy);
        if (size.cx > screenWidth || size.cy > screenHeight) {
            std::printf("  %-11s  not measured: the screen is %ld x %ld\n", name, screenWidth,
                        screenHeight);
            continue;
        }
        const bench::FrameCost cost = bench::MeasureFrameCost(size.cx, size.cy, frames);
        if (!cost.ok) {
            std::printf("  %-11s  failed: a frame was not captured\n", name);
            ok = false;
            continue;
        }
        const double bare = bench::Median(cost.bare);
        const double grab = bench::Median(cost.grabFrame);
        const double fill = bench::Median(cost.fillBuffer);
        const double ratio = fill / bare;
        // The rate the frame's cost allows when nothing else takes time.
        const double maxFps = std::min(kFilterMaxFps, 1000.0 / fill);
        std::printf("  %-11s  %9.2f  %9.2f  %10.2f  %5.3f (%5.3f)  <= %.2f %-6s  %7.1f\n", name,
                    bare, grab, fill, ratio, grab / bare, kCostRatioTarget,
                    ratio <= kCostRatioTarget ? "met" : "MISSED", maxFps);
    }
    return ok;
}

// One graph run at a rate, with the host's marks around it when they are asked for; run names
// the run in the marks ("30", or "warm-up").
bench::Pacing MeasureRun(const Settings& settings, const char* run, int fps, double seconds) {
    std::function<void(const char*)> mark;
    if (settings.marks) mark = [run](const char* what) { Mark(what, run); };
    bench::Pacing pacing = bench::MeasurePacing(fps, seconds, mark);
    if (settings.marks) {
        std::printf("mark frames %s %zu\n", run, pacing.Frames());
        std::fflush(stdout);
    }
    return pacing;
}

// The page faults per frame as the runtime counts them, or "-" when it does not count them.
std::string FaultsPerFrame(const bench::Pacing& pacing) {
    if (!pacing.pageFaultsCounted) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.0f",
                  static_cast<double>(pacing.pageFaults) / static_cast<double>(pacing.Frames()));
    return text;
}

bool RunPacing(const Settings& settings) {
    // At least ten seconds of frames after the first.
    const double seconds = settings.quick ? 1.5 : 10.5;
    const double warmUpSeconds = settings.quick ? 1.0 : kWarmUpSeconds;
    const int rates[] = {30, 25, 10};
    std::printf(
        "\nPacing: %d x %d (the whole screen) through source -> sample grabber -> null "
        "renderer, no clock, %.1f s per rate\n",
        GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), seconds);
    std::printf(
        "  Steady state: a warm-up graph run at %d fps for %.1f s comes first and is left out of\n"
        "  the table. Under Wine the first graph run of a process costs several times the CPU\n"
        "  per frame of the later ones, at any rate: in that run the C library beneath Wine's GDI\n"
        "  (glibc's malloc) gives the memory of each frame's bitmaps (about 25 MB at 1920 x 1080)\n"
        "  back to the kernel when they are deleted and faults it in again for the next frame.\n",
        rates[0], warmUpSeconds);
    if (bench::ProcessPageFaults() == 0) {
        std::printf(
            "  Page faults per frame (faults/fr): this runtime's GetProcessMemoryInfo answers 0\n"
            "  for PageFaultCount, so the column shows \"-\"; scripts/bench prints the host's\n"
            "  count of the process's minor faults (/proc/PID/stat) after these tables.\n");
    } else {
        std::printf(
            "  Page faults per frame (faults/fr): GetProcessMemoryInfo's PageFaultCount, all\n"
            "  faults, soft and hard.\n");
    }
    std::printf("  %3s  %6s  %9s  %10s  %7s  %7s  %7s  %6s  %9s  %9s  %s\n", "fps", "frames",
                "delivered", "target ms", "median", "p99", "max", ">2x", "CPU ms/fr", "faults/fr",
                "target");
    std::fflush(stdout);
    bool ok = true;
    const bench::Pacing warmUp = MeasureRun(settings, "warm-up", rates[0], warmUpSeconds);
    if (!warmUp.ok) {
        std::printf("  warm-up failed: %ls\n", warmUp.error.c_str());
        ok = false;
    }
    for (const int fps : rates) {
        const bench::Pacing pacing =
            MeasureRun(settings, std::to_string(fps).c_str(), fps, seconds);
        if (!pacing.ok) {
            std::printf("  %3d  failed: %ls\n", fps, pacing.error.c_str());
            ok = false;
            continue;
        }
        const double target = 1000.0 / fps;
        size_t over = 0;
        for (double interval : pacing.intervals) over += interval > 2 * target;
        const double p99 = bench::Percentile(pacing.intervals, 99);
        std::string verdict;
        if (fps == 30) {
            const bool rateMet = pacing.DeliveredRate() >= kRateTarget30;
            const bool p99Met = std::fabs(p99 - 33.0) <= kP99Tolerance30;
            verdict = std::string("rate >= 29.5 ") + (rateMet ? "met" : "MISSED") +
                      ", p99 33 +/- 3 ms " + (p99Met ? "met" : "MISSED");
        }
        std::printf("  %3d  %6zu  %9.2f  %10.2f  %7.2f  %7.2f  %7.2f  %6zu  %9.2f  %9s  %s\n", fps,
                    pacing.Frames(), pacing.DeliveredRate(), target,
                    bench::Median(pacing.intervals), p99,
                    *std::max_element(pacing.intervals.begin(), pacing.intervals.end()), over,
                    pacing.cpuMs / static_cast<double>(pacing.Frames()),
                    FaultsPerFrame(pacing).c_str(), verdict.c_str());
        if (!settings.data.empty()) ok &= WriteIntervals(settings.data, pacing);
    }
    if (warmUp.ok) {
        std::printf(
            "  left out: the warm-up, %d fps, %zu frames, CPU %.2f ms per frame, %s faults "
            "per frame\n",
            warmUp.fps, warmUp.Frames(), warmUp.cpuMs / static_cast<double>(warmUp.Frames()),
            FaultsPerFrame(warmUp).c_str());
    }
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        if (wcscmp(argv[i], L"--quick") == 0) {
            settings.quick = true;
        } else if (wcscmp(argv[i], L"--marks") == 0) {
            settings.marks = true;
        } else if (wcscmp(argv[i], L"--only") == 0 && i + 1 < argc &&
                   (wcscmp(argv[i + 1], L"cost") == 0 || wcscmp(argv[i + 1], L"pacing") == 0)) {
            settings.cost = wcscmp(argv[++i], L"cost") == 0;
            settings.pacing = !settings.cost;
        } else if (wcscmp(argv[i], L"--data") == 0 && i + 1 < argc) {
            settings.data = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: velmiro-bench [--quick] [--only cost|pacing] [--marks] "
                         "[--data DIRECTORY]\n");
            return 2;
        }
    }
    // Wine sets up a fresh process's desktop on the first call that needs it.
    GetDesktopWindow();
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    const char* wine = WineVersion();
    std::printf("velmiro-bench%s on a %d x %d screen%s%s%s\n\n", settings.quick ? " --quick" : "",
                GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), wine ? " (Wine " : "",
                wine ? wine : "", wine ? ")" : "");
    std::fflush(stdout);
    bool ok = true;
    if (settings.cost) ok &= RunFrameCost(settings);
    std::fflush(stdout);
    if (settings.pacing) ok &= RunPacing(settings);
    std::fflush(stdout);
    CoUninitialize();
    return ok ? 0 : 1;
}
