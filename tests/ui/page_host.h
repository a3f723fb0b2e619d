// The host's side of the property page, for tests under Wine: the page made by the module's
// class factory, a page site that records the page's status changes, a top-level window of the
// test's own that the page's dialog lives in, a live capture filter to connect it to, and
// readers of the dialog's controls.
#pragma once

#include "framework/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/com.h"
#include "framework/unknown.h"
#include "tests/support/region.h"
#include "ui/resource.h"
#include "velmiro.h"

namespace test {

using velmiro::ComPtr;

// IPropertyPageSite of the host. It lives on the test's stack; its count of references lets a
// test see that the page gives back every one it took.
class FakePageSite final : public IPropertyPageSite {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++references); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--references); }

    STDMETHODIMP OnStatusChange(DWORD flags) override;
    STDMETHODIMP GetLocaleID(LCID* locale) override;
    STDMETHODIMP GetPageContainer(IUnknown** container) override;
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

    LONG references = 0;
    std::vector<DWORD> statusChanges;
};

// An object that is not a filter: it answers IUnknown only.
class PlainObject final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++references); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--references); }
    LONG references = 0;
};

// The window pages are activated in, shown on the screen: one per test program, made on first
// use and kept, as Wine takes about 2 s to destroy a top-level window.
HWND HostWindow();
// Where pages are activated in the host's client area.
RECT PageRect();
// The page's dialog: the host's one child window, or null while no page is active.
HWND PageWindow();

// A new page, through DllGetClassObject and the page's class factory as a host makes it.
ComPtr<IPropertyPage> CreatePage();

// A live capture filter and its settings interface.
struct Filter {
    ComPtr<IUnknown> object;
    ComPtr<ICaptureSettings> settings;
};
// A filter with the given settings; the whole screen at 10 frames per second unless told.
Filter MakeFilter();
Filter MakeFilter(LONG left, LONG top, LONG right, LONG bottom, LONG frameRate);

Region RegionOf(ICaptureSettings* settings);
LONG FrameRateOf(ICaptureSettings* settings);

// The object's reference count as it stands (it adds and drops one to see it).
ULONG References(IUnknown* object);

// Readers and writers of the page's controls.
std::wstring Text(HWND page, int id);
bool Enabled(HWND page, int id);
bool Checked(HWND page, int id);
void SetNumber(HWND page, int id, UINT value);
// The combo box's entries in list order, and the selected one's text (empty for none).
std::vector<std::wstring> ListEntries(HWND page, int id);
std::wstring Selection(HWND page, int id);
// Selects an entry as a user does: the selection changes and the list tells the dialog.
void Choose(HWND page, int id, int index);
// Clicks a button as a user does; for the check box this toggles it and tells the dialog.
void Click(HWND page, int id);

// A page brought up the way a property frame brings one up: site, object, activation in the
// host. Whatever is still up when it goes is taken down in the frame's order (deactivate,
// disconnect, site released) and the page released.
class HostedPage {
public:
    explicit HostedPage(IUnknown* object, FakePageSite* site);
    ~HostedPage();
    HostedPage(const HostedPage&) = delete;
    HostedPage& operator=(const HostedPage&) = delete;

    IPropertyPage* operator->() const { return page_.Get(); }
    HRESULT connectResult() const { return connect_; }
    HRESULT Activate();
    HRESULT Deactivate();
    // The page's window; null while it is not active.
    HWND Window() const { return PageWindow(); }
    bool Dirty() const { return page_->IsPageDirty() == S_OK; }

private:
    ComPtr<IPropertyPage> page_;
    FakePageSite* site_;
    HRESULT connect_ = E_FAIL;
    bool active_ = false;
};

// The fixture of the page's tests: COM as a property frame's thread has it, the host window,
// the page site, the screen's size, and the check that the test leaves no module object and no
// reference to the site behind.
class PageTest : public ::testing::Test {
protected:
    void SetUp() override {
        HostWindow();
        objects_ = velmiro::CUnknown::ObjectCount();
    }
    void TearDown() override {
        EXPECT_EQ(velmiro::CUnknown::ObjectCount(), objects_) << "objects leaked";
        EXPECT_EQ(site_.references, 0) << "page site references leaked";
    }

    ComApartment com_{COINIT_APARTMENTTHREADED};
    FakePageSite site_;
    LONG objects_ = 0;
    const LONG width_ = GetSystemMetrics(SM_CXSCREEN);
    const LONG height_ = GetSystemMetrics(SM_CYSCREEN);
};

}  // namespace test
