// Owners of the GDI objects that one frame capture creates: the desktop window's DC, a memory
// DC, a compatible bitmap and its selection into the memory DC. Each releases its object on
// Reset or destruction, and all of them keep one count of the objects alive, so that tests can
// see that no path leaks one (the platform's own per-process counts are not reliable under
// every runtime). Each object belongs to the thread that made it; the count is thread-safe.
#pragma once

#include <windows.h>

namespace velmiro::gdi {

// GDI objects made by these owners and not yet released.
LONG LiveObjects();

class ScreenDC {
public:
    // GetDC of the desktop window.
    ScreenDC();
    ~ScreenDC() { Reset(); }
    ScreenDC(const ScreenDC&) = delete;
    ScreenDC& operator=(const ScreenDC&) = delete;
    HDC Get() const { return dc_; }
    // ReleaseDC against the desktop window, asked for again.
    void Reset();

private:
    HDC dc_;
};

class MemoryDC {
public:
    explicit MemoryDC(HDC compatibleWith);
    ~MemoryDC() { Reset(); }
    MemoryDC(const MemoryDC&) = delete;
    MemoryDC& operator=(const MemoryDC&) = delete;
    HDC Get() const { return dc_; }
    void Reset();

private:
    HDC dc_;
};

class Bitmap {
public:
    Bitmap(HDC compatibleWith, int width, int height);
    ~Bitmap() { Reset(); }
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    HBITMAP Get() const { return bitmap_; }
    void Reset();

private:
    HBITMAP bitmap_;
};

// Selects a bitmap into a DC and selects the previous one back on Reset.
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
