// A 1366-pixel-wide region on the 1920x1080 screen: rows of 4100 bytes, of which the last two
// carry no pixel.
#include <gtest/gtest.h>

#include "tests/support/capture.h"

namespace {

TEST(CaptureLargeScreen, WideRegionRowsArePaddedTo4100Bytes) {
    test::ComApartment com;
    ASSERT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    GetDesktopWindow();
    SetCursorPos(1900, 1070);
    test::TestCard card;
    test::CaptureUnderTest capture = test::MakeCapture();
    test::SetRegion(capture.pin, 500, 100, 1866, 868);
    test::Frame f = test::CaptureOneFrame(capture.filter.Get());
    ASSERT_EQ(f.width, 1366);
    ASSERT_EQ(f.height, 768);
    ASSERT_EQ(f.Stride(), 4100u);
    ASSERT_EQ(f.sample.actualLength, 4100 * 768);
    for (LONG y = 0; y < f.height; y += 13) {
        for (LONG x = 0; x < f.width; x += 17) {
            ASSERT_EQ(f.At(x, y), test::TestCard::ColourAt(500 + x, 100 + y)) << x << "," << y;
        }
        ASSERT_EQ(f.At(1365, y), test::TestCard::ColourAt(1865, 100 + y));
    }
}

}  // namespace
