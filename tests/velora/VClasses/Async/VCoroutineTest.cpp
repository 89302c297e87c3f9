// Fibers, coroutines and the scheduler on a real event loop.
#include "velora/VClasses/Async/VCoroutine.h"
#include "velora/VClasses/Async/VAwaiter.h"
#include "velora/VClasses/Async/VEventLoop.h"
#include "velora/VClasses/Async/VFiber.h"
#include "velora/VClasses/Async/VScheduler.h"

#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VThread.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <string>
#include <vector>

namespace {

struct PingPong {
    VFiber *main;
    VFiber *fiber;
    std::vector<int> steps;
    unsigned fiberMxcsr;
};

void PingPongEntry(void *user) {
    PingPong *state = static_cast<PingPong *>(user);
    // Volatile forces real memory reads and writes, so the value has to survive on the fiber's own
    // stack. Doubled after each of three switches, it goes 1.5, 3, 6, 12.
    volatile double local = 1.5; // must survive the switches
    for (int i = 0; i < 3; ++i) {
        state->steps.push_back(10 + i);
        // Returns only when the test switches in again, so each round of the loop spans two visits
        // to the fiber.
        VFiber::Switch(state->fiber, state->main);
        local = local * 2;
    }
    // Read on the last visit, while the thread itself is set to round towards zero, so a leaked
    // thread setting would show here.
    state->fiberMxcsr = _mm_getcsr();
    // No Switch follows. Returning from the entry has to hand control back to the caller, which
    // the test's fourth Switch depends on.
    state->steps.push_back(static_cast<int>(local));
}

// RunLoopUntilIdle drives |loop| until |scheduler| has no live coroutine (or a second has passed).
void RunLoopUntilIdle(VEventLoop *loop, VScheduler *scheduler) {
    // The 2000 ms limit turns a stuck coroutine into a failed expectation in the calling test
    // instead of an endless loop.
    uint64_t start = VOsMonotonicMs();
    while (scheduler->GetAliveCount() > 0 && VOsMonotonicMs() - start < 2000)
        loop->RunOnce(50, true);
}

} // namespace

TEST(VFiberTest, SwitchesBackAndForthKeepingStateAndControlWords) {
    PingPong state;
    // The thread must become a fiber itself first, because Switch needs a source to save and a
    // place to come back to.
    state.main = VFiber::FromThread();
    ASSERT_NE(state.main, nullptr);
    state.fiber = VFiber::Create(PingPongEntry, &state, 0);
    ASSERT_NE(state.fiber, nullptr);
    // Kept so the thread's own mode can be put back before the remaining checks. The mask 0x6000
    // covers the two rounding-control bits of MXCSR, and setting both selects rounding towards
    // zero.
    unsigned saved = _mm_getcsr();
    // The thread rounds towards zero; the fiber must keep its own (default) rounding.
    _mm_setcsr((saved & ~0x6000u) | 0x6000u);
    // Four visits for a loop of three rounds: the first three end at the fiber's Switch with 10,
    // 11 and 12, and the fourth leaves the loop and pushes the final 12 from the doubled local.
    for (int i = 0; i < 4; ++i) {
        state.steps.push_back(i);
        VFiber::Switch(state.main, state.fiber);
    }
    EXPECT_EQ(_mm_getcsr() & 0x6000u, 0x6000u) << "the thread's rounding mode came back";
    _mm_setcsr(saved);
    EXPECT_EQ(state.fiberMxcsr & 0x6000u, 0u);
    EXPECT_EQ(state.steps, (std::vector<int>{0, 10, 1, 11, 2, 12, 3, 12}));
    EXPECT_EQ(state.fiber->caller, state.main);
    VFiber::Switch(state.main, state.main); // same fiber: nothing
    VFiber::Switch(nullptr, state.fiber);
    VFiber::Delete(state.fiber);
    VFiber::Delete(state.main);
    VFiber::Delete(nullptr);
}

namespace {

struct SleepOrder {
    VEventLoop *loop;
    std::string order;
};

struct Sleeper {
    SleepOrder *shared;
    uint32_t ms;
    char name;
};

void *SleepBody(void *arg) {
    Sleeper *sleeper = static_cast<Sleeper *>(arg);
    VCoroutine::Sleep(sleeper->shared->loop, sleeper->ms);
    sleeper->shared->order += sleeper->name;
    return nullptr;
}

} // namespace

TEST(VCoroutineTest, SpawnedCoroutinesSleepAndFinishInDeadlineOrder) {
    VEventLoop loop;
    SleepOrder shared = {&loop, ""};
    // Spawned in the order c, a, b with delays of 40, 1 and 20 ms, so the expected "abc" can come
    // only from the deadlines, not from the spawn order.
    Sleeper sleepers[3] = {{&shared, 40, 'c'}, {&shared, 1, 'a'}, {&shared, 20, 'b'}};
    {
        VScheduler scheduler(&loop);
        for (Sleeper &sleeper : sleepers)
            ASSERT_TRUE(scheduler.Spawn(SleepBody, &sleeper, 0));
        EXPECT_EQ(scheduler.GetAliveCount(), 3);
        // A refused spawn must not be counted as alive either, or the count below would never come
        // back to 0.
        EXPECT_FALSE(scheduler.Spawn(nullptr, nullptr, 0));
        RunLoopUntilIdle(&loop, &scheduler);
        EXPECT_EQ(scheduler.GetAliveCount(), 0);
    }
    EXPECT_EQ(shared.order, "abc");
    VScheduler orphan(nullptr);
    EXPECT_FALSE(orphan.Spawn(SleepBody, &sleepers[0], 0));
}

