// A capture region as the tests write and read it, in screen pixels: left and top inside,
// right and bottom outside.
#pragma once

#include <windows.h>

namespace test {

struct Region {
    LONG left = 0, top = 0, right = 0, bottom = 0;
    LONG Width() const { return right - left; }
    LONG Height() const { return bottom - top; }
    bool operator==(const Region& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

}  // namespace test
