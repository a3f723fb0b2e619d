// OLE initialised on the calling thread as a single-threaded apartment for the life of the
// object: the property page and its frame need OLE, not only COM. velmiro-record and
// velmiro-settings each hold one on their main thread.
#pragma once

#include <ole2.h>

namespace shared {

class OleApartment {
public:
    OleApartment() : hr_(OleInitialize(nullptr)) {}
    ~OleApartment() {
        if (SUCCEEDED(hr_)) OleUninitialize();
    }
    OleApartment(const OleApartment&) = delete;
    OleApartment& operator=(const OleApartment&) = delete;
    HRESULT Result() const { return hr_; }

private:
    HRESULT hr_;
};

}  // namespace shared
