// velmiro-settings run as a user runs it: a separate process, against the built module
// registered with regsvr32, its window driven with real pointer and keyboard input (xdotool on
// the X screen under Wine), its message boxes read and closed. The settings key is read in
// both registry views.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/scoped_handle.h"
#include "settings/settings_store.h"
#include "tests/support/process.h"
#include "tests/support/regsvr32.h"
#include "tools/settings/resource.h"
#include "ui/resource.h"

namespace {

constexpr const char* kKey = velmiro::kSaveKeyPath;
constexpr const char* kNames[] = {"FrameRate", "Left", "Top", "Right", "Bottom"};

#ifdef _WIN64
constexpr REGSAM kOwnView = KEY_WOW64_64KEY, kOtherView = KEY_WOW64_32KEY;
#else
constexpr REGSAM kOwnView = KEY_WOW64_32KEY, kOtherView = KEY_WOW64_64KEY;
#endif

// The five values in the order of kNames; nullopt when the key or a value is missing.
using Values = std::vector<DWORD>;

std::optional<Values> ReadKey(REGSAM view) {
    velmiro::UniqueKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE | view, key.receive()) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    Values values;
    for (const char* name : kNames) {
        DWORD type = 0, data = 0, size = sizeof data;
        if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&data),
                             &size) != ERROR_SUCCESS ||
            type != REG_DWORD) {
            return std::nullopt;
        }
        values.push_back(data);
    }
    return values;
}

void WriteKey(REGSAM view, const Values& values) {
    velmiro::UniqueKey key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE | view,
                              nullptr, key.receive(), nullptr),
              ERROR_SUCCESS);
    for (size_t i = 0; i < values.size(); ++i) {
        RegSetValueExA(key.get(), kNames[i], 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&values[i]), 4);
    }
}

void RemoveKey(REGSAM view) { RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kKey, view, 0); }

// What each view starts from: different regions and rates, so that a copy shows.
const Values kOwnStart = {5, 0, 0, 400, 300};
const Values kOtherStart = {20, 10, 10, 200, 200};
// What the tests enter in the page: frame rate 12, region (16, 32)-(528, 416).
const Values kEntered = {12, 16, 32, 528, 416};

struct Window {
    HWND handle = nullptr;
    bool isFrame = false;  // the property frame with the page, or else a message box
};

struct Search {
    DWORD pid;
    HWND found;
};

struct ControlSearch {
    int id;
    HWND found;
};

BOOL CALLBACK MatchControl(HWND child, LPARAM p) {
    auto* search = reinterpret_cast<ControlSearch*>(p);
    if (GetDlgCtrlID(child) != search->id) return TRUE;
    search->found = child;
    return FALSE;
}

HWND Descendant(HWND top, int id) {
    ControlSearch search{id, nullptr};
    EnumChildWindows(top, MatchControl, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

BOOL CALLBACK MatchProcessWindow(HWND hwnd, LPARAM p) {
    auto* search = reinterpret_cast<Search*>(p);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    if (owner != search->pid || !IsWindowVisible(hwnd)) return TRUE;
    search->found = hwnd;
    return FALSE;
}

// The process's visible top-level window: its property frame or a message box.
std::optional<Window> WindowOf(DWORD pid) {
    Search search{pid, nullptr};
    EnumWindows(MatchProcessWindow, reinterpret_cast<LPARAM>(&search));
    if (!search.found) return std::nullopt;
    return Window{search.found, Descendant(search.found, IDC_LEFT) != nullptr};
}

std::wstring TextOf(HWND window) {
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, 1024);
    return text;
}

// The tool, started and waited for; `act` is called once with its first window.
struct Outcome {
    DWORD exitCode = 0xFFFFFFFF;
    bool sawFrame = false;
    bool sawMessage = false;
    std::wstring message;
};

template <typename Act>
Outcome RunTool(const std::wstring& arguments, Act act) {
    Outcome outcome;
    const test::ChildProcess tool =
        test::StartProcess(L"\"" + test::WindowsPath(VELMIRO_SETTINGS_PATH) + L"\" " + arguments);
    if (!tool) {
        ADD_FAILURE() << "velmiro-settings cannot be started: error " << GetLastError();
        return outcome;
    }
    // Less than the test's own bound, so that a tool that does not end is named as such.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    bool acted = false;
    while (WaitForSingleObject(tool.process.get(), 100) == WAIT_TIMEOUT) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "velmiro-settings did not end within 45 s";
            TerminateProcess(tool.process.get(), 99);
            WaitForSingleObject(tool.process.get(), 10000);
            break;
        }
        std::optional<Window> window = WindowOf(tool.id);
        if (!window) continue;
        if (window->isFrame) {
            outcome.sawFrame = true;
            if (!acted) act(window->handle);
            acted = true;
        } else if (!outcome.sawMessage) {
            outcome.sawMessage = true;
            if (HWND text = Descendant(window->handle, 0xFFFF)) outcome.message = TextOf(text);
            PostMessageW(window->handle, WM_COMMAND, IDOK, 0);
        }
    }
    GetExitCodeProcess(tool.process.get(), &outcome.exitCode);
    return outcome;
}

