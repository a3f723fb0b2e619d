/*
 * Plays the host around a property page, so that tests can drive the real page and a real capture
 * filter through COM and window messages. A page comes from the module's class factory, is given
 * its site and object by HostedPage, and on activation puts its dialog into a single shared host
 * window. The control helpers then find that dialog as the window's child and read or change it by
 * control id. Pages share that window, so only one should be active at a time.
 */
#include "tests/ui/page_host.h"

#include <gtest/gtest.h>

#include "filter/capture_filter.h"
#include "framework/class_factory.h"

namespace test {

STDMETHODIMP FakePageSite::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
        *ppv = static_cast<IPropertyPageSite*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    // COM wants the out pointer null on failure, so a caller never releases a stale one.
    return E_NOINTERFACE;
}

STDMETHODIMP FakePageSite::OnStatusChange(DWORD flags) {
    statusChanges.push_back(flags);
    return S_OK;
}

STDMETHODIMP FakePageSite::GetLocaleID(LCID* locale) {
    if (!locale) return E_POINTER;
    *locale = MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT);
    return S_OK;
}

STDMETHODIMP FakePageSite::GetPageContainer(IUnknown** container) {
    if (!container) return E_POINTER;
    *container = nullptr;
    return E_NOTIMPL;
}

// Refusing everything but IUnknown is what makes a page's connection to this object fail with
// E_NOINTERFACE.
STDMETHODIMP PlainObject::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) {
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HWND HostWindow() {
    // The initializer runs once, on the first call. The window belongs to the thread that made
    // that call, which must also be the one to handle its messages.
    static HWND host = [] {
        // Wine sets up a fresh process's desktop on the first call that needs it.
        GetDesktopWindow();
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        // A class brush given as a system colour must be the colour's index plus one.
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = L"VelmiroPageHost";
        RegisterClassW(&windowClass);
        HWND window = CreateWindowExW(0, L"VelmiroPageHost", L"Page host",
                                      WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 40, 40, 640, 360,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
        return window;
    }();
    return host;
}

RECT PageRect() { return RECT{8, 8, 8 + 560, 8 + 240}; }

// GW_CHILD gives the topmost child, which is the page's dialog only as long as nothing else is
// created in the host.
HWND PageWindow() { return GetWindow(HostWindow(), GW_CHILD); }

ComPtr<IPropertyPage> CreatePage() {
    ComPtr<IClassFactory> factory;
    ComPtr<IPropertyPage> page;
    EXPECT_EQ(DllGetClassObject(CLSID_VelmiroPropertyPage, IID_IClassFactory,
                                reinterpret_cast<void**>(factory.GetAddressOf())),
              S_OK);
    // EXPECT_EQ lets the test run on after a failure, so a null factory has to be caught here
    // before it is used.
    if (!factory) return page;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPropertyPage,
                                      reinterpret_cast<void**>(page.GetAddressOf())),
              S_OK);
    return page;
}

Filter MakeFilter() {
    return MakeFilter(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), 10);
}

Filter MakeFilter(LONG left, LONG top, LONG right, LONG bottom, LONG frameRate) {
    Filter f;
    HRESULT hr = S_OK;
    velmiro::CUnknown* filter = velmiro::CaptureFilter::CreateInstance(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    if (!filter) return f;
    filter->NonDelegatingQueryInterface(IID_IUnknown,
                                        reinterpret_cast<void**>(f.object.GetAddressOf()));
    f.object.As(&f.settings);
    if (!f.settings) {
        ADD_FAILURE() << "the filter has no settings interface";
        return f;
    }
    // Whatever the settings key holds, the filter starts from the test's values.
    EXPECT_EQ(f.settings->SetRegion(left, top, right, bottom), S_OK);
    EXPECT_EQ(f.settings->SetFrameRate(frameRate), S_OK);
    return f;
}

Region RegionOf(ICaptureSettings* settings) {
    // Starting from -1 shows up a getter that reports success without writing its values.
    Region r{-1, -1, -1, -1};
    EXPECT_EQ(settings->GetRegion(&r.left, &r.top, &r.right, &r.bottom), S_OK);
    return r;
}

LONG FrameRateOf(ICaptureSettings* settings) {
    LONG rate = -1;
    EXPECT_EQ(settings->GetFrameRate(&rate), S_OK);
    return rate;
}

// Release returns the count left after the drop, which equals the count before the AddRef. The
// caller must hold a reference of its own.
ULONG References(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

std::wstring Text(HWND page, int id) {
    WCHAR text[256] = {};
    GetDlgItemTextW(page, id, text, 256);
    return text;
}

bool Enabled(HWND page, int id) { return IsWindowEnabled(GetDlgItem(page, id)) != FALSE; }

bool Checked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }

// FALSE writes the value as unsigned, so 3000000000 appears as typed and not as a negative number.
void SetNumber(HWND page, int id, UINT value) { SetDlgItemInt(page, id, value, FALSE); }

std::vector<std::wstring> ListEntries(HWND page, int id) {
    std::vector<std::wstring> entries;
    const LRESULT count = SendDlgItemMessageW(page, id, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        WCHAR text[64] = {};
        // The length excludes the terminator, so 63 characters still fit. A longer entry is added
        // as an empty string, which keeps positions in the vector equal to list indexes.
        if (SendDlgItemMessageW(page, id, CB_GETLBTEXTLEN, i, 0) < 64) {
            SendDlgItemMessageW(page, id, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        }
        entries.emplace_back(text);
    }
    return entries;
}

std::wstring Selection(HWND page, int id) {
    const LRESULT selected = SendDlgItemMessageW(page, id, CB_GETCURSEL, 0, 0);
    if (selected == CB_ERR) return L"";
    auto entries = ListEntries(page, id);
    // The bounds check also covers a missing control, where the selection reads as 0 but the list
    // is empty.
    return static_cast<size_t>(selected) < entries.size() ? entries[selected] : L"";
}

void Choose(HWND page, int id, int index) {
    HWND list = GetDlgItem(page, id);
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // CB_SETCURSEL sends no notification by itself, so the dialog is told by hand; without this
    // the page would not learn of the change.
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
}

void Click(HWND page, int id) { SendMessageW(GetDlgItem(page, id), BM_CLICK, 0, 0); }

HostedPage::HostedPage(IUnknown* object, FakePageSite* site) : page_(CreatePage()), site_(site) {
    if (!page_) return;
    if (site_) {
        EXPECT_EQ(page_->SetPageSite(site_), S_OK);
    }
    // The result is kept rather than checked, because some tests connect an object the page
    // refuses. It stays E_FAIL when no page was created.
    connect_ = page_->SetObjects(1, &object);
}

HostedPage::~HostedPage() {
    if (!page_) return;
    // Skipped if the test has already deactivated the page, so that it is not deactivated twice.
    if (active_) Deactivate();
    page_->SetObjects(0, nullptr);
    if (site_) page_->SetPageSite(nullptr);
    page_.Reset();
}

HRESULT HostedPage::Activate() {
    const RECT rect = PageRect();
    HRESULT hr = page_->Activate(HostWindow(), &rect, FALSE);
    // After a failed activation the destructor has no window to take down.
    active_ = SUCCEEDED(hr);
    return hr;
}

HRESULT HostedPage::Deactivate() {
    HRESULT hr = page_->Deactivate();
    active_ = false;
    return hr;
}

}  // namespace test
