// The one place that includes the platform's DirectShow headers, with what they lack.
#pragma once

// dshow.h pulls in strsafe.h, which would poison the plain string functions.
#ifndef NO_DSHOW_STRSAFE
#define NO_DSHOW_STRSAFE
#endif

#include <windows.h>
#include <objbase.h>
#include <dshow.h>
#include <ks.h>
#include <ksproxy.h>
#include <wrl/client.h>

#include "framework/errors.h"

namespace velmiro {

using Microsoft::WRL::ComPtr;

// GUID_NULL, without depending on which import library defines it.
inline constexpr GUID kGuidNull = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

}  // namespace velmiro
