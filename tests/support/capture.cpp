/*
 * Puts a capture filter with a chosen timer through a real graph and keeps one frame for pixel
 * checks. CaptureOneFrame takes the size from the agreed connection before pausing, then copies
 * the first collected sample, and Frame::At uses that size to locate pixels in the copied bytes.
 */
#include "tests/support/capture.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace test {

CaptureUnderTest MakeCapture(velmiro::TimerService& timer) {
    CaptureUnderTest c;
    HRESULT hr = S_OK;
    c.impl = velmiro::CaptureFilter::Create(nullptr, &hr, timer);
    EXPECT_EQ(hr, S_OK);
    if (!c.impl) return c;
    // The result's filter is its one smart pointer; impl and pin are raw pointers that hold no
    // reference.
    c.impl->NonDelegatingQueryInterface(IID_IBaseFilter,
                                        reinterpret_cast<void**>(c.filter.GetAddressOf()));
    c.pin = c.impl->Pin();
    return c;
}

void SetRegion(velmiro::CapturePin* pin, LONG left, LONG top, LONG right, LONG bottom) {
    pin->ChangeSettings({0, left, top, right, bottom}, velmiro::CapturePin::kRegion);
}

Rgb Frame::At(LONG x, LONG y) const {
    // For a 5 by 4 frame the stride is 16, so pixel (2, 1) lies in stored row 4 - 1 - 1 = 2, at
    // offset 2 * 16 + 2 * 3 = 38.
    const size_t row = static_cast<size_t>(height - 1 - y);
    const size_t offset = row * Stride() + static_cast<size_t>(x) * 3;
    // A frame that received no sample has no data and reads as black.
    if (offset + 2 >= sample.data.size()) return {0, 0, 0};
    return {sample.data[offset + 2], sample.data[offset + 1], sample.data[offset]};
}

Frame CaptureOneFrame(IBaseFilter* filter) {
    Frame frame;
    SampleCollector collector;  // outlives the graph, which holds it as callback
    GrabberGraph g;
    EXPECT_EQ(g.Build(filter, L"Velmiro"), S_OK);
    g.grabber->SetCallback(&collector, 0);
    EXPECT_EQ(g.Connect(filter), S_OK);
    g.RemoveClock();
    AM_MEDIA_TYPE type{};
    if (SUCCEEDED(g.grabber->GetConnectedMediaType(&type)) && type.pbFormat) {
        const auto* format = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        frame.width = format->bmiHeader.biWidth;
        frame.height = format->bmiHeader.biHeight;
    }
    velmiro::FreeMediaType(type);
    EXPECT_TRUE(SUCCEEDED(g.control->Pause()));
    EXPECT_TRUE(collector.WaitFor(1, 10s));
    g.Release();
    auto samples = collector.Samples();
    if (!samples.empty()) frame.sample = samples.front();
    return frame;
}

}  // namespace test
