// Frames captured from Wine's desktop through a real graph, checked pixel by pixel against a
// test card of ours: layout, colour order, the region's offset, row padding, and the arrow
// drawn at the cursor.
#include <gtest/gtest.h>

#include "capture/gdi.h"
#include "tests/support/capture.h"

using test::CaptureOneFrame;
using test::Rgb;
using test::TestCard;

namespace {

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};

class CaptureFrame : public ::testing::Test {
protected:
    // One card for all tests: destroying a window takes Wine a while.
    static void SetUpTestSuite() { card_ = new TestCard; }
    static void TearDownTestSuite() {
        delete card_;
        card_ = nullptr;
    }

    void SetUp() override {
        GetDesktopWindow();
        ParkCursor();
        capture_ = test::MakeCapture();
        ASSERT_TRUE(capture_.filter);
    }
    void TearDown() override {
        capture_ = {};
        EXPECT_EQ(velmiro::gdi::LiveObjects(), 0);
    }

    // Away from every region the tests look at, outside the card's interesting parts.
    static void ParkCursor() { SetCursorPos(1010, 760); }

    test::Frame Capture(LONG left, LONG top, LONG right, LONG bottom) {
        test::SetRegion(capture_.pin, left, top, right, bottom);
        return CaptureOneFrame(capture_.filter.Get());
    }

    // Every pixel of a grid over the region matches the card, except near `skip`.
    void ExpectCard(const test::Frame& f, LONG left, LONG top, POINT skip = {-100, -100}) {
        for (LONG y = 0; y < f.height; y += 7) {
            for (LONG x = 0; x < f.width; x += 11) {
                if (x >= skip.x - 1 && x <= skip.x + 13 && y >= skip.y - 1 && y <= skip.y + 23) {
                    continue;
                }
                ASSERT_EQ(f.At(x, y), TestCard::ColourAt(left + x, top + y))
                    << "region pixel " << x << "," << y;
            }
        }
    }

    static TestCard* card_;
    test::ComApartment com_;
    test::CaptureUnderTest capture_;
};

TestCard* CaptureFrame::card_ = nullptr;

TEST_F(CaptureFrame, FullScreenFrameIsBottomUpBlueGreenRed) {
    test::Frame f = CaptureOneFrame(capture_.filter.Get());
    ASSERT_EQ(f.width, 1024);
    ASSERT_EQ(f.height, 768);
    ASSERT_EQ(f.sample.actualLength, 1024 * 3 * 768);
    EXPECT_TRUE(f.sample.syncPoint);
    // The first bytes of the buffer are the bottom-left pixel, in blue-green-red order.
    ASSERT_GE(f.sample.data.size(), 3u);
    EXPECT_EQ(f.sample.data[0], test::kBottomLeft.b);
    EXPECT_EQ(f.sample.data[1], test::kBottomLeft.g);
    EXPECT_EQ(f.sample.data[2], test::kBottomLeft.r);
    // The last pixel of the buffer is the top-right one.
    size_t last = f.sample.data.size() - 3;
    EXPECT_EQ((Rgb{f.sample.data[last + 2], f.sample.data[last + 1], f.sample.data[last]}),
              test::kTopRight);
    EXPECT_EQ(f.At(test::kMarkerAt.x, test::kMarkerAt.y), test::kMarker);
    ExpectCard(f, 0, 0, {1010, 760});
}

TEST_F(CaptureFrame, RegionOffsetIsHonoured) {
    test::Frame f = Capture(100, 50, 612, 434);
    ASSERT_EQ(f.width, 512);
    ASSERT_EQ(f.height, 384);
    EXPECT_EQ(f.At(test::kMarkerAt.x - 100, test::kMarkerAt.y - 50), test::kMarker);
    ExpectCard(f, 100, 50);
}

TEST_F(CaptureFrame, OddWidthRowsArePaddedToTheStride) {
    test::Frame f = Capture(1, 0, 1024, 768);
    ASSERT_EQ(f.width, 1023);
    ASSERT_EQ(f.Stride(), 3072u);
    ASSERT_EQ(f.sample.actualLength, 3072 * 768);
    EXPECT_EQ(f.At(test::kMarkerAt.x - 1, test::kMarkerAt.y), test::kMarker);
    EXPECT_EQ(f.At(1022, 0), test::kTopRight);  // the last pixel before a row's padding
    ExpectCard(f, 1, 0, {1009, 760});
}

TEST_F(CaptureFrame, ArrowTipLiesOnTheCursor) {
    SetCursorPos(300, 200);
    test::Frame f = Capture(300, 200, 600, 500);
    EXPECT_EQ(f.At(0, 0), kBlack);   // the tip: the region's top row, the buffer's last row
    EXPECT_EQ(f.At(0, 10), kBlack);  // the left edge of the arrow
    EXPECT_EQ(f.At(2, 8), kWhite);   // inside the arrow
    EXPECT_EQ(f.At(5, 14), kWhite);
    EXPECT_EQ(f.At(10, 2), test::TestCard::ColourAt(310, 202));  // beside it
    ExpectCard(f, 300, 200, {0, 0});
}

TEST_F(CaptureFrame, ArrowAtTheRightEdgeIsClipped) {
    SetCursorPos(599, 250);
    test::Frame f = Capture(300, 200, 600, 500);
    for (LONG dy = 0; dy <= 16; ++dy) EXPECT_EQ(f.At(299, 50 + dy), kBlack) << dy;
    EXPECT_EQ(f.At(298, 55), test::TestCard::ColourAt(598, 255));
}

TEST_F(CaptureFrame, NoArrowWhenTheCursorIsOutsideTheRegion) {
    const struct {
        POINT cursor;
        const char* where;
    } cases[] = {
        {{295, 250}, "5 pixels left of the region"},
        {{600, 250}, "on the right edge, which is exclusive"},
        {{400, 500}, "on the bottom edge, which is exclusive"},
        {{400, 190}, "above the region"},
    };
    for (const auto& c : cases) {
        SetCursorPos(c.cursor.x, c.cursor.y);
        test::Frame f = Capture(300, 200, 600, 500);
        ASSERT_EQ(f.width, 300) << c.where;
        ExpectCard(f, 300, 200);
        for (LONG y = 0; y < 23 && c.cursor.y - 200 + y < 300; ++y) {
            LONG row = c.cursor.y - 200 + y;
            if (row < 0) continue;
            for (LONG x = 0; x < 8; ++x) {
                ASSERT_EQ(f.At(x, row), test::TestCard::ColourAt(300 + x, 200 + row)) << c.where;
            }
        }
    }
}

}  // namespace
