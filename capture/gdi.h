// Owners of the GDI objects that one frame capture creates: the desktop window's DC, a memory
// DC, a compatible bitmap and its selection into the memory DC. Each releases its object on
// Reset or destruction, and all of them keep one count of the objects alive, so that tests can
// see that no path leaks one (the platform's own per-process counts are not reliable under
// every runtime). Each object belongs to the thread that made it; the count is thread-safe.
#pragma once

#include <windows.h>

#include "framework/scoped_handle.h"

namespace velmiro::gdi {

// GDI objects made by these owners and not yet released.
LONG LiveObjects();

// How each owner's handle is let go: the counted kinds of the scoped handle.
namespace kinds {
struct ScreenDC {
    using Handle = HDC;
    static bool IsValid(HDC dc) { return dc != nullptr; }
    // ReleaseDC against the desktop window, asked for again.
    static void Close(HDC dc);
};
struct MemoryDC {
    using Handle = HDC;
    static bool IsValid(HDC dc) { return dc != nullptr; }
    static void Close(HDC dc);
};
struct Bitmap {
    using Handle = HBITMAP;
    static bool IsValid(HBITMAP bitmap) { return bitmap != nullptr; }
    static void Close(HBITMAP bitmap);
};
}  // namespace kinds

class ScreenDC {
public:
    // GetDC of the desktop window.
    ScreenDC();
    HDC Get() const { return dc_.get(); }
    void Reset() { dc_.reset(); }

private:
    ScopedHandle<kinds::ScreenDC> dc_;
};

class MemoryDC {
public:
    explicit MemoryDC(HDC compatibleWith);
    HDC Get() const { return dc_.get(); }
    void Reset() { dc_.reset(); }

private:
    ScopedHandle<kinds::MemoryDC> dc_;
};

class Bitmap {
public:
    Bitmap(HDC compatibleWith, int width, int height);
    HBITMAP Get() const { return bitmap_.get(); }
    void Reset() { bitmap_.reset(); }

private:
    ScopedHandle<kinds::Bitmap> bitmap_;
};

// Selects a bitmap into a DC and selects the previous one back on Reset. It owns no handle:
// the DC and the bitmap belong to their own owners, and the previous object to the DC.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object);
    ~Selection() { Reset(); }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;
    void Reset();

private:
    HDC dc_;
    HGDIOBJ previous_;
};

}  // namespace velmiro::gdi
