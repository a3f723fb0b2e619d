// velmiro-show-page: opens a capture filter's property pages in the system's property frame,
// as applications show them, and closes the frame again by itself, so that it never waits for a
// person. scripts/screenshot-page runs it on a virtual screen to take the page's picture.
//
// Once the frame is up it prints "frame LEFT TOP RIGHT BOTTOM" (its rectangle on the screen) on
// a line of its own; it cancels the frame after the time given as the first argument in
// milliseconds (3000 by default). Exit code 0 when the frame was shown and closed.
#include <cstdio>
#include <cstdlib>

#include "filter/capture_filter.h"
#include "framework/class_factory.h"
#include "ui/property_page.h"

#include <olectl.h>

velmiro::CFactoryTemplate g_Templates[] = {
    {L"Velmiro", &CLSID_VelmiroCapture, velmiro::CaptureFilter::CreateInstance, nullptr, nullptr},
    {L"Screen Capture Property Page", &CLSID_VelmiroPropertyPage,
     velmiro::CapturePropertyPage::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

namespace {

using velmiro::ComPtr;

// Timers of the thread: SetTimer chooses their identifiers.
UINT_PTR g_reportTimer = 0;
UINT_PTR g_closeTimer = 0;

HWND g_frame = nullptr;

// The frame is the visible top-level window of this thread.
BOOL CALLBACK FindFrame(HWND hwnd, LPARAM) {
    if (!IsWindowVisible(hwnd) || GetWindow(hwnd, GW_OWNER)) return TRUE;
    g_frame = hwnd;
    return FALSE;
}

void CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
    if (!g_frame) EnumThreadWindows(GetCurrentThreadId(), FindFrame, 0);
    if (id == g_reportTimer) {
        KillTimer(nullptr, id);
        RECT rect{};
        if (g_frame) SetForegroundWindow(g_frame);
        if (g_frame && GetWindowRect(g_frame, &rect)) {
            std::printf("frame %ld %ld %ld %ld\n", rect.left, rect.top, rect.right, rect.bottom);
            std::fflush(stdout);
        }
    } else if (id == g_closeTimer) {
        KillTimer(nullptr, id);
        // As the frame's Cancel button does.
        if (g_frame) PostMessageW(g_frame, WM_CLOSE, 0, 0);
    } else {
        // The frame did not go: end rather than wait.
        std::fprintf(stderr, "velmiro-show-page: the frame did not close\n");
        ExitProcess(3);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const UINT closeAfter = argc > 1 ? static_cast<UINT>(std::atoi(argv[1])) : 3000;
    // Wine sets up a fresh process's desktop on the first call that needs it.
    GetDesktopWindow();
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    int result = 1;
    {
        HRESULT hr = S_OK;
        ComPtr<IUnknown> filter;
        if (velmiro::CUnknown* object = velmiro::CaptureFilter::CreateInstance(nullptr, &hr)) {
            object->NonDelegatingQueryInterface(IID_IUnknown,
                                                reinterpret_cast<void**>(filter.GetAddressOf()));
        }
        // The frame creates the pages with CoCreateInstance: the page's class object is
        // registered for this process, so no registration of the module is needed.
        ComPtr<IUnknown> pageClass;
        DWORD cookie = 0;
        if (SUCCEEDED(DllGetClassObject(CLSID_VelmiroPropertyPage, IID_IUnknown,
                                        reinterpret_cast<void**>(pageClass.GetAddressOf())))) {
            CoRegisterClassObject(CLSID_VelmiroPropertyPage, pageClass.Get(), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie);
        }
        ComPtr<ISpecifyPropertyPages> specify;
        CAUUID pages{};
        if (cookie && filter && SUCCEEDED(filter.As(&specify)) &&
            SUCCEEDED(specify->GetPages(&pages))) {
            // The frame runs its own message loop; the thread's timers are dispatched in it.
            g_reportTimer = SetTimer(nullptr, 0, 1000, OnTimer);
            g_closeTimer = SetTimer(nullptr, 0, closeAfter, OnTimer);
            SetTimer(nullptr, 0, closeAfter + 10000, OnTimer);
            IUnknown* objects[] = {filter.Get()};
            hr = OleCreatePropertyFrame(nullptr, 40, 40, L"Velmiro", 1, objects, pages.cElems,
                                        pages.pElems, 0, 0, nullptr);
            CoTaskMemFree(pages.pElems);
            if (SUCCEEDED(hr) && g_frame) result = 0;
            if (FAILED(hr)) std::fprintf(stderr, "velmiro-show-page: frame failed: 0x%08lx\n", hr);
        }
        if (cookie) CoRevokeClassObject(cookie);
    }
    CoUninitialize();
    return result;
}
