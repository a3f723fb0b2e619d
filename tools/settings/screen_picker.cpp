/*
 * Lets the user choose a rectangle of the primary screen, by dragging or by clicking a window, on
 * an overlay that shows a still of that screen. PickOnScreen copies the screen, lists the windows
 * if they are wanted, shows the overlay and pumps messages until Finish sets done. The state is
 * one Overlay on its stack, which OverlayProc reaches through the window's user data. Input
 * changes that state and Changed repaints it; painting, window text and result all ask Chosen, so
 * the framed rectangle is the one returned.
 */
#include "tools/settings/screen_picker.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace velmiro_settings {
namespace {

constexpr wchar_t kOverlayClass[] = L"VelmiroSettingsOverlay";
constexpr COLORREF kFrameColour = RGB(255, 64, 0);
constexpr COLORREF kLabelBack = RGB(255, 255, 225);
constexpr COLORREF kLabelText = RGB(0, 0, 0);

// DWMWA_EXTENDED_FRAME_BOUNDS, named here as older headers lack it.
constexpr DWORD kExtendedFrameBounds = 9;

struct DcDeleter {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
using UniqueDc = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;
struct GdiDeleter {
    void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiDeleter>;
using UniqueFont = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiDeleter>;

// A bitmap selected into a memory DC of its own, selected out again before either goes.
class MemorySurface {
public:
    // The bitmap is made to match `like`, not dc_: a new memory DC holds a monochrome bitmap, and
    // a match for it would be monochrome too. previous_ is set only when both exist and the
    // selection worked, which is what operator bool reports.
    MemorySurface(HDC like, int width, int height)
        : dc_(CreateCompatibleDC(like)), bitmap_(CreateCompatibleBitmap(like, width, height)) {
        if (dc_ && bitmap_) previous_ = SelectObject(dc_.get(), bitmap_.get());
    }
    // Runs before the members are destroyed; a bitmap still selected into a DC cannot be deleted.
    ~MemorySurface() {
        if (previous_) SelectObject(dc_.get(), previous_);
    }
    MemorySurface(const MemorySurface&) = delete;
    MemorySurface& operator=(const MemorySurface&) = delete;
    explicit operator bool() const { return previous_ != nullptr; }
    HDC Dc() const { return dc_.get(); }

private:
    UniqueDc dc_;
    UniqueBitmap bitmap_;
    HGDIOBJ previous_ = nullptr;
};

// A snapshot: a window that moves while the overlay is up is still picked at its old place.
struct Candidate {
    HWND window;
    RECT frame;  // clipped to the primary screen
};

struct Overlay {
    PickMode mode = PickMode::Area;
    int width = 0, height = 0;
    // Borrowed from PickOnScreen, where it outlives the overlay window.
    MemorySurface* still = nullptr;
    std::vector<Candidate> candidates;  // top-level windows, topmost first
    UniqueFont font;
    // Area: the rectangle so far and whether the left button is down dragging it.
    RECT area{};
    // Where the button went down. The area is normalised, so its top-left corner cannot stand in
    // for this once the drag goes left or up.
    POINT anchor{};
    bool dragging = false;
    // Window: the candidate under the cursor, or -1.
    int hovered = -1;
    // Ends the message loop; done with no result means cancelled.
    bool done = false;
    std::optional<RECT> result;
};

// Right and bottom are exclusive, so equal edges hold no pixel; inverted edges count as empty too.
bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// {10, 20, 110, 70} gives "(10, 20) - (110, 70), 100 x 50". Six numbers of 11 characters and the
// text between them fit in 96.
std::wstring Describe(const RECT& r) {
    wchar_t text[96];
    std::swprintf(text, 96, L"(%ld, %ld) - (%ld, %ld), %ld x %ld", r.left, r.top, r.right, r.bottom,
                  r.right - r.left, r.bottom - r.top);
    return text;
}

// The windows a click may pick, in z-order, as they are when the overlay comes up: visible,
// not minimised, of another process, with something on the primary screen.
BOOL CALLBACK AddCandidate(HWND window, LPARAM p) {
    auto* overlay = reinterpret_cast<Overlay*>(p);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() || !IsWindowVisible(window) || IsIconic(window)) {
        // TRUE goes on to the next window; FALSE would end the enumeration.
        return TRUE;
    }
    const RECT frame = VisibleFrame(window);
    // A window from (-50, 100) to (300, 400) is cut to (0, 100) - (300, 400); one wholly on
    // another screen becomes empty and is left out.
    const RECT clipped = NormalisedOnScreen({frame.left, frame.top}, {frame.right, frame.bottom},
                                            overlay->width, overlay->height);
    if (!IsEmpty(clipped)) overlay->candidates.push_back({window, clipped});
    return TRUE;
}

// The list runs from the top down, so the first hit is the topmost window at that point.
int CandidateAt(const Overlay& overlay, POINT at) {
    for (size_t i = 0; i < overlay.candidates.size(); ++i) {
        if (PtInRect(&overlay.candidates[i].frame, at)) return static_cast<int>(i);
    }
    return -1;
}

// Points into the overlay, so the result is good only until the area or the candidates change.
const RECT* Chosen(const Overlay& overlay) {
    if (overlay.mode == PickMode::Window) {
        return overlay.hovered >= 0 ? &overlay.candidates[overlay.hovered].frame : nullptr;
    }
    return IsEmpty(overlay.area) ? nullptr : &overlay.area;
}

void UpdateText(HWND window, const Overlay& overlay) {
    const RECT* chosen = Chosen(overlay);
    std::wstring text = overlay.mode == PickMode::Area ? L"Select area: " : L"Select window: ";
    text += chosen ? Describe(*chosen) : L"none";
    SetWindowTextW(window, text.c_str());
}

// The font must be selected into dc beforehand, as the box is measured with it.
void DrawLabel(HDC dc, const std::wstring& text, int x, int y, const Overlay& overlay) {
    RECT box{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), -1, &box, DT_CALCRECT | DT_NOPREFIX);
    const int pad = 4;
    const int w = box.right + 2 * pad, h = box.bottom + 2 * pad;
    // Moves the label back onto the screen: 200 wide at x = 1800 of 1920 goes to 1720. The inner
    // max keeps the upper bound from falling below 0 for a label wider than the screen, which
    // clamp does not allow.
    x = std::clamp(x, 0, std::max(0, overlay.width - w));
    y = std::clamp(y, 0, std::max(0, overlay.height - h));
    RECT back{x, y, x + w, y + h};
    SetDCBrushColor(dc, kLabelBack);
    FillRect(dc, &back, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    RECT inside{x + pad, y + pad, x + w - pad, y + h - pad};
    DrawTextW(dc, text.c_str(), -1, &inside, DT_NOPREFIX);
}

void DrawFrame(HDC dc, const RECT& r) {
    SetDCBrushColor(dc, kFrameColour);
    const auto brush = static_cast<HBRUSH>(GetStockObject(DC_BRUSH));
    // Two one-pixel frames: the first on the area's own edge pixels, the second just outside them.
    for (int i = 0; i < 2; ++i) {
        RECT edge{r.left - i, r.top - i, r.right + i, r.bottom + i};
        FrameRect(dc, &edge, brush);
    }
}

void Paint(HWND window, Overlay& overlay) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    // The picture is put together off screen and copied in one go, so that dragging does not
    // flicker. Without the surface it is drawn straight to the window.
    MemorySurface back(dc, overlay.width, overlay.height);
    const HDC target = back ? back.Dc() : dc;
    BitBlt(target, 0, 0, overlay.width, overlay.height, overlay.still->Dc(), 0, 0, SRCCOPY);
    // A null font leaves the DC's default font selected, and the text is still drawn.
    HGDIOBJ previousFont = SelectObject(target, overlay.font.get());
    SetTextColor(target, kLabelText);
    SetBkMode(target, TRANSPARENT);

