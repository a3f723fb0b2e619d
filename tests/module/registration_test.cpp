// The built module registered with Wine's regsvr32, found the way applications find capture
// devices, and removed again; its class objects and unloading, loaded like any COM server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/platform.h"
#include "framework/scoped_handle.h"
#include "tests/support/com.h"
#include "tests/support/regsvr32.h"
#include "velmiro.h"

using velmiro::ComPtr;

namespace {

// The module as a Windows path.
std::wstring ModulePath() { return test::WindowsPath(VELMIRO_MODULE_PATH); }

using test::RunRegsvr32;

struct Device {
    ComPtr<IMoniker> moniker;
    std::wstring name;
    CLSID clsid{};
    std::vector<BYTE> filterData;
};

std::vector<Device> VideoCaptureDevices() {
    std::vector<Device> devices;
    ComPtr<ICreateDevEnum> enumerator;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&enumerator)))) {
        return devices;
    }
    ComPtr<IEnumMoniker> monikers;
    if (enumerator->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) != S_OK) {
        return devices;
    }
    ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        Device d;
        d.moniker = moniker;
        ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)))) continue;
        VARIANT v;
        VariantInit(&v);
        if (SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR)
            d.name = v.bstrVal;
        VariantClear(&v);
        if (SUCCEEDED(bag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR) {
            CLSIDFromString(v.bstrVal, &d.clsid);
        }
        VariantClear(&v);
        if (SUCCEEDED(bag->Read(L"FilterData", &v, nullptr)) && v.vt == (VT_ARRAY | VT_UI1)) {
            BYTE* data = nullptr;
            SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&data));
            d.filterData.assign(data, data + v.parray->rgsabound[0].cElements);
            SafeArrayUnaccessData(v.parray);
        }
        VariantClear(&v);
        devices.push_back(std::move(d));
    }
    return devices;
}

const Device* FindVelmiro(const std::vector<Device>& devices) {
    for (const Device& d : devices) {
        if (d.name == L"Velmiro") return &d;
    }
    return nullptr;
}

bool ClassRegistered(REFCLSID clsid, std::wstring* threadingModel = nullptr) {
    WCHAR text[40];
    StringFromGUID2(clsid, text, 40);
    std::wstring key = std::wstring(L"CLSID\\") + text + L"\\InprocServer32";
    WCHAR value[64] = {};
    DWORD size = sizeof value;
    LONG status = RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), L"ThreadingModel", RRF_RT_REG_SZ,
                               nullptr, value, &size);
    if (threadingModel) *threadingModel = value;
    return status == ERROR_SUCCESS;
}

// The filter data blob the mapper stores: version, merit, pin count and a reserved word, then
// per pin a signature, flags, instances, media type and medium counts, a category flag and the
// category's offset, then per media type a signature, a reserved word and the offsets of the
// major type and subtype. GUIDs follow at the offsets given.
DWORD At(const std::vector<BYTE>& blob, size_t offset) {
    DWORD value = 0;
    if (offset + 4 <= blob.size()) std::memcpy(&value, blob.data() + offset, 4);
    return value;
}

GUID GuidAt(const std::vector<BYTE>& blob, size_t offset) {
    GUID g{};
    if (offset + sizeof g <= blob.size()) std::memcpy(&g, blob.data() + offset, sizeof g);
    return g;
}

class Registration : public ::testing::Test {
protected:
    void TearDown() override { RunRegsvr32(L"/u \"" + ModulePath() + L"\""); }
    test::ComApartment com_{COINIT_APARTMENTTHREADED};
};