// Gives the key, when it is there, the access list of an SDDL string.
LONG SetKeyAccess(REGSAM view, const wchar_t* sddl) {
    velmiro::UniqueKey key;
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, WRITE_DAC | view, key.receive());
    if (status != ERROR_SUCCESS) return status;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        return static_cast<LONG>(GetLastError());
    }
    status = RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    return status;
}

// Everyone may read the key, and nobody may write it; or everyone may do anything.
void MakeReadOnly(REGSAM view, bool readOnly) {
    ASSERT_EQ(SetKeyAccess(view, readOnly ? L"D:P(A;;KR;;;WD)" : L"D:P(A;;KA;;;WD)"),
              ERROR_SUCCESS);
}

class SettingsTool : public testing::Test {
protected:
    void SetUp() override {
        saved_[0] = ReadKey(kOwnView);
        saved_[1] = ReadKey(kOtherView);
        ASSERT_EQ(test::RunRegsvr32(Module()), 0u);
        WriteKey(kOwnView, kOwnStart);
        WriteKey(kOtherView, kOtherStart);
    }
    void TearDown() override {
        test::RunRegsvr32(L"/u " + Module());
        const REGSAM views[] = {kOwnView, kOtherView};
        for (int i = 0; i < 2; ++i) {
            // A test that ended early may have left the key read-only.
            SetKeyAccess(views[i], L"D:P(A;;KA;;;WD)");
            RemoveKey(views[i]);
            if (saved_[i]) WriteKey(views[i], *saved_[i]);
        }
    }
    static std::wstring Module() { return L"\"" + test::WindowsPath(VELMIRO_MODULE_PATH) + L"\""; }

private:
    std::optional<Values> saved_[2];
};

// --- The window driven with real input ---------------------------------------------------

