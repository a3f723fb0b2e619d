/*
 * Covers the primary screen with a painted window and tells tests which colour to expect at each
 * position. The constructor starts a thread that creates and paints the window, then waits for
 * that thread's event; the destructor posts WM_QUIT to the thread and joins it. Paint and ColourAt
 * each work out the layout from the screen size, so a change to one needs the same change in the
 * other.
 */
#include "tests/support/test_card.h"

namespace test {
namespace {

COLORREF Colour(Rgb c) { return RGB(c.r, c.g, c.b); }

void Paint(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    // FillRect leaves out the right and bottom edges, so at width 1367 the left half is columns 0
    // to 682 and the right starts at 683, as in ColourAt.
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    const struct {
        RECT area;
        Rgb colour;
    } quadrants[] = {{{0, 0, w / 2, h / 2}, kTopLeft},
                     {{w / 2, 0, w, h / 2}, kTopRight},
                     {{0, h / 2, w / 2, h}, kBottomLeft},
                     {{w / 2, h / 2, w, h}, kBottomRight}};
    for (const auto& q : quadrants) {
        HBRUSH brush = CreateSolidBrush(Colour(q.colour));
        FillRect(dc, &q.area, brush);
        DeleteObject(brush);
    }
    // Comes after the quadrants, which would paint over it.
    SetPixel(dc, kMarkerAt.x, kMarkerAt.y, Colour(kMarker));
    EndPaint(window, &ps);
}

LRESULT CALLBACK CardProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        Paint(window);
        return 0;
    }
    if (message == WM_SETCURSOR) {
        SetCursor(nullptr);  // the real cursor image is never part of a capture anyway
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

Rgb TestCard::ColourAt(int x, int y) {
    if (x == kMarkerAt.x && y == kMarkerAt.y) return kMarker;
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    if (y < h / 2) return x < w / 2 ? kTopLeft : kTopRight;
    return x < w / 2 ? kBottomLeft : kBottomRight;
}

TestCard::TestCard() : ready_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // Started in the body because Run uses ready_ and threadId_, which are initialised after
    // thread_.
    thread_ = std::thread([this] { Run(); });
    WaitForSingleObject(ready_.get(), 10000);
}

TestCard::~TestCard() {
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
}

void TestCard::Run() {
    threadId_ = GetCurrentThreadId();
    WNDCLASSW wc{};
    wc.lpfnWndProc = CardProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VelmiroTestCard";
    RegisterClassW(&wc);
    velmiro::UniqueWindow window(
        CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"Test card",
                        WS_POPUP | WS_VISIBLE, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                        GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr, wc.hInstance, nullptr));
    // Sends WM_PAINT straight to CardProc, without waiting for the message loop.
    UpdateWindow(window.get());
    // Let the window reach the screen before anyone looks at it.
    MSG msg;
    for (int i = 0; i < 20; ++i) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(10);
    }
    GdiFlush();
    SetEvent(ready_.get());
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    // The window must go first: a class with a window left cannot be unregistered.
    window.reset();  // takes about 2 s under Wine: keep one card per test program
    UnregisterClassW(wc.lpszClassName, wc.hInstance);
}

}  // namespace test
