// CBasePropertyPage: IPropertyPage over a dialog resource of the module, for a page that a host's
// property frame shows. This base owns the page's window, its site and its dirty flag; a derived
// class fills the controls, answers their messages and applies their values through the virtual
// hooks. A page is used on the host's user-interface thread only (the thread that activates it
// owns its window), and takes no lock.
#pragma once

#include "framework/unknown.h"

namespace velmiro {

class CBasePropertyPage : public CUnknown, public IPropertyPage {
public:
    DECLARE_IUNKNOWN

    // dialogId names the page's dialog template and titleId the string the frame shows as the
    // page's title, both resources of the module (ModuleInstance()).
    CBasePropertyPage(LPCWSTR name, LPUNKNOWN outer, int dialogId, int titleId);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPropertyPage
    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override;
    // Creates the dialog as a child of parent, calls OnActivate, then moves it to rect and
    // shows it. E_UNEXPECTED while a window exists already.
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL modal) override;
    // Calls OnDeactivate, then destroys the window. E_UNEXPECTED without a window.
    STDMETHODIMP Deactivate() override;
    // The title from the string resource and the dialog's size in pixels.
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    // One object: OnConnect with it; none: OnDisconnect. The object counts as set before
    // OnConnect runs, whatever OnConnect answers.
    STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override;
    STDMETHODIMP Show(UINT command) override;
    STDMETHODIMP Move(LPCRECT rect) override;
    // S_OK while dirty, S_FALSE otherwise.
    STDMETHODIMP IsPageDirty() override;
    // OnApplyChanges while dirty, clearing the flag when it succeeds; S_OK when clean.
    // E_UNEXPECTED while no object is set.
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR helpDir) override;
    STDMETHODIMP TranslateAccelerator(MSG* msg) override;

    // What a page decides: when it is connected to and disconnected from its objects, when its
    // window comes and goes, and what Apply stores. The defaults do nothing and answer S_OK.
    virtual HRESULT OnConnect(IUnknown* object);
    virtual HRESULT OnDisconnect();
    // Called once the window exists (m_hwnd), before it is shown.
    virtual HRESULT OnActivate();
    // Called while the window still exists.
    virtual HRESULT OnDeactivate();
    virtual HRESULT OnApplyChanges();
    // Every message of the dialog from WM_INITDIALOG on; the result is the dialog procedure's
    // (TRUE: handled). The default handles nothing.
    virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    // Destroys a window left behind without Deactivate; the hooks are not called any more.
    ~CBasePropertyPage() override;

    // The page's window, which derived pages use under this name. Held raw: it is recorded by
    // the dialog procedure on WM_INITDIALOG and destroyed by DestroyPageWindow, which must take
    // its control-parent style away first, on the thread that owns it.
    HWND m_hwnd = nullptr;
    ComPtr<IPropertyPageSite> m_pPageSite;
    bool m_bDirty = false;
    bool m_bObjectSet = false;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    // The dialog's size in pixels, measured on a hidden instance of the template.
    HRESULT MeasureDialog(SIZE& size) const;
    void DestroyPageWindow();

    const int m_DialogId;
    const int m_TitleId;
};

}  // namespace velmiro
