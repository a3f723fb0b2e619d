// The property page under Wine, driven the way a property frame and a user drive it: made by the
// class factory, connected to live capture filters, activated in a window of the test's own and
// worked through its real controls with window messages. Nothing here applies the page, so
// nothing writes the settings key (the apply tests do, in a program of their own).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <thread>

#include "framework/class_factory.h"
#include "framework/scoped_handle.h"
#include "framework/unknown.h"
#include "tests/ui/page_host.h"

using test::ComPtr;
using test::FakePageSite;
using test::Filter;
using test::HostedPage;
using test::MakeFilter;

namespace {

constexpr int kRegionEdits[] = {IDC_LEFT, IDC_TOP, IDC_RIGHT, IDC_BOTTOM};

class PropertyPageTest : public test::PageTest {
protected:
    void TearDown() override {
        PageTest::TearDown();
        EXPECT_EQ(test::PageWindow(), nullptr) << "a page window was left behind";
    }
    static std::wstring Number(LONG value) { return std::to_wstring(value); }
    // The four region edits' contents, left, top, right, bottom.
    static std::vector<std::wstring> RegionShown(HWND page) {
        std::vector<std::wstring> shown;
        for (int id : kRegionEdits) shown.push_back(test::Text(page, id));
        return shown;
    }
    static std::vector<std::wstring> Numbers(LONG l, LONG t, LONG r, LONG b) {
        return {Number(l), Number(t), Number(r), Number(b)};
    }
    static int EnabledEdits(HWND page) {
        int enabled = 0;
        for (int id : kRegionEdits) enabled += test::Enabled(page, id) ? 1 : 0;
        return enabled;
    }
};

TEST_F(PropertyPageTest, AnswersTheFrameAsThePageInterfaceRequires) {
    Filter filter = MakeFilter();
    const ULONG held = test::References(filter.object.Get());
    auto page = test::CreatePage();
    ASSERT_TRUE(page);
    const RECT rect = test::PageRect();
    IUnknown* none = nullptr;
    IUnknown* two[] = {filter.object.Get(), filter.object.Get()};
    MSG msg{};
    const struct {
        const char* call;
        std::function<HRESULT()> run;
        HRESULT expected;
    } cases[] = {
        {"QueryInterface IUnknown",
         [&] {
             ComPtr<IUnknown> unknown;
             return page.As(&unknown);
         },
         S_OK},
        {"QueryInterface ICaptureSettings",
         [&] {
             ComPtr<ICaptureSettings> settings;
             return page.As(&settings);
         },
         E_NOINTERFACE},
        {"QueryInterface IPropertyPage2",
         [&] {
             ComPtr<IPropertyPage2> page2;
             return page.As(&page2);
         },
         E_NOINTERFACE},
        {"IsPageDirty of a new page", [&] { return page->IsPageDirty(); }, S_FALSE},
        {"Help", [&] { return page->Help(L"C:\\"); }, E_NOTIMPL},
        {"TranslateAccelerator", [&] { return page->TranslateAccelerator(&msg); }, E_NOTIMPL},
        {"GetPageInfo(null)", [&] { return page->GetPageInfo(nullptr); }, E_POINTER},
        {"Activate with no rectangle",
         [&] { return page->Activate(test::HostWindow(), nullptr, FALSE); }, E_POINTER},
        {"Move(null)", [&] { return page->Move(nullptr); }, E_POINTER},
        {"Move before activation", [&] { return page->Move(&rect); }, E_UNEXPECTED},
        {"Show before activation", [&] { return page->Show(SW_SHOW); }, E_UNEXPECTED},
        {"Deactivate before activation", [&] { return page->Deactivate(); }, E_UNEXPECTED},
        {"Apply with no object", [&] { return page->Apply(); }, E_UNEXPECTED},
        {"SetObjects with a null array", [&] { return page->SetObjects(1, nullptr); }, E_POINTER},
        {"SetObjects with a null object", [&] { return page->SetObjects(1, &none); }, E_POINTER},
        {"SetObjects with two objects", [&] { return page->SetObjects(2, two); }, E_INVALIDARG},
        {"SetObjects(0) with nothing connected", [&] { return page->SetObjects(0, nullptr); },
         E_UNEXPECTED},
    };
    for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.call;
    EXPECT_EQ(test::References(filter.object.Get()), held)
        << "a refused SetObjects kept the filter";

    // One site at a time: a second one is refused until the first is taken back.
    FakePageSite other;
    EXPECT_EQ(page->SetPageSite(&site_), S_OK);
    EXPECT_EQ(page->SetPageSite(&other), E_UNEXPECTED);
    EXPECT_EQ(other.references, 0);
    EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
    EXPECT_EQ(site_.references, 0);

    // One window at a time; Show takes only the three commands a frame may give.
    IUnknown* object = filter.object.Get();
    ASSERT_EQ(page->SetObjects(1, &object), S_OK);
    ASSERT_EQ(page->Activate(test::HostWindow(), &rect, FALSE), S_OK);
    EXPECT_EQ(page->Activate(test::HostWindow(), &rect, FALSE), E_UNEXPECTED);
    EXPECT_EQ(page->Show(SW_HIDE), S_OK);
    EXPECT_FALSE(IsWindowVisible(test::PageWindow()));
    EXPECT_EQ(page->Show(SW_MAXIMIZE), E_INVALIDARG);
    EXPECT_EQ(page->Show(SW_SHOWNORMAL), S_OK);
    EXPECT_TRUE(IsWindowVisible(test::PageWindow()));
    const RECT moved{20, 30, 420, 230};
    EXPECT_EQ(page->Move(&moved), S_OK);
    RECT placed{};
    GetWindowRect(test::PageWindow(), &placed);
    MapWindowPoints(nullptr, test::HostWindow(), reinterpret_cast<POINT*>(&placed), 2);
    EXPECT_EQ(placed.left, 20);
    EXPECT_EQ(placed.top, 30);
    EXPECT_EQ(placed.right, 420);
    EXPECT_EQ(placed.bottom, 230);
    EXPECT_EQ(page->Apply(), S_OK) << "a clean page has nothing to apply";
    EXPECT_EQ(page->Deactivate(), S_OK);
    EXPECT_EQ(test::PageWindow(), nullptr);
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
}

TEST_F(PropertyPageTest, PageInfoGivesTheTitleAndTheDialogsSizeInPixels) {
    Filter filter = MakeFilter();
    HostedPage page(filter.object.Get(), &site_);
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    ASSERT_NE(info.pszTitle, nullptr);
    EXPECT_EQ(std::wstring(info.pszTitle), L"Screen Capture");
    EXPECT_EQ(info.cb, sizeof(PROPPAGEINFO));
    EXPECT_EQ(info.pszDocString, nullptr);
    EXPECT_EQ(info.pszHelpFile, nullptr);
    CoTaskMemFree(info.pszTitle);
    EXPECT_EQ(test::PageWindow(), nullptr) << "measuring the dialog left a window in the host";

    // The size is the template's 280 x 101 dialog units in the dialog's own font.
    ASSERT_EQ(page.Activate(), S_OK);
    RECT units{0, 0, 280, 101};
    ASSERT_TRUE(MapDialogRect(page.Window(), &units));
    EXPECT_EQ(info.size.cx, units.right);
    EXPECT_EQ(info.size.cy, units.bottom);
    EXPECT_GT(info.size.cx, 280);
}

// The page's static texts, as its dialog shows them.
struct Label {
    std::wstring text;
    RECT rect;
};

std::vector<Label> Labels(HWND page) {
    std::vector<Label> labels;
    for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        WCHAR cls[32] = {};
        GetClassNameW(child, cls, 32);
        if (_wcsicmp(cls, L"Static") != 0) continue;
        WCHAR text[256] = {};
        GetWindowTextW(child, text, 256);
        RECT rect{};
        GetWindowRect(child, &rect);
        labels.push_back({text, rect});
    }
    return labels;
}

