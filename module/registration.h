// Registration of the module: both classes as in-process COM servers, then the filter in the
// video input device category through the filter mapper; and the reverse. Called on the thread
// that runs DllRegisterServer or DllUnregisterServer, which must have COM initialised.
#pragma once

#include <windows.h>

namespace velmiro {

HRESULT RegisterModule();
HRESULT UnregisterModule();

}  // namespace velmiro
