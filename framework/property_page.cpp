#include "framework/property_page.h"

#include "framework/class_factory.h"
#include "framework/scoped_handle.h"

namespace velmiro {
namespace {

// The last Win32 error as an HRESULT, for calls that fail without one.
HRESULT LastError() {
    const DWORD error = GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// Marks a page window that the module's window count holds, from WM_INITDIALOG to
// WM_NCDESTROY.
constexpr WCHAR kCountedWindow[] = L"Velmiro.PageWindow";

// The dialog procedure of a template measured for its size: it handles nothing.
INT_PTR CALLBACK IgnoreMessages(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// A copy of a string resource of the module in task memory; an empty string when the module
// has no such string. Null when out of memory.
LPOLESTR LoadTaskString(int id) {
    const WCHAR* resource = nullptr;
    // With no buffer length, LoadStringW hands out a read-only pointer to the resource itself,
    // which is not terminated, and returns its length.
    const int length = LoadStringW(ModuleInstance(), static_cast<UINT>(id),
                                   reinterpret_cast<LPWSTR>(&resource), 0);
    const size_t count = length > 0 && resource ? static_cast<size_t>(length) : 0;
    auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc((count + 1) * sizeof(WCHAR)));
    if (!text) return nullptr;
    for (size_t i = 0; i < count; ++i) text[i] = resource[i];
    text[count] = L'\0';
    return text;
}

}  // namespace

CBasePropertyPage::CBasePropertyPage(LPCWSTR name, LPUNKNOWN outer, int dialogId, int titleId)
    : CUnknown(name, outer), m_DialogId(dialogId), m_TitleId(titleId) {}

CBasePropertyPage::~CBasePropertyPage() {
    if (m_hwnd) {
        // The derived part is gone: no message may reach its hooks any more.
        SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
        // Only the thread that owns the window can destroy it; on any other thread this fails
        // and the window lives on, with this module's dialog procedure, until its owner
        // destroys it or ends (a message sent to an owner that is blocked would hang here).
        // The module's window count keeps the module loaded meanwhile.
        DestroyPageWindow();
    }
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
    if (site) {
        // A site is given once; the frame takes it back with null before another.
        if (m_pPageSite) return E_UNEXPECTED;
        m_pPageSite = site;
    } else {
        m_pPageSite.Reset();
    }
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND parent, LPCRECT rect, BOOL) {
    if (!rect) return E_POINTER;
    if (m_hwnd) return E_UNEXPECTED;
    // The dialog procedure records the window in m_hwnd on WM_INITDIALOG.
    HWND hwnd = CreateDialogParamW(ModuleInstance(), MAKEINTRESOURCEW(m_DialogId), parent,
                                   DialogProc, reinterpret_cast<LPARAM>(this));
    if (!hwnd) {
        const HRESULT error = LastError();
        m_hwnd = nullptr;
        return error;
    }
    m_hwnd = hwnd;
    // The frame's keyboard navigation steps into the page's controls only when the page is a
    // control parent.
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE,
                      GetWindowLongPtrW(hwnd, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);

    HRESULT hr = OnActivate();
    if (FAILED(hr)) {
        DestroyPageWindow();
        return hr;
    }
    Move(rect);
    Show(SW_SHOWNORMAL);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
    if (!m_hwnd) return E_UNEXPECTED;
    HRESULT hr = OnDeactivate();
    DestroyPageWindow();
    return hr;
}

void CBasePropertyPage::DestroyPageWindow() {
    // A control parent that goes away while it holds the focus can leave the frame's dialog
    // manager searching it for the next control; it stops being one first.
    SetWindowLongPtrW(m_hwnd, GWL_EXSTYLE,
                      GetWindowLongPtrW(m_hwnd, GWL_EXSTYLE) & ~LONG_PTR{WS_EX_CONTROLPARENT});
    DestroyWindow(m_hwnd);
    m_hwnd = nullptr;
}

HRESULT CBasePropertyPage::MeasureDialog(SIZE& size) const {
    // The size of a dialog in pixels follows from its font on this screen, so the template is
    // laid out for real: hidden, in a message-only window that never reaches the screen.
    UniqueWindow holder(CreateWindowExW(0, L"Static", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        ModuleInstance(), nullptr));
    if (!holder) return LastError();
    UniqueWindow dialog(CreateDialogParamW(ModuleInstance(), MAKEINTRESOURCEW(m_DialogId),
                                           holder.get(), IgnoreMessages, 0));
    if (!dialog) return LastError();
    RECT rect{};
    if (!GetWindowRect(dialog.get(), &rect)) return LastError();
    size.cx = rect.right - rect.left;
    size.cy = rect.bottom - rect.top;
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
    if (!info) return E_POINTER;
    SIZE size{};
    HRESULT hr = MeasureDialog(size);
    if (FAILED(hr)) return hr;
    LPOLESTR title = LoadTaskString(m_TitleId);
    if (!title) return E_OUTOFMEMORY;
    *info = PROPPAGEINFO{};
    info->cb = sizeof(PROPPAGEINFO);
    info->pszTitle = title;
    info->size = size;
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
    if (count == 0) {
        m_bObjectSet = false;
        return OnDisconnect();
    }
    // A page edits one object.
    if (count > 1) return E_INVALIDARG;
    if (!objects || !objects[0]) return E_POINTER;
    m_bObjectSet = true;
    return OnConnect(objects[0]);
}

STDMETHODIMP CBasePropertyPage::Show(UINT command) {
    if (!m_hwnd) return E_UNEXPECTED;
    if (command != SW_SHOW && command != SW_SHOWNORMAL && command != SW_HIDE) return E_INVALIDARG;
    ShowWindow(m_hwnd, static_cast<int>(command));
    InvalidateRect(m_hwnd, nullptr, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT rect) {
    if (!rect) return E_POINTER;
    if (!m_hwnd) return E_UNEXPECTED;
    MoveWindow(m_hwnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
               TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::IsPageDirty() { return m_bDirty ? S_OK : S_FALSE; }

STDMETHODIMP CBasePropertyPage::Apply() {
    if (!m_bObjectSet) return E_UNEXPECTED;
    if (!m_bDirty) return S_OK;
    HRESULT hr = OnApplyChanges();
    if (SUCCEEDED(hr)) m_bDirty = false;
    return hr;
}

STDMETHODIMP CBasePropertyPage::Help(LPCOLESTR) { return E_NOTIMPL; }

STDMETHODIMP CBasePropertyPage::TranslateAccelerator(MSG*) { return E_NOTIMPL; }

HRESULT CBasePropertyPage::OnConnect(IUnknown*) { return S_OK; }

HRESULT CBasePropertyPage::OnDisconnect() { return S_OK; }

HRESULT CBasePropertyPage::OnActivate() { return S_OK; }

HRESULT CBasePropertyPage::OnDeactivate() { return S_OK; }

HRESULT CBasePropertyPage::OnApplyChanges() { return S_OK; }

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
    CBasePropertyPage* page = nullptr;
    if (message == WM_INITDIALOG) {
        // Activate hands the page over as the creation parameter; the window keeps it from
        // here on. Messages before WM_INITDIALOG (WM_SETFONT) have no page to go to.
        page = reinterpret_cast<CBasePropertyPage*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, lParam);
        page->m_hwnd = hwnd;
        if (SetPropW(hwnd, kCountedWindow, reinterpret_cast<HANDLE>(1))) {
            CUnknown::CountWindow(true);
        }
    } else if (message == WM_NCDESTROY) {
        // The last message of any page window, with or without its page.
        if (RemovePropW(hwnd, kCountedWindow)) CUnknown::CountWindow(false);
        page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    } else {
        page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    if (!page) return FALSE;
    const INT_PTR result = page->OnReceiveMessage(hwnd, message, wParam, lParam);
    if (message == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    return result;
}

}  // namespace velmiro
