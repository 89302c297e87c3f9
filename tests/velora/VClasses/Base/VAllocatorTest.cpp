// Allocator table: zero sizes, refused huge sizes, aligned allocation, the small-block classes and pools,
// address-routed release across slots, and the global operators returning null.
#include "velora/VClasses/Base/VAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace {

// The smallest refused size, so a null result in these tests comes from the size limit and not
// from running out of memory.
constexpr uint64_t kTooLarge = kVMaxAllocationSize + 1;

// Restores the calling thread's slot when a test ends.
struct SlotGuard {
    // Runs even when a failed ASSERT leaves the test early. It always selects slot 0, whatever
    // slot was current before the test.
    ~SlotGuard() { VSetThreadAllocator(0); }
};

TEST(VAllocator, StartUpIsCompleteBeforeMain) {
    EXPECT_EQ(VMemoryState(), 2);
}

TEST(VAllocator, ZeroSizesAndReallocRules) {
    void *a = VMalloc(0);
    void *b = VMalloc(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Both blocks are live here, so even two empty allocations must have distinct addresses.
    EXPECT_NE(a, b);
    // The call releases a, so only b and c are freed at the end.
    EXPECT_EQ(VRealloc(a, 0), nullptr); // frees
    void *c = VRealloc(nullptr, 10);
    ASSERT_NE(c, nullptr);
    memset(c, 7, 10);
    c = VRealloc(c, 1000);
    ASSERT_NE(c, nullptr);
    // Byte 9 is the last of the ten written, so it shows that growing the block carried over the
    // old contents to their end.
    EXPECT_EQ(static_cast<uint8_t *>(c)[9], 7);
    VFree(c);
    VFree(b);
    VFree(nullptr);
}

TEST(VAllocator, CallocRefusesBadCounts) {
    EXPECT_EQ(VCalloc(0, 8), nullptr);
    EXPECT_EQ(VCalloc(-1, 8), nullptr);
    EXPECT_EQ(VCalloc(4, 0), nullptr);
    // The true product is about 2^79, so the multiplication itself has to be checked.
    EXPECT_EQ(VCalloc(0x7FFFFFFF, 0xFFFFFFFFFFFFull), nullptr);  // overflows 64 bits
    // With a limit of 2^48 this is 2 * (2^47 + 1) = 2^48 + 2. It fits in 64 bits, so here the size
    // limit has to refuse it, not the overflow check.
    EXPECT_EQ(VCalloc(2, kVMaxAllocationSize / 2 + 1), nullptr); // above 2^48
    auto *z = static_cast<uint8_t *>(VCalloc(10, 10));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(z[i], 0);
    }
    VFree(z);
}

TEST(VAllocator, HugeRequestsRefusedOnEverySlot) {
    SlotGuard guard;
    for (int slot = 0; slot < kVAllocatorSlotCount; ++slot) {
        VSetThreadAllocator(slot);
        EXPECT_EQ(VMalloc(kTooLarge), nullptr) << "slot " << slot;
        // A small request after the refused one shows that the slot still works.
        void *p = VMalloc(16);
        ASSERT_NE(p, nullptr);
        // A refused resize must leave the old block alive, which is why p is still freed on the
        // next line.
        EXPECT_EQ(VRealloc(p, kTooLarge), nullptr);
        VFree(p);
        VAllocator *allocator = VGetAllocatorSlot(slot);
        ASSERT_NE(allocator, nullptr);
        // The same limit is checked on the allocator object itself, without going through the
        // thread's current slot.
        EXPECT_EQ(allocator->Alloc(kTooLarge), nullptr);
        EXPECT_EQ(allocator->AllocAligned(kTooLarge, 64), nullptr);
        EXPECT_EQ(allocator->AllocZeroed(1, kTooLarge), nullptr);
    }
}

