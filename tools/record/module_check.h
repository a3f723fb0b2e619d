// velmiro-record --check-module: loads a module file by its path, as COM loads an in-process
// server, and asks it for the Velmiro filter's class factory. The setup runs it on each staged
// module, through the recorder of the module's own bitness, before anything installed is
// replaced. Used on the main thread only.
#pragma once

#include <string>

namespace record {

// Returns when the module at the full path `path` loads, exports the four entry points of an
// in-process server and hands out a class factory for CLSID_VelmiroCapture; throws Failure
// (console.h) naming what is missing otherwise. The module is unloaded again.
void CheckModule(const std::wstring& path);

}  // namespace record
