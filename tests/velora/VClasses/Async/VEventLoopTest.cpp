// The event loop: its socket table, timer heap and ids, task queue, watch dispatch, cross-thread posting and
// stopping, exit hooks and the list of live loops.
#include "velora/VClasses/Async/VEventLoop.h"

#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VThread.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Each callback appends one letter, so the text is the order in which the callbacks ran. The loop
// gets only a pointer to it, so it has to live as long as a callback may still run.
struct Trace {
    std::string text;
};

void AppendT(void *user) {
    static_cast<Trace *>(user)->text += 'T';
}
void AppendM(void *user) {
    static_cast<Trace *>(user)->text += 'M';
}

// When socketpair fails both ends stay -1, and the two close calls then merely return an error.
struct LoopSocketPair {
    int a = -1, b = -1;
    LoopSocketPair() {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends) == 0) {
            a = ends[0];
            b = ends[1];
        }
    }
    ~LoopSocketPair() {
        close(a);
        close(b);
    }
};

} // namespace

TEST(VEventLoopTest, SocketTableSurvivesRandomInsertsAndRemovals) {
    VEventLoop loop;
    // Sized once and never grown: the table keeps pointers to these records, and a reallocation
    // would leave them dangling.
    std::vector<VLoopWatch> records(200);
    std::set<int> present;
    // A fixed seed gives the same socket numbers on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        // The numbers serve only as table keys; this test opens no such descriptors.
        records[i] = {static_cast<int32_t>(random() % 100000), 0, nullptr, nullptr, nullptr};
        // The random numbers may repeat. A repeated one is not inserted, so the set and the table
        // hold the same sockets and their sizes can be compared at the end.
        if (present.count(records[i].socket))
            continue;
        ASSERT_TRUE(loop.FdTableInsert(&records[i]));
        present.insert(records[i].socket);
        if (loop.watchCount == 1)
            EXPECT_EQ(loop.watchCapacity, 16u);
        // Eight entries in 16 slots is half full and still fits; the ninth insert grows the table
        // to 32.
        if (loop.watchCount == 8)
            EXPECT_EQ(loop.watchCapacity, 16u);
        if (loop.watchCount == 9)
            EXPECT_EQ(loop.watchCapacity, 32u) << "the ninth entry doubles the table";
    }
    std::vector<int> order(present.begin(), present.end());
    std::shuffle(order.begin(), order.end(), random);
    for (size_t i = 0; i < order.size() / 2; ++i) {
        // The slot is looked up anew for each removal, so the test does not depend on a slot
        // number staying valid while the table changes.
        int64_t slot = loop.FdTableFind(order[i]);
        ASSERT_GE(slot, 0);
        loop.FdTableRemoveAt(static_cast<uint32_t>(slot));
        present.erase(order[i]);
        // Every remaining entry must still be reachable from its home slot (no tombstones).
        for (int socket : present)
            ASSERT_GE(loop.FdTableFind(socket), 0) << socket;
        EXPECT_EQ(loop.FdTableFind(order[i]), -1);
    }
    EXPECT_EQ(loop.watchCount, present.size());
    // The records are the test's own: empty the table before the loop frees its entries.
    for (int socket : present)
        loop.FdTableRemoveAt(static_cast<uint32_t>(loop.FdTableFind(socket)));
}

