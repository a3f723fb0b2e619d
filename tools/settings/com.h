// The platform headers velmiro-settings uses and COM initialisation of its one thread.
#pragma once

// dshow.h would otherwise pull in strsafe.h and poison the plain string functions.
#define NO_DSHOW_STRSAFE
#include <windows.h>
#include <dshow.h>
#include <ocidl.h>
#include <qedit.h>
#include <wrl/client.h>

namespace velmiro_settings {

using Microsoft::WRL::ComPtr;

// OLE on this thread as a single-threaded apartment, for the page and its window.
class OleApartment {
public:
    OleApartment() : result_(OleInitialize(nullptr)) {}
    ~OleApartment() {
        if (SUCCEEDED(result_)) OleUninitialize();
    }
    OleApartment(const OleApartment&) = delete;
    OleApartment& operator=(const OleApartment&) = delete;
    HRESULT Result() const { return result_; }

private:
    HRESULT result_;
};

}  // namespace velmiro_settings
