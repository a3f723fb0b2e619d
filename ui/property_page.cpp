#include "ui/property_page.h"

#include <commctrl.h>

#include <cstdio>
#include <new>

#include "capture/capture_settings.h"
#include "settings/settings_store.h"
#include "ui/resource.h"

namespace velmiro {
namespace {

// The four region edits, in the order the page fills, enables and disables them.
constexpr int kRegionEdits[] = {IDC_LEFT, IDC_TOP, IDC_RIGHT, IDC_BOTTOM};

void EnableRegionEdits(HWND hwnd, BOOL enable) {
    for (int id : kRegionEdits) EnableWindow(GetDlgItem(hwnd, id), enable);
}

}  // namespace

CUnknown* CapturePropertyPage::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* page = new (std::nothrow) CapturePropertyPage(outer, phr);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

CapturePropertyPage::CapturePropertyPage(LPUNKNOWN outer, HRESULT*)
    : CBasePropertyPage(nullptr, outer, IDD_PROPERTY_PAGE, IDS_PAGE_TITLE),
      right_(GetSystemMetrics(SM_CXSCREEN)),
      bottom_(GetSystemMetrics(SM_CYSCREEN)) {
    InitCommonControls();
}

HRESULT CapturePropertyPage::OnConnect(IUnknown* object) {
    if (!object) return E_POINTER;
    // A host that connects again without disconnecting first moves the page to the new
    // object: whatever the query answers, the interface of the old one is released.
    ComPtr<ICaptureSettings> settings;
    HRESULT hr = object->QueryInterface(IID_ICaptureSettings,
                                        reinterpret_cast<void**>(settings.GetAddressOf()));
    settings_ = settings;
    if (FAILED(hr)) return hr;
    // What the getters answer is not looked at.
    settings_->GetRegion(&left_, &top_, &right_, &bottom_);
    settings_->GetFrameRate(&frameRate_);
    return S_OK;
}

HRESULT CapturePropertyPage::OnDisconnect() {
    if (!settings_) return E_UNEXPECTED;
    settings_.Reset();
    return S_OK;
}

HRESULT CapturePropertyPage::OnActivate() {
    // Filling the edits makes them notify the dialog; those notifications arrive while
    // notifications are still ignored, so activation leaves the page clean.
    FillControls(m_hwnd);
    ignoreNotifications_ = FALSE;
    return S_OK;
}

HRESULT CapturePropertyPage::OnDeactivate() {
    ignoreNotifications_ = TRUE;
    return S_OK;
}

void CapturePropertyPage::FillControls(HWND hwnd) {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    char resolution[32];
    std::snprintf(resolution, sizeof resolution, "%dx%d", width, height);
    SetDlgItemTextA(hwnd, IDC_RESOLUTION, resolution);

    // Unsigned, as the edits take digits only.
    SetDlgItemInt(hwnd, IDC_LEFT, static_cast<UINT>(left_), FALSE);
    SetDlgItemInt(hwnd, IDC_TOP, static_cast<UINT>(top_), FALSE);
    SetDlgItemInt(hwnd, IDC_RIGHT, static_cast<UINT>(right_), FALSE);
    SetDlgItemInt(hwnd, IDC_BOTTOM, static_cast<UINT>(bottom_), FALSE);

    const bool fullScreen = left_ == 0 && top_ == 0 && right_ == width && bottom_ == height;
    CheckDlgButton(hwnd, IDC_FULL_SCREEN, fullScreen ? BST_CHECKED : BST_UNCHECKED);
    if (fullScreen) EnableRegionEdits(hwnd, FALSE);

    // In numeric order, so that position i holds the frame rate i + 1.
    for (int32_t rate = kMinFrameRate; rate <= kMaxFrameRate; ++rate) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", static_cast<int>(rate));
        SendDlgItemMessageA(hwnd, IDC_FRAME_RATE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    SendDlgItemMessageW(hwnd, IDC_FRAME_RATE, CB_SETCURSEL, static_cast<WPARAM>(frameRate_ - 1), 0);
}

void CapturePropertyPage::MarkDirty() {
    m_bDirty = true;
    // Lets the frame enable its Apply button.
    if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

void CapturePropertyPage::ToggleFullScreen(HWND hwnd) {
    const bool checked = IsDlgButtonChecked(hwnd, IDC_FULL_SCREEN) == BST_CHECKED;
    EnableRegionEdits(hwnd, checked ? FALSE : TRUE);
    if (!checked) return;  // the edits keep what they hold
    // The screen as it is now; setting the edits notifies the dialog, which marks the page
    // dirty again.
    SetDlgItemInt(hwnd, IDC_LEFT, 0, FALSE);
    SetDlgItemInt(hwnd, IDC_TOP, 0, FALSE);
    SetDlgItemInt(hwnd, IDC_RIGHT, static_cast<UINT>(GetSystemMetrics(SM_CXSCREEN)), FALSE);
    SetDlgItemInt(hwnd, IDC_BOTTOM, static_cast<UINT>(GetSystemMetrics(SM_CYSCREEN)), FALSE);
}

INT_PTR CapturePropertyPage::OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    // Covers WM_INITDIALOG and everything during the window's creation and destruction.
    if (ignoreNotifications_) return FALSE;
    switch (message) {
        case WM_DESTROY:
            return TRUE;
        case WM_COMMAND:
            // Every notification of these controls counts, focus changes included; the
            // notification code is not looked at.
            switch (LOWORD(wParam)) {
                case IDC_LEFT:
                case IDC_TOP:
                case IDC_BOTTOM:
                case IDC_RIGHT:
                case IDC_FRAME_RATE:
                    MarkDirty();
                    break;
                case IDC_FULL_SCREEN:
                    MarkDirty();
                    ToggleFullScreen(hwnd);
                    break;
                default:
                    break;
            }
            return TRUE;
        default:
            return FALSE;
    }
}

HRESULT CapturePropertyPage::OnApplyChanges() {
    // Without its controls or its filter the page has nothing to apply: it stays dirty and its
    // values stay as they are.
    if (!m_hwnd || !settings_) return E_UNEXPECTED;

    const LRESULT selected = SendDlgItemMessageW(m_hwnd, IDC_FRAME_RATE, CB_GETCURSEL, 0, 0);
    // An empty or unreadable edit gives 0; a number above 2^31 - 1 becomes negative. The
    // filter's rules decide what it accepts.
    BOOL read = FALSE;
    const auto left = static_cast<LONG>(GetDlgItemInt(m_hwnd, IDC_LEFT, &read, FALSE));
    const auto top = static_cast<LONG>(GetDlgItemInt(m_hwnd, IDC_TOP, &read, FALSE));
    const auto right = static_cast<LONG>(GetDlgItemInt(m_hwnd, IDC_RIGHT, &read, FALSE));
    const auto bottom = static_cast<LONG>(GetDlgItemInt(m_hwnd, IDC_BOTTOM, &read, FALSE));
    frameRate_ = static_cast<LONG>(selected) + 1;
    left_ = left;
    top_ = top;
    right_ = right;
    bottom_ = bottom;
    m_bDirty = false;

    // A refused frame rate does not stop the region; a refused region stops the save. The
    // page shows no message either way.
    settings_->SetFrameRate(frameRate_);
    if (FAILED(settings_->SetRegion(left_, top_, right_, bottom_))) return S_OK;
    SaveSettings(frameRate_, left_, top_, right_, bottom_);
    return S_OK;
}

}  // namespace velmiro
