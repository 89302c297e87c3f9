// The content decoders' capped output: growth steps with and without slack, the cap refusing the first byte
// past it and leaving the output intact, a caller's block that never grows, and the cut on hand-out.
#include <gtest/gtest.h>

#include <cstring>

#include "velora/VClasses/Content/VCappedOutput.h"

namespace {

TEST(VCappedOutput, GrowthDoublesOrJumpsPastTheRequestWithinTheCapPlusSlack) {
    struct Case {
        int64_t limit, slack, step;
        int64_t reserve; // bytes asked for after |written| were written
        int64_t written;
        bool granted;
        int64_t capacity; // afterwards
    };
    const Case cases[] = {
        {-1, 0, 0, 100, 0, true, 100},               // no step: exactly the request
        {-1, 16, 65536, 10, 0, true, 65536},         // the first block is the step
        {-1, 16, 65536, 70000, 0, true, 135552},     // a request past the step overshoots by it
        {-1, 16, 65536, 60000, 60000, true, 131072}, // the second growth doubles
        {1000, 32, 65536, 10, 0, true, 1032},        // the cap plus the slack bounds the block
        {1000, 32, 65536, 1000, 0, true, 1032},      // exactly the cap is allowed
        {1000, 32, 65536, 1001, 0, false, 0},        // one byte past the cap is refused, nothing allocated
        {-1, 0, 0, int64_t{kVBufferMaxSize} + 1, 0, false, 0}, // past what a buffer can hold
    };
    for (const Case &c : cases) {
        VCappedOutput o = VCappedOutputInit(c.limit, c.slack, c.step);
        if (c.written > 0) {
            ASSERT_TRUE(VCappedOutputReserve(&o, c.written));
            memset(o.data, 'w', static_cast<size_t>(c.written));
            o.size = c.written;
        }
        EXPECT_EQ(VCappedOutputReserve(&o, c.reserve), c.granted) << c.reserve;
        EXPECT_EQ(o.failed, !c.granted);
        EXPECT_EQ(o.capacity, c.capacity) << c.reserve;
        if (c.written > 0)
            EXPECT_EQ(o.data[c.written - 1], 'w'); // growth kept the history
    }
}

TEST(VCappedOutput, RefusalAtTheCapKeepsTheOutputAndTakeCutsIt) {
    VCappedOutput o = VCappedOutputInit(5, 16, 64);
    ASSERT_TRUE(VCappedOutputReserve(&o, 3));
    memcpy(o.data, "abc", 3);
    o.size = 3;
    EXPECT_FALSE(VCappedOutputReserve(&o, 3));
    EXPECT_TRUE(o.failed);
    EXPECT_EQ(o.size, 3);
    ASSERT_TRUE(VCappedOutputReserve(&o, 2)); // a refusal does not block what still fits
    memcpy(o.data + 3, "de", 2);
    o.size = 5;
    VBuffer out;
    ASSERT_TRUE(VCappedOutputTake(&o, &out));
    ASSERT_EQ(out.GetSize(), 5);
    EXPECT_EQ(memcmp(out.Data(), "abcde", 5), 0);
    EXPECT_EQ(o.size, 0);
    EXPECT_EQ(o.data, nullptr);
}

TEST(VCappedOutput, ACallersBlockNeverGrows) {
    uint8_t room[8];
    VCappedOutput o = VCappedOutputInit(sizeof room, 0, 0);
    o.data = room;
    o.capacity = sizeof room;
    EXPECT_TRUE(VCappedOutputReserve(&o, 8));
    EXPECT_FALSE(VCappedOutputReserve(&o, 9));
    EXPECT_EQ(o.data, room);
    EXPECT_EQ(o.block.GetSize(), 0);
}

} // namespace
