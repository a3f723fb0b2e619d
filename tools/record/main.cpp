// velmiro-record: a DirectShow client that records a video capture device the way applications
// use one. It finds the device through the system device enumerator by its friendly name, binds
// it from its moniker and builds its graph with the capture graph builder: device -> sample
// grabber -> null renderer, each sample written to an AVI file with the AVIFile API.
//
// --check-module FILE loads a module by its path and asks it for the filter's class, without
// registering anything (the setup checks each module it is about to install with it).
//
// Exit codes: 0 done, 1 runtime failure (device, graph, file or checked module), 2 usage error.
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "shared/ole_apartment.h"
#include "tools/record/capture_graph.h"
#include "tools/record/console.h"
#include "tools/record/devices.h"
#include "tools/record/module_check.h"
#include "tools/record/options.h"
#include "tools/record/recording.h"
#include "tools/record/watchdog.h"

namespace record {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

BOOL WINAPI OnConsoleControl(DWORD event) {
    // During a recording, Ctrl+C ends it and keeps the file complete; otherwise the system's
    // handler ends the process.
    return (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && RequestStop();
}

void ListDevices() {
    std::vector<Device> devices = VideoCaptureDevices();
    if (devices.empty()) {
        Out(L"No video capture devices are registered.\n");
        return;
    }
    std::wstring text;
    for (const Device& device : devices) text += device.name + L"\n";
    Out(text);
}

// Runs `body` and says whatever failure it throws: kExitOk when it returned, kExitFailure when
// it threw.
template <typename Body>
int Reported(Body body) {
    try {
        body();
    } catch (const Failure& failure) {
        Err(FailureMessage(failure));
        return kExitFailure;
    } catch (const std::bad_alloc&) {
        Err(FailureMessage(Failure{L"The recorder ran out of memory", E_OUTOFMEMORY}));
        return kExitFailure;
    }
    return kExitOk;
}

int Run(const Options& options) {
    shared::OleApartment ole;
    // Outlives the graph, so that it also bounds the graph's tear-down.
    Watchdog watchdog;
    std::optional<CaptureGraph> graph;
    return Reported([&] {
        Check(ole.Result(), L"COM cannot be initialised");
        if (options.list) {
            ListDevices();
            return;
        }
        const Device device = FindDevice(options.device);
        graph.emplace(device.name, BindDevice(device));
        if (options.params) graph->LoadParameters(*options.params);
        if (options.size || options.fps) graph->SetFormat(options.size, options.fps);
        if (options.properties) graph->ShowPropertyPages();
        if (options.caps) graph->PrintCapabilities();
        if (options.Records()) Record(*graph, options, watchdog);
    });
}

int CheckModuleFile(const std::wstring& path) {
    const int code = Reported([&] { CheckModule(path); });
    if (code == kExitOk) Out(L"velmiro-record: \"" + path + L"\" provides the Velmiro filter.\n");
    return code;
}

int Main(const std::vector<std::wstring>& args) {
    const ParsedOptions parsed = ParseOptions(args);
    if (!parsed.error.empty()) {
        Err(L"velmiro-record: " + parsed.error + L".\n\n" + kUsage);
        return kExitUsage;
    }
    if (parsed.options.help) {
        Out(kUsage);
        return kExitOk;
    }
    if (parsed.options.version) {
        Out(L"velmiro-record " VELMIRO_VERSION_STRING L"\n");
        return kExitOk;
    }
    if (!parsed.options.checkModule.empty()) return CheckModuleFile(parsed.options.checkModule);
    return Run(parsed.options);
}

}  // namespace
}  // namespace record

int wmain(int argc, wchar_t** argv) {
    // A fresh process under Wine sets up its desktop on the first call that needs one.
    GetDesktopWindow();
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCtrlHandler(record::OnConsoleControl, TRUE);
    return record::Main(std::vector<std::wstring>(argv + 1, argv + argc));
}
