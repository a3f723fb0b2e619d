// velmiro-settings run as a user runs it: a separate process, against the built module
// registered with regsvr32, its property frame driven from this process as a user drives it
// (the page's controls set, then OK or Cancel pressed), its message boxes read and closed.
// The settings key is read in both registry views.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/scoped_handle.h"
#include "settings/settings_store.h"
#include "tests/support/process.h"
#include "tests/support/regsvr32.h"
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

// Enters kEntered in the page as a user does, then presses the frame's button (which, under
// Wine, closes the frame without applying the page).
void EnterAndPress(HWND frame, int button) {
    HWND page = GetParent(Descendant(frame, IDC_LEFT));
    if (IsDlgButtonChecked(page, IDC_FULL_SCREEN) == BST_CHECKED) {
        SendMessageW(GetDlgItem(page, IDC_FULL_SCREEN), BM_CLICK, 0, 0);
    }
    const int ids[] = {IDC_LEFT, IDC_TOP, IDC_RIGHT, IDC_BOTTOM};
    for (int i = 0; i < 4; ++i) SetDlgItemInt(page, ids[i], kEntered[i + 1], FALSE);
    HWND rates = GetDlgItem(page, IDC_FRAME_RATE);
    SendMessageW(rates, CB_SETCURSEL, kEntered[0] - 1, 0);
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_FRAME_RATE, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(rates));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(GetDlgItemInt(page, ids[i], nullptr, FALSE), kEntered[i + 1]) << "edit " << i;
    }
    ASSERT_TRUE(GetDlgItem(frame, button)) << "no button " << button;
    // The frame's own buttons, as a click on them tells it.
    PostMessageW(frame, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(frame, button)));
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
            RemoveKey(views[i]);
            if (saved_[i]) WriteKey(views[i], *saved_[i]);
        }
    }
    static std::wstring Module() { return L"\"" + test::WindowsPath(VELMIRO_MODULE_PATH) + L"\""; }

private:
    std::optional<Values> saved_[2];
};

// Wine's property frame never calls the page's Apply (its OK and Apply buttons only close the
// frame or do nothing), so under Wine a save is made as the page's Apply makes it on Windows:
// the key of the tool's own view written, while the frame is up, with the filter's values.
// Wine does not touch a value written again with the same data, so the saves here change the
// key: the first save, into a missing key, of the filter's defaults.
TEST_F(SettingsTool, CopiesIntoTheOtherViewOnlyWhatThePageSavedWhileTheFrameWasUp) {
    const Values defaults = {10, 0, 0, static_cast<DWORD>(GetSystemMetrics(SM_CXSCREEN)),
                             static_cast<DWORD>(GetSystemMetrics(SM_CYSCREEN))};
    const struct {
        const char* name;
        std::optional<Values> ownStart;  // none: no key in the own view
        std::optional<Values> written;   // what lands in the own view while the frame is up
        int button;
        std::optional<Values> own, other;  // both views afterwards
    } cases[] = {
        {"saved", std::nullopt, defaults, IDOK, defaults, defaults},
        // The filter started from the own view and still equals it, but nothing was saved.
        {"cancelled", kOwnStart, std::nullopt, IDCANCEL, kOwnStart, kOtherStart},
        {"closed with nothing saved", kOwnStart, std::nullopt, IDOK, kOwnStart, kOtherStart},
        {"nothing saved into a missing key", std::nullopt, std::nullopt, IDOK, std::nullopt,
         kOtherStart},
        // Another program's values, not the filter's.
        {"written by someone else", kOwnStart, kEntered, IDOK, kEntered, kOtherStart},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveKey(kOwnView);
        if (c.ownStart) WriteKey(kOwnView, *c.ownStart);
        WriteKey(kOtherView, kOtherStart);
        const Outcome outcome = RunTool(L"", [&c](HWND frame) {
            if (c.written) WriteKey(kOwnView, *c.written);
            EnterAndPress(frame, c.button);
        });
        EXPECT_EQ(outcome.exitCode, 0u);
        EXPECT_TRUE(outcome.sawFrame);
        EXPECT_FALSE(outcome.sawMessage)
            << std::string(outcome.message.begin(), outcome.message.end());
        EXPECT_EQ(ReadKey(kOwnView), c.own);
        EXPECT_EQ(ReadKey(kOtherView), c.other);
    }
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