TEST(VCoroutineTest, BodyThatReturnsAtOnceAndOutsideCalls) {
    VCoroutine::Yield(); // outside any coroutine: nothing
    EXPECT_FALSE(VCoroutine::IsCancelled());
    int calls = 0;
    // The lambda captures nothing, so it converts to a plain function pointer, and the counter has
    // to travel through arg.
    VCoroutine coroutine(
        [](void *arg) -> void * {
            ++*static_cast<int *>(arg);
            return nullptr;
        },
        &calls, 0);
    // A requested stack size of 0 selects the default.
    EXPECT_EQ(coroutine.stackSize, kVCoroutineDefaultStack);
    int hookCalls = 0;
    // Has to be set before the first Resume, because the body never yields and so finishes inside
    // that call.
    coroutine.doneHook = [](VCoroutine *, void *user) { ++*static_cast<int *>(user); };
    coroutine.doneUser = &hookCalls;
    VCoroutine::Resume(&coroutine);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(coroutine.finished);
    EXPECT_EQ(hookCalls, 1) << "the done hook runs inside the first Resume";
    VCoroutine::Resume(&coroutine);
    EXPECT_EQ(calls, 1) << "resuming a finished coroutine does nothing";
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(VCoroutine::Current(), nullptr);
}

namespace {

struct Nested {
    std::string trace;
    VCoroutine *inner;
};

void *InnerBody(void *arg) {
    Nested *nested = static_cast<Nested *>(arg);
    nested->trace += "i1 ";
    VCoroutine::Yield();
    nested->trace += "i2 ";
    return nullptr;
}

void *OuterBody(void *arg) {
    Nested *nested = static_cast<Nested *>(arg);
    nested->trace += "o1 ";
    // Runs the inner coroutine up to its Yield and then continues here, which gives "o1 i1 o2".
    VCoroutine::Resume(nested->inner);
    nested->trace += "o2 "; // the inner yield came back here, not to the thread
    EXPECT_EQ(VCoroutine::Current()->arg, arg);
    // This yield goes back to the test, which adds "t" before resuming the outer coroutine a
    // second time.
    VCoroutine::Yield();
    VCoroutine::Resume(nested->inner);
    nested->trace += "o3 ";
    return nullptr;
}

} // namespace

TEST(VCoroutineTest, CoroutineResumesAnotherAndGetsControlBack) {
    Nested nested;
    VCoroutine inner(InnerBody, &nested, 0);
    VCoroutine outer(OuterBody, &nested, 0);
    // Filled in after construction because both coroutines take the address of nested. It must be
    // set before outer first runs.
    nested.inner = &inner;
    VCoroutine::Resume(&outer);
    nested.trace += "t ";
    VCoroutine::Resume(&outer);
    EXPECT_EQ(nested.trace, "o1 i1 o2 t i2 o3 ");
    EXPECT_TRUE(inner.finished);
    EXPECT_TRUE(outer.finished);
}

TEST(VCoroutineTest, EarlyResumedSleepCancelsItsTimer) {
    VEventLoop loop;
    struct State {
        VEventLoop *loop;
        bool woke = false;
    } state;
    state.loop = &loop;
    VCoroutine coroutine(
        [](void *arg) -> void * {
            State *s = static_cast<State *>(arg);
            VCoroutine::Sleep(s->loop, 0); // returns at once
            // The zero sleep above does not yield, so a single Resume gets this far and leaves
            // exactly one timer in the heap.
            VCoroutine::Sleep(s->loop, 100000);
            s->woke = true;
            return nullptr;
        },
        &state, 0);
    VCoroutine::Resume(&coroutine);
    EXPECT_EQ(loop.heapSize, 1u);
    // Comes long before the 100-second deadline. Sleep has to take its timer out on the way back,
    // since the coroutine is a local that will be gone before such a timer could fire.
    VCoroutine::Resume(&coroutine); // resumed by another path
    EXPECT_TRUE(state.woke);
    EXPECT_EQ(loop.heapSize, 0u) << "the sleep's timer was cancelled";
}

namespace {

struct Abandoned {
    VEventLoop *loop;
    VCoroutine *self[2];
    int index;
};

void *ParkBody(void *arg) {
    Abandoned *state = static_cast<Abandoned *>(arg);
    // Spawn reports only success, so each coroutine records its own pointer. The test needs both
    // to delete them later.
    state->self[state->index++] = VCoroutine::Current();
    VCoroutine::Sleep(state->loop, 100000);
    return nullptr;
}

} // namespace

