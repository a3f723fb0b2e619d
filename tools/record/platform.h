// The platform headers velmiro-record uses, with qedit's class identifiers and the owners of
// the media types that DirectShow hands out.
#pragma once

// dshow.h would otherwise pull in strsafe.h and poison the plain string functions.
#define NO_DSHOW_STRSAFE
#include <windows.h>
#include <objbase.h>
#include <dshow.h>
#include <qedit.h>
#include <wrl/client.h>

#include "shared/media_types.h"
#include "shared/sample_grabber.h"

namespace record {

using Microsoft::WRL::ComPtr;

using shared::FreeMediaTypeContents;
using shared::MediaTypePtr;
using shared::MediaTypeValue;
using shared::VideoInfo;

}  // namespace record
