// Binds the process to the interactive window station "WinSta0" and one thread to its desktop
// "Default", so that a capture reads the desktop the logged-on user sees even in a process
// started elsewhere, and undoes that binding later.
//
// The window station is a property of the whole process, shared by every attachment of the
// module: the first attachment moves the process onto "WinSta0", later ones only count, and the
// last one to detach puts the process back on the station it had before the first, whatever
// order the attachments end in (one lock of the module guards this; any thread). The desktop is
// a property of one thread: Attach binds the calling thread (the pin's worker), and only that
// thread can undo the binding, with ReleaseThreadDesktop as it ends. Detach runs on the thread
// that destroys the pin, after the attaching thread has ended, and leaves that thread's own
// desktop alone. One attachment is used by one thread at a time.
#pragma once

#include <windows.h>

#include "framework/scoped_handle.h"

namespace velmiro {

class DesktopAttachment {
public:
    DesktopAttachment() = default;
    // Gives back no share of the station by itself: the pin calls Detach when it is destroyed.
    // A desktop still open then (Detach never ran) is closed with the object.
    ~DesktopAttachment() = default;
    DesktopAttachment(const DesktopAttachment&) = delete;
    DesktopAttachment& operator=(const DesktopAttachment&) = delete;

    // On the thread to bind. S_OK when both bindings were made; E_FAIL when the window station
    // or the desktop could not be opened or the thread not bound to it (after a desktop failure
    // the process stays on "WinSta0" until Detach).
    HRESULT Attach();
    // On the thread that attached, when it is done capturing (as it ends): binds it back to the
    // desktop it had and closes the one Attach opened. Does nothing on any other thread, or once
    // it has run.
    void ReleaseThreadDesktop();
    // Once the attaching thread has ended or released its desktop: closes a desktop still open
    // and gives back this attachment's share of the window station. True; false when there was
    // nothing to undo.
    bool Detach();

private:
    UniqueDesktop openedDesktop_;
    // The bound thread's desktop before Attach, from GetThreadDesktop: not ours to close, so
    // held raw.
    HDESK savedDesktop_ = nullptr;
    // The thread bound to the opened desktop until it releases it; 0 when none.
    DWORD boundThread_ = 0;
    // Whether this attachment holds a share of the process's window station.
    bool holdsStation_ = false;
};

}  // namespace velmiro
