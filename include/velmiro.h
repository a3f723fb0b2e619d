/*
 * Velmiro: a screen-capture video source for DirectShow.
 *
 * Public header for client applications. It declares the class identifiers of the capture
 * source filter and of its property page, and the filter's settings interface ICaptureSettings,
 * usable from C and C++ without any other part of Velmiro's sources.
 *
 * In exactly one translation unit of a program, include <initguid.h> before this header to
 * define the identifiers; everywhere else they are declared only.
 */
#ifndef VELMIRO_H
#define VELMIRO_H

#include <objbase.h>

#ifdef __cplusplus
extern "C" {
#endif

/* {3E56F8DF-EA93-4D42-9233-BCE27D77B8F4}: the capture source filter "Velmiro". */
DEFINE_GUID(CLSID_VelmiroCapture, 0x3e56f8df, 0xea93, 0x4d42, 0x92, 0x33, 0xbc, 0xe2, 0x7d, 0x77,
            0xb8, 0xf4);

/* {13B41F2C-739F-40A1-9BAC-653844E102D3}: the filter's property page "Screen Capture". */
DEFINE_GUID(CLSID_VelmiroPropertyPage, 0x13b41f2c, 0x739f, 0x40a1, 0x9b, 0xac, 0x65, 0x38, 0x44,
            0xe1, 0x02, 0xd3);

/* {EDE9578B-9289-4FAD-BC5D-49A7BCF98F69}: ICaptureSettings. */
DEFINE_GUID(IID_ICaptureSettings, 0xede9578b, 0x9289, 0x4fad, 0xbc, 0x5d, 0x49, 0xa7, 0xbc, 0xf9,
            0x8f, 0x69);

#ifdef __cplusplus
}
#endif

/*
 * ICaptureSettings: reads and changes the frame rate and the capture region of a live filter.
 * The region is given by its left, top, right and bottom edges in screen pixels of the primary
 * screen, right and bottom exclusive. An accepted change stops the filter's graph and
 * disconnects its pins, so that the next connection negotiates the new frame size.
 *
 *   SetRegion: E_INVALIDARG unless 0 <= left < right <= screen width and
 *              0 <= top < bottom <= screen height.
 *   SetFrameRate: E_INVALIDARG unless 1 <= frames per second <= 30.
 *
 * Any thread may call them, and the getters answer at once on any thread. A change that would
 * be accepted, made on the filter's streaming thread (for example from a sample grabber's
 * callback), is refused with VELMIRO_E_STREAMING_THREAD and changes nothing: it would have to
 * stop the very thread it runs on. The same holds for IFileSourceFilter::Load. Make such a
 * change from another thread.
 */

/* HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK): a change refused on the streaming thread. */
#define VELMIRO_E_STREAMING_THREAD ((HRESULT)0x8007046BL)

/*
 * HRESULT_FROM_WIN32(ERROR_BUSY): IBaseFilter::Pause or Run on a stopped filter whose streaming
 * thread of the last run has not ended within its frame interval plus half a second (it is still
 * inside a sample callback or a downstream filter); the filter stays stopped. Try again once the
 * callback has returned: IMediaFilter::GetState answers VFW_S_STATE_INTERMEDIATE until then.
 */
#define VELMIRO_E_STREAM_STILL_ENDING ((HRESULT)0x800700AAL)

#undef INTERFACE
#define INTERFACE ICaptureSettings

#if defined(__cplusplus) && !defined(CINTERFACE)

struct ICaptureSettings : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetRegion(LONG* left, LONG* top, LONG* right,
                                                LONG* bottom) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRegion(LONG left, LONG top, LONG right, LONG bottom) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFrameRate(LONG* framesPerSecond) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFrameRate(LONG framesPerSecond) = 0;
};

#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(ICaptureSettings, 0xede9578b, 0x9289, 0x4fad, 0xbc, 0x5d, 0x49, 0xa7, 0xbc, 0xf9,
                0x8f, 0x69)
#endif

#else /* C */

typedef struct ICaptureSettings ICaptureSettings;

typedef struct ICaptureSettingsVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICaptureSettings* This, REFIID riid, void** ppv);
    ULONG(STDMETHODCALLTYPE* AddRef)(ICaptureSettings* This);
    ULONG(STDMETHODCALLTYPE* Release)(ICaptureSettings* This);
    HRESULT(STDMETHODCALLTYPE* GetRegion)
    (ICaptureSettings* This, LONG* left, LONG* top, LONG* right, LONG* bottom);
    HRESULT(STDMETHODCALLTYPE* SetRegion)
    (ICaptureSettings* This, LONG left, LONG top, LONG right, LONG bottom);
    HRESULT(STDMETHODCALLTYPE* GetFrameRate)(ICaptureSettings* This, LONG* framesPerSecond);
    HRESULT(STDMETHODCALLTYPE* SetFrameRate)(ICaptureSettings* This, LONG framesPerSecond);
} ICaptureSettingsVtbl;

struct ICaptureSettings {
    const ICaptureSettingsVtbl* lpVtbl;
};

#endif

#undef INTERFACE

#endif /* VELMIRO_H */
