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

LONG LiveObjects() { return InterlockedCompareExchange(&g_live, 0, 0); }

ScreenDC::ScreenDC() : dc_(Counted(GetDC(GetDesktopWindow()))) {}

void ScreenDC::Reset() {
    if (!dc_) return;
    ReleaseDC(GetDesktopWindow(), dc_);
    dc_ = nullptr;
    Released();
}

MemoryDC::MemoryDC(HDC compatibleWith) : dc_(Counted(CreateCompatibleDC(compatibleWith))) {}

void MemoryDC::Reset() {
    if (!dc_) return;
    DeleteDC(dc_);
    dc_ = nullptr;
    Released();
}

Bitmap::Bitmap(HDC compatibleWith, int width, int height)
    : bitmap_(Counted(CreateCompatibleBitmap(compatibleWith, width, height))) {}

void Bitmap::Reset() {
    if (!bitmap_) return;
    DeleteObject(bitmap_);
    bitmap_ = nullptr;
    Released();
}

Selection::Selection(HDC dc, HGDIOBJ object)
    : dc_(dc), previous_(dc && object ? SelectObject(dc, object) : nullptr) {}

void Selection::Reset() {
    if (!previous_) return;
    SelectObject(dc_, previous_);
    previous_ = nullptr;
}

}  // namespace velmiro::gdi
