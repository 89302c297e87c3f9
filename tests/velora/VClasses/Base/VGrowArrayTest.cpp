// The typed growable array: elements that own buffers survive growth, the maximum count and the byte bound
// refuse cleanly, and a failure sticks until Clear.
#include "velora/VClasses/Base/VGrowArray.h"

#include "velora/VClasses/Base/VBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct OwnedRecord {
    int32_t id;
    VBuffer payload;
};

int HeldReferences(const VBuffer &b) {
    return reinterpret_cast<const VBufferHeader *>(b.Data() - 8)->refs;
}

TEST(VGrowArray, OwningElementsSurviveEveryGrowthWithTheirReferences) {
    VBuffer shared("abc", 3);
    VGrowArray<OwnedRecord> records(1000, 2);
    for (int32_t i = 0; i < 100; ++i)
        ASSERT_TRUE(records.Append(OwnedRecord{i, shared}));
    ASSERT_EQ(records.Count(), 100);
    EXPECT_FALSE(records.Failed());
    // One reference here, one per element: moving during growth neither leaked nor dropped any.
    EXPECT_EQ(HeldReferences(shared), 101);
    for (int32_t i = 0; i < 100; ++i) {
        EXPECT_EQ(records[i].id, i);
        EXPECT_EQ(std::memcmp(records[i].payload.Data(), "abc", 3), 0);
    }
    EXPECT_EQ(records.Last().id, 99);
    records.Clear();
    EXPECT_EQ(HeldReferences(shared), 1);
    EXPECT_EQ(records.Count(), 0);
    EXPECT_EQ(records.Data(), nullptr);
}

TEST(VGrowArray, MaximumCountRefusesAndTheFailureSticksUntilClear) {
    struct Case {
        int32_t maxCount;
        int32_t firstCapacity;
    };
    // A maximum that is a power of the doubling, one that is not, and a first block above the maximum.
    const Case cases[] = {{8, 8}, {5, 2}, {3, 8}, {1, 1}};
    for (const Case &c : cases) {
        VGrowArray<int32_t> values(c.maxCount, c.firstCapacity);
        for (int32_t i = 0; i < c.maxCount; ++i)
            ASSERT_TRUE(values.Append(int32_t{i})) << c.maxCount;
        EXPECT_FALSE(values.Append(int32_t{-1})) << c.maxCount;
        EXPECT_TRUE(values.Failed());
        EXPECT_EQ(values.Count(), c.maxCount);
        EXPECT_EQ(values.Last(), c.maxCount - 1);
        values.Clear();
        EXPECT_FALSE(values.Failed());
        EXPECT_TRUE(values.Append(int32_t{7}));
    }
}

TEST(VGrowArray, StorageBeyondTheByteBoundIsRefusedBeforeAllocating) {
    // A first block of 2^29 eight-byte elements would be 4 GiB, past the bound, and is never asked for.
    VGrowArray<int64_t> huge(1 << 30, 1 << 29);
    EXPECT_FALSE(huge.Append(int64_t{1}));
    EXPECT_TRUE(huge.Failed());
    EXPECT_EQ(huge.Count(), 0);
}

} // namespace
