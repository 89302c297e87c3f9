// Tests of the locks and the thread registry: recursion, a condition-variable wait deep in recursion,
// contention, thread creation, joining (timed, twice, own id), detaching, record reuse, adoption, and the
// shutdown clearing that must leave running threads' records alone.
#include "velora/VClasses/Base/VThread.h"
#include "velora/VClasses/Base/VCondVar.h"
#include "velora/VClasses/Base/VRecursiveMutex.h"
#include "velora/VClasses/Base/VSpinLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(Locks, CondVarWaitAtDepthThreeLetsAnotherThreadIn) {
    VRecursiveMutex mutex;
    VCondVar cond(&mutex);
    std::atomic<bool> waiting{false};
    bool flag = false; // guarded by mutex
    std::thread other([&] {
        while (!waiting.load())
            std::this_thread::yield();
        mutex.Lock(); // possible only because the waiter released all three levels
        flag = true;
        cond.Signal();
        mutex.Unlock();
    });
    mutex.Lock();
    mutex.Lock();
    mutex.Lock();
    waiting.store(true);
    while (!flag)
        cond.Wait(kVCondVarInfinite);
    EXPECT_EQ(mutex.depth, 3);
    EXPECT_TRUE(mutex.IsHeldByCaller());
    mutex.Unlock();
    mutex.Unlock();
    EXPECT_TRUE(mutex.IsHeldByCaller());
    mutex.Unlock();
    EXPECT_FALSE(mutex.IsHeldByCaller());
    other.join();
    std::thread taker([&] {
        EXPECT_TRUE(mutex.TryLock()) << "three unlocks free the lock";
        mutex.Unlock();
    });
    taker.join();
}

TEST(Locks, CondVarTimesOutAndKeepsTheLock) {
    VRecursiveMutex mutex;
    VCondVar cond(&mutex);
    VMutexLocker hold(&mutex);
    mutex.Lock();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(cond.Wait(40));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    EXPECT_EQ(mutex.depth, 2);
    mutex.Unlock();
}

TEST(Locks, UnlockByANonHolderDoesNothing) {
    VRecursiveMutex mutex;
    mutex.Lock();
    std::thread intruder([&] { mutex.Unlock(); });
    intruder.join();
    EXPECT_TRUE(mutex.IsHeldByCaller());
    EXPECT_EQ(mutex.depth, 1);
    mutex.Unlock();
}

TEST(Locks, MutexAndSpinLockSerialiseEightThreads) {
    VRecursiveMutex mutex;
    VSpinLock spin;
    long counter = 0, spinCounter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; i++) {
                VMutexLocker outer(&mutex);
                VMutexLocker inner(&mutex);
                counter++;
                VSpinLocker s(&spin);
                spinCounter++;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(counter, 8 * 20000);
    EXPECT_EQ(spinCounter, 8 * 20000);
}

std::atomic<int> gRelease{0};

int64_t WaitForRelease(void *argument) {
    while (gRelease.load() == 0)
        VThreadSleep(1);
    return (int64_t)(intptr_t)argument;
}

int64_t ReturnArgument(void *argument) {
    return (int64_t)(intptr_t)argument;
}

int64_t ReturnWide(void *) {
    return 0x123456789ABCDEF0ll;
}

TEST(Threads, CreateJoinDetachTable) {
    gRelease = 1;
    uint32_t id = 0;
    // Create and join: the result and the full 64 bits.
    ASSERT_TRUE(VThreadCreate(ReturnWide, nullptr, &id));
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, VThreadCurrentId());
    int64_t result = 0;
    EXPECT_TRUE(VThreadJoinResult(id, kVThreadInfinite, &result));
    EXPECT_EQ(result, 0x123456789ABCDEF0ll);
    // Joining twice: the second finds nothing.
    EXPECT_FALSE(VThreadJoin(id, kVThreadInfinite));
    // The caller's own id and unknown ids.
    EXPECT_FALSE(VThreadJoin(VThreadCurrentId(), kVThreadInfinite));
    EXPECT_FALSE(VThreadJoin(0, 10));
    EXPECT_FALSE(VThreadJoin(0x7FFFFFF0u, 10));
    VThreadDetach(0x7FFFFFF0u);
    EXPECT_FALSE(VThreadCreate(nullptr, nullptr, &id));

    // A timed join shorter than the body fails and may be repeated; then an endless join succeeds.
    gRelease = 0;
    ASSERT_TRUE(VThreadCreate(WaitForRelease, (void *)(intptr_t)7, &id));
    EXPECT_FALSE(VThreadJoin(id, 30));
    EXPECT_FALSE(VThreadJoin(id, 0));
    gRelease = 1;
    EXPECT_TRUE(VThreadJoinResult(id, kVThreadInfinite, &result));
    EXPECT_EQ(result, 7);

    // A detached thread cannot be joined, running or ended.
    gRelease = 0;
    ASSERT_TRUE(VThreadCreate(WaitForRelease, nullptr, &id));
    VThreadDetach(id);
    EXPECT_FALSE(VThreadJoin(id, 10));
    gRelease = 1;
}

