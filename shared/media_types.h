// Owners for the media types that DirectShow interfaces hand out in task memory, and the video
// header of one: velmiro-record and velmiro-settings read the formats of their graphs with them.
#pragma once

// dshow.h would otherwise pull in strsafe.h and poison the plain string functions.
#ifndef NO_DSHOW_STRSAFE
#define NO_DSHOW_STRSAFE
#endif
#include <windows.h>
#include <dshow.h>

#include <memory>

namespace shared {

// Frees the format block and the object of a media type, not the type itself.
inline void FreeMediaTypeContents(AM_MEDIA_TYPE& type) {
    if (type.cbFormat && type.pbFormat) CoTaskMemFree(type.pbFormat);
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    if (type.pUnk) type.pUnk->Release();
    type.pUnk = nullptr;
}

// A media type that an interface allocated in task memory (IAMStreamConfig::GetFormat).
struct MediaTypeDeleter {
    void operator()(AM_MEDIA_TYPE* type) const {
        FreeMediaTypeContents(*type);
        CoTaskMemFree(type);
    }
};
using MediaTypePtr = std::unique_ptr<AM_MEDIA_TYPE, MediaTypeDeleter>;

// A media type whose contents the holder owns (ISampleGrabber::GetConnectedMediaType).
class MediaTypeValue {
public:
    MediaTypeValue() = default;
    ~MediaTypeValue() { FreeMediaTypeContents(type_); }
    MediaTypeValue(const MediaTypeValue&) = delete;
    MediaTypeValue& operator=(const MediaTypeValue&) = delete;
    AM_MEDIA_TYPE* operator&() { return &type_; }
    const AM_MEDIA_TYPE& operator*() const { return type_; }

private:
    AM_MEDIA_TYPE type_{};
};

// The video header of a FORMAT_VideoInfo type, or null.
inline const VIDEOINFOHEADER* VideoInfo(const AM_MEDIA_TYPE& type) {
    if (type.formattype != FORMAT_VideoInfo || !type.pbFormat ||
        type.cbFormat < sizeof(VIDEOINFOHEADER)) {
        return nullptr;
    }
    return reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
}

}  // namespace shared
