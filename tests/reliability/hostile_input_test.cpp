// Calls with arguments that a careless or hostile client may pass: null out-pointers on every
// interface of the objects the module serves (the filter, its pin, their enumerators, the class
// objects and the property page), and format proposals with extreme sizes and fields, each
// followed by a capture into a buffer that ends at an inaccessible page, so that a write past
// the frame faults at once instead of going unnoticed.
//
// Not repeated here: the null-pointer cases that the tests of these objects make already
// (GetFormat, GetNumberOfCapabilities with one null, GetStreamCaps with one null, GetPages,
// the pin's QueryInterface, GetRegion with the last or all null, GetFrameRate, GetCurFile with
// both null, Get of the pin category with no buffer, the page's GetPageInfo, Activate, Move and
// SetObjects), and the proposals with truncated, absent and oversized format blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>

#include "capture/gdi.h"
#include "framework/class_factory.h"
#include "tests/support/capture.h"
#include "tests/support/fakes.h"
#include "tests/support/resources.h"
#include "velmiro.h"

using test::ComPtr;

namespace {

struct ServedObjects {
    ComPtr<IClassFactory> filterFactory, pageFactory;
    ComPtr<IBaseFilter> filter;
    ComPtr<ICaptureSettings> settings;
    ComPtr<IFileSourceFilter> source;
    ComPtr<ISpecifyPropertyPages> pages;
    ComPtr<IPin> pin;
    ComPtr<IQualityControl> quality;
    ComPtr<IAMStreamConfig> config;
    ComPtr<IKsPropertySet> properties;
    ComPtr<IEnumPins> pinList;
    ComPtr<IEnumMediaTypes> typeList;
    ComPtr<IPropertyPage> page;
};

TEST(NullOutPointers, EveryInterfaceRefusesThemAndWritesNothing) {
    test::ComApartment com;
    const LONG objectsBefore = velmiro::CUnknown::ObjectCount();
    {
        ServedObjects o;
        ASSERT_EQ(DllGetClassObject(CLSID_VelmiroCapture, IID_PPV_ARGS(&o.filterFactory)), S_OK);
        ASSERT_EQ(DllGetClassObject(CLSID_VelmiroPropertyPage, IID_PPV_ARGS(&o.pageFactory)), S_OK);
        ASSERT_EQ(o.filterFactory->CreateInstance(nullptr, IID_PPV_ARGS(&o.filter)), S_OK);
        ASSERT_EQ(o.pageFactory->CreateInstance(nullptr, IID_PPV_ARGS(&o.page)), S_OK);
        ASSERT_EQ(o.filter->QueryInterface(IID_ICaptureSettings, &o.settings), S_OK);
        ASSERT_EQ(o.filter.As(&o.source), S_OK);
        ASSERT_EQ(o.filter.As(&o.pages), S_OK);
        ASSERT_EQ(o.filter->FindPin(L"Capture", &o.pin), S_OK);
        ASSERT_EQ(o.pin.As(&o.quality), S_OK);
        ASSERT_EQ(o.pin.As(&o.config), S_OK);
        ASSERT_EQ(o.pin.As(&o.properties), S_OK);
        ASSERT_EQ(o.filter->EnumPins(&o.pinList), S_OK);
        ASSERT_EQ(o.pin->EnumMediaTypes(&o.typeList), S_OK);

        // The out-parameters that some calls receive beside their null one, set afresh before
        // each call: a refused call must leave them as they were (or, for FindPin, cleared).
        constexpr LONG kUntouched = 0x5A5A5A5A;
        LONG a = 0, b = 0, c = 0, d = 0;
        AM_MEDIA_TYPE type;
        IPin* twoPins[2] = {};
        AM_MEDIA_TYPE* twoTypes[2] = {};
        IPin* found = nullptr;
        const auto prepareBeside = [&] {
            a = b = c = d = kUntouched;
            std::memset(&type, 0x5A, sizeof type);
            twoPins[0] = twoPins[1] = nullptr;
            twoTypes[0] = twoTypes[1] = nullptr;
            found = reinterpret_cast<IPin*>(1);
        };
        // For the rows whose call receives other out-pointers: whether they are as they must be.
        const auto regionUntouched = [&] {
            return a == kUntouched && b == kUntouched && c == kUntouched && d == kUntouched;
        };
        const auto typeUntouched = [&] {
            const BYTE* raw = reinterpret_cast<const BYTE*>(&type);
            return std::all_of(raw, raw + sizeof type, [](BYTE x) { return x == 0x5A; });
        };
        const auto noPinHandedOut = [&] { return twoPins[0] == nullptr && twoPins[1] == nullptr; };
        const auto noTypeHandedOut = [&] {
            return twoTypes[0] == nullptr && twoTypes[1] == nullptr;
        };
        const auto foundCleared = [&] { return found == nullptr; };
        // A property set that the pin does not have.
        const GUID otherSet{};

        auto queried = [](IUnknown* from) { return from->QueryInterface(IID_IUnknown, nullptr); };
        const struct {
            const char* call;
            std::function<HRESULT()> run;
            HRESULT expected;
            // What the call's other out-pointers must hold afterwards; none for calls that
            // receive no other.
            std::function<bool()> besideAsTheyMustBe = nullptr;
        } cases[] = {
            // QueryInterface of each object, through one of its interfaces.
            {"filter QueryInterface", [&] { return queried(o.filter.Get()); }, E_POINTER},
            {"ICaptureSettings QueryInterface", [&] { return queried(o.settings.Get()); },
             E_POINTER},
            {"IFileSourceFilter QueryInterface", [&] { return queried(o.source.Get()); },
             E_POINTER},
            {"ISpecifyPropertyPages QueryInterface", [&] { return queried(o.pages.Get()); },
             E_POINTER},
            {"IAMStreamConfig QueryInterface", [&] { return queried(o.config.Get()); }, E_POINTER},
            {"IKsPropertySet QueryInterface", [&] { return queried(o.properties.Get()); },
             E_POINTER},
            {"IEnumPins QueryInterface", [&] { return queried(o.pinList.Get()); }, E_POINTER},
            {"IEnumMediaTypes QueryInterface", [&] { return queried(o.typeList.Get()); },
             E_POINTER},
            {"filter IClassFactory QueryInterface", [&] { return queried(o.filterFactory.Get()); },
             E_POINTER},
            {"page IClassFactory QueryInterface", [&] { return queried(o.pageFactory.Get()); },
             E_POINTER},
            {"IPropertyPage QueryInterface", [&] { return queried(o.page.Get()); }, E_POINTER},

            // IPersist, IMediaFilter, IBaseFilter.
            {"GetClassID(null)", [&] { return o.filter->GetClassID(nullptr); }, E_POINTER},
            {"GetState(0, null)", [&] { return o.filter->GetState(0, nullptr); }, E_POINTER},
            {"GetSyncSource(null)", [&] { return o.filter->GetSyncSource(nullptr); }, E_POINTER},
            {"EnumPins(null)", [&] { return o.filter->EnumPins(nullptr); }, E_POINTER},
            {"FindPin(\"Capture\", null)", [&] { return o.filter->FindPin(L"Capture", nullptr); },
             E_POINTER},
            {"FindPin(null, pin) clears the pin it cannot find",
             [&] { return o.filter->FindPin(nullptr, &found); }, E_POINTER, foundCleared},
            {"QueryFilterInfo(null)", [&] { return o.filter->QueryFilterInfo(nullptr); },
             E_POINTER},
            {"QueryVendorInfo(null)", [&] { return o.filter->QueryVendorInfo(nullptr); },
             E_NOTIMPL},

            // ICaptureSettings, IFileSourceFilter: one null among given pointers.
            {"GetRegion(null, top, right, bottom)",
             [&] { return o.settings->GetRegion(nullptr, &b, &c, &d); }, E_POINTER,
             regionUntouched},
            {"GetRegion(left, null, right, bottom)",
             [&] { return o.settings->GetRegion(&a, nullptr, &c, &d); }, E_POINTER,
             regionUntouched},
            {"GetRegion(left, top, null, bottom)",
             [&] { return o.settings->GetRegion(&a, &b, nullptr, &d); }, E_POINTER,
             regionUntouched},
            {"GetCurFile(null, type)", [&] { return o.source->GetCurFile(nullptr, &type); },
             E_POINTER, typeUntouched},

            // IPin, IQualityControl.
            {"Connect(null, null)", [&] { return o.pin->Connect(nullptr, nullptr); }, E_POINTER},
            {"ReceiveConnection(null, null)",
             [&] { return o.pin->ReceiveConnection(nullptr, nullptr); }, E_POINTER},
            {"ReceiveConnection(pin, null)",
             [&] { return o.pin->ReceiveConnection(o.pin.Get(), nullptr); }, E_POINTER},
            {"ConnectedTo(null)", [&] { return o.pin->ConnectedTo(nullptr); }, E_POINTER},
            {"ConnectionMediaType(null)", [&] { return o.pin->ConnectionMediaType(nullptr); },
             E_POINTER},
            {"QueryPinInfo(null)", [&] { return o.pin->QueryPinInfo(nullptr); }, E_POINTER},
            {"QueryDirection(null)", [&] { return o.pin->QueryDirection(nullptr); }, E_POINTER},
            {"QueryId(null)", [&] { return o.pin->QueryId(nullptr); }, E_POINTER},
            {"QueryAccept(null)", [&] { return o.pin->QueryAccept(nullptr); }, E_POINTER},
            {"EnumMediaTypes(null)", [&] { return o.pin->EnumMediaTypes(nullptr); }, E_POINTER},
            {"QueryInternalConnections(null, null)",
             [&] { return o.pin->QueryInternalConnections(nullptr, nullptr); }, E_NOTIMPL},
            {"SetSink(null) takes the sink back", [&] { return o.quality->SetSink(nullptr); },
             S_OK},

            // IAMStreamConfig, IKsPropertySet.
            {"GetNumberOfCapabilities(null, null)",
             [&] { return o.config->GetNumberOfCapabilities(nullptr, nullptr); }, E_POINTER},
            {"GetStreamCaps(0, null, null)",
             [&] { return o.config->GetStreamCaps(0, nullptr, nullptr); }, E_UNEXPECTED},
            {"GetStreamCaps(1, null, null): the index first",
             [&] { return o.config->GetStreamCaps(1, nullptr, nullptr); }, E_INVALIDARG},
            {"Get of another set with no pointers",
             [&] { return o.properties->Get(otherSet, 0, nullptr, 0, nullptr, 0, nullptr); },
             E_PROP_SET_UNSUPPORTED},
            {"Get of another id with no pointers",
             [&] { return o.properties->Get(AMPROPSETID_Pin, 1, nullptr, 0, nullptr, 0, nullptr); },
             E_PROP_ID_UNSUPPORTED},
            {"QuerySupported of another set, null",
             [&] { return o.properties->QuerySupported(otherSet, 0, nullptr); },
             E_PROP_SET_UNSUPPORTED},
            {"Set with no data",
             [&] { return o.properties->Set(AMPROPSETID_Pin, 0, nullptr, 0, nullptr, 0); },
             E_NOTIMPL},

            // The enumerators.
            {"IEnumPins Next(1, null, null)", [&] { return o.pinList->Next(1, nullptr, nullptr); },
             E_POINTER},
            {"IEnumPins Next(0, null, null)", [&] { return o.pinList->Next(0, nullptr, nullptr); },
             E_POINTER},
            {"IEnumPins Next(2, pins, null)", [&] { return o.pinList->Next(2, twoPins, nullptr); },
             E_POINTER, noPinHandedOut},
            {"IEnumPins Clone(null)", [&] { return o.pinList->Clone(nullptr); }, E_POINTER},
            {"IEnumMediaTypes Next(1, null, null)",
             [&] { return o.typeList->Next(1, nullptr, nullptr); }, E_POINTER},
            {"IEnumMediaTypes Next(0, null, null)",
             [&] { return o.typeList->Next(0, nullptr, nullptr); }, E_POINTER},
            {"IEnumMediaTypes Next(2, types, null)",
             [&] { return o.typeList->Next(2, twoTypes, nullptr); }, E_POINTER, noTypeHandedOut},
            {"IEnumMediaTypes Clone(null)", [&] { return o.typeList->Clone(nullptr); }, E_POINTER},

            // The class objects and the module's entry.
            {"filter CreateInstance(null)",
             [&] { return o.filterFactory->CreateInstance(nullptr, IID_IBaseFilter, nullptr); },
             E_POINTER},
            {"page CreateInstance(null)",
             [&] { return o.pageFactory->CreateInstance(nullptr, IID_IPropertyPage, nullptr); },
             E_POINTER},
            {"DllGetClassObject(filter, null)",
             [&] { return DllGetClassObject(CLSID_VelmiroCapture, IID_IClassFactory, nullptr); },
             E_POINTER},
            {"DllGetClassObject(page, null)",
             [&] {
                 return DllGetClassObject(CLSID_VelmiroPropertyPage, IID_IClassFactory, nullptr);
             },
             E_POINTER},

            // IPropertyPage.
            {"TranslateAccelerator(null)", [&] { return o.page->TranslateAccelerator(nullptr); },
             E_NOTIMPL},
            {"Help(null)", [&] { return o.page->Help(nullptr); }, E_NOTIMPL},
        };
        for (const auto& k : cases) {
            prepareBeside();
            EXPECT_EQ(k.run(), k.expected) << k.call;
            if (k.besideAsTheyMustBe) {
                EXPECT_TRUE(k.besideAsTheyMustBe())
                    << k.call << " wrote through a pointer beside the null one";
            }
        }

        // Nothing broke: the filter still answers as before.
        AM_MEDIA_TYPE* format = nullptr;
        EXPECT_EQ(o.config->GetFormat(&format), S_OK);
        velmiro::DeleteMediaType(format);
        EXPECT_EQ(o.settings->GetRegion(&a, &b, &c, &d), S_OK);
        EXPECT_EQ(o.pinList->Next(1, twoPins, nullptr), S_OK);
        if (twoPins[0]) twoPins[0]->Release();
    }
    // No refused call made an object that nobody holds.
    EXPECT_EQ(velmiro::CUnknown::ObjectCount(), objectsBefore);
}

// Extreme proposals to SetFormat on a stopped filter: each is refused and leaves the format and
// settings exactly as they were, or is accepted and leaves a format that describes a frame
// inside the screen with the size rules applied; either way a capture into a buffer of the
// resulting format's size fills it exactly and writes nothing past it.
TEST(ExtremeFormats, LeaveAValidFormatAndNeverLetACaptureOverrun) {
    test::ComApartment com;
    GetDesktopWindow();
    test::FakeTimer timer;  // pacing at 1 frame per second must not cost real seconds
    timer.Set(100000);
    test::CaptureUnderTest c = test::MakeCapture(timer);
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(c.pin->QueryInterface(IID_PPV_ARGS(&config)), S_OK);

    constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
    constexpr int64_t kMin64 = INT64_MIN, kMax64 = INT64_MAX;
    // Fields besides size and interval that a proposal may carry: they must not be taken.
    enum Fields { kPlain, kHostileFields };
    const struct {
        const char* what;
        LONG left, top;
        int32_t width, height;
        int64_t interval;
        Fields fields;
        bool accepted;
        REFERENCE_TIME storedInterval;  // when accepted
    } cases[] = {
        {"width INT_MIN", 0, 0, kMin, 480, 400000, kPlain, false, 0},
        {"width INT_MAX", 0, 0, kMax, 480, 400000, kPlain, false, 0},
        {"height INT_MIN", 0, 0, 640, kMin, 400000, kPlain, false, 0},
        {"height INT_MAX", 0, 0, 640, kMax, 400000, kPlain, false, 0},
        {"both INT_MIN", 0, 0, kMin, kMin, 400000, kPlain, false, 0},
        {"INT_MAX by INT_MIN", 0, 0, kMax, kMin, 400000, kPlain, false, 0},
        {"INT_MIN by INT_MAX", 0, 0, kMin, kMax, 400000, kPlain, false, 0},
        // Sums that wrap to 0 in 32 bits: a size rule computed in 32 bits would let them by.
        {"corner plus width wraps", 100, 100, -100, 480, 400000, kPlain, false, 0},
        {"corner plus height wraps", 100, 100, 640, -100, 400000, kPlain, false, 0},
        {"INT_MAX from the far corner", 1000, 700, kMax, kMax, 400000, kPlain, false, 0},
        // Three bytes per pixel wrap the stride of this width to 4 in 32 bits.
        {"a width whose stride wraps", 0, 0, 0x55555556, 1, 400000, kPlain, false, 0},
        {"interval INT64_MIN", 0, 0, 640, 480, kMin64, kPlain, true, 333333},
        {"interval INT64_MAX", 0, 0, 640, 480, kMax64, kPlain, true, 10000000},
        {"interval -1", 0, 0, 640, 480, -1, kPlain, true, 333333},
        {"1x1, interval INT64_MIN", 0, 0, 1, 1, kMin64, kPlain, true, 333333},
        {"the whole screen, interval INT64_MAX", 0, 0, 1024, 768, kMax64, kPlain, true, 10000000},
        {"1x1 in the last pixel", 1023, 767, 1, 1, 400000, kPlain, true, 400000},
        {"an odd width at the far edge", 1, 0, 1023, 3, 400000, kPlain, true, 400000},
        {"hostile bit count, image size and compression", 0, 0, 640, 480, 400000, kHostileFields,
         true, 400000},
        {"hostile fields and a size that does not fit", 0, 0, 2000, 480, 400000, kHostileFields,
         false, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        test::SetRegion(c.pin, k.left, k.top, 1024, 768);
        const VIDEOINFOHEADER before = c.pin->CurrentFormat();
        const velmiro::CaptureSettings settingsBefore = c.pin->Settings();

        AM_MEDIA_TYPE* proposal = nullptr;
        ASSERT_EQ(config->GetFormat(&proposal), S_OK);
        auto* proposed = reinterpret_cast<VIDEOINFOHEADER*>(proposal->pbFormat);
        proposed->bmiHeader.biWidth = k.width;
        proposed->bmiHeader.biHeight = k.height;
        proposed->AvgTimePerFrame = k.interval;
        if (k.fields == kHostileFields) {
            proposed->bmiHeader.biBitCount = 32;
            proposed->bmiHeader.biSizeImage = 1;
            proposed->bmiHeader.biCompression = BI_BITFIELDS;
            proposed->bmiHeader.biPlanes = 0;
            proposed->bmiHeader.biSize = 0x7FFFFFFF;
            proposed->rcSource = {kMin, kMin, kMax, kMax};
            proposed->dwBitRate = 0xFFFFFFFF;
            proposal->lSampleSize = 1;
        }
        const HRESULT hr = config->SetFormat(proposal);
        velmiro::DeleteMediaType(proposal);

        const VIDEOINFOHEADER after = c.pin->CurrentFormat();
        const velmiro::CaptureSettings s = c.pin->Settings();
        if (!k.accepted) {
            EXPECT_EQ(hr, VFW_E_INVALIDMEDIATYPE);
            EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0) << "the format changed";
            EXPECT_TRUE(s.frameRate == settingsBefore.frameRate && s.left == settingsBefore.left &&
                        s.top == settingsBefore.top && s.right == settingsBefore.right &&
                        s.bottom == settingsBefore.bottom)
                << "the settings changed";
        } else {
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(after.bmiHeader.biWidth, k.width);
            EXPECT_EQ(after.bmiHeader.biHeight, k.height);
            EXPECT_EQ(after.bmiHeader.biBitCount, 24);
            EXPECT_EQ(after.bmiHeader.biCompression, static_cast<DWORD>(BI_RGB));
            EXPECT_EQ(after.bmiHeader.biPlanes, 1);
            EXPECT_EQ(after.bmiHeader.biSize, sizeof(BITMAPINFOHEADER));
            EXPECT_EQ(after.bmiHeader.biSizeImage,
                      ((static_cast<DWORD>(k.width) * 3 + 3) & ~3u) * static_cast<DWORD>(k.height));
            EXPECT_EQ(after.AvgTimePerFrame, k.storedInterval);
            EXPECT_EQ(s.frameRate, static_cast<int32_t>(10000000 / k.storedInterval));
            EXPECT_TRUE(s.left == k.left && s.top == k.top && s.right == k.left + k.width &&
                        s.bottom == k.top + k.height)
                << "region " << s.left << "," << s.top << "," << s.right << "," << s.bottom;
        }

        // A capture in the resulting format into a buffer of exactly its size.
        test::FakeSample sample(static_cast<long>(after.bmiHeader.biSizeImage),
                                test::FakeSample::Memory::kGuarded);
        ASSERT_TRUE(sample.Valid());
        EXPECT_EQ(c.pin->FillBuffer(&sample), S_OK);
        EXPECT_EQ(sample.actualLength, static_cast<long>(after.bmiHeader.biSizeImage));
        EXPECT_TRUE(sample.syncPoint);
        EXPECT_TRUE(sample.timeSet && sample.start < sample.stop);
        // One byte short: the capture is refused without a write.
        if (after.bmiHeader.biSizeImage > 0) {
            test::FakeSample small(static_cast<long>(after.bmiHeader.biSizeImage) - 1,
                                   test::FakeSample::Memory::kGuarded);
            ASSERT_TRUE(small.Valid());
            EXPECT_EQ(c.pin->FillBuffer(&small), S_FALSE);
            EXPECT_TRUE(small.Untouched()) << "a refused capture wrote into the buffer";
        }
    }
    EXPECT_EQ(velmiro::gdi::LiveObjects(), 0);
}

}  // namespace
