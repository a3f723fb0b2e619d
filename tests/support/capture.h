// Helpers for tests of the capture filter: a filter made with chosen timer services, a region
// set on its pin, one frame captured through a real graph, and pixels read from a frame.
#pragma once

#include <vector>

#include "filter/capture_filter.h"
#include "pin/capture_pin.h"
#include "tests/support/graph.h"
#include "tests/support/test_card.h"

namespace test {

struct CaptureUnderTest {
    ComPtr<IBaseFilter> filter;
    velmiro::CaptureFilter* impl = nullptr;
    velmiro::CapturePin* pin = nullptr;
};

CaptureUnderTest MakeCapture(velmiro::TimerService& timer = velmiro::SystemTimer());

// Stores the region on a filter's pin and reconfigures it, which rewrites its format to match.
void SetRegion(velmiro::CapturePin* pin, LONG left, LONG top, LONG right, LONG bottom);

// One frame as delivered through source -> sample grabber -> null renderer: the graph is
// paused, the renderer holds the first sample, and the grabber has seen it.
struct Frame {
    LONG width = 0, height = 0;
    ReceivedSample sample;
    // The pixel at (x, y) of the region, y downwards from the region's top row; the buffer
    // holds the rows bottom-up, each padded to a multiple of 4 bytes, blue-green-red.
    Rgb At(LONG x, LONG y) const;
    size_t Stride() const { return (static_cast<size_t>(width) * 3 + 3) & ~size_t(3); }
};
Frame CaptureOneFrame(IBaseFilter* filter);

}  // namespace test