TEST_F(Registration, RegisteredModuleIsListedAsAVideoCaptureDeviceUntilUnregistered) {
    ASSERT_EQ(RunRegsvr32(L"\"" + ModulePath() + L"\""), 0u);
    ASSERT_EQ(RunRegsvr32(L"\"" + ModulePath() + L"\""), 0u) << "registering twice is harmless";

    std::vector<Device> devices = VideoCaptureDevices();
    const Device* velmiro = FindVelmiro(devices);
    ASSERT_NE(velmiro, nullptr);
    EXPECT_EQ(velmiro->clsid, CLSID_VelmiroCapture);
    int listed = 0;
    for (const Device& d : devices) listed += d.name == L"Velmiro";
    EXPECT_EQ(listed, 1);

    const std::vector<BYTE>& blob = velmiro->filterData;
    ASSERT_GE(blob.size(), 16u);
    EXPECT_EQ(At(blob, 0), 2u);                   // version
    EXPECT_EQ(At(blob, 4), DWORD(MERIT_NORMAL));  // merit
    EXPECT_EQ(At(blob, 8), 1u);                   // one pin
    const size_t pin = 16;
    EXPECT_EQ(At(blob, pin + 4), DWORD(REG_PINFLAG_B_OUTPUT));  // flags
    EXPECT_EQ(At(blob, pin + 8), 1u);                           // instances
    EXPECT_EQ(At(blob, pin + 12), 1u);                          // media types
    EXPECT_EQ(At(blob, pin + 16), 0u);                          // mediums
    EXPECT_EQ(GuidAt(blob, At(blob, pin + 24)), PIN_CATEGORY_CAPTURE);
    const size_t type = pin + 28;
    EXPECT_EQ(GuidAt(blob, At(blob, type + 8)), MEDIATYPE_Video);
    EXPECT_EQ(GuidAt(blob, At(blob, type + 12)), velmiro::kGuidNull);

    // Applications create the device from its moniker.
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(velmiro->moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&filter)), S_OK);
    CLSID clsid{};
    filter->GetClassID(&clsid);
    EXPECT_EQ(clsid, CLSID_VelmiroCapture);
    ComPtr<ICaptureSettings> settings;
    EXPECT_EQ(filter->QueryInterface(IID_ICaptureSettings, &settings), S_OK);
    settings.Reset();
    filter.Reset();
    devices.clear();

    // The property page's class is served by the registered module too.
    ComPtr<IPropertyPage> page;
    EXPECT_EQ(CoCreateInstance(CLSID_VelmiroPropertyPage, nullptr, CLSCTX_INPROC_SERVER,
                               IID_PPV_ARGS(&page)),
              S_OK);
    page.Reset();

    std::wstring model;
    EXPECT_TRUE(ClassRegistered(CLSID_VelmiroCapture, &model));
    EXPECT_EQ(model, L"Both");
    EXPECT_TRUE(ClassRegistered(CLSID_VelmiroPropertyPage, &model));
    EXPECT_EQ(model, L"Both");

    ASSERT_EQ(RunRegsvr32(L"/u \"" + ModulePath() + L"\""), 0u);
    EXPECT_EQ(FindVelmiro(VideoCaptureDevices()), nullptr);
    EXPECT_FALSE(ClassRegistered(CLSID_VelmiroCapture));
    EXPECT_FALSE(ClassRegistered(CLSID_VelmiroPropertyPage));
}

TEST_F(Registration, ThePropertyPageIsInNoFilterCategory) {
    ASSERT_EQ(RunRegsvr32(L"\"" + ModulePath() + L"\""), 0u);
    ComPtr<ICreateDevEnum> enumerator;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                               IID_PPV_ARGS(&enumerator)),
              S_OK);
    for (const GUID* category : {&CLSID_VideoInputDeviceCategory, &CLSID_LegacyAmFilterCategory}) {
        ComPtr<IEnumMoniker> monikers;
        if (enumerator->CreateClassEnumerator(*category, &monikers, 0) != S_OK) continue;
        ComPtr<IMoniker> moniker;
        while (monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
            ComPtr<IPropertyBag> bag;
            ASSERT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)), S_OK);
            VARIANT v;
            VariantInit(&v);
            if (SUCCEEDED(bag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR) {
                CLSID clsid{};
                CLSIDFromString(v.bstrVal, &clsid);
                EXPECT_NE(clsid, CLSID_VelmiroPropertyPage);
            }
            VariantClear(&v);
        }
    }
}

