// The pin's IAMStreamConfig and IKsPropertySet: the current format and the one capability,
// format proposals accepted and refused, and the pin category.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/capture.h"
#include "tests/support/fakes.h"

using test::ComPtr;
using velmiro::CMediaType;

namespace {

// Drives a capture pin through the two COM interfaces an application configures it with, and
// checks the answers against the pin's own state. A proposal is made by editing the pin's current
// media type, handed to SetFormat, and judged by reading the type and the capture settings back
// from the pin, so an accepted change has to show in both. The interfaces and the capture must be
// released before the object count is read at the end of a test, because an object still alive
// there fails it.
class StreamConfig : public ::testing::Test {
protected:
    void SetUp() override {
        c_ = test::MakeCapture();
        ASSERT_EQ(c_.pin->QueryInterface(IID_PPV_ARGS(&config_)), S_OK);
        ASSERT_EQ(c_.pin->QueryInterface(IID_PPV_ARGS(&properties_)), S_OK);
    }
    void TearDown() override {
        config_.Reset();
        properties_.Reset();
        c_ = {};
        EXPECT_EQ(velmiro::CUnknown::ObjectCount(), 0);
    }

    CMediaType Current() {
        CMediaType type;
        c_.pin->GetMediaType(0, &type);
        return type;
    }
    // The reference points into the type's own format block, so it is good only while that block
    // lives and only if the block is at least a VIDEOINFOHEADER long.
    static VIDEOINFOHEADER& Format(CMediaType& type) {
        return *reinterpret_cast<VIDEOINFOHEADER*>(type.Format());
    }
    // Only these three fields change. biSizeImage keeps the value of the current type, so a
    // proposal of another size carries an image size that does not match it, and the pin has to
    // work out its own.
    CMediaType Proposal(LONG width, LONG height, REFERENCE_TIME interval) {
        CMediaType type = Current();
        Format(type).bmiHeader.biWidth = width;
        Format(type).bmiHeader.biHeight = height;
        Format(type).AvgTimePerFrame = interval;
        return type;
    }