TEST(VAllocator, AlignedAllocation) {
    VAllocator *allocator = VGetThreadAllocator();
    ASSERT_NE(allocator, nullptr);
    // 4 is a power of two but too small, while 24 on the next line is a multiple of 8 but no power
    // of two. Both must give null.
    EXPECT_EQ(allocator->AllocAligned(10, 4), nullptr);
    EXPECT_EQ(allocator->AllocAligned(10, 24), nullptr);
    for (uint64_t alignment : {8ull, 16ull, 64ull, 4096ull}) {
        void *p = allocator->AllocAligned(100, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
        // All 100 bytes are written, because aligning the address must not eat into the requested
        // size.
        memset(p, 1, 100);
        allocator->FreeAligned(p);
    }
    allocator->FreeAligned(nullptr);
    void *zero = allocator->AllocAligned(0, 64);
    ASSERT_NE(zero, nullptr);
    allocator->FreeAligned(zero);
}

TEST(VAllocator, SmallBlockClasses) {
    struct Case {
        uint64_t size;
        int expectedClass;
    };
    // Class k serves sizes up to 16 << k: 16 bytes fit class 0, 17 need class 1 (32 bytes) and
    // 1025 need class 7 (2048 bytes). From 2049 on there is no class, and the answer is -1.
    const Case cases[] = {{1, 0},    {16, 0},   {17, 1},   {32, 1},   {33, 2},
                          {1024, 6}, {1025, 7}, {2048, 7}, {2049, -1}};
    for (const Case &c : cases) {
        EXPECT_EQ(VSmallBlockAllocator::ClassOf(c.size), c.expectedClass) << c.size;
    }
    VHeapAllocator heap;
    ASSERT_TRUE(heap.Create(0, 0, 0));
    VSmallBlockAllocator small;
    ASSERT_TRUE(small.SetParent(&heap));
    // A null parent is refused. The valid one is set again afterwards, so the allocations below
    // have a known parent.
    EXPECT_FALSE(small.SetParent(nullptr));
    ASSERT_TRUE(small.SetParent(&heap));
    for (const Case &c : cases) {
        void *p = small.Alloc(c.size);
        ASSERT_NE(p, nullptr);
        // The 2049-byte block comes from the parent and so is not owned, yet Free below must still
        // accept it.
        EXPECT_EQ(small.OwnsAddress(p), c.expectedClass >= 0) << c.size;
        small.Free(p);
    }
}

TEST(VAllocator, PoolExhaustionDoubleFreeAndRealloc) {
    VHeapAllocator heap;
    ASSERT_TRUE(heap.Create(0, 0, 0));
    VSmallBlockAllocator small;
    ASSERT_TRUE(small.SetParent(&heap));
    std::vector<void *> blocks;
    for (int i = 0; i < VSmallBlockAllocator::kVSmallBlockPoolBlocks; ++i) {
        // 40 bytes fall in class 2 (33 to 64), so this loop takes every block of that one pool.
        blocks.push_back(small.Alloc(40));
        ASSERT_TRUE(small.OwnsAddress(blocks.back()));
    }
    EXPECT_EQ(small.ClassCount(2), VSmallBlockAllocator::kVSmallBlockPoolBlocks);
    void *overflow = small.Alloc(40); // the 1025th block of the class comes from the parent
    ASSERT_NE(overflow, nullptr);
    EXPECT_FALSE(small.OwnsAddress(overflow));
    small.Free(overflow);
    small.Free(blocks[5]);
    small.Free(blocks[5]); // a second release is ignored
    // Two releases of the same block lower the count once, and the overflow block was never part
    // of it.
    EXPECT_EQ(small.ClassCount(2), VSmallBlockAllocator::kVSmallBlockPoolBlocks - 1);
    void *again = small.Alloc(40); // the freed block comes back (last in, first out)
    EXPECT_EQ(again, blocks[5]);
    // The vector still names each block exactly once, because the block handed out again is
    // blocks[5] itself.
    for (void *p : blocks) {
        small.Free(p);
    }
    EXPECT_EQ(small.ClassCount(2), 0);

    auto *p = static_cast<uint8_t *>(small.Alloc(20));
    // A request for 20 bytes gets a 32-byte block of class 1, so writing 32 bytes stays inside it.
    for (int i = 0; i < 32; ++i) {
        p[i] = static_cast<uint8_t>(i);
    }
    // 30 bytes still fit the 32-byte block, so the address must not change. The 40 bytes asked for
    // next need class 2 and force a move.
    EXPECT_EQ(small.Realloc(p, 30), p);
    auto *moved = static_cast<uint8_t *>(small.Realloc(p, 40));
    ASSERT_NE(moved, p);
    // The move must copy the whole 32-byte block, not just the 20 or 30 bytes last asked for.
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(moved[i], i);
    }
    EXPECT_EQ(small.Realloc(p, 50), nullptr); // p is no longer a block in use
    small.Free(moved);
}

