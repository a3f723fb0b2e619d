// Proves the native tree builds and runs its tests.
#include <gtest/gtest.h>

TEST(NativeTree, RunsTests) {
    EXPECT_EQ(sizeof(int), 4u);
}