    // Declared first so that it is destroyed last: COM must stay initialised until the interfaces
    // and the capture below are gone.
    test::ComApartment com_;
    test::CaptureUnderTest c_;
    ComPtr<IAMStreamConfig> config_;
    ComPtr<IKsPropertySet> properties_;
};

TEST_F(StreamConfig, FormatAndCapabilityDescribeTheCurrentType) {
    AM_MEDIA_TYPE* format = nullptr;
    ASSERT_EQ(config_->GetFormat(&format), S_OK);
    EXPECT_TRUE(CMediaType(*format) == Current());
    // GetFormat hands the caller a type to free, structure and format block both; GetStreamCaps
    // below does the same.
    velmiro::DeleteMediaType(format);

    int count = 0, size = 0;
    ASSERT_EQ(config_->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(size, 128);

    VIDEO_STREAM_CONFIG_CAPS caps;
    // Filling the structure with a known byte shows which members the call writes: one it skips
    // still reads 0xCD in each byte.
    std::memset(&caps, 0xCD, sizeof caps);
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(config_->GetStreamCaps(0, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
    EXPECT_TRUE(CMediaType(*type) == Current());
    velmiro::DeleteMediaType(type);
    EXPECT_EQ(caps.guid, FORMAT_VideoInfo);
    for (SIZE s : {caps.InputSize, caps.MinOutputSize, caps.MaxOutputSize}) {
        EXPECT_EQ(s.cx, 1024);
        EXPECT_EQ(s.cy, 768);
    }
    // Intervals are in units of 100 ns, so 333333 is about 30 frames per second and 10000000 is
    // one frame per second.
    EXPECT_EQ(caps.MinFrameInterval, 333333);
    EXPECT_EQ(caps.MaxFrameInterval, 10000000);
    // The members not named keep what the caller put there.
    EXPECT_EQ(caps.VideoStandard, 0xCDCDCDCDu);
    EXPECT_EQ(caps.MinCroppingSize.cx, static_cast<LONG>(0xCDCDCDCD));
    EXPECT_EQ(caps.OutputGranularityX, static_cast<int>(0xCDCDCDCD));
    EXPECT_EQ(caps.MinBitsPerSecond, static_cast<LONG>(0xCDCDCDCD));

    // With one capability only index 0 exists. One past it and a negative index are both refused,
    // and neither the type pointer nor the structure is written.
    for (int index : {1, -1}) {
        VIDEO_STREAM_CONFIG_CAPS untouched;
        std::memset(&untouched, 0xCD, sizeof untouched);
        AM_MEDIA_TYPE* none = nullptr;
        EXPECT_EQ(config_->GetStreamCaps(index, &none, reinterpret_cast<BYTE*>(&untouched)),
                  E_INVALIDARG);
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(untouched.guid.Data1, 0xCDCDCDCDu);
    }
    // Null out-pointers get different answers here: GetStreamCaps says E_UNEXPECTED for either
    // one, the other two methods say E_POINTER.
    EXPECT_EQ(config_->GetStreamCaps(0, nullptr, reinterpret_cast<BYTE*>(&caps)), E_UNEXPECTED);
    EXPECT_EQ(config_->GetStreamCaps(0, &type, nullptr), E_UNEXPECTED);
    EXPECT_EQ(config_->GetFormat(nullptr), E_POINTER);
    EXPECT_EQ(config_->GetNumberOfCapabilities(nullptr, &size), E_POINTER);
    EXPECT_EQ(config_->GetNumberOfCapabilities(&count, nullptr), E_POINTER);
}

TEST_F(StreamConfig, ProposedSizesMustFitTheScreenFromTheRegionsCorner) {
    // The region's left edge plus the proposed width may reach 1024 but not pass it: 100 + 924 =
    // 1024 is accepted, 100 + 925 = 1025 is refused. The last row has sides whose product would
    // not fit a 32-bit image size.
    const struct {
        LONG left, width, height;
        HRESULT expected;
    } cases[] = {
        {0, 640, 480, S_OK},
        {0, 1024, 768, S_OK},
        {0, 1025, 480, VFW_E_INVALIDMEDIATYPE},
        {0, 640, 769, VFW_E_INVALIDMEDIATYPE},
        {100, 924, 768, S_OK},
        {100, 925, 768, VFW_E_INVALIDMEDIATYPE},
        {0, 640, -480, VFW_E_INVALIDMEDIATYPE},  // a top-down request
        {0, 0, 480, VFW_E_INVALIDMEDIATYPE},     // no frame can have no width
        {0, 640, 0, VFW_E_INVALIDMEDIATYPE},
        {0, -1, 480, VFW_E_INVALIDMEDIATYPE},
        {0, 0x7FFFFFFF, 0x7FFFFFFF, VFW_E_INVALIDMEDIATYPE},
    };
    for (const auto& k : cases) {
        // Put back for each row, since an accepted proposal resizes the region and the next row
        // would otherwise start from it.
        test::SetRegion(c_.pin, k.left, 0, 1024, 768);
        CMediaType before = Current();
        CMediaType proposal = Proposal(k.width, k.height, 1000000);
        ASSERT_EQ(config_->SetFormat(&proposal), k.expected)
            << k.left << " " << k.width << "x" << k.height;
        velmiro::CaptureSettings s = c_.pin->Settings();
        CMediaType after = Current();
        if (k.expected == S_OK) {
            EXPECT_EQ(s.left, k.left);
            // The corner stays and the far edges move: left 100 with width 924 gives right 1024.
            EXPECT_EQ(s.right, k.left + k.width);
            EXPECT_EQ(s.bottom, k.height);
            EXPECT_EQ(Format(after).bmiHeader.biWidth, k.width);
            EXPECT_EQ(Format(after).bmiHeader.biHeight, k.height);
            // A row is three bytes per pixel rounded up to a multiple of four. For 924 pixels that
            // is 2772, already a multiple, so the image takes 2772 * 768 = 2128896 bytes.
            EXPECT_EQ(Format(after).bmiHeader.biSizeImage,
                      ((static_cast<DWORD>(k.width) * 3 + 3) & ~3u) * k.height);
        } else {
            EXPECT_TRUE(after == before) << "a refused proposal changes nothing";
            // The region's right edge is still the one set at the top of the loop.
            EXPECT_EQ(s.right, 1024);
        }
    }
    test::SetRegion(c_.pin, 0, 0, 1024, 768);
    CMediaType vga = Proposal(640, 480, 1000000);
    ASSERT_EQ(config_->SetFormat(&vga), S_OK);
    // Format takes a non-const reference, which a temporary cannot bind to, hence the assignment
    // to vga. The size is 640 * 3 * 480, not the one the proposal carried.
    EXPECT_EQ(Format(vga = Current()).bmiHeader.biSizeImage, 921600u);
}

TEST_F(StreamConfig, ProposedIntervalsAreClampedAndSetTheFrameRate) {
    // The interval is first held within 333333 to 10000000, then the rate is 10000000 divided by
    // it with the fraction dropped: 333334 gives 29.9999 and so 29, while 666666 still gives 15
    // and 666667 only 14.
    const struct {
        REFERENCE_TIME proposed, stored;
        LONG rate;
    } cases[] = {
        {0, 333333, 30},      {-5, 333333, 30},        {100000, 333333, 30},
        {333334, 333334, 29}, {400000, 400000, 25},    {666666, 666666, 15},
        {666667, 666667, 14}, {10000000, 10000000, 1}, {20000000, 10000000, 1},
    };
    for (const auto& k : cases) {
        CMediaType proposal = Proposal(1024, 768, k.proposed);
        ASSERT_EQ(config_->SetFormat(&proposal), S_OK) << k.proposed;
        CMediaType after = Current();
        EXPECT_EQ(Format(after).AvgTimePerFrame, k.stored) << k.proposed;
        EXPECT_EQ(c_.pin->Settings().frameRate, k.rate) << k.proposed;
    }
}

TEST_F(StreamConfig, SamplesCarryTheDurationOfTheFrameRateNotOfTheInterval) {
    // The timer is declared before the capture that uses it and so outlives it. All these locals
    // are gone before TearDown counts objects.
    test::FakeTimer timer;
    test::CaptureUnderTest c = test::MakeCapture(timer);
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(c.pin->QueryInterface(IID_PPV_ARGS(&config)), S_OK);
    CMediaType proposal;
    c.pin->GetMediaType(0, &proposal);
    Format(proposal).bmiHeader.biWidth = 32;
    Format(proposal).bmiHeader.biHeight = 16;
    Format(proposal).AvgTimePerFrame = 666667;
    ASSERT_EQ(config->SetFormat(&proposal), S_OK);
    timer.Set(50000);
    c.filter->Run(0);
    // Each buffer holds one frame of 32 by 16 pixels at three bytes each, 1536 bytes.
    test::FakeSample first(32 * 3 * 16), second(32 * 3 * 16);
    c.pin->FillBuffer(&first);
    c.pin->FillBuffer(&second);
    // The stored interval of 666667 is cut to a rate of 14, and the duration comes from that rate:
    // 10000000 / 14 = 714285, longer than the interval proposed.
    EXPECT_EQ(second.stop - second.start, 714285);  // 14 frames per second
    // A fourteenth of a second in whole milliseconds: 1000 / 14 = 71.4, cut to 71.
    EXPECT_EQ(timer.Sleeps().back(), 71u);
    c.filter->Stop();
}

TEST_F(StreamConfig, ProposalsOfAnotherKindAreRefused) {
    CMediaType rgb32 = Current();
    rgb32.subtype = MEDIASUBTYPE_RGB32;
    CMediaType otherMajor = Current();
    otherMajor.majortype = MEDIATYPE_Audio;
    CMediaType otherFormat = Current();
    otherFormat.formattype = FORMAT_VideoInfo2;
    CMediaType truncated = Current();
    // Forty bytes is less than a VIDEOINFOHEADER, so the block cannot be read as one even though
    // formattype still names it. The temporary lives until the call returns, which keeps the
    // source pointer good.
    truncated.SetFormat(Current().Format(), 40);
    CMediaType absent = Current();
    absent.ResetFormatBuffer();
    CMediaType oversized = Current();
    // The valid header comes first and zeros fill the rest, so only the length of the block
    // differs from an acceptable one.
    std::vector<BYTE> big(4096, 0);
    std::memcpy(big.data(), Current().Format(), sizeof(VIDEOINFOHEADER));
    oversized.SetFormat(big.data(), static_cast<ULONG>(big.size()));
    CMediaType before = Current();
    for (CMediaType* t : {&rgb32, &otherMajor, &otherFormat, &truncated, &absent}) {
        EXPECT_EQ(config_->SetFormat(t), VFW_E_INVALIDMEDIATYPE);
    }
    EXPECT_TRUE(Current() == before);
    // A missing type is an argument error, told apart from a type that is present but unsuitable.
    EXPECT_EQ(config_->SetFormat(nullptr), E_INVALIDARG);
    // A longer block is read as its leading VIDEOINFOHEADER.
    EXPECT_EQ(config_->SetFormat(&oversized), S_OK);
}

TEST_F(StreamConfig, PinCategoryIsCapture) {
    GUID category{};
    DWORD returned = 0;
    // A GUID takes 16 bytes. Sizes 0 to 15 are refused and 16 to 20 accepted, and the needed size
    // is reported in both cases, so a caller can retry after a refusal.
    for (DWORD size = 0; size <= 20; ++size) {
        GUID buffer{};
        returned = 0;
        HRESULT hr = properties_->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &buffer,
                                      size, &returned);
        EXPECT_EQ(hr, size < 16 ? E_UNEXPECTED : S_OK) << size;
        EXPECT_EQ(returned, 16u) << size;
        EXPECT_EQ(buffer == PIN_CATEGORY_CAPTURE, size >= 16) << size;
    }
    // The returned size may be left out as long as there is a buffer to fill.
    ASSERT_EQ(properties_->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                               sizeof category, nullptr),
              S_OK);
    EXPECT_EQ(category, PIN_CATEGORY_CAPTURE);
    returned = 0;
    // With no buffer the call is a size query and succeeds; it fails only when there is nowhere to
    // put the size either.
    EXPECT_EQ(properties_->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, nullptr, 0,
                               &returned),
              S_OK);
    EXPECT_EQ(returned, 16u);
    EXPECT_EQ(
        properties_->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, nullptr, 0, nullptr),
        E_POINTER);
    // A foreign property set and an unknown id within the right set get separate errors. The
    // category GUID serves here merely as a set the pin does not have.
    EXPECT_EQ(properties_->Get(PIN_CATEGORY_CAPTURE, 0, nullptr, 0, &category, 16, &returned),
              E_PROP_SET_UNSUPPORTED);
    EXPECT_EQ(properties_->Get(AMPROPSETID_Pin, 1, nullptr, 0, &category, 16, &returned),
              E_PROP_ID_UNSUPPORTED);

    DWORD support = 0;
    EXPECT_EQ(properties_->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support),
              S_OK);
    EXPECT_EQ(support, DWORD(KSPROPERTY_SUPPORT_GET));
    // A null support pointer is allowed, which turns the call into a plain test of whether the
    // property exists.
    EXPECT_EQ(properties_->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr), S_OK);
    EXPECT_EQ(properties_->QuerySupported(AMPROPSETID_Pin, 1, &support), E_PROP_ID_UNSUPPORTED);
    EXPECT_EQ(properties_->QuerySupported(GUID{}, 0, &support), E_PROP_SET_UNSUPPORTED);
    EXPECT_EQ(properties_->Set(AMPROPSETID_Pin, 0, nullptr, 0, &category, 16), E_NOTIMPL);

    // Both interfaces count on the filter and lead back to the pin.
    ComPtr<IPin> pin;
    ASSERT_EQ(config_.As(&pin), S_OK);
    // The cast picks the pin's IPin base, so both sides of the comparison are the same interface
    // pointer.
    EXPECT_EQ(pin.Get(), static_cast<IPin*>(c_.pin));
    ComPtr<IKsPropertySet> again;
    EXPECT_EQ(pin.As(&again), S_OK);
}

}  // namespace