    const wchar_t* help =
        overlay.mode == PickMode::Area
            ? L"Drag a rectangle over what to capture. Enter takes it, Esc cancels; the arrow "
              L"keys move it, with Shift they move its bottom-right corner.\nOnly the primary "
              L"screen can be captured."
            : L"Click the window to capture. Esc cancels. The region is where the window is "
              L"now: it does not follow the window.\nOnly the primary screen can be captured.";
    DrawLabel(target, help, overlay.width / 8, 8, overlay);
    if (const RECT* chosen = Chosen(overlay)) {
        DrawFrame(target, *chosen);
        // Sits below the rectangle; when that reaches the bottom of the screen, DrawLabel moves
        // the label up over it.
        DrawLabel(target, Describe(*chosen), chosen->left, chosen->bottom + 4, overlay);
    }
    SelectObject(target, previousFont);
    if (back) BitBlt(dc, 0, 0, overlay.width, overlay.height, back.Dc(), 0, 0, SRCCOPY);
    EndPaint(window, &ps);
}

// To be called after each change of the choice. The background is not erased, as Paint covers the
// whole window.
void Changed(HWND window, Overlay& overlay) {
    UpdateText(window, overlay);
    InvalidateRect(window, nullptr, FALSE);
}

// The coordinates are signed: with the mouse captured, the cursor can be left of or above the
// overlay, and -5 would otherwise read as 65531.
POINT PointOf(LPARAM lParam) {
    return {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
}

// Moves the area, or with Shift its bottom-right corner, by one pixel (ten with Ctrl), keeping
// it on the screen and at least one pixel wide and high.
void Nudge(Overlay& overlay, int dx, int dy) {
    if (IsEmpty(overlay.area)) return;
    const int step = GetKeyState(VK_CONTROL) < 0 ? 10 : 1;
    dx *= step;
    dy *= step;
    RECT& r = overlay.area;
    if (GetKeyState(VK_SHIFT) < 0) {
        // The corner stops one pixel past the top-left one: with left 100 and right 105, ten to
        // the left gives 101, not 95. An area that is not empty has left below width, so the
        // bounds are in order.
        r.right = std::clamp<LONG>(r.right + dx, r.left + 1, overlay.width);
        r.bottom = std::clamp<LONG>(r.bottom + dy, r.top + 1, overlay.height);
        return;
    }
    // The step is shortened, not the area: with right at 1915 of 1920, ten to the right becomes
    // five.
    dx = std::clamp<LONG>(dx, -r.left, overlay.width - r.right);
    dy = std::clamp<LONG>(dy, -r.top, overlay.height - r.bottom);
    OffsetRect(&r, dx, dy);
}

// With `take` and nothing chosen the overlay stays open; without `take` it closes and the result
// stays empty.
void Finish(Overlay& overlay, bool take) {
    if (take) {
        if (const RECT* chosen = Chosen(overlay))
            overlay.result = *chosen;
        else
            return;  // nothing to take yet
    }
    overlay.done = true;
}

LRESULT CALLBACK OverlayProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The Overlay passed to CreateWindowExW arrives here and is stored for the messages that
    // follow.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* overlay = reinterpret_cast<Overlay*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Some messages come before WM_NCCREATE, when there is no Overlay yet.
    if (!overlay) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
        case WM_PAINT:
            Paint(window, *overlay);
            return 0;
        case WM_ERASEBKGND:
            // Reports the background as erased, as Paint fills every pixel.
            return 1;
        case WM_SETCURSOR:
            SetCursor(LoadCursorW(nullptr, IDC_CROSS));
            return TRUE;
        case WM_LBUTTONDOWN: {
            const POINT at = PointOf(lParam);
            if (overlay->mode == PickMode::Window) {
                // Looked up again at the click, as no mouse move need have come first. A click on
                // no candidate leaves the overlay open.
                overlay->hovered = CandidateAt(*overlay, at);
                Changed(window, *overlay);
                Finish(*overlay, true);
                return 0;
            }
            // Keeps moves and the release coming while the cursor is over another screen.
            SetCapture(window);
            overlay->dragging = true;
            overlay->anchor = at;
            // Equal corners give an empty area, so a new press drops the earlier rectangle and a
            // click without a drag chooses nothing.
            overlay->area = NormalisedOnScreen(at, at, overlay->width, overlay->height);
            Changed(window, *overlay);
            return 0;
        }
        case WM_MOUSEMOVE: {
            const POINT at = PointOf(lParam);
            if (overlay->mode == PickMode::Window) {
                const int hovered = CandidateAt(*overlay, at);
                // Repaints only when another window is hit, not for each move within the same one.
                if (hovered != overlay->hovered) {
                    overlay->hovered = hovered;
                    Changed(window, *overlay);
                }
            } else if (overlay->dragging) {
                overlay->area =
                    NormalisedOnScreen(overlay->anchor, at, overlay->width, overlay->height);
                Changed(window, *overlay);
            }
            return 0;
        }
        case WM_LBUTTONUP:
            if (overlay->dragging) {
                overlay->dragging = false;
                // The release has its own position, which the last move need not have reported.
                overlay->area = NormalisedOnScreen(overlay->anchor, PointOf(lParam), overlay->width,
                                                   overlay->height);
                ReleaseCapture();
                Changed(window, *overlay);
            }
            return 0;
        case WM_KEYDOWN:
            switch (wParam) {
                case VK_ESCAPE:
                    Finish(*overlay, false);
                    return 0;
                case VK_RETURN:
                    Finish(*overlay, true);
                    return 0;
                // In window mode the area stays empty, so Nudge leaves everything as it is.
                case VK_LEFT:
                    Nudge(*overlay, -1, 0);
                    break;
                case VK_RIGHT:
                    Nudge(*overlay, 1, 0);
                    break;
                case VK_UP:
                    Nudge(*overlay, 0, -1);
                    break;
                case VK_DOWN:
                    Nudge(*overlay, 0, 1);
                    break;
                default:
                    return 0;
            }
            Changed(window, *overlay);
            return 0;
        // The system can cancel the drag, for instance when a dialog comes up; the area reached so
        // far is kept.
        case WM_CANCELMODE:
            overlay->dragging = false;
            ReleaseCapture();
            return 0;
        // The default handling would destroy the window here; PickOnScreen does that after its
        // loop.
        case WM_CLOSE:
            Finish(*overlay, false);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

// The class stays registered after the first pick, and later picks find it here.
bool RegisterOverlayClass(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    if (GetClassInfoExW(instance, kOverlayClass, &wc)) return true;
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = OverlayProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_CROSS);
    wc.lpszClassName = kOverlayClass;
    return RegisterClassExW(&wc) != 0;
}

UniqueFont MessageFont() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        return UniqueFont(static_cast<HFONT>(nullptr));
    }
    return UniqueFont(CreateFontIndirectW(&metrics.lfMessageFont));
}

}  // namespace

