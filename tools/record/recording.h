// A recording: connects the graph, runs it until the frames or seconds asked for have come,
// writes the AVI file and the snapshot on the main thread, shows progress on one line and ends
// with a summary. Every wait is bounded; a graph that does not answer in time makes the watchdog
// end the process.
#pragma once

#include "tools/record/capture_graph.h"
#include "tools/record/options.h"

namespace record {

class Watchdog;

// Throws Failure when the device, the graph or a file fails. The watchdog bounds the graph's
// calls; it is left armed when a failure leaves the graph to be stopped.
void Record(CaptureGraph& graph, const Options& options, Watchdog& watchdog);

// Asks a running recording to end early and keep what it has (the console's Ctrl+C); false
// when no recording runs.
bool RequestStop();

}  // namespace record
