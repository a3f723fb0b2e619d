// CapturePropertyPage: the filter's page "Screen Capture" (dialog IDD_PROPERTY_PAGE). It shows
// the primary screen's size, the frame rate and the capture region of the connected filter,
// hands edited values to the filter through ICaptureSettings on apply, and saves them in the
// machine-wide settings store when the filter accepts the region. Used on the host's
// user-interface thread only.
#pragma once

#include "framework/property_page.h"
#include "velmiro.h"

namespace velmiro {

class CapturePropertyPage final : public CBasePropertyPage {
public:
    // The class factory's creation function. E_OUTOFMEMORY and null when the page cannot be
    // allocated; otherwise *phr is left alone.
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    // Takes the object's settings interface (releasing one held from an earlier connection)
    // and reads its region and frame rate into the page's values.
    HRESULT OnConnect(IUnknown* object) override;
    // Releases the settings interface; E_UNEXPECTED when none is held.
    HRESULT OnDisconnect() override;
    // Fills the new window's controls from the page's values; from then on the controls'
    // notifications count.
    HRESULT OnActivate() override;
    // Stops listening to the controls; nothing is read from them.
    HRESULT OnDeactivate() override;
    // Reads the controls into the page's values and hands them to the filter; saves them when
    // the filter accepts the region. S_OK whatever the filter answers; E_UNEXPECTED, with
    // nothing read or changed, when there is no window or no settings interface.
    HRESULT OnApplyChanges() override;
    // Any command from an edit or the combo box marks the page dirty; the check box also
    // switches the region to the full screen and back.
    INT_PTR OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    CapturePropertyPage(LPUNKNOWN outer, HRESULT* phr);
    // The settings interface, if still held, goes with its holder.
    ~CapturePropertyPage() override = default;

    void FillControls(HWND hwnd);
    void MarkDirty();
    void ToggleFullScreen(HWND hwnd);

    // The page's own copy of the settings: read on connection, shown on activation, replaced
    // by the controls' contents on apply.
    LONG frameRate_ = 10;
    LONG left_ = 0;
    LONG top_ = 0;
    LONG right_;
    LONG bottom_;
    ComPtr<ICaptureSettings> settings_;
    // While set, the page's message handler does nothing: from construction to the end of the
    // first activation, and from each deactivation to the next activation.
    BOOL ignoreNotifications_ = TRUE;
};

}  // namespace velmiro