TEST(VEventLoopTest, TimersFireByDeadlineAndIdsGoStale) {
    VEventLoop loop;
    struct Fired {
        std::string order;
    } fired;
    // Each timer gets a tag of its own, and all tags point at one string. The timers are added as
    // c, a, b with delays of 30, 0 and 10 ms, so firing by deadline gives "abc" while firing in
    // order of adding would give "cab".
    struct Tag {
        Fired *fired;
        char name;
    } tags[3] = {{&fired, 'c'}, {&fired, 'a'}, {&fired, 'b'}};
    auto record = [](void *user) {
        Tag *tag = static_cast<Tag *>(user);
        tag->fired->order += tag->name;
    };
    loop.AddTimer(30, record, &tags[0]);
    loop.AddTimer(0, record, &tags[1]);
    uint64_t b = loop.AddTimer(10, record, &tags[2]);
    // A null callback is refused with id 0, which names no timer; cancelling 0 further down fails
    // for the same reason.
    EXPECT_EQ(loop.AddTimer(1, nullptr, nullptr), 0u);
    uint64_t start = VOsMonotonicMs();
    // One RunOnce may return before all three timers are due, so it is repeated. The time limit
    // turns a timer that never fires into a failed check instead of a hang.
    while (fired.order.size() < 3 && VOsMonotonicMs() - start < 30000) // a generous bound for a busy machine
        loop.RunOnce(100, true);
    EXPECT_EQ(fired.order, "abc");
    EXPECT_FALSE(loop.CancelTimer(b)) << "a fired one-shot timer's id is stale";

    // A recycled record: the old id does not reach the new timer.
    uint64_t first = loop.AddTimer(1000, record, &tags[0]);
    ASSERT_TRUE(loop.CancelTimer(first));
    uint64_t second = loop.AddTimer(1000, record, &tags[0]);
    // The low 32 bits of an id are the slot and the high 32 bits its generation. Slot s at
    // generation g gives (g << 32) + s; after the cancel the same slot comes back as ((g + 1) <<
    // 32) + s, so the old id no longer matches.
    EXPECT_EQ(second & 0xFFFFFFFFu, first & 0xFFFFFFFFu) << "same slot";
    EXPECT_EQ(second >> 32, (first >> 32) + 1) << "next generation";
    EXPECT_FALSE(loop.CancelTimer(first));
    EXPECT_EQ(loop.heapSize, 1u);
    EXPECT_TRUE(loop.CancelTimer(second));
    EXPECT_FALSE(loop.CancelTimer(0));
    // This id has generation 1 and slot 9999, far above the few timers added here, so the slot
    // number must be refused before a record is looked up by it.
    EXPECT_FALSE(loop.CancelTimer(0x100000000ull + 9999));
}

TEST(VEventLoopTest, HeapKeepsOrderUnderRandomCancels) {
    VEventLoop loop;
    std::mt19937 random(11);
    std::vector<uint64_t> ids;
    auto noop = [](void *) {};
    // Delays of 10000 to 14999 ms, and no run of the loop in this test: timers leave the heap only
    // by being cancelled, from random places in it.
    for (int i = 0; i < 300; ++i)
        ids.push_back(loop.AddTimer(10000 + random() % 5000, noop, nullptr));
    std::shuffle(ids.begin(), ids.end(), random);
    for (int i = 0; i < 150; ++i)
        ASSERT_TRUE(loop.CancelTimer(ids[i]));
    // Two rules must hold after the cancels. Each record's heapIndex names its own place in the
    // array, and no parent has a later deadline than its child: entries 5 and 6, for example, are
    // both compared with entry 2. Equal deadlines are allowed.
    for (uint32_t i = 0; i < loop.heapSize; ++i) {
        EXPECT_EQ(loop.timerHeap[i]->heapIndex, i);
        if (i > 0)
            EXPECT_LE(loop.timerHeap[(i - 1) / 2]->deadline, loop.timerHeap[i]->deadline);
    }
    EXPECT_EQ(loop.heapSize, 150u);
}

TEST(VEventLoopTest, CancellingFromOwnCallback) {
    VEventLoop loop;
    struct State {
        VEventLoop *loop;
        uint64_t id;
        int calls;
        bool cancelResult;
    };
    // cancelResult starts as the opposite of what is expected, here and for the repeating timer,
    // so a callback that never ran cannot pass the check.
    State oneShot = {&loop, 0, 0, true};
    // The id is stored after AddTimer returns. That is early enough, since the callback runs only
    // from RunDueTimers further down, on this same thread.
    oneShot.id = loop.AddTimer(
        0,
        [](void *user) {
            State *state = static_cast<State *>(user);
            ++state->calls;
            state->cancelResult = state->loop->CancelTimer(state->id);
        },
        &oneShot);
    State repeating = {&loop, 0, 0, false};
    // First delay 0, then an interval of 1 ms. A repeating timer's id is still valid inside its
    // own callback, so the cancel succeeds and must prevent the next run; a one-shot timer's id is
    // already stale by then.
    repeating.id = loop.AddTimerEx(
        0, 1,
        [](void *user) {
            State *state = static_cast<State *>(user);
            ++state->calls;
            state->cancelResult = state->loop->CancelTimer(state->id);
        },
        &repeating);
    // The first pass fires both timers. The 2 ms sleeps are longer than the interval, so the four
    // later passes would each find the repeating timer due if the cancel had not held.
    for (int i = 0; i < 5; ++i) {
        loop.RunDueTimers();
        VOsSleepMs(2);
    }
    EXPECT_EQ(oneShot.calls, 1);
    EXPECT_FALSE(oneShot.cancelResult);
    EXPECT_EQ(repeating.calls, 1);
    EXPECT_TRUE(repeating.cancelResult);
    EXPECT_EQ(loop.heapSize, 0u);
}

