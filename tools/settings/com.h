// The platform headers velmiro-settings uses, its COM pointer and OLE apartment.
#pragma once

// dshow.h would otherwise pull in strsafe.h and poison the plain string functions.
#define NO_DSHOW_STRSAFE
#include <windows.h>
#include <dshow.h>
#include <ocidl.h>
#include <qedit.h>
#include <wrl/client.h>

#include "shared/ole_apartment.h"

namespace velmiro_settings {

using Microsoft::WRL::ComPtr;
using shared::OleApartment;

}  // namespace velmiro_settings