// A sample grabber callback that lets go of the graph, the client's last reference to
// anything of the module, from inside the delivery of a sample, and then asks COM to unload
// the modules nobody uses: the module's worker thread runs in it, so it must stay.
class ReleasingCallback final : public test::StackObject<ISampleGrabberCB> {
public:
    STDMETHODIMP SampleCB(double, IMediaSample*) override {
        if (++samples_ != 3) return S_OK;
        graph.Reset();
        const HMODULE module = GetModuleHandleW(L"Velmiro.ax");
        const auto canUnloadNow = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
            reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
        unloadAnswer = canUnloadNow ? canUnloadNow() : E_FAIL;
        CoFreeUnusedLibrariesEx(0, 0);
        stillLoaded = GetModuleHandleW(L"Velmiro.ax") != nullptr;
        SetEvent(done.get());
        return S_OK;
    }
    STDMETHODIMP BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }

    ComPtr<IGraphBuilder> graph;
    HRESULT unloadAnswer = E_UNEXPECTED;
    bool stillLoaded = false;
    velmiro::UniqueHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};

private:
    int samples_ = 0;
};

// The registered module loaded by COM in the multithreaded apartment, streaming into Wine's
// sample grabber and null renderer; the client lets go of the graph inside the callback.
TEST(RegisteredModule, UnloadsOnlyOnceTheThreadThatReleasedItsLastFilterHasGone) {
    test::ComApartment com;
    ASSERT_EQ(RunRegsvr32(L"\"" + ModulePath() + L"\""), 0u);
    ReleasingCallback callback;  // outlives the graph, which holds it
    {
        ComPtr<IBaseFilter> source, grabberFilter, renderer;
        ASSERT_EQ(CoCreateInstance(CLSID_VelmiroCapture, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&source)),
                  S_OK);
        ASSERT_NE(GetModuleHandleW(L"Velmiro.ax"), nullptr) << "COM did not load the module";
        ComPtr<ICaptureSettings> settings;
        ASSERT_EQ(source->QueryInterface(IID_ICaptureSettings, &settings), S_OK);
        ASSERT_EQ(settings->SetRegion(0, 0, 160, 120), S_OK);
        ASSERT_EQ(settings->SetFrameRate(30), S_OK);
        ASSERT_EQ(CoCreateInstance(test::CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&grabberFilter)),
                  S_OK);
        ASSERT_EQ(CoCreateInstance(test::CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&renderer)),
                  S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&callback.graph)),
                  S_OK);
        IGraphBuilder* graph = callback.graph.Get();
        ASSERT_EQ(graph->AddFilter(source.Get(), L"Velmiro"), S_OK);
        ASSERT_EQ(graph->AddFilter(grabberFilter.Get(), L"Grabber"), S_OK);
        ASSERT_EQ(graph->AddFilter(renderer.Get(), L"Renderer"), S_OK);
        auto pinOf = [](IBaseFilter* filter, PIN_DIRECTION direction) {
            ComPtr<IEnumPins> pins;
            ComPtr<IPin> pin;
            filter->EnumPins(&pins);
            while (pins && pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
                PIN_DIRECTION found;
                if (SUCCEEDED(pin->QueryDirection(&found)) && found == direction) return pin;
            }
            return ComPtr<IPin>();
        };
        ASSERT_EQ(graph->ConnectDirect(pinOf(source.Get(), PINDIR_OUTPUT).Get(),
                                       pinOf(grabberFilter.Get(), PINDIR_INPUT).Get(), nullptr),
                  S_OK);
        ASSERT_EQ(graph->ConnectDirect(pinOf(grabberFilter.Get(), PINDIR_OUTPUT).Get(),
                                       pinOf(renderer.Get(), PINDIR_INPUT).Get(), nullptr),
                  S_OK);
        ComPtr<ISampleGrabber> grabber;
        ASSERT_EQ(grabberFilter.As(&grabber), S_OK);
        ASSERT_EQ(grabber->SetCallback(&callback, 0), S_OK);
        ComPtr<IMediaFilter> clockless;
        ASSERT_EQ(callback.graph.As(&clockless), S_OK);
        ASSERT_EQ(clockless->SetSyncSource(nullptr), S_OK);
        ComPtr<IMediaControl> control;
        ASSERT_EQ(callback.graph.As(&control), S_OK);
        ASSERT_TRUE(SUCCEEDED(control->Run()));
    }
    // The graph alone holds everything now, and the callback lets go of it.
    ASSERT_EQ(WaitForSingleObject(callback.done.get(), 10000), WAIT_OBJECT_0)
        << "the callback never let go";
    EXPECT_EQ(callback.unloadAnswer, S_FALSE) << "unloadable while its thread ran in it";
    EXPECT_TRUE(callback.stillLoaded) << "unloaded under its own thread";
    // Once the thread has gone, the module goes with the next request.
    bool unloaded = false;
    for (int i = 0; i < 500 && !unloaded; ++i) {
        CoFreeUnusedLibrariesEx(0, 0);
        unloaded = GetModuleHandleW(L"Velmiro.ax") == nullptr;
        if (!unloaded) Sleep(10);
    }
    EXPECT_TRUE(unloaded) << "the module stays loaded after its thread has gone";
    EXPECT_EQ(RunRegsvr32(L"/u \"" + ModulePath() + L"\""), 0u);
}

