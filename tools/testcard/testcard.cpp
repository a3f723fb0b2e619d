// velmiro-testcard: covers the primary screen with a test card that a person recognises and a
// check can verify, and puts the mouse cursor at a known point, so that a capture of the screen
// shows the card with the capture's arrow on it. scripts/run records it.
//
// The card: seven colour bars across the top, a grey ramp below them, and a flat blue panel at
// the bottom with the card's title, the screen size and a circle with a cross through the
// centre of the screen. The cursor stands in the flat part of the panel.
//
//   velmiro-testcard [--cursor X,Y] [--seconds N]
//
// Prints "ready WIDTH HEIGHT CURSOR_X CURSOR_Y" once the card is on the screen, and ends by
// itself after N seconds (default 120) or when its window is closed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "framework/scoped_handle.h"

namespace {

// The colours a check looks for, as (red, green, blue).
constexpr COLORREF kBars[7] = {RGB(191, 191, 191), RGB(191, 191, 0), RGB(0, 191, 191),
                               RGB(0, 191, 0),     RGB(191, 0, 191), RGB(191, 0, 0),
                               RGB(0, 0, 191)};
constexpr COLORREF kPanel = RGB(24, 56, 112);
constexpr COLORREF kLines = RGB(235, 235, 235);

struct Layout {
    int width, height;
    int barsBottom, rampBottom;
};

Layout LayoutOf(int width, int height) {
    return {width, height, height * 45 / 100, height * 60 / 100};
}

// The default cursor position: the right-hand part of the panel, clear of the text and the
// circle.
POINT DefaultCursor(const Layout& l) { return {l.width * 13 / 16, l.height * 85 / 100}; }

POINT g_cursor{};

void FillSolid(HDC dc, const RECT& area, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &area, brush);
    DeleteObject(brush);
}

void DrawText(HDC dc, int x, int y, int height, const wchar_t* text) {
    HFONT font = CreateFontW(-height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                             DEFAULT_PITCH | FF_SWISS, L"Tahoma");
    HGDIOBJ previous = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kLines);
    TextOutW(dc, x, y, text, static_cast<int>(wcslen(text)));
    SelectObject(dc, previous);
    DeleteObject(font);
}

void Paint(HDC dc, const Layout& l) {
    for (int i = 0; i < 7; ++i) {
        FillSolid(dc, RECT{l.width * i / 7, 0, l.width * (i + 1) / 7, l.barsBottom}, kBars[i]);
    }
    for (int i = 0; i < 8; ++i) {
        const BYTE grey = static_cast<BYTE>(i * 255 / 7);
        FillSolid(dc, RECT{l.width * i / 8, l.barsBottom, l.width * (i + 1) / 8, l.rampBottom},
                  RGB(grey, grey, grey));
    }
    FillSolid(dc, RECT{0, l.rampBottom, l.width, l.height}, kPanel);

    HPEN pen = CreatePen(PS_SOLID, 3, kLines);
    HGDIOBJ previousPen = SelectObject(dc, pen);
    HGDIOBJ previousBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    const int cx = l.width / 2, cy = l.height / 2, r = l.height / 4;
    Ellipse(dc, cx - r, cy - r, cx + r, cy + r);
    MoveToEx(dc, cx - r - 20, cy, nullptr);
    LineTo(dc, cx + r + 20, cy);
    MoveToEx(dc, cx, cy - r - 20, nullptr);
    LineTo(dc, cx, cy + r + 20);
    // Corner marks: the edges of the screen.
    const int m = 40;
    const POINT corners[4][3] = {
        {{0, m}, {0, 0}, {m, 0}},
        {{l.width - m, 0}, {l.width - 1, 0}, {l.width - 1, m}},
        {{0, l.height - m}, {0, l.height - 1}, {m, l.height - 1}},
        {{l.width - m, l.height - 1}, {l.width - 1, l.height - 1}, {l.width - 1, l.height - m}}};
    for (const auto& corner : corners) Polyline(dc, corner, 3);
    SelectObject(dc, previousBrush);
    SelectObject(dc, previousPen);
    DeleteObject(pen);

    // The title and the size below the circle, left of the cursor's place.
    const int text = l.height / 20;
    const int titleTop = l.height * 80 / 100;
    DrawText(dc, l.width / 24, titleTop, text, L"VELMIRO TEST CARD");
    wchar_t line[96];
    std::swprintf(line, 96, L"%d x %d, cursor at %ld, %ld", l.width, l.height, g_cursor.x,
                  g_cursor.y);
    DrawText(dc, l.width / 24, titleTop + text * 3 / 2, text * 2 / 3, line);
}

LRESULT CALLBACK CardProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            RECT client;
            GetClientRect(window, &client);
            Paint(dc, LayoutOf(client.right, client.bottom));
            EndPaint(window, &ps);
            return 0;
        }
        case WM_SETCURSOR:
            // The capture draws its own arrow at the cursor; the system's image is not wanted.
            SetCursor(nullptr);
            return TRUE;
        case WM_TIMER:
            // Time is up: the message loop ends and wmain's owner destroys the window.
            PostQuitMessage(0);
            return 0;
        case WM_DESTROY:
            // Closed by someone else.
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

bool ParsePoint(const wchar_t* text, POINT& point) {
    wchar_t* end = nullptr;
    const long x = std::wcstol(text, &end, 10);
    if (end == text || *end != L',') return false;
    const wchar_t* rest = end + 1;
    const long y = std::wcstol(rest, &end, 10);
    if (end == rest || *end != L'\0') return false;
    point = {x, y};
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // A fresh process under Wine sets up its desktop on the first call that needs one.
    GetDesktopWindow();
    const Layout layout = LayoutOf(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    g_cursor = DefaultCursor(layout);
    long seconds = 120;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (wcscmp(argv[i], L"--cursor") == 0 && hasValue && ParsePoint(argv[i + 1], g_cursor)) {
            ++i;
        } else if (wcscmp(argv[i], L"--seconds") == 0 && hasValue &&
                   (seconds = std::wcstol(argv[i + 1], nullptr, 10)) > 0) {
            ++i;
        } else {
            std::fwprintf(stderr, L"usage: velmiro-testcard [--cursor X,Y] [--seconds N]\n");
            return 2;
        }
    }

    WNDCLASSW wc{};
    wc.lpfnWndProc = CardProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VelmiroTestCardTool";
    RegisterClassW(&wc);
    // Destroyed on this thread, the one that made it, when wmain returns.
    const velmiro::UniqueWindow window(
        CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"Velmiro test card",
                        WS_POPUP | WS_VISIBLE, 0, 0, layout.width, layout.height, nullptr, nullptr,
                        wc.hInstance, nullptr));
    if (!window) {
        std::fwprintf(stderr, L"velmiro-testcard: the window cannot be created (error %lu)\n",
                      GetLastError());
        return 1;
    }
    UpdateWindow(window.get());
    SetCursorPos(g_cursor.x, g_cursor.y);
    SetTimer(window.get(), 1, static_cast<UINT>(seconds * 1000), nullptr);

    // Let the card reach the screen before saying so.
    MSG msg;
    for (int i = 0; i < 20; ++i) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(10);
    }
    GdiFlush();
    POINT at{};
    GetCursorPos(&at);
    std::printf("ready %d %d %ld %ld\n", layout.width, layout.height, at.x, at.y);
    std::fflush(stdout);

    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}
