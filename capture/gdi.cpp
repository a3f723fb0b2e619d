/*
 * Creates and frees the GDI objects of a frame capture, counting each successful creation in
 * Counted and taking it off again in the matching Close.
 */
#include "capture/gdi.h"

namespace velmiro::gdi {
namespace {
volatile LONG g_live = 0;

template <typename Handle>
Handle Counted(Handle handle) {
    if (handle) InterlockedIncrement(&g_live);
    return handle;
}

void Released() { InterlockedDecrement(&g_live); }
}  // namespace

// Exchanging 0 for 0 leaves the count as it is and returns its value atomically.
LONG LiveObjects() { return InterlockedCompareExchange(&g_live, 0, 0); }

namespace kinds {

void ScreenDC::Close(HDC dc) {
    ReleaseDC(GetDesktopWindow(), dc);
    Released();
}

void MemoryDC::Close(HDC dc) {
    DeleteDC(dc);
    Released();
}

void Bitmap::Close(HBITMAP bitmap) {
    DeleteObject(bitmap);
    Released();
}

}  // namespace kinds

ScreenDC::ScreenDC() : dc_(Counted(GetDC(GetDesktopWindow()))) {}

MemoryDC::MemoryDC(HDC compatibleWith) : dc_(Counted(CreateCompatibleDC(compatibleWith))) {}

Bitmap::Bitmap(HDC compatibleWith, int width, int height)
    : bitmap_(Counted(CreateCompatibleBitmap(compatibleWith, width, height))) {}

Selection::Selection(HDC dc, HGDIOBJ object)
    : dc_(dc), previous_(dc && object ? SelectObject(dc, object) : nullptr) {}

void Selection::Reset() {
    // Null when nothing was selected or Reset already ran. A bitmap cannot be deleted while
    // selected into a DC, so this comes before the bitmap's own Reset.
    if (!previous_) return;
    SelectObject(dc_, previous_);
    previous_ = nullptr;
}

}  // namespace velmiro::gdi