// Corners may come in any order and lie off the screen: (500, 300) and (-20, 100) give (0, 100) -
// (500, 300). The limits are width and height themselves, as right and bottom are exclusive.
RECT NormalisedOnScreen(POINT a, POINT b, int width, int height) {
    RECT r{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
    r.left = std::clamp<LONG>(r.left, 0, width);
    r.top = std::clamp<LONG>(r.top, 0, height);
    r.right = std::clamp<LONG>(r.right, 0, width);
    r.bottom = std::clamp<LONG>(r.bottom, 0, height);
    // A flat rectangle shrinks to a point: (10, 50) - (200, 50) becomes (10, 50) - (10, 50).
    if (IsEmpty(r)) r.right = r.left, r.bottom = r.top;
    return r;
}

// Asks the desktop window manager first, since GetWindowRect can include invisible resize borders
// that would widen the captured region.
RECT VisibleFrame(HWND window) {
    RECT frame{};
    using GetAttribute = HRESULT(WINAPI*)(HWND, DWORD, void*, DWORD);
    // Loaded when first needed: the program runs where dwmapi is missing too.
    static const auto getAttribute = [] {
        // Never freed, as the static pointer into the library is used for as long as the program
        // runs.
        HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
        return dwm ? reinterpret_cast<GetAttribute>(
                         reinterpret_cast<void*>(GetProcAddress(dwm, "DwmGetWindowAttribute")))
                   : nullptr;
    }();
    if (getAttribute &&
        SUCCEEDED(getAttribute(window, kExtendedFrameBounds, &frame, sizeof frame)) &&
        !IsEmpty(frame)) {
        return frame;
    }
    GetWindowRect(window, &frame);
    return frame;
}

// Returns no value both when the user cancels and when the overlay cannot be shown.
std::optional<RECT> PickOnScreen(HINSTANCE instance, PickMode mode) {
    // The primary screen starts at (0, 0) and the overlay covers it without borders, so mouse
    // positions in the overlay are screen positions too.
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    if (width <= 0 || height <= 0 || !RegisterOverlayClass(instance)) return std::nullopt;

    HDC screen = GetDC(nullptr);
    if (!screen) return std::nullopt;
    // Copied before the overlay exists, which would otherwise be in the picture.
    MemorySurface still(screen, width, height);
    const bool copied = still && BitBlt(still.Dc(), 0, 0, width, height, screen, 0, 0, SRCCOPY);
    ReleaseDC(nullptr, screen);
    if (!copied) return std::nullopt;

    Overlay overlay;
    overlay.mode = mode;
    overlay.width = width;
    overlay.height = height;
    overlay.still = &still;
    overlay.font = MessageFont();
    // The candidates are clipped to width and height, so those must be set by now.
    if (mode == PickMode::Window) EnumWindows(AddCandidate, reinterpret_cast<LPARAM>(&overlay));

    HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kOverlayClass, L"", WS_POPUP, 0,
                                  0, width, height, nullptr, nullptr, instance, &overlay);
    if (!window) return std::nullopt;
    UpdateText(window, overlay);
    ShowWindow(window, SW_SHOW);
    // Enter, Esc and the arrow keys reach the overlay only with the keyboard focus.
    SetForegroundWindow(window);
    SetFocus(window);
    UpdateWindow(window);

    MSG msg;
    while (!overlay.done) {
        // No window filter, so the thread's other windows go on getting their messages during the
        // pick.
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // The program is being ended: leave the request for the caller's own loop.
            if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Destroyed while overlay and still exist, as OverlayProc still gets messages on the way out
    // and reads the Overlay.
    DestroyWindow(window);
    return overlay.result;
}

}  // namespace velmiro_settings
