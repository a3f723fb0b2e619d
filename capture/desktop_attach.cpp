#include "capture/desktop_attach.h"

namespace velmiro {

HRESULT DesktopAttachment::Attach() {
    GetDesktopWindow();
    savedStation_ = GetProcessWindowStation();
    savedDesktop_ = GetThreadDesktop(GetCurrentThreadId());

    openedStation_ = OpenWindowStationA("WinSta0", FALSE, MAXIMUM_ALLOWED);
    if (!openedStation_) return E_FAIL;
    SetProcessWindowStation(openedStation_);

    openedDesktop_ = OpenDesktopA("Default", 0, FALSE, MAXIMUM_ALLOWED);
    if (!openedDesktop_) return E_FAIL;
    SetThreadDesktop(openedDesktop_);
    return S_OK;
}

bool DesktopAttachment::Detach() {
    if (!savedDesktop_) return false;
    SetThreadDesktop(savedDesktop_);
    SetProcessWindowStation(savedStation_);
    if (openedDesktop_) CloseDesktop(openedDesktop_);
    if (openedStation_) CloseWindowStation(openedStation_);
    openedDesktop_ = nullptr;
    openedStation_ = nullptr;
    savedStation_ = nullptr;
    savedDesktop_ = nullptr;
    return true;
}

}  // namespace velmiro