TEST(VEventLoopTest, LateRepeatingTimerDoesNotCatchUp) {
    // A one-second interval and a first run that overruns two of them (the second run is then late as well):
    // the checks after the second run have a second's room on a busy machine.
    constexpr uint32_t kIntervalMs = 1000;
    constexpr uint32_t kOverrunMs = 2100;
    VEventLoop loop;
    int calls = 0;
    loop.AddTimerEx(
        0, kIntervalMs,
        [](void *user) {
            int *count = static_cast<int *>(user);
            // Only the first call sleeps. If it starts at t it ends after t + 2100, when the runs
            // for t + 1000 and t + 2000 have both been missed; a timer that caught up would still
            // have one due at the third RunDueTimers.
            if (++*count == 1)
                VOsSleepMs(kOverrunMs);
        },
        &calls);
    EXPECT_TRUE(loop.RunDueTimers());
    EXPECT_EQ(calls, 1);
    uint64_t beforeSecond = VOsMonotonicMs();
    EXPECT_TRUE(loop.RunDueTimers()) << "a late timer fires once more";
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(loop.RunDueTimers()) << "then waits a full interval";
    EXPECT_EQ(calls, 2);
    // The only timer is at the top of the heap. Its deadline must be at least 1000 ms after the
    // second run began, which is t + 3100 or later; counting from a missed deadline would give an
    // earlier time.
    EXPECT_GE(loop.timerHeap[0]->deadline, beforeSecond + kIntervalMs)
        << "next deadline counts from the late run";
}

TEST(VEventLoopTest, ZeroDelayTimerRunsAfterTasksOfTheIteration) {
    VEventLoop loop;
    Trace trace;
    // The timer is added before the task and is due at once, yet "TM" is expected: the order comes
    // from the steps of an iteration, not from the order of the calls.
    loop.AddTimer(0, AppendM, &trace);
    loop.Post(AppendT, &trace);
    EXPECT_TRUE(loop.RunOnce(0, true));
    EXPECT_EQ(trace.text, "TM");
    // Both entries were used up by the first iteration, so this one finds nothing to do and says
    // so.
    EXPECT_FALSE(loop.RunOnce(0, true));
}

TEST(VEventLoopTest, WatchDispatchAndRemovalInsideTheBatch) {
    VEventLoop loop;
    LoopSocketPair first, second;
    struct State {
        VEventLoop *loop;
        int socketA;
        int callsA = 0;
        int callsB = 0;
        int eventsB = 0;
    } state;
    state.loop = &loop;
    state.socketA = first.a;
    auto onA = [](int, int, void *user) { ++static_cast<State *>(user)->callsA; };
    auto onB = [](int, int events, void *user) {
        State *s = static_cast<State *>(user);
        ++s->callsB;
        s->eventsB = events;
        // Remove A and watch it again: the old record's pending result is skipped; the new one reports from
        // the next wait on.
        if (s->callsB == 1) {
            // Nobody reads B's byte, so B is reported in the second iteration as well. The check
            // on callsB keeps the swap to the first one; repeated, it could discard A's result
            // again.
            EXPECT_TRUE(s->loop->UnwatchFd(s->socketA));
            EXPECT_TRUE(s->loop->WatchFd(
                s->socketA, VIoRead, [](int, int, void *u) { ++static_cast<State *>(u)->callsA; }, s));
        }
    };
    ASSERT_TRUE(loop.WatchFd(first.a, VIoRead, onA, &state));
    ASSERT_TRUE(loop.WatchFd(second.a, VIoRead, onB, &state));
    EXPECT_FALSE(loop.WatchFd(second.a, VIoRead, onB, &state)) << "watched twice";
    EXPECT_FALSE(loop.WatchFd(-1, VIoRead, onB, &state));
    // This end is open and not yet watched, so the null callback is the only reason for the
    // refusal.
    EXPECT_FALSE(loop.WatchFd(first.b, VIoRead, nullptr, &state));
    ASSERT_EQ(write(first.b, "a", 1), 1);
    ASSERT_EQ(write(second.b, "b", 1), 1);
    // Both sockets are ready in the same batch; which comes first depends on the backend. Run one
    // iteration and count.
    loop.RunOnce(1000, true);
    EXPECT_EQ(state.callsB, 1);
    EXPECT_EQ(state.eventsB, VIoRead);
    // If A came first, its old watch has counted 1. If B came first, the old record was removed
    // before its turn and the count is 0. A's byte is still unread, so either way the next
    // iteration adds exactly one.
    int afterFirst = state.callsA;
    EXPECT_LE(afterFirst, 1);
    loop.RunOnce(1000, true);
    EXPECT_EQ(state.callsA, afterFirst + 1) << "the new watch reports from the next wait";
    EXPECT_TRUE(loop.ModifyFd(first.a, VIoWrite));
    // Only a watched socket can be modified, and this end of the pair was never watched.
    EXPECT_FALSE(loop.ModifyFd(first.b, VIoWrite));
    EXPECT_TRUE(loop.UnwatchFd(first.a));
    EXPECT_FALSE(loop.UnwatchFd(first.a));
}