TEST(Threads, EndedDetachedRecordsAreReused) {
    uint32_t id = 0;
    ASSERT_TRUE(VThreadCreate(ReturnArgument, nullptr, &id));
    ASSERT_TRUE(VThreadJoin(id, kVThreadInfinite));
    int records = VThreadRegistryRecordCount();
    int running = VThreadRegistryRunningCount();
    for (int i = 0; i < 20; i++) {
        ASSERT_TRUE(VThreadCreate(ReturnArgument, (void *)(intptr_t)i, &id));
        if (i % 2) {
            ASSERT_TRUE(VThreadJoin(id, kVThreadInfinite));
            continue;
        }
        VThreadDetach(id);
        // Let the detached thread end, so that its record turns reusable.
        for (int wait = 0; wait < 5000 && VThreadRegistryRunningCount() > running; wait++)
            VThreadSleep(1);
    }
    // Ended threads give their records back: the registry stays small instead of growing by 20.
    EXPECT_LE(VThreadRegistryRecordCount(), records + 1);
}

TEST(Threads, ManyThreadsAtOnce) {
    std::vector<uint32_t> ids(16);
    for (size_t i = 0; i < ids.size(); i++)
        ASSERT_TRUE(VThreadCreate(ReturnArgument, (void *)(intptr_t)(i * 3), &ids[i]));
    for (size_t i = 0; i < ids.size(); i++) {
        int64_t result = -1;
        EXPECT_TRUE(VThreadJoinResult(ids[i], kVThreadInfinite, &result));
        EXPECT_EQ(result, (int64_t)(i * 3));
    }
}

TEST(Threads, ClearingKeepsRunningThreadsRecords) {
    gRelease = 0;
    uint32_t detached = 0, joinable = 0;
    ASSERT_TRUE(VThreadCreate(WaitForRelease, nullptr, &detached));
    VThreadDetach(detached);
    ASSERT_TRUE(VThreadCreate(WaitForRelease, (void *)(intptr_t)5, &joinable));
    VThreadRegistryClear();
    EXPECT_GE(VThreadRegistryRecordCount(), 2);
    VThreadRegistryShutdown();
    gRelease = 1; // both bodies now end and write into their records, which must still exist
    int64_t result = 0;
    EXPECT_TRUE(VThreadJoinResult(joinable, kVThreadInfinite, &result)) << "a later join still finds it";
    EXPECT_EQ(result, 5);
    for (int wait = 0; wait < 2000 && VThreadRegistryRecordCount() > 0; wait++) {
        VThreadRegistryClear();
        VThreadSleep(1);
    }
    EXPECT_EQ(VThreadRegistryRecordCount(), 0) << "ended records are freed by a later clear";
    uint32_t id = 0;
    EXPECT_TRUE(VThreadCreate(ReturnArgument, nullptr, &id)) << "the registry stays usable after shutdown";
    EXPECT_TRUE(VThreadJoin(id, kVThreadInfinite));
}

TEST(ThreadsDeathTest, OnlyTheFirstThreadIsAdopted) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            VThreadRegistryClear();
            bool first = VThreadAdoptCurrent();
            bool second = VThreadAdoptCurrent();
            exit(first && !second ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            VThreadRegistryClear();
            uint32_t id = 0;
            VThreadCreate(ReturnArgument, nullptr, &id);
            VThreadJoin(id, kVThreadInfinite);
            exit(VThreadAdoptCurrent() ? 1 : 0); // a record exists: refused
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