TEST(VAllocator, FixedBlockPoolRefusesBadShapes) {
    VHeapAllocator heap;
    ASSERT_TRUE(heap.Create(0, 0, 0));
    VFixedBlockPool pool;
    EXPECT_FALSE(pool.Create(nullptr, 4, 16));
    EXPECT_FALSE(pool.Create(&heap, 0, 16));
    EXPECT_FALSE(pool.Create(&heap, 4, 0));
    // 0x10000 * 0x10000 is 2^32, one more than 32 bits can hold.
    EXPECT_FALSE(pool.Create(&heap, 0x10000, 0x10000)); // area beyond 32 bits
    ASSERT_TRUE(pool.Create(&heap, 4, 20));
    // The block size of 20 is rounded up to 32, so the 32-byte request below fits.
    EXPECT_EQ(pool.BlockSize(), 32u);
    void *a = pool.Alloc(32);
    ASSERT_TRUE(pool.Owns(a));
    EXPECT_FALSE(pool.Owns(static_cast<uint8_t *>(a) + 1));
    pool.Free(static_cast<uint8_t *>(a) + 1); // not a block boundary: ignored
    EXPECT_EQ(pool.InUseCount(), 1);
    pool.Free(a);
    EXPECT_EQ(pool.InUseCount(), 0);
    EXPECT_EQ(pool.AllocZeroed(0, 8), nullptr);
}

TEST(VAllocator, ReleaseOnAnotherSlotGoesToTheOwningAllocator) {
    SlotGuard guard;
    VSetThreadAllocator(2);
    // 24 bytes come from the class 1 pool. The 5000 bytes below exceed the largest class, so they
    // come from the parent, and the two releases take different routes.
    void *small = VMalloc(24);
    void *large = VMalloc(5000);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    // The cast relies on slot 2 holding a small-block allocator.
    VSmallBlockAllocator *allocator = static_cast<VSmallBlockAllocator *>(VGetAllocatorSlot(2));
    EXPECT_TRUE(allocator->OwnsAddress(small));
    // Slot 2 is shared by the whole process, so the test compares with this count instead of
    // expecting an absolute number.
    int before = allocator->ClassCount(1);
    // Released by another thread on slot 0: the pool block must return to its pool, not to the C heap.
    std::thread other([&] {
        VFree(small);
        VFree(large);
    });
    // The join makes sure both releases are done before the count is read.
    other.join();
    EXPECT_EQ(allocator->ClassCount(1), before - 1);
    void *resized = VMalloc(20);
    VSetThreadAllocator(0);
    resized = VRealloc(resized, 3000); // a pool block resized from slot 0 moves out of the pool
    ASSERT_NE(resized, nullptr);
    EXPECT_FALSE(allocator->OwnsAddress(resized));
    VFree(resized);
}

TEST(VAllocator, SlotIndexOutsideRangeIsIgnored) {
    SlotGuard guard;
    // Starting from slot 1 tells an ignored index apart from one that falls back to slot 0.
    VSetThreadAllocator(1);
    VAllocator *before = VGetThreadAllocator();
    VSetThreadAllocator(3);
    VSetThreadAllocator(-1);
    EXPECT_EQ(VGetThreadAllocator(), before);
    EXPECT_EQ(before, VGetAllocatorSlot(1));
}

TEST(VAllocator, GlobalOperatorsReturnNullInsteadOfThrowing) {
    // The standard operator would throw std::bad_alloc here. With these operators a caller has to
    // test the result for null.
    void *p = operator new(kTooLarge);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(operator new[](kTooLarge), nullptr);
    EXPECT_EQ(operator new(kTooLarge, std::nothrow), nullptr);
    EXPECT_EQ(operator new(kTooLarge, std::align_val_t(64)), nullptr);
    // An alignment of 64 is above the usual default for new, so new[] and delete[] below use the
    // overloads that take an alignment.
    struct alignas(64) Wide {
        char bytes[64];
    };
    auto *w = new Wide[3];
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 64, 0u);
    delete[] w;
    auto *sized = new int(5);
    ::operator delete(sized, sizeof(int));
}

TEST(VAllocator, ConcurrentSmallBlockUse) {
    SlotGuard guard;
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&failed, t] {
            VSetThreadAllocator(2);
            std::vector<uint8_t *> live;
            for (int i = 0; i < 2000; ++i) {
                // Sizes run from 1 to 300, so the threads compete for classes 0 to 5. For t = 2
                // and i = 10 the size is 1 + 372 % 300 = 73, which is class 3.
                auto *p = static_cast<uint8_t *>(VMalloc(static_cast<uint64_t>(1 + (i * 37 + t) % 300)));
                if (p == nullptr) {
                    failed = true;
                    return;
                }
                *p = static_cast<uint8_t>(t);
                live.push_back(p);
                if (live.size() > 50) {
                    // Each block carries its thread's number. If two threads were handed the same
                    // block, one could find the other's number here.
                    if (*live.front() != t) {
                        failed = true;
                    }
                    VFree(live.front());
                    live.erase(live.begin());
                }
            }
            for (uint8_t *p : live) {
                VFree(p);
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(failed);
}

} // namespace
