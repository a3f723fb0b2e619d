// Tests labelled large_screen run on the 1920x1080 virtual screen. These checks set up the CTest
// fixture that every other test of that screen requires.
#include <windows.h>
#include <gtest/gtest.h>

TEST(LargeScreen, ScreenIs1920x1080) {
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
}
