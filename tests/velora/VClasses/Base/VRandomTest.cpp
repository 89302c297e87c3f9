// The system random source: argument checks and large fills that need several reads.
#include "velora/VClasses/Base/VRandom.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(VRandom, RefusesBadArguments) {
    unsigned char byte = 0;
    EXPECT_FALSE(VRandomBytes(nullptr, 4));
    EXPECT_FALSE(VRandomBytes(&byte, 0));
    EXPECT_FALSE(VRandomBytes(&byte, -1));
}

TEST(VRandom, FillsLargeBuffers) {
    // getrandom returns at most 32 MiB minus one per call and may return short above 256 bytes.
    std::vector<unsigned char> buffer(40u << 20, 0);
    ASSERT_TRUE(VRandomBytes(buffer.data(), static_cast<int>(buffer.size())));
    // The tail is filled too: 4096 zero bytes in a row would be a one-in-2^32768 event.
    size_t zeros = 0;
    for (size_t i = buffer.size() - 4096; i < buffer.size(); ++i) {
        zeros += buffer[i] == 0;
    }
    EXPECT_LT(zeros, 4096u);
    int counts[256] = {};
    for (size_t i = 0; i < 1u << 20; ++i) {
        ++counts[buffer[i]];
    }
    for (int c : counts) {
        EXPECT_GT(c, 3000); // expected 4096 each
    }
}

} // namespace