// The module loaded by hand, as COM loads an in-process server.
class LoadedModule : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryW(ModulePath().c_str());
        ASSERT_NE(module_, nullptr);
        getClassObject_ = reinterpret_cast<decltype(getClassObject_)>(
            reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
        canUnloadNow_ = reinterpret_cast<decltype(canUnloadNow_)>(
            reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
        ASSERT_NE(getClassObject_, nullptr);
        ASSERT_NE(canUnloadNow_, nullptr);
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
    }

    test::ComApartment com_;
    HMODULE module_ = nullptr;
    HRESULT(STDAPICALLTYPE* getClassObject_)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(STDAPICALLTYPE* canUnloadNow_)() = nullptr;
};

TEST_F(LoadedModule, ServesExactlyItsTwoClassesAndUnloadsWhenNothingLives) {
    EXPECT_EQ(canUnloadNow_(), S_OK);
    ComPtr<IClassFactory> filters, pages, other;
    ASSERT_EQ(getClassObject_(CLSID_VelmiroCapture, IID_PPV_ARGS(&filters)), S_OK);
    ASSERT_EQ(getClassObject_(CLSID_VelmiroPropertyPage, IID_PPV_ARGS(&pages)), S_OK);
    EXPECT_EQ(getClassObject_(IID_ICaptureSettings, IID_PPV_ARGS(&other)),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(getClassObject_(CLSID_FilterGraph, IID_PPV_ARGS(&other)), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(canUnloadNow_(), S_FALSE);

    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(filters->CreateInstance(nullptr, IID_PPV_ARGS(&filter)), S_OK);
    filters.Reset();
    pages.Reset();
    EXPECT_EQ(canUnloadNow_(), S_FALSE) << "a filter lives";
    filter.Reset();
    EXPECT_EQ(canUnloadNow_(), S_OK);

    ASSERT_EQ(getClassObject_(CLSID_VelmiroCapture, IID_PPV_ARGS(&filters)), S_OK);
    filters->LockServer(TRUE);
    filters.Reset();
    EXPECT_EQ(canUnloadNow_(), S_FALSE) << "locked";
    ASSERT_EQ(getClassObject_(CLSID_VelmiroCapture, IID_PPV_ARGS(&filters)), S_OK);
    filters->LockServer(FALSE);
    filters.Reset();
    EXPECT_EQ(canUnloadNow_(), S_OK);
}

DWORD WINAPI EndAtOnce(LPVOID) { return 0; }

DWORD WINAPI WaitForTheEvent(LPVOID event) {
    return WaitForSingleObject(static_cast<HANDLE>(event), 10000);
}

// Starts a thread of this process and waits for its end: the module's entry point sees the
// thread attach as it starts and the thread detach as it ends.
void RunThreadToItsEnd() {
    const velmiro::UniqueHandle thread(CreateThread(nullptr, 0, EndAtOnce, nullptr, 0, nullptr));
    ASSERT_TRUE(thread);
    EXPECT_EQ(WaitForSingleObject(thread.get(), 10000), WAIT_OBJECT_0);
}

// The file that the module registered as the filter's in-process server.
std::wstring RegisteredServer() {
    WCHAR text[40];
    StringFromGUID2(CLSID_VelmiroCapture, text, 40);
    const std::wstring key = std::wstring(L"CLSID\\") + text + L"\\InprocServer32";
    WCHAR value[MAX_PATH] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS) {
        return {};
    }
    return value;
}

// Process attach records the module's instance handle, which the module's registration and the
// property page use to find the module's own file and resources; thread attach and detach, for
// threads that start and end while the module is loaded (or that were already running when it
// was loaded), change nothing: no object count, no lock, no instance.
TEST_F(LoadedModule, EntryPointRecordsTheModuleAndIgnoresThreads) {
    // A thread that runs across an unload and a load: it never attached to the loaded module,
    // and its end is the module's thread detach all the same.
    {
        const velmiro::UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        const velmiro::UniqueHandle parked(
            CreateThread(nullptr, 0, WaitForTheEvent, release.get(), 0, nullptr));
        ASSERT_TRUE(parked);
        ASSERT_TRUE(FreeLibrary(module_));
        module_ = nullptr;
        SetUp();
        SetEvent(release.get());
        EXPECT_EQ(WaitForSingleObject(parked.get(), 10000), WAIT_OBJECT_0);
    }
    ASSERT_NO_FATAL_FAILURE(RunThreadToItsEnd());
    EXPECT_EQ(canUnloadNow_(), S_OK) << "thread notifications made the module busy";

    // With a filter alive, threads neither free it nor add to it.
    ComPtr<IClassFactory> filters;
    ASSERT_EQ(getClassObject_(CLSID_VelmiroCapture, IID_PPV_ARGS(&filters)), S_OK);
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(filters->CreateInstance(nullptr, IID_PPV_ARGS(&filter)), S_OK);
    filters.Reset();
    ASSERT_NO_FATAL_FAILURE(RunThreadToItsEnd());
    EXPECT_EQ(canUnloadNow_(), S_FALSE) << "a filter lives";
    filter.Reset();
    EXPECT_EQ(canUnloadNow_(), S_OK);

    // The instance recorded at the process attach, after all these threads: the property page
    // loads its title from the module's string table ...
    ComPtr<IClassFactory> pages;
    ASSERT_EQ(getClassObject_(CLSID_VelmiroPropertyPage, IID_PPV_ARGS(&pages)), S_OK);
    ComPtr<IPropertyPage> page;
    ASSERT_EQ(pages->CreateInstance(nullptr, IID_PPV_ARGS(&page)), S_OK);
    PROPPAGEINFO info{};
    info.cb = sizeof info;
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.pszTitle ? info.pszTitle : L""), L"Screen Capture");
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    page.Reset();
    pages.Reset();

    // ... and its registration names the module's own file as the server.
    const auto registerServer = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllRegisterServer")));
    const auto unregisterServer = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllUnregisterServer")));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_NE(unregisterServer, nullptr);
    WCHAR ownFile[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(module_, ownFile, MAX_PATH), 0u);
    ASSERT_EQ(registerServer(), S_OK);
    EXPECT_EQ(CompareStringOrdinal(RegisteredServer().c_str(), -1, ownFile, -1, TRUE), CSTR_EQUAL)
        << "registered \"" << std::string(RegisteredServer().begin(), RegisteredServer().end())
        << "\"";
    EXPECT_EQ(unregisterServer(), S_OK);
    EXPECT_EQ(RegisteredServer(), L"");
}

}  // namespace
