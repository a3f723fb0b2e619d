// Applying the property page under Wine: what reaches a live capture filter and what is saved
// in the machine-wide settings key. Every test keeps what the key held before (it starts
// without the key and puts the old values back at the end).
#include <gtest/gtest.h>

#include <optional>

#include "framework/unknown.h"
#include "tests/support/registry.h"
#include "tests/ui/page_host.h"

using test::FakePageSite;
using test::Filter;
using test::HostedPage;
using test::MakeFilter;
using test::Region;

namespace {

const char* const kValueNames[] = {"FrameRate", "Left", "Top", "Right", "Bottom"};

// A stored REG_DWORD value as the settings store reads it back; none when missing.
std::optional<DWORD> Stored(const char* name) {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!test::SettingsKeyBackup::Read(name, type, data)) return std::nullopt;
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD)) << name;
    EXPECT_EQ(data.size(), 4u) << name;
    if (data.size() != 4) return std::nullopt;
    return DWORD{data[0]} | DWORD{data[1]} << 8 | DWORD{data[2]} << 16 | DWORD{data[3]} << 24;
}

void ExpectNothingStored() {
    for (const char* name : kValueNames) EXPECT_FALSE(Stored(name)) << name << " was saved";
}

class PropertyPageApplyTest : public test::PageTest {
protected:
    test::SettingsKeyBackup backup_;
};

