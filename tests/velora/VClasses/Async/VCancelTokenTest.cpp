// Timed coroutine waits: completion, time-out and cancellation racing for one awaiter.
#include "velora/VClasses/Async/VCancelToken.h"
#include "velora/VClasses/Async/VAwaiter.h"
#include "velora/VClasses/Async/VCoroutine.h"
#include "velora/VClasses/Async/VEventLoop.h"
#include "velora/VClasses/Async/VScheduler.h"

#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VThread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// One waiting coroutine: publishes its awaiter, waits, records the result.
struct Waiter {
    VEventLoop *loop;
    VCancelToken *token;
    int32_t timeoutMs;
    // Copied into the coroutine's cancelShield before it waits. With 0 the attached token can end
    // the wait, with 1 the token is ignored.
    int32_t shield = 0;
    // Points at a local inside WaitBody, so it may be used only while that coroutine is still
    // waiting. It is atomic because helper threads poll it.
    std::atomic<VAwaiter *> published{nullptr};
    int32_t result = 1;
    uint64_t elapsedMs = 0;
};

void *WaitBody(void *arg) {
    Waiter *waiter = static_cast<Waiter *>(arg);
    VCoroutine *self = VCoroutine::Current();
    VCancelToken::Attach(self, waiter->token);
    self->cancelShield = waiter->shield;
    VAwaiter awaiter;
    if (!VAwaiter::Init(&awaiter, waiter->loop))
        return nullptr;
    // Published only after Init succeeded, so a helper thread never sees a half-built awaiter.
    waiter->published.store(&awaiter);
    uint64_t start = VOsMonotonicMs();
    waiter->result = VAwaiter::Wait(&awaiter, waiter->timeoutMs);
    waiter->elapsedMs = VOsMonotonicMs() - start;
    // The awaiter lives on this coroutine's stack and dies on return, so the pointer is withdrawn
    // first.
    waiter->published.store(nullptr);
    return nullptr;
}

// Gives up after 30 seconds, so a lost wake shows up as failed expectations instead of a hung
// test.
void RunUntilIdle(VEventLoop *loop, VScheduler *scheduler) {
    uint64_t start = VOsMonotonicMs();
    while (scheduler->GetAliveCount() > 0 &&
           VOsMonotonicMs() - start < 30000) // generous: a busy machine is slow
        loop->RunOnce(20, true);
}

int64_t WakeLater(void *user) {
    Waiter *waiter = static_cast<Waiter *>(user);
    while (!waiter->published.load())
        VOsSleepMs(1);
    // Publishing comes just before Wait, so this pause gives the coroutine time to park. It makes
    // that order likely, not certain.
    VOsSleepMs(5);
    VAwaiter::Wake(waiter->published.load());
    return 0;
}

struct CancelJob {
    VCancelToken *token;
    Waiter *waiter;
};

int64_t CancelLater(void *user) {
    CancelJob *job = static_cast<CancelJob *>(user);
    while (!job->waiter->published.load())
        VOsSleepMs(1);
    VOsSleepMs(5);
    VCancelToken::Cancel(job->token, 1);
    return 0;
}

} // namespace

TEST(VCancelTokenTest, WaitTimesOut) {
    VEventLoop loop;
    VScheduler scheduler(&loop);
    Waiter waiter{&loop, nullptr, 20};
    ASSERT_TRUE(scheduler.Spawn(WaitBody, &waiter, 0));
    RunUntilIdle(&loop, &scheduler);
    EXPECT_EQ(waiter.result, kVAwaitTimedOut);
    // Accepts 19 for a 20 ms time-out, one millisecond of slack for whole-millisecond clock
    // readings.
    EXPECT_GE(waiter.elapsedMs, 19u);
    EXPECT_EQ(loop.heapSize, 0u);
}

TEST(VCancelTokenTest, WakeFromAnotherThreadBeatsTheTimeout) {
    VEventLoop loop;
    VScheduler scheduler(&loop);
    VCancelToken token(nullptr);
    // The 10-second limit is far longer than the helper's 5 ms pause, so the awaiter is still
    // published when the wake arrives.
    Waiter waiter{&loop, &token, 10000};
    ASSERT_TRUE(scheduler.Spawn(WaitBody, &waiter, 0));
    uint32_t id;
    ASSERT_TRUE(VThreadCreate(WakeLater, &waiter, &id));
    RunUntilIdle(&loop, &scheduler);
    EXPECT_TRUE(VThreadJoin(id, 5000));
    EXPECT_EQ(waiter.result, kVAwaitWoken);
    EXPECT_EQ(loop.heapSize, 0u) << "the time-out timer was cancelled";
    // An entry left in the token's list would point into the stack of a finished coroutine.
    EXPECT_EQ(token.waiters, nullptr);
}

TEST(VCancelTokenTest, CancelFromAnotherThreadEndsEveryWait) {
    VEventLoop loop;
    VScheduler scheduler(&loop);
    VCancelToken parent(nullptr);
    VCancelToken token(&parent);
    // The middle waiter has a time-out and the others pass -1, so the empty heap checked below
    // also proves that cancellation removes a pending timer.
    Waiter waiters[3] = {{&loop, &token, -1}, {&loop, &token, 10000}, {&loop, &token, -1}};
    for (Waiter &waiter : waiters)
        ASSERT_TRUE(scheduler.Spawn(WaitBody, &waiter, 0));
    CancelJob job = {&token, &waiters[2]};
    uint32_t id;
    ASSERT_TRUE(VThreadCreate(CancelLater, &job, &id));
    RunUntilIdle(&loop, &scheduler);
    EXPECT_TRUE(VThreadJoin(id, 5000));
    for (Waiter &waiter : waiters)
        EXPECT_EQ(waiter.result, kVAwaitCancelled);
    EXPECT_EQ(scheduler.GetAliveCount(), 0);
    EXPECT_EQ(loop.heapSize, 0u);
    // Cancelling the child leaves its parent untouched, and a null token counts as not cancelled.
    EXPECT_FALSE(VCancelToken::IsCancelled(&parent));
    EXPECT_TRUE(VCancelToken::IsCancelled(&token));
    EXPECT_FALSE(VCancelToken::IsCancelled(nullptr));
}

TEST(VCancelTokenTest, CancelledAncestorAndShield) {
    VEventLoop loop;
    VScheduler scheduler(&loop);
    VCancelToken parent(nullptr);
    VCancelToken child(&parent);
    // Only the parent is cancelled, and before either coroutine is spawned. The child's status 7
    // can therefore come only from walking up to its ancestor.
    VCancelToken::Cancel(&parent, 7);
    EXPECT_EQ(VCancelToken::AncestorStatus(&child), 7u);
    Waiter cancelled{&loop, &child, -1};
    // Uses the same cancelled token, but needs a real time-out: with the shield up, cancellation
    // cannot end this wait.
    Waiter shielded{&loop, &child, 10};
    shielded.shield = 1;
    ASSERT_TRUE(scheduler.Spawn(WaitBody, &cancelled, 0));
    ASSERT_TRUE(scheduler.Spawn(WaitBody, &shielded, 0));
    RunUntilIdle(&loop, &scheduler);
    EXPECT_EQ(cancelled.result, kVAwaitCancelled) << "an ancestor's status cancels before waiting";
    EXPECT_EQ(shielded.result, kVAwaitTimedOut) << "a raised shield ignores the token";
    EXPECT_EQ(VAwaiter::Wait(nullptr, 0), kVAwaitInvalid);
}
