// PageSite: the IPropertyPageSite that velmiro-settings gives the filter's property page. It
// tells the window when the page becomes dirty, so that Apply is enabled. It lives as long as
// the window that owns it, which takes the page's reference back (SetPageSite(nullptr)) before
// it goes, so its reference count does not decide its lifetime. Used on the window's thread.
#pragma once

#include <functional>

#include "tools/settings/com.h"

namespace velmiro_settings {

class PageSite final : public IPropertyPageSite {
public:
    explicit PageSite(std::function<void()> onStatusChange)
        : onStatusChange_(std::move(onStatusChange)) {}
    PageSite(const PageSite&) = delete;
    PageSite& operator=(const PageSite&) = delete;
    virtual ~PageSite() = default;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
            *ppv = static_cast<IPropertyPageSite*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override { return --references_; }

    STDMETHODIMP OnStatusChange(DWORD) override {
        if (onStatusChange_) onStatusChange_();
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID* locale) override {
        if (!locale) return E_POINTER;
        *locale = GetUserDefaultLCID();
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** container) override {
        if (container) *container = nullptr;
        return E_NOTIMPL;
    }
    // The window's own loop translates the keys of the page and of its controls alike.
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    std::function<void()> onStatusChange_;
    ULONG references_ = 1;
};

}  // namespace velmiro_settings
