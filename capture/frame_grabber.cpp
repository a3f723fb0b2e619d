#include "capture/frame_grabber.h"

#include <cstring>
#include <cstdlib>

#include "capture/gdi.h"

namespace velmiro {

const POINT kArrowShape[7] = {{8, 22}, {11, 20}, {7, 12}, {12, 12}, {0, 0}, {0, 17}, {4, 13}};

namespace {

// Draws the arrow into the bitmap when the cursor lies inside the region; the bitmap's edges
// clip it.
void DrawCursorArrow(HDC memory, const CaptureSettings& region) {
    RECT bounds{region.left, region.top, region.right, region.bottom};
    POINT cursor{};
    if (!GetCursorPos(&cursor) || !PtInRect(&bounds, cursor)) return;
    SelectObject(memory, GetStockObject(BLACK_PEN));
    SelectObject(memory, GetStockObject(WHITE_BRUSH));
    const LONG dx = cursor.x - region.left;
    const LONG dy = cursor.y - region.top;
    POINT arrow[7];
    for (int i = 0; i < 7; ++i) arrow[i] = {dx + kArrowShape[i].x, dy + kArrowShape[i].y};
    Polygon(memory, arrow, 7);
}

// Bytes that a conversion of the header's frame writes, or 0 for a header no conversion can
// fill.
uint32_t FrameBytes(const BITMAPINFOHEADER& header) {
    if (header.biWidth <= 0 || header.biHeight == 0) return 0;
    uint32_t written = ImageSize(header.biWidth, header.biHeight, header.biBitCount);
    return written > header.biSizeImage ? written : header.biSizeImage;
}

}  // namespace

HRESULT GrabFrame(IMediaSample* sample, const CaptureSettings& region,
                  const BITMAPINFOHEADER& header) {
    // Never write past the sample: its buffer must hold the whole frame of the header.
    const uint32_t frameBytes = FrameBytes(header);
    if (frameBytes == 0 || sample->GetSize() < 0 ||
        static_cast<uint32_t>(sample->GetSize()) < frameBytes) {
        return S_FALSE;
    }

    const int width = region.right - region.left;
    const int height = region.bottom - region.top;
    gdi::ScreenDC screen;
    gdi::MemoryDC memory(screen.Get());
    gdi::Bitmap bitmap(screen.Get(), width, height);
    gdi::Selection selection(memory.Get(), bitmap.Get());

    HRESULT result = S_OK;
    try {
        BitBlt(memory.Get(), 0, 0, width, height, screen.Get(), region.left, region.top, SRCCOPY);
        DrawCursorArrow(memory.Get(), region);

        // A BITMAPINFO with one colour-table entry, zeroed, then the format's header.
        struct {
            BITMAPINFOHEADER header;
            RGBQUAD colours[1];
        } info;
        std::memset(&info, 0, sizeof info);
        std::memcpy(&info.header, &header, sizeof(BITMAPINFOHEADER));

        BYTE* buffer = nullptr;
        sample->GetPointer(&buffer);
        sample->SetActualDataLength(static_cast<long>(info.header.biSizeImage));
        sample->SetSyncPoint(TRUE);

        const UINT lines = static_cast<UINT>(std::abs(info.header.biHeight));
        int converted = GetDIBits(memory.Get(), bitmap.Get(), 0, lines, buffer,
                                  reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
        if (converted != info.header.biHeight) result = S_FALSE;
    } catch (...) {
        result = S_FALSE;
    }

    // Release in this order on every path: the previous bitmap back, the capture bitmap, the
    // screen DC, the memory DC.
    selection.Reset();
    bitmap.Reset();
    screen.Reset();
    memory.Reset();
    return result;
}

}  // namespace velmiro
