// A topmost window of our own that covers the primary screen with a known picture: four
// quadrants of distinct colours (none of them black or white, the arrow's colours) and one
// marker pixel. It runs its own message loop on a thread of its own.
#pragma once

#include <windows.h>

#include <thread>

#include "framework/scoped_handle.h"

namespace test {

struct Rgb {
    BYTE r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

constexpr Rgb kTopLeft{200, 40, 40};
constexpr Rgb kTopRight{40, 190, 40};
constexpr Rgb kBottomLeft{40, 40, 210};
constexpr Rgb kBottomRight{210, 200, 40};
constexpr Rgb kMarker{1, 128, 254};
constexpr POINT kMarkerAt{321, 123};

class TestCard {
public:
    // Shows the card and waits until it has been painted.
    TestCard();
    ~TestCard();
    TestCard(const TestCard&) = delete;
    TestCard& operator=(const TestCard&) = delete;

    // The colour the card shows at a screen position.
    static Rgb ColourAt(int x, int y);

private:
    void Run();

    std::thread thread_;
    velmiro::UniqueHandle ready_;
    DWORD threadId_ = 0;
};

}  // namespace test
