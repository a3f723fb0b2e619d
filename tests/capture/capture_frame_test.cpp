// Frames captured from Wine's desktop through a real graph, checked pixel by pixel against a
// test card of ours: layout, colour order, the region's offset, row padding, and the arrow
// drawn at the cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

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

// The arrow as drawn at the cursor: seven vertices, offsets from the cursor position (the tip),
// outlined with a black pen one pixel wide and filled white. Written out here, apart from the
// filter's own copy, so that a vertex moved there shows.
struct Vertex {
    double x, y;
};
constexpr Vertex kArrow[7] = {{8, 22}, {11, 20}, {7, 12}, {12, 12}, {0, 0}, {0, 17}, {4, 13}};

// Distance from the point to the segment a-b.
double DistanceToSegment(Vertex p, Vertex a, Vertex b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Whether a line of pixels from a to b certainly covers the pixel: along the segment's major
// axis the pixel lies within the segment, and across it within 0.3 of the ideal line (a line
// takes, at each step, the pixel nearest the ideal line; only near 0.5 is the choice uncertain).
bool OnTheLine(Vertex p, Vertex a, Vertex b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    if (std::fabs(dx) >= std::fabs(dy)) {
        if (p.x < std::min(a.x, b.x) || p.x > std::max(a.x, b.x)) return false;
        return std::fabs(p.y - (a.y + (p.x - a.x) * dy / dx)) <= 0.3;
    }
    if (p.y < std::min(a.y, b.y) || p.y > std::max(a.y, b.y)) return false;
    return std::fabs(p.x - (a.x + (p.y - a.y) * dx / dy)) <= 0.3;
}

// Even-odd point in polygon, counting crossings of a ray to the right.
bool InsideTheArrow(Vertex p) {
    bool inside = false;
    for (int i = 0, j = 6; i < 7; j = i++) {
        const Vertex a = kArrow[i], b = kArrow[j];
        if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y)) {
            inside = !inside;
        }
    }
    return inside;
}

enum class Expected { kOutline, kFill, kCard, kEdge };

// What the pixel at the offset from the tip must show. Pixels less than one pixel from an edge
// are rasterised either way (outline, fill or card), unless the outline certainly covers them.
Expected ExpectedArrowPixel(int x, int y) {
    const Vertex p{double(x), double(y)};
    double nearest = 1e9;
    for (int i = 0; i < 7; ++i) {
        const Vertex a = kArrow[i], b = kArrow[(i + 1) % 7];
        if (OnTheLine(p, a, b)) return Expected::kOutline;
        nearest = std::min(nearest, DistanceToSegment(p, a, b));
    }
    if (nearest < 1.0) return Expected::kEdge;
    return InsideTheArrow(p) ? Expected::kFill : Expected::kCard;
}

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

// The whole arrow area, pixel by pixel, against the outline and fill that the seven vertices
// give, with a margin of card around it.
TEST_F(CaptureFrame, ArrowIsTheOutlinedAndFilledPolygonOfItsSevenVertices) {
    SetCursorPos(300, 200);
    // The tip lands at 10, 10 of the frame; the card is one colour all around the arrow.
    test::Frame f = Capture(290, 190, 600, 500);
    ASSERT_EQ(f.width, 310);
    int counted[4] = {};
    std::string wrong;
    for (int y = -3; y <= 25; ++y) {
        for (int x = -3; x <= 15; ++x) {
            const Rgb got = f.At(10 + x, 10 + y);
            const Rgb card = TestCard::ColourAt(300 + x, 200 + y);
            const Expected expected = ExpectedArrowPixel(x, y);
            ++counted[static_cast<int>(expected)];
            const bool right = expected == Expected::kOutline ? got == kBlack
                               : expected == Expected::kFill  ? got == kWhite
                               : expected == Expected::kCard
                                   ? got == card
                                   : got == kBlack || got == kWhite || got == card;
            if (!right) {
                wrong += " " + std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    EXPECT_EQ(wrong, "") << "pixels (offsets from the tip) that differ from the arrow";
    // Most of the area is certain; only the pixels along the edges are let either way.
    EXPECT_GT(counted[static_cast<int>(Expected::kOutline)], 40);
    EXPECT_GT(counted[static_cast<int>(Expected::kFill)], 20);
    EXPECT_LT(counted[static_cast<int>(Expected::kEdge)],
              counted[static_cast<int>(Expected::kCard)]);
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