TEST_F(PropertyPageApplyTest, AnAcceptedApplyReconfiguresTheFilterAndSavesAllFiveValues) {
    const struct {
        const char* edit;
        void (*act)(HWND page);
        LONG rate;
        Region region;
    } cases[] = {
        {"a region and a frame rate typed in",
         [](HWND p) {
             test::SetNumber(p, IDC_LEFT, 200);
             test::SetNumber(p, IDC_TOP, 100);
             test::SetNumber(p, IDC_RIGHT, 800);
             test::SetNumber(p, IDC_BOTTOM, 600);
             test::Choose(p, IDC_FRAME_RATE, 24);
         },
         25,
         {200, 100, 800, 600}},
        {"the full-screen box checked",
         [](HWND p) { test::Click(p, IDC_FULL_SCREEN); },
         10,
         {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}},
        {"the edges of the screen and the fastest rate",
         [](HWND p) {
             test::SetNumber(p, IDC_LEFT, 0);
             test::SetNumber(p, IDC_TOP, static_cast<UINT>(GetSystemMetrics(SM_CYSCREEN) - 1));
             test::SetNumber(p, IDC_RIGHT, static_cast<UINT>(GetSystemMetrics(SM_CXSCREEN)));
             test::SetNumber(p, IDC_BOTTOM, static_cast<UINT>(GetSystemMetrics(SM_CYSCREEN)));
             test::Choose(p, IDC_FRAME_RATE, 29);
         },
         30,
         {0, GetSystemMetrics(SM_CYSCREEN) - 1, GetSystemMetrics(SM_CXSCREEN),
          GetSystemMetrics(SM_CYSCREEN)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edit);
        test::SettingsKeyBackup::RemoveAll();
        Filter filter = MakeFilter(100, 50, 600, 400, 10);
        HostedPage page(filter.object.Get(), &site_);
        ASSERT_EQ(page.Activate(), S_OK);

        // Clean, the page has nothing to apply and saves nothing.
        EXPECT_EQ(page->Apply(), S_OK);
        ExpectNothingStored();

        c.act(page.Window());
        ASSERT_TRUE(page.Dirty());
        EXPECT_EQ(page->Apply(), S_OK);
        EXPECT_FALSE(page.Dirty());

        EXPECT_EQ(test::RegionOf(filter.settings.Get()), c.region);
        EXPECT_EQ(test::FrameRateOf(filter.settings.Get()), c.rate);
        const DWORD saved[] = {static_cast<DWORD>(c.rate), static_cast<DWORD>(c.region.left),
                               static_cast<DWORD>(c.region.top), static_cast<DWORD>(c.region.right),
                               static_cast<DWORD>(c.region.bottom)};
        for (size_t i = 0; i < std::size(kValueNames); ++i) {
            EXPECT_EQ(Stored(kValueNames[i]), std::optional<DWORD>(saved[i])) << kValueNames[i];
        }
        // The page now holds what it applied: a new window shows it.
        ASSERT_EQ(page.Deactivate(), S_OK);
        ASSERT_EQ(page.Activate(), S_OK);
        EXPECT_EQ(test::Text(page.Window(), IDC_LEFT), std::to_wstring(c.region.left));
        EXPECT_EQ(test::Text(page.Window(), IDC_BOTTOM), std::to_wstring(c.region.bottom));
        EXPECT_EQ(test::Selection(page.Window(), IDC_FRAME_RATE), std::to_wstring(c.rate));
    }
}

TEST_F(PropertyPageApplyTest, ARefusedRegionIsNotAppliedNorSavedAndTheApplySucceeds) {
    const struct {
        const char* region;
        void (*act)(HWND page);
    } cases[] = {
        {"right not greater than left (500, 400)",
         [](HWND p) {
             test::SetNumber(p, IDC_LEFT, 500);
             test::SetNumber(p, IDC_RIGHT, 400);
         }},
        {"bottom below the screen",
         [](HWND p) {
             test::SetNumber(p, IDC_BOTTOM, static_cast<UINT>(GetSystemMetrics(SM_CYSCREEN) + 1));
         }},
        // 3000000000 does not fit a 32-bit signed value: the filter sees a negative left.
        {"a left edge above 2^31 - 1", [](HWND p) { test::SetNumber(p, IDC_LEFT, 3000000000u); }},
        // No number: the edit reads as 0, and right 0 is not greater than left 0.
        {"an empty right edge", [](HWND p) { SetDlgItemTextW(p, IDC_RIGHT, L""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.region);
        Filter filter = MakeFilter(100, 50, 600, 400, 10);
        HostedPage page(filter.object.Get(), &site_);
        ASSERT_EQ(page.Activate(), S_OK);
        c.act(page.Window());
        test::Choose(page.Window(), IDC_FRAME_RATE, 19);
        const std::wstring left = test::Text(page.Window(), IDC_LEFT);
        const std::wstring right = test::Text(page.Window(), IDC_RIGHT);
        ASSERT_TRUE(page.Dirty());

        EXPECT_EQ(page->Apply(), S_OK);
        EXPECT_FALSE(page.Dirty());
        EXPECT_EQ(test::RegionOf(filter.settings.Get()), (Region{100, 50, 600, 400}));
        // The frame rate goes first, and stays applied.
        EXPECT_EQ(test::FrameRateOf(filter.settings.Get()), 20);
        ExpectNothingStored();
        // The refused numbers stay in the controls.
        EXPECT_EQ(test::Text(page.Window(), IDC_LEFT), left);
        EXPECT_EQ(test::Text(page.Window(), IDC_RIGHT), right);
    }
}

TEST_F(PropertyPageApplyTest, AnApplyWithoutTheWindowOrTheFilterChangesNothing) {
    // After deactivation the controls are gone: nothing is read, nothing reaches the filter.
    {
        Filter filter = MakeFilter(100, 50, 600, 400, 25);
        HostedPage page(filter.object.Get(), &site_);
        ASSERT_EQ(page.Activate(), S_OK);
        test::SetNumber(page.Window(), IDC_LEFT, 200);
        ASSERT_EQ(page.Deactivate(), S_OK);
        ASSERT_TRUE(page.Dirty());

        EXPECT_EQ(page->Apply(), E_UNEXPECTED);
        EXPECT_TRUE(page.Dirty());
        EXPECT_EQ(test::RegionOf(filter.settings.Get()), (Region{100, 50, 600, 400}));
        EXPECT_EQ(test::FrameRateOf(filter.settings.Get()), 25);
        ExpectNothingStored();

        // Activated again, the page applies what it shows: its own values.
        ASSERT_EQ(page.Activate(), S_OK);
        EXPECT_EQ(page->Apply(), S_OK);
        EXPECT_FALSE(page.Dirty());
        EXPECT_EQ(test::RegionOf(filter.settings.Get()), (Region{100, 50, 600, 400}));
        EXPECT_EQ(Stored("Left"), std::optional<DWORD>(100));
    }
    test::SettingsKeyBackup::RemoveAll();
    // Connected to an object that is no filter, the page has nothing to apply to.
    {
        test::PlainObject plain;
        HostedPage page(&plain, &site_);
        EXPECT_EQ(page.connectResult(), E_NOINTERFACE);
        ASSERT_EQ(page.Activate(), S_OK);
        // The page shows its own starting values: the whole screen.
        EXPECT_EQ(test::Text(page.Window(), IDC_RIGHT), std::to_wstring(width_));
        EXPECT_TRUE(test::Checked(page.Window(), IDC_FULL_SCREEN));
        test::Click(page.Window(), IDC_FULL_SCREEN);
        ASSERT_TRUE(page.Dirty());

        EXPECT_EQ(page->Apply(), E_UNEXPECTED);
        EXPECT_TRUE(page.Dirty());
        ExpectNothingStored();
        ASSERT_EQ(page.Deactivate(), S_OK);
        EXPECT_EQ(plain.references, 0);
    }
}

}  // namespace
