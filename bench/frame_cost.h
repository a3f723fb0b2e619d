// The cost of one frame: our capture pin's FillBuffer on a real pin of a real filter, with a
// timer that never sleeps so that pacing is excluded; our GrabFrame alone; and the bare GDI
// sequence both are built on (GetDC, CreateCompatibleDC, CreateCompatibleBitmap, SelectObject,
// BitBlt, GetCursorPos, Polygon, GetDIBits and the releases), interleaved in one process on one
// thread so that all three see the same machine.
#pragma once

#include <vector>

namespace bench {

struct FrameCost {
    long width = 0, height = 0;
    int frames = 0;  // measured frames of each kind
    // Milliseconds per frame, one entry per frame.
    std::vector<double> fillBuffer, grabFrame, bare;
    bool ok = false;  // every frame of every kind was captured
};

// Measures frames of each kind of the region (0, 0, width, height) after a few unmeasured ones.
FrameCost MeasureFrameCost(long width, long height, int frames);

}  // namespace bench
