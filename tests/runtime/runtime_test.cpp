// What every other Windows test stands on: Wine's desktop on the 1024x768 virtual screen, the
// cursor, the registry under HKEY_LOCAL_MACHINE and the DirectShow runtime's components. These
// checks set up the CTest fixture that every other test of this screen requires.
#include <windows.h>
#include <dshow.h>
#include <gtest/gtest.h>

#include "framework/scoped_handle.h"
#include "tests/support/com.h"

TEST(Runtime, ScreenIs1024x768) {
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
    HDC screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);  // Wine on a 24-bit X visual reports 32.
    ReleaseDC(nullptr, screen);
}

TEST(Runtime, CursorPositionReadsBackWhatWasSet) {
    // A process that has not yet touched the desktop window has no display driver behind its
    // cursor calls in Wine (they succeed and read back 0, 0); asking for the desktop window
    // connects it, as every real capture does first.
    ASSERT_NE(GetDesktopWindow(), nullptr);
    for (POINT p : {POINT{0, 0}, POINT{317, 211}, POINT{1023, 767}}) {
        ASSERT_TRUE(SetCursorPos(p.x, p.y));
        POINT got{};
        ASSERT_TRUE(GetCursorPos(&got));
        EXPECT_EQ(got.x, p.x);
        EXPECT_EQ(got.y, p.y);
    }
}

TEST(Runtime, MachineWideRegistryValueReadsBack) {
    const char* path = "SOFTWARE\\VelmiroTest\\Runtime";
    velmiro::UniqueKey key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_READ | KEY_WRITE,
                              nullptr, key.receive(), nullptr),
              ERROR_SUCCESS);
    DWORD written = 0x12345678;
    ASSERT_EQ(RegSetValueExA(key.get(), "Probe", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&written), sizeof written),
              ERROR_SUCCESS);
    key.reset();

    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.receive()), ERROR_SUCCESS);
    DWORD read = 0, type = 0, size = sizeof read;
    EXPECT_EQ(
        RegQueryValueExA(key.get(), "Probe", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size),
        ERROR_SUCCESS);
    key.reset();
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(read, written);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, path);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\VelmiroTest");
}

TEST(Runtime, DirectShowComponentsCanBeCreated) {
    test::ComApartment com;
    const struct {
        const char* name;
        const CLSID& clsid;
        const IID& iid;
    } components[] = {
        {"Filter Graph Manager", CLSID_FilterGraph, IID_IGraphBuilder},
        {"system device enumerator", CLSID_SystemDeviceEnum, IID_ICreateDevEnum},
        {"sample grabber", test::CLSID_SampleGrabber, IID_IBaseFilter},
        {"null renderer", test::CLSID_NullRenderer, IID_IBaseFilter},
        {"capture graph builder", CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2},
        {"memory allocator", CLSID_MemoryAllocator, IID_IMemAllocator},
    };
    for (const auto& c : components) {
        IUnknown* object = nullptr;
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, c.iid,
                                   reinterpret_cast<void**>(&object)),
                  S_OK)
            << c.name;
        if (object) object->Release();
    }
}
