#include "capture/desktop_attach.h"

#include <utility>

#include "framework/critical_section.h"

namespace velmiro {
namespace {

// The process's one attach to "WinSta0", shared by every attachment of the module. Each
// attachment saving and restoring the station on its own would leave the process on a handle
// of ours, or on one already closed, as soon as two attachments overlap and end in another
// order than they began; so the station the process had is saved once, by the first share,
// and given back by the last.
class StationShare {
public:
    StationShare() = default;
    StationShare(const StationShare&) = delete;
    StationShare& operator=(const StationShare&) = delete;

    // True when the process is on "WinSta0" through the shared handle, which stays open until
    // the matching Release.
    bool Acquire() {
        CAutoLock lock(&lock_);
        if (shares_ == 0) {
            UniqueWindowStation opened(OpenWindowStationA("WinSta0", FALSE, MAXIMUM_ALLOWED));
            if (!opened) return false;
            saved_ = GetProcessWindowStation();
            SetProcessWindowStation(opened.get());
            opened_ = std::move(opened);
        }
        ++shares_;
        return true;
    }

    void Release() {
        CAutoLock lock(&lock_);
        if (shares_ == 0 || --shares_ > 0) return;
        // A station that is still the process's own cannot be closed: when the process cannot
        // go back, the handle stays open rather than be closed under it.
        if (!SetProcessWindowStation(saved_)) opened_.release();
        opened_.reset();
        saved_ = nullptr;
    }

private:
    CCritSec lock_{LockRank::kWindowStation};
    long shares_ = 0;
    UniqueWindowStation opened_;  // ours: closed by the last Release
    // The process's own, from GetProcessWindowStation: not ours to close, so held raw.
    HWINSTA saved_ = nullptr;
};

// Made when the module loads, before any pin exists, and destroyed when it unloads, after the
// last pin has gone.
StationShare g_station;

}  // namespace

HRESULT DesktopAttachment::Attach() {
    // Connects the process to its window station and desktop first, so that the station saved
    // by the first share is the one the process really has.
    // One attempt per attachment: a second would take a second share that one Detach gives back.
    if (holdsStation_) return E_FAIL;
    GetDesktopWindow();
    if (!g_station.Acquire()) return E_FAIL;
    holdsStation_ = true;

    // Opened on the process's station, which stays "WinSta0" while this share is held.
    UniqueDesktop opened(OpenDesktopA("Default", 0, FALSE, MAXIMUM_ALLOWED));
    if (!opened) return E_FAIL;
    const HDESK saved = GetThreadDesktop(GetCurrentThreadId());
    // When the thread cannot be bound, no thread uses the desktop: it goes at once.
    if (!SetThreadDesktop(opened.get())) return E_FAIL;
    openedDesktop_ = std::move(opened);
    savedDesktop_ = saved;
    boundThread_ = GetCurrentThreadId();
    return S_OK;
}

void DesktopAttachment::ReleaseThreadDesktop() {
    // Only the bound thread can change its own desktop; and it tries once, so that a later
    // thread of the same pin, which may reuse the identifier, never acts on this binding.
    if (!boundThread_ || GetCurrentThreadId() != boundThread_) return;
    boundThread_ = 0;
    // A desktop that a thread still uses cannot be closed: when the thread cannot go back (it
    // made windows there), the desktop waits for Detach, which runs after the thread ended.
    if (SetThreadDesktop(savedDesktop_)) openedDesktop_.reset();
    savedDesktop_ = nullptr;
}

bool DesktopAttachment::Detach() {
    if (!holdsStation_) return false;
    // Only when Detach runs on the attaching thread itself (a caller that captured on its own
    // thread) is that thread still bound to the desktop of ours; any other thread's desktop,
    // the destroying thread's included, is not touched.
    ReleaseThreadDesktop();
    openedDesktop_.reset();
    savedDesktop_ = nullptr;
    boundThread_ = 0;
    holdsStation_ = false;
    g_station.Release();
    return true;
}

}  // namespace velmiro
