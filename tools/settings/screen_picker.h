// Choosing the capture region on the screen itself: a full-screen overlay on the primary screen
// over a still image of it, on which the user drags a rectangle or clicks a window. The
// overlay's window text always describes what is chosen so far (a test reads it there). Used
// on the program's user-interface thread; PickOnScreen runs a message loop of its own.
#pragma once

#include <windows.h>

#include <optional>

namespace velmiro_settings {

enum class PickMode {
    // Drag a rectangle; Enter takes it, Esc cancels, the arrow keys move it, with Shift they
    // move its bottom-right corner.
    Area,
    // Click a top-level window of another process; its frame, clipped to the primary screen,
    // is the region. Esc cancels.
    Window,
};

// The chosen rectangle in screen pixels (right and bottom exclusive), within the primary
// screen and at least one pixel wide and high; nothing when the user cancelled or the overlay
// could not be shown. The caller hides its own windows first, so that the still image shows
// what is below them.
std::optional<RECT> PickOnScreen(HINSTANCE instance, PickMode mode);

// The rectangle a window occupies on the screen as the user sees it: its extended frame
// bounds where the platform has them, else its window rectangle.
RECT VisibleFrame(HWND window);

// The rectangle from two corners in any order, clipped to a screen of the given size; empty
// when nothing of it is on the screen.
RECT NormalisedOnScreen(POINT a, POINT b, int width, int height);

}  // namespace velmiro_settings