namespace {

void NoHook1() {}
void NoHook2() {}
void NoHook3() {}
void NoHook4() {}
void NoHook5() {}

} // namespace

// The hook list belongs to the class, not to a loop, so the counts below hold only if it starts
// empty. The test takes no hook out again: the four stay registered for the rest of the process.
TEST(VEventLoopTest, ExitHooksKeepFourDistinct) {
    int before = VEventLoop::ExitHookCount();
    ASSERT_EQ(before, 0) << "no other code of this program registers hooks";
    VEventLoop::AddExitHook(NoHook1);
    VEventLoop::AddExitHook(NoHook1);
    VEventLoop::AddExitHook(nullptr);
    // Of the three calls only the first counted: a hook already in the list and a null one are
    // ignored.
    EXPECT_EQ(VEventLoop::ExitHookCount(), 1);
    VEventLoop::AddExitHook(NoHook2);
    VEventLoop::AddExitHook(NoHook3);
    VEventLoop::AddExitHook(NoHook4);
    VEventLoop::AddExitHook(NoHook5);
    // The fifth distinct hook finds the list full and is dropped.
    EXPECT_EQ(VEventLoop::ExitHookCount(), 4);
}

TEST(VEventLoopTest, PostIfAliveOnlyReachesLiveLoops) {
    VLoopTask *task = VEventLoop::NewTask([](void *) {}, nullptr);
    ASSERT_NE(task, nullptr);
    // Made on the heap so that it can be deleted while its old address is kept. PostIfAlive must
    // recognise that address as no live loop without reading through it.
    VEventLoop *loop = new VEventLoop();
    VEventLoop *gone = loop;
    delete loop;
    EXPECT_FALSE(VEventLoop::PostIfAlive(gone, task)) << "the task stays with the caller";
    VEventLoop live;
    int ran = 0;
    // The refused post left the task with the test, which therefore has to free it.
    VEventLoop::FreeTask(task);
    task = VEventLoop::NewTask([](void *user) { ++*static_cast<int *>(user); }, &ran);
    EXPECT_TRUE(VEventLoop::PostIfAlive(&live, task));
    // The task already belongs to the live loop. Refusing the null loop must leave it untouched,
    // since the RunOnce below still runs it.
    EXPECT_FALSE(VEventLoop::PostIfAlive(nullptr, task));
    live.RunOnce(0, true);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(VEventLoop::NewTask(nullptr, nullptr), nullptr);
    VEventLoop::PostTask(nullptr, VEventLoop::NewTask([](void *) {}, nullptr)); // freed, not leaked
}

TEST(VEventLoopTest, StopBeforeRunEndsTheNextRunAtOnce) {
    VEventLoop loop;
    Trace trace;
    // A stop request is remembered until a Run uses it up: Run returns without an iteration, sets
    // the flag back to 0 and leaves the posted task queued for the later RunOnce.
    loop.Stop();
    loop.Post(AppendT, &trace);
    loop.Run();
    EXPECT_EQ(trace.text, "") << "no iteration ran";
    EXPECT_EQ(loop.stopRequested.load(), 0);
    loop.RunOnce(0, true);
    EXPECT_EQ(trace.text, "T") << "the loop can run again";
}