TEST(VCoroutineTest, DestroyingSchedulerWithLiveCoroutinesWarns) {
    VEventLoop loop;
    Abandoned state = {&loop, {nullptr, nullptr}, 0};
    std::string output;
    {
        VScheduler scheduler(&loop);
        ASSERT_TRUE(scheduler.Spawn(ParkBody, &state, 0));
        ASSERT_TRUE(scheduler.Spawn(ParkBody, &state, 0));
        // One pass has to start both coroutines and leave them parked in their sleeps, so that two
        // are alive when the scheduler is destroyed.
        loop.RunOnce(0, true);
        ASSERT_EQ(scheduler.GetAliveCount(), 2);
        // Capturing starts as the last statement of the scope, so the output holds what the
        // scheduler's destructor prints.
        testing::internal::CaptureStdout();
        // The scheduler goes first; the loop still holds both sleep timers.
    }
    output = testing::internal::GetCapturedStdout();
    // The text says that two coroutines had not finished at destruction. These checks match the
    // literal wording, so a change to the warning must be repeated here.
    EXPECT_NE(output.find("析构时还有 2 个协程没跑完 (alive=2)"), std::string::npos) << output;
    EXPECT_NE(output.find("[VScheduler]"), std::string::npos) << output;
    EXPECT_NE(output.find("VScheduler:57"), std::string::npos) << output;
    // The abandoned coroutines were not freed; this test owns them now. Their timers must not fire.
    while (loop.heapSize > 0)
        loop.CancelTimer(loop.timerHeap[0]->id);
    for (VCoroutine *coroutine : state.self) {
        ASSERT_NE(coroutine, nullptr);
        EXPECT_FALSE(coroutine->finished);
        // A hook left in place could call into the destroyed scheduler if the coroutine ever
        // finished.
        EXPECT_EQ(coroutine->doneHook, nullptr);
        delete coroutine;
    }
}

namespace {

struct WakeWait {
    VEventLoop *loop;
    VAwaiter *awaiter = nullptr;
    bool resumed = false;
};

void *WaitForWake(void *arg) {
    WakeWait *state = static_cast<WakeWait *>(arg);
    VAwaiter awaiter;
    // The fields are filled by hand and the body parks with a bare Yield instead of Wait. No timer
    // or token takes part, so only Wake can bring this coroutine back.
    awaiter.coroutine = VCoroutine::Current();
    awaiter.scheduler = VScheduler::Current();
    awaiter.loop = state->loop;
    awaiter.timerId = 0;
    awaiter.claimed.store(0);
    awaiter.closed = 0;
    awaiter.error = 0;
    awaiter.preparedWake = nullptr;
    awaiter.preparedTask = nullptr;
    // Stored before yielding, so the test can read it as soon as the first loop pass returns.
    state->awaiter = &awaiter;
    VCoroutine::Yield();
    state->awaiter = nullptr;
    state->resumed = true;
    return nullptr;
}

} // namespace

TEST(VCoroutineTest, AwaiterWakeFromAnotherThreadResumesOnce) {
    VEventLoop loop;
    VScheduler scheduler(&loop);
    WakeWait state;
    state.loop = &loop;
    ASSERT_TRUE(scheduler.Spawn(WaitForWake, &state, 0));
    // Runs the coroutine up to its Yield before any thread exists, which is why a plain pointer is
    // enough here.
    loop.RunOnce(0, true);
    ASSERT_NE(state.awaiter, nullptr);
    VAwaiter *awaiter = state.awaiter;
    uint32_t ids[2];
    for (uint32_t &id : ids) {
        ASSERT_TRUE(VThreadCreate(
            [](void *user) -> int64_t {
                VAwaiter::Wake(static_cast<VAwaiter *>(user));
                return 0;
            },
            awaiter, &id));
    }
    // Both threads are joined before the loop runs again. The coroutine stays parked until then,
    // so its stack-held awaiter is still alive for both Wake calls, including the one that comes
    // second.
    for (uint32_t id : ids)
        EXPECT_TRUE(VThreadJoin(id, 5000));
    RunLoopUntilIdle(&loop, &scheduler);
    EXPECT_TRUE(state.resumed);
    EXPECT_EQ(scheduler.GetAliveCount(), 0);
}

namespace {

int Recurse(int depth) {
    // Volatile keeps the compiler from dropping the array, so each call really uses at least 1 KB
    // of stack.
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth == 0)
        return frame[0];
    // Adding after the call prevents a tail call that would reuse the frame. Depth 4096 means 4097
    // nested frames, a little over 4 MB.
    return Recurse(depth - 1) + frame[0];
}

} // namespace

TEST(VFiberDeathTest, StackOverflowHitsTheGuardPage) {
    // This style runs the death test in a freshly started process instead of a bare fork, which
    // suits a binary whose other tests create threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            VFiber *main = VFiber::FromThread();
            VFiber *fiber = VFiber::Create([](void *) { Recurse(4096); }, nullptr, kVFiberMinStack);
            VFiber::Switch(main, fiber);
        },
        "");
}
