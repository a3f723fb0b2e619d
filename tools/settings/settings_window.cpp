/*
 * Runs the settings dialog around the filter's property page and keeps both registry views in step
 * with it. Run creates the dialog, whose WM_INITDIALOG leads to Open; that activates the page,
 * lays out the controls around it and starts the preview. Edits and screen picks only change the
 * page until OK or Apply goes through ApplyAndSave, which applies the page, compares the filter's
 * region with the typed one, then copies and checks the registry values. Closing sets the exit
 * code, and WM_DESTROY takes down the preview before the page.
 */
#include "tools/settings/settings_window.h"

#include <algorithm>
#include <cwchar>

#include "tools/settings/resource.h"
#include "ui/resource.h"

namespace velmiro_settings {
namespace {

constexpr wchar_t kTitle[] = L"Velmiro Settings";
constexpr UINT kFrameArrived = WM_APP + 1;
constexpr UINT_PTR kInfoTimer = 1;

#ifdef _WIN64
constexpr wchar_t kOwnBits[] = L"64-bit";
constexpr wchar_t kOtherBits[] = L"32-bit";
#else
constexpr wchar_t kOwnBits[] = L"32-bit";
constexpr wchar_t kOtherBits[] = L"64-bit";
#endif

// Only for the message text; the registry calls build their path in settings_key.cpp.
constexpr wchar_t kKeyName[] = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVENT\\LIVE\\Velmiro";

// The cast makes a failure code print as its bit pattern: E_FAIL gives 0x80004005. That is ten
// characters, well within the buffer.
std::wstring Hex(HRESULT hr) {
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// The page's region edits, as the page reads them when it applies.
struct Region {
    LONG left, top, right, bottom;
};
// Text that is not an unsigned number, an empty edit included, reads as 0.
Region EnteredRegion(HWND page) {
    const auto read = [page](int id) {
        return static_cast<LONG>(GetDlgItemInt(page, id, nullptr, FALSE));
    };
    return {read(IDC_LEFT), read(IDC_TOP), read(IDC_RIGHT), read(IDC_BOTTOM)};
}

// GetDlgItem looks only at direct children, so the page is recognised as the child window that
// itself holds the IDC_LEFT edit.
HWND FindPageWindow(HWND dialog) {
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (GetDlgItem(child, IDC_LEFT)) return child;
    }
    return nullptr;
}

// Lets the windows that the hidden one covered paint themselves again before the screen is
// taken.
void LetScreenRepaint(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps. Each wait is only for the
    // time left: after 120 of 300 ms, at most 180 ms more.
    for (DWORD waited = 0; waited < milliseconds; waited = GetTickCount() - start) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - waited, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // The quit message was taken off the queue here, so it is posted again for the
                // outer message loop to end on.
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

// The height a text needs in `width` pixels with the window's font.
int TextHeight(HWND control, int width) {
    wchar_t text[512];
    GetWindowTextW(control, text, 512);
    HDC dc = GetDC(control);
    HGDIOBJ previous =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT box{0, 0, width, 0};
    DrawTextW(dc, text, -1, &box, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, previous);
    ReleaseDC(control, dc);
    return box.bottom;
}

}  // namespace

void Report(HWND owner, const std::wstring& text) {
    MessageBoxW(owner, text.c_str(), kTitle, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

std::optional<Values> FilterValues(ICaptureSettings* settings) {
    LONG left = 0, top = 0, right = 0, bottom = 0, rate = 0;
    if (FAILED(settings->GetRegion(&left, &top, &right, &bottom)) ||
        FAILED(settings->GetFrameRate(&rate))) {
        return std::nullopt;
    }
    // The rate comes first in Values, unlike the order in which the filter is asked.
    return Values{rate, left, top, right, bottom};
}

SettingsWindow::SettingsWindow(HINSTANCE instance, IBaseFilter* filter, ICaptureSettings* settings,
                               IPropertyPage* page, const SettingsKey& own,
                               const SettingsKey* other)
    : instance_(instance),
      filter_(filter),
      settings_(settings),
      page_(page),
      own_(own),
      other_(other),
      site_([this] { EnableApply(); }) {}

int SettingsWindow::Run() {
    dialog_ = CreateDialogParamW(instance_, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, DialogProc,
                                 reinterpret_cast<LPARAM>(this));
    if (!dialog_) {
        Report(nullptr, L"The window of Velmiro Settings cannot be made (error " +
                            std::to_wstring(GetLastError()) + L").");
        return kExitFailure;
    }
    // The result of WM_INITDIALOG cannot stop a modeless dialog from being created, so a null page
    // window is the sign that Open failed. Open has already shown the message.
    if (!pageWindow_) {
        DestroyWindow(dialog_);
        return kExitFailure;
    }
    ShowWindow(dialog_, SW_SHOW);
    SetForegroundWindow(dialog_);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Handles Tab, Enter and Esc for the dialog; a message it has processed must not be
        // dispatched a second time.
        if (IsDialogMessageW(dialog_, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return exitCode_;
}

INT_PTR CALLBACK SettingsWindow::DialogProc(HWND dialog, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* window = reinterpret_cast<SettingsWindow*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        // Set here because Open needs the handle before CreateDialogParamW has returned it to Run.
        window->dialog_ = dialog;
        // The focus goes where Open puts it.
        return window->Open() ? FALSE : TRUE;
    }
    // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no object is stored yet; they
    // get the default handling.
    auto* window = reinterpret_cast<SettingsWindow*>(GetWindowLongPtrW(dialog, DWLP_USER));
    return window ? window->Handle(message, wParam, lParam) : FALSE;
}

bool SettingsWindow::Open() {
    IUnknown* objects[] = {filter_};
    PROPPAGEINFO info{};
    info.cb = sizeof info;
    // The page needs its site and its object before it is activated, and its size before the
    // layout. Each step runs only if the ones before it succeeded.
    HRESULT hr = page_->SetPageSite(&site_);
    if (SUCCEEDED(hr)) hr = page_->SetObjects(1, objects);
    if (SUCCEEDED(hr)) hr = page_->GetPageInfo(&info);
    // The strings belong to the caller. The structure was zeroed, so after a failed call these
    // free null, which does nothing.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    if (SUCCEEDED(hr)) {
        Layout(info.size);
        // The same 7 by 7 dialog units as the margin in Layout; the two must agree, or the page
        // would not sit where the controls leave room for it.
        RECT margin{7, 7, 0, 0};
        MapDialogRect(dialog_, &margin);
        const RECT pageRect{margin.left, margin.top, margin.left + info.size.cx,
                            margin.top + info.size.cy};
        hr = page_->Activate(dialog_, &pageRect, FALSE);
    }
    if (SUCCEEDED(hr)) hr = page_->Show(SW_SHOW);
    pageWindow_ = SUCCEEDED(hr) ? FindPageWindow(dialog_) : nullptr;
    if (!pageWindow_) {
        Report(nullptr, L"The property page of Velmiro cannot be shown (" + Hex(hr) + L").");
        TearDown();
        return false;
    }
    // First in the tab order, before the window's own controls.
    SetWindowPos(pageWindow_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EnableApply();
    preview_.emplace(filter_, dialog_, kFrameArrived);
    StartPreview();
    // The preview text speaks of "the last second", so the interval and that wording belong
    // together.
    SetTimer(dialog_, kInfoTimer, 1000, nullptr);
    HWND first = GetNextDlgTabItem(pageWindow_, nullptr, FALSE);
    SetFocus(first ? first : GetDlgItem(dialog_, IDOK));
    return true;
}

// Places the controls around a page of `pageSize` pixels, in dialog units of the window's
// font, so that the window grows with the font as the page does.
void SettingsWindow::Layout(SIZE pageSize) {
    // Converts dialog units to pixels: with a font of base units 8 by 16, px(7, 7) is 7*8/4 = 14
    // by 7*16/8 = 14.
    const auto px = [this](int x, int y) {
        RECT r{0, 0, x, y};
        MapDialogRect(dialog_, &r);
        return SIZE{r.right, r.bottom};
    };
    const auto place = [this](int id, int x, int y, int w, int h) {
        SetWindowPos(GetDlgItem(dialog_, id), nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    };
    const SIZE margin = px(7, 7), gap = px(4, 4), button = px(50, 14), pick = px(74, 14);
    const SIZE previewSize = px(0, 100), column = px(120, 20);
    const int screenW = std::max(1, GetSystemMetrics(SM_CXSCREEN));
    const int screenH = std::max(1, GetSystemMetrics(SM_CYSCREEN));
    // Gives the preview the screen's proportions: 200 pixels high on a 1920 x 1080 screen makes
    // 200*1920/1080 = 355 wide. The lower bound of 1 on the screen size keeps the division from
    // being by zero.
    const int previewW =
        static_cast<int>(static_cast<long long>(previewSize.cy) * screenW / screenH);
    // The wider of the page and the preview row decides. With a preview of 355, a gap of 8 and a
    // text column of 240, the row needs 603.
    const int width = std::max<int>(pageSize.cx, previewW + gap.cx + column.cx);

    int y = margin.cy + pageSize.cy + gap.cy;
    place(IDC_SELECT_AREA, margin.cx, y, pick.cx, pick.cy);
    place(IDC_SELECT_WINDOW, margin.cx + pick.cx + gap.cx, y, pick.cx, pick.cy);
    y += pick.cy + gap.cy;

    const int textX = margin.cx + previewW + gap.cx;
    const int textW = margin.cx + width - textX;
    place(IDC_PREVIEW, margin.cx, y, previewW, previewSize.cy);
    place(IDC_PREVIEW_INFO, textX, y, textW, column.cy);
    const int noteY = y + column.cy + gap.cy;
    // The note's height depends on its width, so it can be measured only once textW is known.
    const int noteH = TextHeight(GetDlgItem(dialog_, IDC_NOTE), textW);
    place(IDC_NOTE, textX, noteY, textW, noteH);
    // The buttons go below whichever ends lower, the preview or the note beside it.
    y = std::max<int>(y + previewSize.cy, noteY + noteH) + margin.cy;

    const int right = margin.cx + width;
    // Placed from the right edge inwards: with right at 617, buttons 100 wide and gaps of 8, Apply
    // starts at 517, Cancel at 409 and OK at 301.
    place(IDC_APPLY, right - button.cx, y, button.cx, button.cy);
    place(IDCANCEL, right - 2 * button.cx - gap.cx, y, button.cx, button.cy);
    place(IDOK, right - 3 * button.cx - 2 * gap.cx, y, button.cx, button.cy);

    // Starts as the client area. The adjustment moves left and top below zero for the border and
    // title, so the outer size is taken as a difference.
    RECT frame{0, 0, margin.cx + width + margin.cx, y + button.cy + margin.cy};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(dialog_, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(dialog_, GWL_EXSTYLE)));
    // The whole screen stands in if the work area cannot be had.
    RECT work{0, 0, screenW, screenH};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int w = frame.right - frame.left, h = frame.bottom - frame.top;
    // Centred in the work area; a window larger than it starts at its left or top edge, so that
    // the title bar stays reachable.
    SetWindowPos(dialog_, nullptr, std::max<int>(work.left, (work.left + work.right - w) / 2),
                 std::max<int>(work.top, (work.top + work.bottom - h) / 2), w, h,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR SettingsWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:
                    OnOk();
                    return TRUE;
                case IDCANCEL:
                    // Nothing beyond what an earlier Apply saved.
                    Close(kExitOk);
                    return TRUE;
                case IDC_APPLY:
                    ApplyAndSave();
                    return TRUE;
                case IDC_SELECT_AREA:
                    Pick(PickMode::Area);
                    return TRUE;
                case IDC_SELECT_WINDOW:
                    Pick(PickMode::Window);
                    return TRUE;
                default:
                    return FALSE;
            }
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (item->CtlID != IDC_PREVIEW || !preview_) return FALSE;
            preview_->Draw(item->hDC, item->rcItem);
            return TRUE;
        }
        // The message that Open gave to the preview. The picture is invalidated without erasing,
        // and WM_DRAWITEM then draws it.
        case kFrameArrived:
            if (preview_) {
                preview_->FrameShown();
                InvalidateRect(GetDlgItem(dialog_, IDC_PREVIEW), nullptr, FALSE);
            }
            return TRUE;
        case WM_TIMER:
            if (wParam == kInfoTimer) ShowPreviewInfo();
            return TRUE;
        // Layout resizes the window before Open makes the preview, so this can arrive while there
        // is none.
        case WM_SIZE:
            // Nobody sees a minimised preview: its graph stops until the window is back.
            if (!preview_) return FALSE;
            if (wParam == SIZE_MINIMIZED) {
                preview_->Stop();
                ShowPreviewInfo();
            } else if (wParam == SIZE_RESTORED) {
                StartPreview();
            }
            return FALSE;
        case WM_CLOSE:
            Close(kExitOk);
            return TRUE;
        case WM_DESTROY:
            TearDown();
            PostQuitMessage(exitCode_);
            return TRUE;
        default:
            return FALSE;
    }
}

// The code is stored first because DestroyWindow handles WM_DESTROY before it returns, and that
// handler posts the code.
void SettingsWindow::Close(int exitCode) {
    exitCode_ = exitCode;
    DestroyWindow(dialog_);
}

// Runs at WM_DESTROY, and also from Open when the page cannot be shown, so after such a failure it
// runs twice. Clearing pageWindow_ keeps the page from being deactivated again.
void SettingsWindow::TearDown() {
    KillTimer(dialog_, kInfoTimer);
    // The graph goes first, while the filter and its page are still there.
    preview_.reset();
    if (pageWindow_) page_->Deactivate();
    pageWindow_ = nullptr;
    // Makes the page let go of the filter and of site_, which is a member of this object and must
    // not be used by the page after it.
    page_->SetObjects(0, nullptr);
    page_->SetPageSite(nullptr);
}

void SettingsWindow::OnOk() {
    switch (ApplyAndSave()) {
        case Applied::Refused:
            return;  // the message has said why; the user corrects the region
        case Applied::NotSaved:
            Close(kExitFailure);
            return;
        case Applied::Saved:
            Close(kExitOk);
            return;
        case Applied::NothingToApply:
            break;
    }
    // An earlier Apply that left a view without the values counts until one succeeds.
    if (unsaved_) {
        const std::optional<Values> current = FilterValues(settings_);
        const std::wstring problem =
            current ? SaveOtherViewAndCheck(*current) : L"The Velmiro filter does not answer.";
        if (!problem.empty()) {
            Report(dialog_, problem);
            Close(kExitFailure);
            return;
        }
    }
    Close(kExitOk);
}

SettingsWindow::Applied SettingsWindow::ApplyAndSave() {
    // S_FALSE, the answer for a clean page, is a success code too, so the test is for S_OK itself.
    if (page_->IsPageDirty() != S_OK) return Applied::NothingToApply;
    // Taken before the apply, so that the comparison below is with what the user had typed.
    const Region entered = EnteredRegion(pageWindow_);
    // The apply stops and disconnects the preview's graph; it is connected again below.
    if (preview_) preview_->Stop();
    const HRESULT hr = page_->Apply();
    EnableApply();
    const std::optional<Values> current = FilterValues(settings_);
    Applied result = Applied::Saved;
    std::wstring problem;
    if (FAILED(hr) || !current) {
        problem = L"The property page could not apply the settings (" + Hex(hr) + L").";
        result = Applied::NotSaved;
    } else if (current->left != entered.left || current->top != entered.top ||
               current->right != entered.right || current->bottom != entered.bottom) {
        wchar_t text[320];
        std::swprintf(text, 320,
                      L"The region (%ld, %ld) - (%ld, %ld) cannot be captured: it must lie on "
                      L"the primary screen (%d x %d pixels) and be at least one pixel wide and "
                      L"high.\n\nNothing was saved. Correct the region and apply again.",
                      entered.left, entered.top, entered.right, entered.bottom,
                      GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
        problem = text;
        result = Applied::Refused;
    } else {
        problem = SaveOtherViewAndCheck(*current);
        if (!problem.empty()) result = Applied::NotSaved;
    }
    unsaved_ = result != Applied::Saved;
    // Restarted on each outcome, and before the message box, whose own message loop lets the
    // preview go on drawing behind it.
    StartPreview();
    if (!problem.empty()) Report(dialog_, problem);
    return result;
}

// Success is judged by reading the views back, not by the write's status, which only adds detail
// to the message. This method does not write the program's own view; it only checks it.
std::wstring SettingsWindow::SaveOtherViewAndCheck(const Values& values) {
    const LONG copied = other_ ? other_->Write(values) : ERROR_SUCCESS;
    // An empty optional is unequal to any values, so a missing or incomplete key counts as not
    // holding them.
    const bool ownHolds = own_.Read().values == values;
    const bool otherHolds = !other_ || other_->Read().values == values;
    if (ownHolds && otherHolds) return L"";
    std::wstring text = L"The settings are not saved for ";
    if (!ownHolds && !otherHolds) {
        text += L"any application: neither registry view of ";
    } else {
        // Exactly one view failed here, so the one that does not hold the values is named. Without
        // an other view, otherHolds is true and this can only be the program's own.
        text += std::wstring(ownHolds ? kOtherBits : kOwnBits) + L" applications: the " +
                (ownHolds ? kOtherBits : kOwnBits) + L" registry view of ";
    }
    text += std::wstring(kKeyName) + L" holds them";
    if (!otherHolds && copied != ERROR_SUCCESS) {
        text += L" (writing the " + std::wstring(kOtherBits) + L" view failed with error " +
                std::to_wstring(copied) + L")";
    }
    text += L".\n\nStart Velmiro Settings as an administrator and apply again.";
    return text;
}

void SettingsWindow::EnableApply() {
    // The site can call this as soon as the page has it; before the dialog exists there is no
    // button to set.
    if (!dialog_) return;
    HWND apply = GetDlgItem(dialog_, IDC_APPLY);
    const bool dirty = page_->IsPageDirty() == S_OK;
    // A disabled button cannot keep the focus: the keys go on to OK.
    if (!dirty && GetFocus() == apply) {
        // WM_NEXTDLGCTL moves the default-button mark along with the focus, which SetFocus alone
        // would not do.
        SendMessageW(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog_, IDOK)),
                     TRUE);
    }
    EnableWindow(apply, dirty);
}

// The dialog is hidden and the screen given 300 ms to repaint before the overlay takes its still
// image; otherwise the dialog, or a gap where it was, could be in the picture.
void SettingsWindow::Pick(PickMode mode) {
    ShowWindow(dialog_, SW_HIDE);
    LetScreenRepaint(300);
    const std::optional<RECT> region = PickOnScreen(instance_, mode);
    ShowWindow(dialog_, SW_SHOW);
    SetForegroundWindow(dialog_);
    // Enter then saves what was picked; without a pick, the button can be pressed again.
    if (region) EnterRegion(*region);
    SendMessageW(
        dialog_, WM_NEXTDLGCTL,
        reinterpret_cast<WPARAM>(GetDlgItem(
            dialog_,
            region ? IDOK : (mode == PickMode::Area ? IDC_SELECT_AREA : IDC_SELECT_WINDOW))),
        TRUE);
}

// Only fills in the page, as if the user had typed the numbers; OK or Apply still has to save
// them.
void SettingsWindow::EnterRegion(const RECT& region) {
    // The page's check box disables the edits while it is ticked; a click clears it and
    // marks the page dirty as a user's click does.
    if (IsDlgButtonChecked(pageWindow_, IDC_FULL_SCREEN) == BST_CHECKED) {
        SendDlgItemMessageW(pageWindow_, IDC_FULL_SCREEN, BM_CLICK, 0, 0);
    }
    // Each edit tells the page of its change, which marks it dirty.
    SetDlgItemInt(pageWindow_, IDC_LEFT, static_cast<UINT>(region.left), FALSE);
    // Unsigned is enough, as a picked rectangle lies within the primary screen, whose origin is
    // (0, 0).
    SetDlgItemInt(pageWindow_, IDC_TOP, static_cast<UINT>(region.top), FALSE);
    SetDlgItemInt(pageWindow_, IDC_RIGHT, static_cast<UINT>(region.right), FALSE);
    SetDlgItemInt(pageWindow_, IDC_BOTTOM, static_cast<UINT>(region.bottom), FALSE);
    EnableApply();
}

void SettingsWindow::StartPreview() {
    // While minimised nothing is started; the WM_SIZE that comes with the restore calls this
    // again.
    if (!preview_ || IsIconic(dialog_)) return;
    // Kept in a member because the timer shows the text again each second and needs to know
    // whether the start failed.
    previewResult_ = preview_->Start();
    ShowPreviewInfo();
    InvalidateRect(GetDlgItem(dialog_, IDC_PREVIEW), nullptr, FALSE);
}

void SettingsWindow::ShowPreviewInfo() {
    if (!preview_) return;
    wchar_t text[200];
    // Taken on each call, whichever text is then shown.
    const unsigned frames = preview_->TakeFrameCount();
    if (IsIconic(dialog_)) {
        std::swprintf(text, 200, L"The preview is stopped while the window is minimised.");
    } else if (FAILED(previewResult_) || preview_->Width() <= 0) {
        std::swprintf(text, 200, L"No preview: the filter cannot be connected (0x%08lX).",
                      static_cast<unsigned long>(previewResult_));
    } else {
        // %.4g keeps at most four significant digits and drops trailing zeros: 30 shows as 30,
        // 29.97 as 29.97.
        std::swprintf(text, 200, L"Frame %d x %d, %.4g frames per second (%u in the last second)",
                      preview_->Width(), preview_->Height(), preview_->ConfiguredRate(), frames);
    }
    SetDlgItemTextW(dialog_, IDC_PREVIEW_INFO, text);
}

}  // namespace velmiro_settings
