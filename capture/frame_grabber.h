// The capture of one frame: the region of the desktop is copied into a bitmap, the fixed arrow
// is drawn where the cursor is, and the bitmap is converted into a sample's buffer in the
// format the header describes. Runs on the pin's worker thread; takes no lock.
#pragma once

#include <windows.h>
#include <strmif.h>

#include "capture/capture_settings.h"

namespace velmiro {

// The arrow drawn at the cursor: seven vertices as offsets from the cursor position, the tip
// (0, 0) being the position itself.
extern const POINT kArrowShape[7];

// Captures the region into the sample as a bottom-up DIB of the header's format. S_OK when the
// frame was captured; S_FALSE when it was not: the conversion wrote fewer lines than the header
// has, anything inside raised an exception, or the sample's buffer is smaller than the frame the
// header describes (then nothing is written into it). Every GDI object is released on every
// path. The sample's times are not touched here.
HRESULT GrabFrame(IMediaSample* sample, const CaptureSettings& region,
                  const BITMAPINFOHEADER& header);

}  // namespace velmiro
