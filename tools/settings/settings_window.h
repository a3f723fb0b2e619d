// SettingsWindow: the "Velmiro Settings" window. It hosts the filter's property page through a
// site of its own, applies the page itself (OK, Apply), copies what the page saved into the
// other registry view and reads both views back, lets the user take the region from the
// screen, and shows a live preview of the filter the page edits. Used on the program's one
// thread; Run returns when the window is closed.
#pragma once

#include <optional>
#include <string>

#include "tools/settings/com.h"
#include "tools/settings/page_site.h"
#include "tools/settings/preview.h"
#include "tools/settings/screen_picker.h"
#include "tools/settings/settings_key.h"
#include "velmiro.h"

namespace velmiro_settings {

// Exit codes of the program.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;

// Shows a message box of the program over `owner` (none: on its own).
void Report(HWND owner, const std::wstring& text);

// The region and rate the filter holds now, or nothing when it does not answer.
std::optional<Values> FilterValues(ICaptureSettings* settings);

class SettingsWindow {
public:
    // other is null on a 32-bit Windows, which has one registry view.
    SettingsWindow(HINSTANCE instance, IBaseFilter* filter, ICaptureSettings* settings,
                   IPropertyPage* page, const SettingsKey& own, const SettingsKey* other);
    SettingsWindow(const SettingsWindow&) = delete;
    SettingsWindow& operator=(const SettingsWindow&) = delete;

    // Shows the window and runs its message loop: kExitOk once closed by Cancel, or by OK
    // with both views holding the filter's values; kExitFailure when OK leaves a view without
    // them (a message has said which) or the window cannot be made.
    int Run();

private:
    enum class Applied { Saved, NothingToApply, Refused, NotSaved };

    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
    bool Open();
    void Layout(SIZE pageSize);
    void Close(int exitCode);
    void TearDown();

    void OnOk();
    Applied ApplyAndSave();
    // Copies the values into the other view and reads both back; empty when both hold them,
    // else the message that says which does not.
    std::wstring SaveOtherViewAndCheck(const Values& values);
    void EnableApply();

    void Pick(PickMode mode);
    void EnterRegion(const RECT& region);

    void StartPreview();
    void ShowPreviewInfo();

    HINSTANCE instance_;
    IBaseFilter* filter_;         // held by the caller for longer than the window
    ICaptureSettings* settings_;  // the same
    IPropertyPage* page_;         // the same
    const SettingsKey& own_;
    const SettingsKey* other_;
    PageSite site_;
    HWND dialog_ = nullptr;
    HWND pageWindow_ = nullptr;
    std::optional<Preview> preview_;
    HRESULT previewResult_ = S_OK;
    // Set when an apply left a view without the filter's values, cleared by a good one.
    bool unsaved_ = false;
    int exitCode_ = kExitOk;
};

}  // namespace velmiro_settings
