// Binds the process to the interactive window station "WinSta0" and the calling thread to its
// desktop "Default", so that a capture reads the desktop the logged-on user sees even in a
// process started elsewhere, and undoes that binding later. Attach runs on the pin's worker
// thread, Detach on the thread that destroys the pin, never both at once.
#pragma once

#include <windows.h>

namespace velmiro {

class DesktopAttachment {
public:
    DesktopAttachment() = default;
    // Closes nothing by itself: the pin calls Detach when it is destroyed.
    ~DesktopAttachment() = default;
    DesktopAttachment(const DesktopAttachment&) = delete;
    DesktopAttachment& operator=(const DesktopAttachment&) = delete;

    // S_OK when both bindings were made; E_FAIL when the window station or the desktop could
    // not be opened (after a desktop failure the process stays on "WinSta0" until Detach).
    HRESULT Attach();
    // Restores the saved window station and desktop and closes what Attach opened: true; false
    // when Attach never recorded a desktop to go back to.
    bool Detach();

private:
    HDESK openedDesktop_ = nullptr;
    HWINSTA openedStation_ = nullptr;
    HWINSTA savedStation_ = nullptr;
    HDESK savedDesktop_ = nullptr;
};

}  // namespace velmiro