namespace {

constexpr int kPosters = 4;
constexpr int kPostsEach = 2000;

struct CrossThread {
    VEventLoop *loop;
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    int counted = 0; // touched only on the loop thread
};

void CountTask(void *user) {
    ++static_cast<CrossThread *>(user)->counted;
}

int64_t Poster(void *user) {
    CrossThread *shared = static_cast<CrossThread *>(user);
    shared->started.fetch_add(1);
    for (int i = 0; i < kPostsEach; ++i)
        shared->loop->Post(CountTask, shared);
    // Counted only after the thread's last Post, so a finished count of kPosters means that all
    // posts are in the queue.
    shared->finished.fetch_add(1);
    return 0;
}

int64_t Stopper(void *user) {
    CrossThread *shared = static_cast<CrossThread *>(user);
    while (shared->finished.load() < kPosters)
        VOsSleepMs(1);
    shared->loop->Stop();
    return 0;
}

} // namespace

TEST(VEventLoopTest, PostsFromFourThreadsAndStopFromAFifth) {
    VEventLoop loop;
    CrossThread shared;
    shared.loop = &loop;
    uint32_t ids[kPosters + 1];
    // The posters start before Run does, so tasks may be queued while no thread is in the loop
    // yet.
    for (int i = 0; i < kPosters; ++i)
        ASSERT_TRUE(VThreadCreate(Poster, &shared, &ids[i]));
    ASSERT_TRUE(VThreadCreate(Stopper, &shared, &ids[kPosters]));
    // Stop may even come before Run is entered; Run then returns at once and the tasks are left
    // for the RunOnce below.
    loop.Run();
    // The threads use the loop and the shared record on this stack, so they are joined before
    // either goes.
    for (uint32_t id : ids)
        EXPECT_TRUE(VThreadJoin(id, 10000));
    // Every post happened before the Stop; whatever the last iteration did not take runs now.
    loop.RunOnce(0, true);
    EXPECT_EQ(shared.counted, kPosters * kPostsEach);
}

TEST(VEventLoopTest, PostFromAnotherThreadWakesAnIdleWait) {
    VEventLoop loop;
    struct Shared {
        VEventLoop *loop;
    } shared = {&loop};
    uint32_t id;
    ASSERT_TRUE(VThreadCreate(
        [](void *user) -> int64_t {
            // The sleep gives the main thread time to enter its wait. The Post then has to wake
            // it, and the posted task calls Stop from the loop's own thread.
            VOsSleepMs(30);
            VEventLoop *target = static_cast<Shared *>(user)->loop;
            target->Post([](void *u) { static_cast<VEventLoop *>(u)->Stop(); }, target);
            return 0;
        },
        &shared, &id));
    uint64_t start = VOsMonotonicMs();
    loop.Run(); // no timers: the wait is unlimited until the wake byte arrives
    EXPECT_LT(VOsMonotonicMs() - start, 5000u);
    EXPECT_TRUE(VThreadJoin(id, 5000));
}

TEST(VEventLoopTest, RunsOnThePollFlavourToo) {
    const char *saved = getenv(kVIoBackendEnv);
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    std::string savedValue = saved ? saved : "";
    setenv(kVIoBackendEnv, "select", 1);
    VEventLoop loop;
    // The flavour was chosen while the loop was constructed, so the variable can be put back here,
    // before a failed assertion could leave the test early.
    if (saved)
        setenv(kVIoBackendEnv, savedValue.c_str(), 1);
    else
        unsetenv(kVIoBackendEnv);
    ASSERT_TRUE(VIoBackend::IsPollFlavour(loop.backend));
    LoopSocketPair pair;
    int seen = 0;
    ASSERT_TRUE(loop.WatchFd(
        pair.a, VIoRead, [](int, int events, void *user) { *static_cast<int *>(user) = events; }, &seen));
    ASSERT_EQ(write(pair.b, "r", 1), 1);
    loop.RunOnce(1000, true);
    EXPECT_EQ(seen, VIoRead);
    uint32_t id;
    ASSERT_TRUE(VThreadCreate(
        [](void *user) -> int64_t {
            VOsSleepMs(20);
            static_cast<VEventLoop *>(user)->Stop();
            return 0;
        },
        &loop, &id));
    // The byte is still unread and would end each wait at once. With the pair unwatched, only the
    // Stop from the other thread can end it.
    ASSERT_TRUE(loop.UnwatchFd(pair.a));
    loop.Run(); // only the wake pipe is watched: the Stop's byte ends the wait
    EXPECT_TRUE(VThreadJoin(id, 5000));
}