enum Side { kLeftOf, kRightOf };

// The text of the nearest static text on the given side of a control, on the control's row (the
// two overlap vertically); empty when there is none.
std::wstring NearestLabel(HWND page, int id, Side side) {
    RECT control{};
    GetWindowRect(GetDlgItem(page, id), &control);
    std::wstring nearest;
    LONG distance = LONG_MAX;
    for (const Label& label : Labels(page)) {
        if (label.rect.bottom <= control.top || label.rect.top >= control.bottom) continue;
        const LONG gap =
            side == kLeftOf ? control.left - label.rect.right : label.rect.left - control.right;
        if (gap >= 0 && gap < distance) {
            distance = gap;
            nearest = label.text;
        }
    }
    return nearest;
}

std::wstring ClassOf(HWND page, int id) {
    WCHAR cls[32] = {};
    GetClassNameW(GetDlgItem(page, id), cls, 32);
    for (WCHAR& c : cls) c = static_cast<WCHAR>(towlower(c));
    return cls;
}

DWORD StyleOf(HWND page, int id) {
    return static_cast<DWORD>(GetWindowLongW(GetDlgItem(page, id), GWL_STYLE));
}

// What users and callers rely on in the page's dialog: every control the code reaches by its
// identifier is there and of its kind, with the style that makes it work as it does (numbers
// only in the region's edits, a check box that ticks itself, a list to choose from), each input
// has the label that says what it is for beside it, the region's edits sit in the region's group,
// the tab key goes through the inputs in order, and the module's two strings are there. What the
// controls do is tested below, through them.
TEST_F(PropertyPageTest, ControlsAreThereWithTheirKindsLabelsAndTabOrderAndTheStrings) {
    Filter filter = MakeFilter(100, 50, 600, 400, 10);
    HostedPage page(filter.object.Get(), &site_);
    ASSERT_EQ(page.Activate(), S_OK);
    const HWND w = page.Window();
    ASSERT_NE(w, nullptr);

    const struct {
        int id;
        const wchar_t* kind;
        DWORD typeMask, type;  // the style bits that give the control its behaviour
        const wchar_t* leftLabel;
        // Empty: no label on that side; null: what is there belongs to another control (the
        // list's row reaches the corner label of the region's group).
        const wchar_t* rightLabel;
    } controls[] = {
        {IDC_RESOLUTION, L"static", 0, 0, L"Screen resolution:", L""},
        {IDC_FRAME_RATE, L"combobox", CBS_SIMPLE | CBS_DROPDOWN | CBS_DROPDOWNLIST,
         CBS_DROPDOWNLIST, L"Capture Frame Rate", nullptr},
        {IDC_LEFT, L"edit", ES_NUMBER, ES_NUMBER, L"Left\nTop\ncorner", L"X coord"},
        {IDC_TOP, L"edit", ES_NUMBER, ES_NUMBER, L"Left\nTop\ncorner", L"Y coord"},
        {IDC_RIGHT, L"edit", ES_NUMBER, ES_NUMBER, L"X coord", L""},
        {IDC_BOTTOM, L"edit", ES_NUMBER, ES_NUMBER, L"Y coord", L""},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(testing::Message() << "control " << c.id);
        ASSERT_NE(GetDlgItem(w, c.id), nullptr);
        EXPECT_EQ(ClassOf(w, c.id), c.kind);
        EXPECT_EQ(StyleOf(w, c.id) & c.typeMask, c.type);
        EXPECT_EQ(NearestLabel(w, c.id, kLeftOf), c.leftLabel);
        if (c.rightLabel) {
            EXPECT_EQ(NearestLabel(w, c.id, kRightOf), c.rightLabel);
        }
    }
    ASSERT_NE(GetDlgItem(w, IDC_FULL_SCREEN), nullptr);
    EXPECT_EQ(ClassOf(w, IDC_FULL_SCREEN), L"button");
    EXPECT_EQ(StyleOf(w, IDC_FULL_SCREEN) & BS_TYPEMASK, static_cast<DWORD>(BS_AUTOCHECKBOX));
    EXPECT_EQ(test::Text(w, IDC_FULL_SCREEN), L"Capture full screen");

    // The region's four edits lie inside the group box that names the region.
    HWND group = nullptr;
    for (HWND child = GetWindow(w, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        WCHAR text[64] = {};
        GetWindowTextW(child, text, 64);
        if ((GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX &&
            std::wstring(text) == L"Desktop region to capture") {
            group = child;
        }
    }
    ASSERT_NE(group, nullptr) << "no group box for the region";
    RECT box{};
    GetWindowRect(group, &box);
    for (int id : kRegionEdits) {
        RECT edit{}, both{};
        GetWindowRect(GetDlgItem(w, id), &edit);
        IntersectRect(&both, &edit, &box);
        EXPECT_TRUE(EqualRect(&both, &edit)) << "edit " << id << " outside the region's group";
    }

    // The tab key goes from the check box through the four corners to the list, and round.
    const int tabOrder[] = {IDC_FULL_SCREEN, IDC_LEFT,       IDC_TOP,        IDC_RIGHT,
                            IDC_BOTTOM,      IDC_FRAME_RATE, IDC_FULL_SCREEN};
    for (size_t i = 0; i + 1 < std::size(tabOrder); ++i) {
        HWND next = GetNextDlgTabItem(w, GetDlgItem(w, tabOrder[i]), FALSE);
        EXPECT_EQ(next ? GetDlgCtrlID(next) : 0, tabOrder[i + 1]) << "after " << tabOrder[i];
    }

    // The about text: two lines, what the component is and who makes it, then that it is free.
    std::wstring about;
    for (const Label& label : Labels(w)) {
        if (label.text.find(L"video source filter") != std::wstring::npos) about = label.text;
    }
    const size_t lineBreak = about.find(L'\n');
    ASSERT_NE(lineBreak, std::wstring::npos) << "no about text of two lines";
    EXPECT_EQ(about.find(L'\n', lineBreak + 1), std::wstring::npos);
    EXPECT_NE(about.find(L"screen capture video source filter"), std::wstring::npos);
    EXPECT_NE(about.find(L"Velmiro project"), std::wstring::npos);
    EXPECT_NE(about.find(L"free software", lineBreak), std::wstring::npos);

    const struct {
        int id;
        const wchar_t* text;
    } strings[] = {{IDS_FILTER_NAME, L"Velmiro"}, {IDS_PAGE_TITLE, L"Screen Capture"}};
    for (const auto& s : strings) {
        WCHAR text[64] = {};
        LoadStringW(GetModuleHandleW(nullptr), s.id, text, 64);
        EXPECT_EQ(std::wstring(text), s.text) << "string " << s.id;
    }
}

TEST_F(PropertyPageTest, ActivationShowsTheFiltersSettingsWithoutMakingThePageDirty) {
    const struct {
        const char* filter;
        LONG left, top, right, bottom, rate;
        bool fullScreen;
    } cases[] = {
        {"the whole screen", 0, 0, width_, height_, 10, true},
        {"a region at 25 frames per second", 100, 50, 600, 400, 25, false},
        {"a region touching no edge", 0, 0, width_ - 1, height_, 30, false},
    };
    std::vector<std::wstring> rates;
    for (int i = 1; i <= 30; ++i) rates.push_back(Number(i));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        Filter filter = MakeFilter(c.left, c.top, c.right, c.bottom, c.rate);
        HostedPage page(filter.object.Get(), &site_);
        ASSERT_EQ(page.connectResult(), S_OK);
        ASSERT_EQ(page.Activate(), S_OK);
        HWND w = page.Window();
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(IsWindowVisible(w));
        EXPECT_EQ(GetParent(w), test::HostWindow());

        EXPECT_EQ(test::Text(w, IDC_RESOLUTION), Number(width_) + L"x" + Number(height_));
        EXPECT_EQ(RegionShown(w), Numbers(c.left, c.top, c.right, c.bottom));
        EXPECT_EQ(test::Checked(w, IDC_FULL_SCREEN), c.fullScreen);
        EXPECT_EQ(EnabledEdits(w), c.fullScreen ? 0 : 4);
        EXPECT_TRUE(test::Enabled(w, IDC_FULL_SCREEN));
        EXPECT_EQ(test::ListEntries(w, IDC_FRAME_RATE), rates);
        EXPECT_EQ(test::Selection(w, IDC_FRAME_RATE), Number(c.rate));

        EXPECT_FALSE(page.Dirty());
        EXPECT_TRUE(site_.statusChanges.empty());
    }
}

TEST_F(PropertyPageTest, TheFullScreenBoxFillsAndLocksTheRegion) {
    Filter filter = MakeFilter(100, 50, 600, 400, 10);
    HostedPage page(filter.object.Get(), &site_);
    ASSERT_EQ(page.Activate(), S_OK);
    HWND w = page.Window();

    test::Click(w, IDC_FULL_SCREEN);
    EXPECT_TRUE(test::Checked(w, IDC_FULL_SCREEN));
    EXPECT_EQ(RegionShown(w), Numbers(0, 0, width_, height_));
    EXPECT_EQ(EnabledEdits(w), 0);
    EXPECT_TRUE(page.Dirty());
    ASSERT_FALSE(site_.statusChanges.empty());

    // Unchecked, the edits are free again and keep the full screen's numbers.
    test::Click(w, IDC_FULL_SCREEN);
    EXPECT_FALSE(test::Checked(w, IDC_FULL_SCREEN));
    EXPECT_EQ(RegionShown(w), Numbers(0, 0, width_, height_));
    EXPECT_EQ(EnabledEdits(w), 4);
    for (DWORD flags : site_.statusChanges) EXPECT_EQ(flags, DWORD{PROPPAGESTATUS_DIRTY});
    // The filter itself is changed by an apply only.
    EXPECT_EQ(test::RegionOf(filter.settings.Get()), (test::Region{100, 50, 600, 400}));
}

TEST_F(PropertyPageTest, AnyNotificationFromAnEditOrTheListMarksThePageDirty) {
    const struct {
        const char* what;
        bool withSite;
        void (*act)(HWND page);
        bool dirties;
    } cases[] = {
        {"focus to the left edit", true, [](HWND p) { SetFocus(GetDlgItem(p, IDC_LEFT)); }, true},
        {"focus to the top edit", true, [](HWND p) { SetFocus(GetDlgItem(p, IDC_TOP)); }, true},
        {"focus to the right edit", true, [](HWND p) { SetFocus(GetDlgItem(p, IDC_RIGHT)); }, true},
        {"focus to the bottom edit", true, [](HWND p) { SetFocus(GetDlgItem(p, IDC_BOTTOM)); },
         true},
        {"the list opened", true,
         [](HWND p) { SendDlgItemMessageW(p, IDC_FRAME_RATE, CB_SHOWDROPDOWN, TRUE, 0); }, true},
        {"an edit as it tells of focus", true,
         [](HWND p) {
             SendMessageW(p, WM_COMMAND, MAKEWPARAM(IDC_BOTTOM, EN_SETFOCUS),
                          reinterpret_cast<LPARAM>(GetDlgItem(p, IDC_BOTTOM)));
         },
         true},
        {"a typed number", true, [](HWND p) { test::SetNumber(p, IDC_RIGHT, 640); }, true},
        {"focus to the edit of a page with no site", false,
         [](HWND p) { SetFocus(GetDlgItem(p, IDC_TOP)); }, true},
        {"focus to the check box", true, [](HWND p) { SetFocus(GetDlgItem(p, IDC_FULL_SCREEN)); },
         false},
        {"a command from the resolution's label", true,
         [](HWND p) {
             SendMessageW(p, WM_COMMAND, MAKEWPARAM(IDC_RESOLUTION, STN_CLICKED),
                          reinterpret_cast<LPARAM>(GetDlgItem(p, IDC_RESOLUTION)));
         },
         false},
        {"a command of the frame's OK button", true,
         [](HWND p) { SendMessageW(p, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        site_.statusChanges.clear();
        Filter filter = MakeFilter(100, 50, 600, 400, 10);
        HostedPage page(filter.object.Get(), c.withSite ? &site_ : nullptr);
        ASSERT_EQ(page.Activate(), S_OK);
        // Focus starts outside the page, as when the frame's tabs have it.
        SetFocus(test::HostWindow());
        ASSERT_FALSE(page.Dirty());
        c.act(page.Window());
        EXPECT_EQ(page.Dirty(), c.dirties);
        if (c.withSite && c.dirties) {
            ASSERT_FALSE(site_.statusChanges.empty());
            for (DWORD flags : site_.statusChanges) EXPECT_EQ(flags, DWORD{PROPPAGESTATUS_DIRTY});
        } else {
            EXPECT_TRUE(site_.statusChanges.empty());
        }
        // Notifications change the page's controls only, never the filter.
        EXPECT_EQ(test::RegionOf(filter.settings.Get()), (test::Region{100, 50, 600, 400}));
        EXPECT_EQ(test::FrameRateOf(filter.settings.Get()), 10);
    }
}

TEST_F(PropertyPageTest, ActivatingAgainShowsThePagesValuesAndKeepsItDirty) {
    Filter filter = MakeFilter(100, 50, 600, 400, 25);
    HostedPage page(filter.object.Get(), &site_);
    ASSERT_EQ(page.Activate(), S_OK);
    test::SetNumber(page.Window(), IDC_LEFT, 123);
    test::Choose(page.Window(), IDC_FRAME_RATE, 4);
    test::Click(page.Window(), IDC_FULL_SCREEN);
    ASSERT_TRUE(page.Dirty());
    const size_t changes = site_.statusChanges.size();

    ASSERT_EQ(page.Deactivate(), S_OK);
    EXPECT_EQ(page.Window(), nullptr);
    EXPECT_TRUE(page.Dirty());

    // The edits that were never applied are gone; the page shows what it holds.
    ASSERT_EQ(page.Activate(), S_OK);
    HWND w = page.Window();
    EXPECT_EQ(RegionShown(w), Numbers(100, 50, 600, 400));
    EXPECT_FALSE(test::Checked(w, IDC_FULL_SCREEN));
    EXPECT_EQ(EnabledEdits(w), 4);
    EXPECT_EQ(test::Selection(w, IDC_FRAME_RATE), L"25");
    EXPECT_EQ(test::ListEntries(w, IDC_FRAME_RATE).size(), 30u);
    EXPECT_TRUE(page.Dirty());
    EXPECT_EQ(site_.statusChanges.size(), changes) << "activation reported a change";
}

TEST_F(PropertyPageTest, ConnectionsHoldOneFilterAtATimeAndGiveItBack) {
    Filter first = MakeFilter(100, 50, 600, 400, 25);
    Filter second = MakeFilter(10, 20, 300, 200, 5);
    test::PlainObject plain;
    // What the test itself holds on each filter.
    const ULONG held = test::References(first.object.Get());
    ASSERT_EQ(test::References(second.object.Get()), held);
    auto page = test::CreatePage();
    ASSERT_TRUE(page);
    IUnknown* object = first.object.Get();
    ASSERT_EQ(page->SetObjects(1, &object), S_OK);
    EXPECT_EQ(test::References(first.object.Get()), held + 1);

    // Connected again without a disconnection: the first filter is let go.
    object = second.object.Get();
    ASSERT_EQ(page->SetObjects(1, &object), S_OK);
    EXPECT_EQ(test::References(first.object.Get()), held);
    EXPECT_EQ(test::References(second.object.Get()), held + 1);
    const RECT rect = test::PageRect();
    ASSERT_EQ(page->Activate(test::HostWindow(), &rect, FALSE), S_OK);
    EXPECT_EQ(RegionShown(test::PageWindow()), Numbers(10, 20, 300, 200));
    EXPECT_EQ(test::Selection(test::PageWindow(), IDC_FRAME_RATE), L"5");
    ASSERT_EQ(page->Deactivate(), S_OK);

    // An object without the settings interface is refused, and the filter before it let go.
    object = &plain;
    EXPECT_EQ(page->SetObjects(1, &object), E_NOINTERFACE);
    EXPECT_EQ(test::References(second.object.Get()), held);
    EXPECT_EQ(plain.references, 0);
    EXPECT_EQ(page->SetObjects(0, nullptr), E_UNEXPECTED) << "nothing is held to disconnect";

    // Disconnection gives the interface back once; a second one has nothing to give.
    object = first.object.Get();
    ASSERT_EQ(page->SetObjects(1, &object), S_OK);
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(test::References(first.object.Get()), held);
    EXPECT_EQ(page->SetObjects(0, nullptr), E_UNEXPECTED);
}

TEST_F(PropertyPageTest, APageReleasedWhileConnectedAndActiveLetsGoOfEverything) {
    Filter filter = MakeFilter(100, 50, 600, 400, 25);
    const ULONG held = test::References(filter.object.Get());
    auto page = test::CreatePage();
    ASSERT_TRUE(page);
    IUnknown* object = filter.object.Get();
    ASSERT_EQ(page->SetPageSite(&site_), S_OK);
    ASSERT_EQ(page->SetObjects(1, &object), S_OK);
    const RECT rect = test::PageRect();
    ASSERT_EQ(page->Activate(test::HostWindow(), &rect, FALSE), S_OK);
    SetFocus(GetDlgItem(test::PageWindow(), IDC_LEFT));
    ASSERT_EQ(page->IsPageDirty(), S_OK);

    page.Reset();
    EXPECT_EQ(test::References(filter.object.Get()), held);
    EXPECT_EQ(site_.references, 0);
    EXPECT_EQ(test::PageWindow(), nullptr);
    // The host's window carries on without the page's.
    EXPECT_TRUE(IsWindow(test::HostWindow()));
}

// A host that releases the page on a thread that does not own its window: the window cannot be
// destroyed from there and lives on, with the module's dialog procedure, until its owner
// destroys it; the module stays loaded for as long, and no message to the orphaned window
// reaches the page that is gone.
TEST_F(PropertyPageTest, APageWindowOfAnotherThreadKeepsTheModuleLoadedUntilItsOwnerDestroysIt) {
    ASSERT_EQ(velmiro::CUnknown::ObjectCount(), 0) << "the premise: no other object lives";
    const LONG windowsBefore = velmiro::CUnknown::WindowCount();
    auto page = test::CreatePage();
    ASSERT_TRUE(page);
    const velmiro::UniqueHandle shown(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const velmiro::UniqueHandle released(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HWND pageWindow = nullptr;
    bool survivedMessages = false;
    std::thread owner([&] {
        velmiro::UniqueWindow parent(CreateWindowExW(0, L"Static", L"owner", WS_OVERLAPPEDWINDOW, 0,
                                                     0, 400, 300, nullptr, nullptr, nullptr,
                                                     nullptr));
        const RECT rect = test::PageRect();
        if (parent && page->Activate(parent.get(), &rect, FALSE) == S_OK) {
            pageWindow = GetWindow(parent.get(), GW_CHILD);
        }
        SetEvent(shown.get());
        HANDLE wake = released.get();
        while (MsgWaitForMultipleObjects(1, &wake, FALSE, 10000, QS_ALLINPUT) ==
               WAIT_OBJECT_0 + 1) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        }
        if (pageWindow) {
            SendMessageW(pageWindow, WM_COMMAND, MAKEWPARAM(IDC_LEFT, EN_CHANGE),
                         reinterpret_cast<LPARAM>(GetDlgItem(pageWindow, IDC_LEFT)));
            SendMessageW(pageWindow, WM_PAINT, 0, 0);
            survivedMessages = true;
        }
        parent.reset();
    });
    ASSERT_EQ(WaitForSingleObject(shown.get(), 10000), WAIT_OBJECT_0);
    EXPECT_NE(pageWindow, nullptr);
    EXPECT_EQ(velmiro::CUnknown::WindowCount(), windowsBefore + 1);

    page.Reset();  // on this thread, which does not own the window
    EXPECT_TRUE(IsWindow(pageWindow)) << "the premise: another thread cannot destroy it";
    EXPECT_EQ(velmiro::CUnknown::ObjectCount(), 0);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "the module may unload under a live page window";

    SetEvent(released.get());
    owner.join();
    EXPECT_TRUE(survivedMessages);
    EXPECT_FALSE(IsWindow(pageWindow));
    EXPECT_EQ(velmiro::CUnknown::WindowCount(), windowsBefore);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
