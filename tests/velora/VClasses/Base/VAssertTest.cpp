// VAssert is on in the test programs: a broken condition stops the process with its text and place.
#include "velora/VClasses/Base/VAssert.h"

#include <gtest/gtest.h>

namespace {

int Checked(const int *slot) {
    VAssert(slot != nullptr);
    return *slot;
}

TEST(VAssertDeathTest, BrokenConditionAbortsWithItsText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int value = 7;
    EXPECT_EQ(Checked(&value), 7);
    EXPECT_DEATH(Checked(nullptr), "assertion failed: slot != nullptr at .*VAssertTest.cpp:");
}

} // namespace