constexpr DWORD kWaitMs = 15000;

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Polls `condition` every 20 ms, handling this thread's messages (the test's own windows
// paint meanwhile), until it holds or `ms` have passed.
template <typename Condition>
bool WaitUntil(Condition condition, DWORD ms = kWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// xdotool on the test's X screen: the pointer and the keyboard as a user moves and presses
// them. Without a window manager on the screen, a window that should take the keys is given
// the X input focus first, as a window manager gives it on a click.
//
// Wine starts a Unix program without a process handle to wait on (and fills the rest of
// PROCESS_INFORMATION with values that are no handles of ours, never to be closed), so a
// marker file made after xdotool tells that it has finished: successive calls happen in order.
// xdotool's own output goes nowhere.
void Xdotool(const std::string& arguments) {
    // The marker lives in this build tree: runs from other trees, whose Wine processes may
    // have the same ids, never see it.
    static int calls = 0;
    const std::string tree(VELMIRO_SETTINGS_PATH);
    const std::string marker = tree.substr(0, tree.find_last_of('/')) + "/xdotool-" +
                               std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(++calls) + ".done";
    const std::wstring markerHere = test::WindowsPath(marker);
    DeleteFileW(markerHere.c_str());
    std::wstring command = L"Z:\\bin\\sh -c \"" + Wide(VELMIRO_XDOTOOL_PATH) + L" " +
                           Wide(arguments) + L" </dev/null >/dev/null 2>&1; : >'" + Wide(marker) +
                           L"'\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &started))
        << "xdotool cannot be started: error " << GetLastError();
    const bool done = WaitUntil(
        [&] { return GetFileAttributesW(markerHere.c_str()) != INVALID_FILE_ATTRIBUTES; });
    EXPECT_TRUE(done) << "xdotool " << arguments << " did not finish";
    DeleteFileW(markerHere.c_str());
}

// Keys to the window of this title (an extended regular expression of X window names).
void Keys(const std::string& titlePattern, const std::string& keys) {
    Xdotool("search --sync --onlyvisible --name '" + titlePattern + "' windowfocus --sync key " +
            keys);
}
const char kToolTitle[] = "^Velmiro Settings$";
const char kOverlayTitle[] = "^Select [a-z]*: ";

POINT CentreOf(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void ClickAt(POINT at) {
    Xdotool("mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) + " click 1");
}

struct ClassSearch {
    DWORD pid;
    const wchar_t* className;
    HWND found;
};

BOOL CALLBACK MatchClass(HWND hwnd, LPARAM p) {
    auto* search = reinterpret_cast<ClassSearch*>(p);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    if (owner != search->pid || !IsWindowVisible(hwnd) || wcscmp(name, search->className) != 0) {
        return TRUE;
    }
    search->found = hwnd;
    return FALSE;
}

HWND VisibleWindowOfClass(DWORD pid, const wchar_t* className) {
    ClassSearch search{pid, className, nullptr};
    EnumWindows(MatchClass, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

struct BoxSearch {
    DWORD pid;
    HWND other;  // the program's own window, not a message box
    HWND found;
};

BOOL CALLBACK MatchBox(HWND hwnd, LPARAM p) {
    auto* search = reinterpret_cast<BoxSearch*>(p);
    ClassSearch dialogs{search->pid, L"#32770", nullptr};
    if (hwnd == search->other || MatchClass(hwnd, reinterpret_cast<LPARAM>(&dialogs))) return TRUE;
    search->found = hwnd;
    return FALSE;
}

// A visible dialog of the process other than its window: a message box.
HWND MessageBoxOf(DWORD pid, HWND window) {
    BoxSearch search{pid, window, nullptr};
    EnumWindows(MatchBox, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The region in the page's four edits, in the order of Values (the rate left out).
Values EditsOf(HWND page) {
    Values region;
    for (int id : {IDC_LEFT, IDC_TOP, IDC_RIGHT, IDC_BOTTOM}) {
        region.push_back(GetDlgItemInt(page, id, nullptr, FALSE));
    }
    return region;
}

// velmiro-settings started for a test, its window found and placed where a test wants it.
class Tool {
public:
    explicit Tool(POINT place = {480, 200}) {
        process_ = test::StartProcess(L"\"" + test::WindowsPath(VELMIRO_SETTINGS_PATH) + L"\"");
        if (!process_) {
            ADD_FAILURE() << "velmiro-settings cannot be started: error " << GetLastError();
            return;
        }
        const bool shown = WaitUntil([this] {
            HWND found = VisibleWindowOfClass(process_.id, L"#32770");
            if (found && TextOf(found) == L"Velmiro Settings" &&
                GetDlgItem(found, IDC_SELECT_AREA)) {
                dialog_ = found;
            }
            return dialog_ != nullptr;
        });
        if (!shown) {
            ADD_FAILURE() << "no window \"Velmiro Settings\" with a \"Select area\" button";
            return;
        }
        page_ = GetParent(Descendant(dialog_, IDC_LEFT));
        SetWindowPos(dialog_, nullptr, place.x, place.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ~Tool() {
        if (process_ && WaitForSingleObject(process_.process.get(), 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.process.get(), 99);
            WaitForSingleObject(process_.process.get(), kWaitMs);
        }
    }
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    explicit operator bool() const { return dialog_ != nullptr; }
    HWND Dialog() const { return dialog_; }
    HWND Page() const { return page_; }
    DWORD Id() const { return process_.id; }

    void Press(int button) { ClickAt(CentreOf(GetDlgItem(dialog_, button))); }
    // The overlay after a press of one of the select buttons, or null after kWaitMs.
    HWND Overlay() const {
        HWND overlay = nullptr;
        WaitUntil(
            [&] { return (overlay = VisibleWindowOfClass(Id(), L"VelmiroSettingsOverlay")); });
        return overlay;
    }
    bool OverlayGone() const {
        return WaitUntil([this] {
            return !VisibleWindowOfClass(Id(), L"VelmiroSettingsOverlay") &&
                   IsWindowVisible(dialog_);
        });
    }
    // A message box's text, read and the box closed; empty when none came.
    std::wstring Message() {
        HWND box = nullptr;
        WaitUntil([&] { return (box = MessageBoxOf(Id(), dialog_)) != nullptr; });
        if (!box) return L"";
        HWND text = Descendant(box, 0xFFFF);
        const std::wstring message = text ? TextOf(text) : L"(a box without text)";
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        return message;
    }
    // The exit code once the program has ended; 0xFFFFFFFF when it has not within kWaitMs.
    DWORD ExitCode() {
        DWORD code = 0xFFFFFFFF;
        if (WaitForSingleObject(process_.process.get(), kWaitMs) == WAIT_OBJECT_0) {
            GetExitCodeProcess(process_.process.get(), &code);
        }
        return code;
    }

private:
    test::ChildProcess process_;
    HWND dialog_ = nullptr;
    HWND page_ = nullptr;
};

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Drags from one corner to the other on the overlay, then waits until the overlay shows the
// rectangle (its window text).
void Drag(HWND overlay, POINT from, POINT to, const std::wstring& shown) {
    Xdotool("mousemove " + std::to_string(from.x) + " " + std::to_string(from.y) +
            " mousedown 1 mousemove " + std::to_string((from.x + to.x) / 2) + " " +
            std::to_string((from.y + to.y) / 2) + " mousemove " + std::to_string(to.x) + " " +
            std::to_string(to.y) + " mouseup 1");
    EXPECT_TRUE(WaitUntil([&] { return TextOf(overlay) == shown; }))
        << Narrow(TextOf(overlay)) << " instead of " << Narrow(shown);
}

// Starts with every region edit of the page left as the own view's start says.
const Values kStartRegion(kOwnStart.begin() + 1, kOwnStart.end());

TEST_F(SettingsTool, ARectangleDraggedOnTheOverlayAndOkReachBothViews) {
    Tool tool;
    ASSERT_TRUE(tool);
    EXPECT_EQ(EditsOf(tool.Page()), kStartRegion);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(tool.Dialog(), IDC_APPLY))) << "clean page";
    tool.Press(IDC_SELECT_AREA);
    HWND overlay = tool.Overlay();
    ASSERT_TRUE(overlay) << "no overlay after a press of \"Select area...\"";
    EXPECT_FALSE(IsWindowVisible(tool.Dialog())) << "the window hides under the overlay";
    RECT covered{};
    GetWindowRect(overlay, &covered);
    EXPECT_EQ(covered.right - covered.left, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(covered.bottom - covered.top, GetSystemMetrics(SM_CYSCREEN));
    // Dragged up and to the left: the corners come out in order.
    Drag(overlay, {356, 312}, {100, 120}, L"Select area: (100, 120) - (356, 312), 256 x 192");
    // Arrows move it; with Shift they move the bottom-right corner.
    Keys(kOverlayTitle, "Right Right Down shift+Left");
    EXPECT_TRUE(WaitUntil([&] {
        return TextOf(overlay) == L"Select area: (102, 121) - (357, 313), 255 x 192";
    })) << Narrow(TextOf(overlay));
    Keys(kOverlayTitle, "Return");
    ASSERT_TRUE(tool.OverlayGone());
    const Values picked = {102, 121, 357, 313};
    EXPECT_TRUE(WaitUntil([&] { return EditsOf(tool.Page()) == picked; }));
    EXPECT_EQ(IsDlgButtonChecked(tool.Page(), IDC_FULL_SCREEN), BST_UNCHECKED);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(tool.Dialog(), IDC_APPLY))) << "the page is dirty";
    // Enter after the pick is OK.
    Keys(kToolTitle, "Return");
    EXPECT_EQ(tool.ExitCode(), 0u);
    const Values saved = {kOwnStart[0], 102, 121, 357, 313};
    EXPECT_EQ(ReadKey(kOwnView), saved);
    EXPECT_EQ(ReadKey(kOtherView), saved);
}

TEST_F(SettingsTool, EscOnTheOverlayAndCancelSaveNothing) {
    const struct {
        const char* name;
        const char* overlayKey;  // after the drag
        const char* windowKey;   // then, to the window; none: a click on OK
        bool edited;             // whether the edits hold the rectangle after the overlay
    } cases[] = {
        // The focus is back on "Select area...", which Enter would press again.
        {"Esc on the overlay, then a click on OK", "Escape", nullptr, false},
        {"Enter on the overlay, then Esc (Cancel)", "Return", "Escape", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteKey(kOwnView, kOwnStart);
        WriteKey(kOtherView, kOtherStart);
        Tool tool;
        ASSERT_TRUE(tool);
        tool.Press(IDC_SELECT_AREA);
        HWND overlay = tool.Overlay();
        ASSERT_TRUE(overlay);
        Drag(overlay, {20, 30}, {220, 130}, L"Select area: (20, 30) - (220, 130), 200 x 100");
        Keys(kOverlayTitle, c.overlayKey);
        ASSERT_TRUE(tool.OverlayGone());
        const Values dragged = {20, 30, 220, 130};
        const Values expected = c.edited ? dragged : kStartRegion;
        EXPECT_TRUE(WaitUntil([&] { return EditsOf(tool.Page()) == expected; }))
            << "the edits hold " << EditsOf(tool.Page())[0] << ", " << EditsOf(tool.Page())[1];
        EXPECT_EQ(IsWindowEnabled(GetDlgItem(tool.Dialog(), IDC_APPLY)) != FALSE, c.edited);
        if (c.windowKey) {
            Keys(kToolTitle, c.windowKey);
        } else {
            tool.Press(IDOK);
        }
        EXPECT_EQ(tool.ExitCode(), 0u);
        EXPECT_EQ(ReadKey(kOwnView), kOwnStart);
        EXPECT_EQ(ReadKey(kOtherView), kOtherStart);
    }
}

// A window of the test's own with four quadrants of distinct colours.
constexpr COLORREF kQuadrants[4] = {RGB(200, 40, 40), RGB(40, 190, 40), RGB(40, 40, 210),
                                    RGB(210, 200, 40)};

LRESULT CALLBACK CardProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) return DefWindowProcW(hwnd, message, wParam, lParam);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client{};
    GetClientRect(hwnd, &client);
    for (int i = 0; i < 4; ++i) {
        const LONG midX = client.right / 2, midY = client.bottom / 2;
        RECT quadrant{i % 2 ? midX : 0, i / 2 ? midY : 0, i % 2 ? client.right : midX,
                      i / 2 ? client.bottom : midY};
        SetDCBrushColor(dc, kQuadrants[i]);
        FillRect(dc, &quadrant, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    }
    EndPaint(hwnd, &ps);
    return 0;
}

class CardWindow {
public:
    explicit CardWindow(const RECT& place) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = CardProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"VelmiroSettingsTestCard";
        RegisterClassW(&wc);
        window_.reset(CreateWindowExW(0, wc.lpszClassName, L"card", WS_POPUP | WS_VISIBLE,
                                      place.left, place.top, place.right - place.left,
                                      place.bottom - place.top, nullptr, nullptr, wc.hInstance,
                                      nullptr));
        UpdateWindow(window_.get());
    }
    HWND Get() const { return window_.get(); }

private:
    velmiro::UniqueWindow window_;
};

bool Near(COLORREF a, COLORREF b) {
    const auto close = [](int x, int y) { return x - y < 12 && y - x < 12; };
    return close(GetRValue(a), GetRValue(b)) && close(GetGValue(a), GetGValue(b)) &&
           close(GetBValue(a), GetBValue(b));
}

// The preview's colours at the centres of the four quadrants of a frame of the given size,
// drawn as the preview draws it: scaled to fit its control and centred.
std::vector<COLORREF> PreviewQuadrants(HWND preview, int width, int height) {
    RECT client{};
    GetClientRect(preview, &client);
    POINT origin{0, 0};
    ClientToScreen(preview, &origin);
    int w = client.right, h = client.right * height / width;
    if (h > client.bottom) h = client.bottom, w = client.bottom * width / height;
    const int x = origin.x + (client.right - w) / 2, y = origin.y + (client.bottom - h) / 2;
    HDC screen = GetDC(nullptr);
    std::vector<COLORREF> colours;
    for (int i = 0; i < 4; ++i) {
        colours.push_back(
            GetPixel(screen, x + w * (i % 2 ? 3 : 1) / 4, y + h * (i / 2 ? 3 : 1) / 4));
    }
    ReleaseDC(nullptr, screen);
    return colours;
}

TEST_F(SettingsTool, APickedWindowIsTheRegionAndThePreviewShowsItAfterApply) {
    const RECT card{40, 60, 360, 300};
    CardWindow window(card);
    ASSERT_TRUE(window.Get());
    Tool tool({480, 280});
    ASSERT_TRUE(tool);
    tool.Press(IDC_SELECT_WINDOW);
    HWND overlay = tool.Overlay();
    ASSERT_TRUE(overlay) << "no overlay after a press of \"Select window...\"";
    // The tool's own window is hidden and never offered: over where it was, nothing is.
    Xdotool("mousemove 700 400");
    EXPECT_TRUE(WaitUntil([&] { return TextOf(overlay) == L"Select window: none"; }))
        << Narrow(TextOf(overlay));
    Xdotool("mousemove 200 180");
    EXPECT_TRUE(WaitUntil([&] {
        return TextOf(overlay) == L"Select window: (40, 60) - (360, 300), 320 x 240";
    })) << Narrow(TextOf(overlay));
    Xdotool("click 1");
    ASSERT_TRUE(tool.OverlayGone());
    const Values picked = {40, 60, 360, 300};
    EXPECT_TRUE(WaitUntil([&] { return EditsOf(tool.Page()) == picked; }));

    // Apply stops and disconnects the preview's graph; the window connects it again with the
    // new size and the card's colours come through.
    const auto applied = std::chrono::steady_clock::now();
    tool.Press(IDC_APPLY);
    HWND info = GetDlgItem(tool.Dialog(), IDC_PREVIEW_INFO);
    EXPECT_TRUE(WaitUntil([&] { return TextOf(info).rfind(L"Frame 320 x 240,", 0) == 0; }, 2000))
        << "within 2 s of Apply: " << Narrow(TextOf(info));
    const auto shown = std::chrono::steady_clock::now();
    std::vector<COLORREF> colours;
    const bool coloured = WaitUntil([&] {
        colours = PreviewQuadrants(GetDlgItem(tool.Dialog(), IDC_PREVIEW), 320, 240);
        for (int i = 0; i < 4; ++i) {
            if (!Near(colours[i], kQuadrants[i])) return false;
        }
        return true;
    });
    EXPECT_TRUE(coloured) << std::hex << colours[0] << " " << colours[1] << " " << colours[2] << " "
                          << colours[3];
    std::printf(
        "the preview showed the new size %lld ms after Apply\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(shown - applied).count()));
    const Values saved = {kOwnStart[0], 40, 60, 360, 300};
    EXPECT_TRUE(WaitUntil([&] { return ReadKey(kOtherView) == saved; })) << "Apply saves";
    EXPECT_EQ(ReadKey(kOwnView), saved);
    // Cancel after Apply keeps what Apply saved.
    Keys(kToolTitle, "Escape");
    EXPECT_EQ(tool.ExitCode(), 0u);
    EXPECT_EQ(ReadKey(kOwnView), saved);
    EXPECT_EQ(ReadKey(kOtherView), saved);
}

TEST_F(SettingsTool, AViewThatDoesNotTakeTheValuesIsNamedAndOkExitsWithAFailure) {
    const struct {
        const char* name;
        REGSAM locked;
        std::optional<Values> own, other;  // afterwards
        const wchar_t* told;
    } cases[] = {
#ifdef _WIN64
        {"the own view (the page's save)", kOwnView, kOwnStart,
         Values{kOwnStart[0], 16, 32, 528, 416}, L"not saved for 64-bit applications"},
        {"the other view (the copy)", kOtherView, Values{kOwnStart[0], 16, 32, 528, 416},
         kOtherStart, L"not saved for 32-bit applications"},
#else
        {"the own view (the page's save)", kOwnView, kOwnStart,
         Values{kOwnStart[0], 16, 32, 528, 416}, L"not saved for 32-bit applications"},
        {"the other view (the copy)", kOtherView, Values{kOwnStart[0], 16, 32, 528, 416},
         kOtherStart, L"not saved for 64-bit applications"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteKey(kOwnView, kOwnStart);
        WriteKey(kOtherView, kOtherStart);
        Tool tool;
        ASSERT_TRUE(tool);
        // Locked once the program has found the key writable, as another administrator's
        // tool might.
        MakeReadOnly(c.locked, true);
        const int ids[] = {IDC_LEFT, IDC_TOP, IDC_RIGHT, IDC_BOTTOM};
        for (int i = 0; i < 4; ++i) SetDlgItemInt(tool.Page(), ids[i], kEntered[i + 1], FALSE);
        EXPECT_TRUE(
            WaitUntil([&] { return IsWindowEnabled(GetDlgItem(tool.Dialog(), IDC_APPLY)); }));
        Keys(kToolTitle, "Return");
        const std::wstring message = tool.Message();
        EXPECT_NE(message.find(c.told), std::wstring::npos) << Narrow(message);
        EXPECT_EQ(tool.ExitCode(), 1u);
        MakeReadOnly(c.locked, false);
        EXPECT_EQ(ReadKey(kOwnView), c.own);
        EXPECT_EQ(ReadKey(kOtherView), c.other);
    }
}

// The tab order that a user walks with Tab: the page's controls, then the window's own; Apply
// only while there is something to apply. Alt with the underlined letters presses the buttons.
TEST_F(SettingsTool, TheWindowIsKeyboardComplete) {
    Tool tool;
    ASSERT_TRUE(tool);
    std::vector<int> order;
    HWND first = GetNextDlgTabItem(tool.Dialog(), nullptr, FALSE);
    for (HWND at = first; at && order.size() < 32;) {
        order.push_back(GetDlgCtrlID(at));
        at = GetNextDlgTabItem(tool.Dialog(), at, FALSE);
        if (at == first) break;
    }
    const std::vector<int> expected = {
        IDC_FULL_SCREEN, IDC_LEFT,        IDC_TOP,           IDC_RIGHT, IDC_BOTTOM,
        IDC_FRAME_RATE,  IDC_SELECT_AREA, IDC_SELECT_WINDOW, IDOK,      IDCANCEL};
    EXPECT_EQ(order, expected);
    // The focus starts on the page's check box; Tab selects the left edit, a typed digit
    // replaces it and makes the page dirty, Alt+A applies it.
    Keys(kToolTitle, "Tab 7");
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(GetDlgItem(tool.Dialog(), IDC_APPLY)); }));
    Keys(kToolTitle, "alt+a");
    const Values applied = {kOwnStart[0], 7, 0, 400, 300};
    EXPECT_TRUE(WaitUntil([&] { return ReadKey(kOtherView) == applied; }))
        << "Alt+A applies and saves";
    // Alt+R is "Select area...", whose overlay Esc closes; Alt+W is "Select window...".
    for (const char* key : {"alt+r", "alt+w"}) {
        SCOPED_TRACE(key);
        Keys(kToolTitle, key);
        HWND overlay = tool.Overlay();
        ASSERT_TRUE(overlay) << "no overlay after " << key;
        EXPECT_EQ(TextOf(overlay).rfind(
                      key == std::string("alt+r") ? L"Select area:" : L"Select window:", 0),
                  0u)
            << Narrow(TextOf(overlay));
        Keys(kOverlayTitle, "Escape");
        ASSERT_TRUE(tool.OverlayGone());
    }
    // Esc closes the window, keeping what was applied.
    Keys(kToolTitle, "Escape");
    EXPECT_EQ(tool.ExitCode(), 0u);
    EXPECT_EQ(ReadKey(kOwnView), applied);
}

// The system DPI that programs started from now on read (Wine's LogPixels), put back as it
// was when the object goes. Every test of this program holds all the machine screen's locks,
// so no other program starts on that screen meanwhile.
class SystemDpi {
public:
    explicit SystemDpi(DWORD dpi) {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key_.receive(), nullptr);
        DWORD size = sizeof before_, type = 0;
        had_ = RegQueryValueExW(key_.get(), L"LogPixels", nullptr, &type,
                                reinterpret_cast<BYTE*>(&before_), &size) == ERROR_SUCCESS &&
               type == REG_DWORD;
        EXPECT_EQ(RegSetValueExW(key_.get(), L"LogPixels", 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&dpi), sizeof dpi),
                  ERROR_SUCCESS);
    }
    ~SystemDpi() {
        if (had_) {
            RegSetValueExW(key_.get(), L"LogPixels", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&before_), sizeof before_);
        } else {
            RegDeleteValueW(key_.get(), L"LogPixels");
        }
    }
    SystemDpi(const SystemDpi&) = delete;
    SystemDpi& operator=(const SystemDpi&) = delete;

private:
    velmiro::UniqueKey key_;
    DWORD before_ = 0;
    bool had_ = false;
};

RECT InClient(HWND dialog, HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::string Describe(const RECT& r) {
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ")-(" +
           std::to_string(r.right) + ", " + std::to_string(r.bottom) + ")";
}

// At 96 and at 144 DPI the page and every control of the window lie inside the window, none
// overlaps another, and the window fits the screen; at 144 DPI the page is half as large
// again as at 96.
TEST_F(SettingsTool, TheWindowLaysItselfOutAt96And144Dpi) {
    const int ids[] = {IDC_SELECT_AREA,  IDC_SELECT_WINDOW, IDC_PREVIEW,
                       IDC_PREVIEW_INFO, IDC_NOTE,          IDOK,
                       IDCANCEL,         IDC_APPLY};
    LONG pageWidth[2] = {};
    const DWORD dpis[] = {96, 144};
    for (int d = 0; d < 2; ++d) {
        SCOPED_TRACE(std::to_string(dpis[d]) + " DPI");
        SystemDpi dpi(dpis[d]);
        Tool tool({0, 0});
        ASSERT_TRUE(tool);
        // Placed at the screen's corner, as the test puts it: the window's own size counts.
        RECT frame{};
        GetWindowRect(tool.Dialog(), &frame);
        EXPECT_LE(frame.right - frame.left, GetSystemMetrics(SM_CXSCREEN));
        EXPECT_LE(frame.bottom - frame.top, GetSystemMetrics(SM_CYSCREEN));
        RECT client{};
        GetClientRect(tool.Dialog(), &client);
        std::vector<std::pair<std::string, RECT>> parts = {
            {"page", InClient(tool.Dialog(), tool.Page())}};
        for (int id : ids) {
            parts.push_back({"control " + std::to_string(id),
                             InClient(tool.Dialog(), GetDlgItem(tool.Dialog(), id))});
        }
        pageWidth[d] = parts[0].second.right - parts[0].second.left;
        for (size_t i = 0; i < parts.size(); ++i) {
            const RECT& r = parts[i].second;
            EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right &&
                        r.bottom <= client.bottom && r.right > r.left && r.bottom > r.top)
                << parts[i].first << " " << Describe(r) << " outside " << Describe(client);
            for (size_t j = i + 1; j < parts.size(); ++j) {
                RECT both{};
                EXPECT_FALSE(IntersectRect(&both, &r, &parts[j].second))
                    << parts[i].first << " " << Describe(r) << " overlaps " << parts[j].first << " "
                    << Describe(parts[j].second);
            }
        }
        Keys(kToolTitle, "Escape");
        EXPECT_EQ(tool.ExitCode(), 0u);
    }
    EXPECT_NEAR(static_cast<double>(pageWidth[1]) / pageWidth[0], 1.5, 0.1)
        << pageWidth[0] << " and " << pageWidth[1] << " pixels";
}

TEST_F(SettingsTool, ReportsAMissingModuleOrAnUnwritableKeyAndChangesNothing) {
    const struct {
        const char* name;
        bool unregister;
        const wchar_t* arguments;
        const wchar_t* told;  // a part of the message box's text
    } cases[] = {
        {"module not registered", true, L"", L"is not registered"},
        {"key not writable", false, L"--test-deny-key", L"administrator"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.unregister) {
            ASSERT_EQ(test::RunRegsvr32(L"/u " + Module()), 0u);
        }
        const Outcome outcome = RunTool(c.arguments, [](HWND frame) {
            ADD_FAILURE() << "the frame came up";
            PostMessageW(frame, WM_CLOSE, 0, 0);
        });
        EXPECT_EQ(outcome.exitCode, 1u);
        EXPECT_TRUE(outcome.sawMessage);
        EXPECT_NE(outcome.message.find(c.told), std::wstring::npos)
            << std::string(outcome.message.begin(), outcome.message.end());
        EXPECT_EQ(ReadKey(kOwnView), kOwnStart);
        EXPECT_EQ(ReadKey(kOtherView), kOtherStart);
        if (c.unregister) {
            ASSERT_EQ(test::RunRegsvr32(Module()), 0u);
        }
    }
}

}  // namespace
