// The per-thread event loop of the framework. It multiplexes, on the thread that runs it, readiness
// callbacks for watched sockets, one-shot and repeating millisecond timers, and tasks posted from any thread.
// Coroutines are resumed from these callbacks, so every network operation runs on some loop. The module also
// keeps the process-wide list of live loops (so that a worker can post to a loop only while it exists) and up
// to four hooks run at process exit.
//
// Every operation except Post, NewTask, PostTask, FreeTask, PostIfAlive, Stop and AddExitHook belongs to the
// loop's own thread.
#pragma once

#include "velora/VClasses/Async/VIoBackend.h"
#include "velora/VClasses/Base/VRecursiveMutex.h"

#include <stdint.h>

#include <atomic>

struct VWakePipe;

// VLoopWatchCallback receives the watched socket, the readiness bits and the watch's user value.
typedef void (*VLoopWatchCallback)(int socket, int events, void *user);
// VLoopCallback is the callback of a timer or a posted task.
typedef void (*VLoopCallback)(void *user);
// VLoopExitHook is a function run at process exit.
typedef void (*VLoopExitHook)();

// kVLoopMaxResults is the most readiness results taken per wait.
constexpr int kVLoopMaxResults = 64;
// kVLoopFirstCapacity is the first size of the socket table, the timer heap and the timer slot array.
constexpr uint32_t kVLoopFirstCapacity = 16;
// kVLoopMaxCapacity is the largest socket table, timer heap and timer slot array.
constexpr uint32_t kVLoopMaxCapacity = 0x3FFFFFFF;
// kVLoopMaxWaitMs is the longest single wait.
constexpr int64_t kVLoopMaxWaitMs = 0x7FFFFFFF;
// kVLoopMaxExitHooks is how many process-exit hooks are kept.
constexpr int kVLoopMaxExitHooks = 4;

// VLoopWatch is one watched socket. The backend reports the record's address as its user value.
struct VLoopWatch {
    int32_t socket;
    int32_t events;
    VLoopWatchCallback callback; // null once the watch was removed
    void *user;
    VLoopWatch *next; // link of the deferred-free list
};

// VLoopTimer is one timer record. A live timer's id is generation * 2^32 + (slot + 1); a free record has id
// 0.
struct VLoopTimer {
    uint64_t id;
    uint64_t deadline; // VOsMonotonicMs milliseconds
    uint32_t interval; // 0 for a one-shot timer
    uint32_t heapIndex;
    int32_t slot;
    int32_t generation;
    VLoopCallback callback;
    void *user;
    VLoopTimer *nextFree;
};

// VLoopTask is one posted task.
struct VLoopTask {
    VLoopCallback fn;
    void *user;
    VLoopTask *next;
};

// VEventLoop is one loop. Construct it on the thread that runs it; not copyable.
struct VEventLoop {
    VIoBackend *backend; // owned; null when it could not be made
    VWakePipe *wakePipe; // owned; null when it could not be made
    std::atomic<int32_t> running;
    std::atomic<int32_t> stopRequested;
    VLoopWatch **watchTable; // open addressing, null = empty slot
    uint32_t watchCapacity;  // 0 or a power of two
    uint32_t watchCount;
    VLoopWatch *deferredFree;
    VRecursiveMutex lock; // guards the task lists
    VLoopTask *postedHead;
    VLoopTask *postedTail;
    VLoopTask *runningHead;
    VLoopTimer **timerHeap; // binary min-heap by deadline
    uint32_t heapSize;
    uint32_t heapCapacity;
    VLoopTimer **timerSlots; // every timer record ever made, by slot
    uint32_t slotCount;
    uint32_t slotCapacity;
    VLoopTimer *freeTimers;
    VEventLoop *nextLoop; // link in the process-wide list of live loops

    // VEventLoop::VEventLoop makes the backend and the wake pipe (either may be missing afterwards without
    // failing construction), watches the pipe, and joins the list of live loops.
    VEventLoop();
    // VEventLoop::~VEventLoop leaves the list of live loops, then frees every watch, timer and task without
    // calling them, and the pipe and backend.
    ~VEventLoop();
    VEventLoop(const VEventLoop &) = delete;
    VEventLoop &operator=(const VEventLoop &) = delete;

    // Sockets.

    // VEventLoop::WatchFd calls |callback| with (socket, bits, user) whenever |socket| is ready for |events|
    // (VIoRead and/or VIoWrite; errors and hang-ups always). False without a backend, for a negative socket,
    // a null callback, a socket already watched, or when memory or the backend refuses.
    bool WatchFd(int socket, int events, VLoopWatchCallback callback, void *user);
    // VEventLoop::ModifyFd replaces the events of a watched socket; false when it is not watched or the
    // backend refuses.
    bool ModifyFd(int socket, int events);
    // VEventLoop::UnwatchFd stops watching |socket|. A result for it still in the current batch is skipped;
    // the record is freed after the dispatch. False when it was not watched or the backend refused.
    bool UnwatchFd(int socket);

    // Timers.

    // VEventLoop::AddTimer is AddTimerEx with interval 0 (a one-shot timer).
    uint64_t AddTimer(uint32_t delayMs, VLoopCallback callback, void *user);
    // VEventLoop::AddTimerEx calls |callback| with |user| after |delayMs| and then, when |intervalMs| > 0,
    // every |intervalMs| (a late timer is not run repeatedly to catch up). Returns the timer's id, never 0;
    // 0 for a null callback or when memory runs out.
    uint64_t AddTimerEx(uint32_t delayMs, int32_t intervalMs, VLoopCallback callback, void *user);
    // VEventLoop::CancelTimer removes a live timer; false for 0, an unknown or a stale id (a one-shot timer's
    // id is stale inside its own callback).
    bool CancelTimer(uint64_t id);

    // Tasks (any thread).

    // VEventLoop::Post queues fn(user) to run on the loop's thread and wakes the loop; a null fn, or a task
    // that cannot be allocated, is dropped silently.
    void Post(VLoopCallback fn, void *user);
    // VEventLoop::NewTask prepares a task so that posting it later cannot fail; null for a null fn or when
    // memory runs out.
    static VLoopTask *NewTask(VLoopCallback fn, void *user);
    // VEventLoop::PostTask queues a prepared task (null ignored); on a null loop the task is freed instead.
    static void PostTask(VEventLoop *loop, VLoopTask *task);
    // VEventLoop::FreeTask frees a prepared task that was never posted (null allowed).
    static void FreeTask(VLoopTask *task);
    // VEventLoop::PostIfAlive queues |task| on |loop| only while the loop exists; true when queued. On false
    // the caller still owns the task.
    static bool PostIfAlive(VEventLoop *loop, VLoopTask *task);

    // Running.

    // VEventLoop::RunOnce runs one iteration: posted tasks, due timers, one wait for readiness (unlimited
    // when no timer is pending) and its callbacks. With |bounded| the wait is at most |timeoutMs| (when >=
    // 0), none when something already ran, and tasks and timers run once more after it. True when any
    // callback ran.
    bool RunOnce(int32_t timeoutMs, bool bounded);
    // VEventLoop::Run runs iterations until Stop; returns at once when already running. A Stop that came
    // before Run ends the next Run without an iteration.
    void Run();
    // VEventLoop::Stop asks Run to return after the current iteration and wakes the loop (any thread).
    void Stop();

    // Process exit.

    // VEventLoop::AddExitHook registers |fn| to run at process exit (null and repeats ignored; a fifth
    // distinct hook is dropped). Any thread.
    static void AddExitHook(VLoopExitHook fn);
    // VEventLoop::RunExitHooks calls every registered hook in registration order (the module's exit
    // function).
    static void RunExitHooks();
    // VEventLoop::ExitHookCount returns how many hooks are registered.
    static int ExitHookCount();

    // Internals, public for the tests of the table and the heap.

    // VEventLoop::FdTableFind returns the slot of |socket| in watchTable, or -1.
    int64_t FdTableFind(int socket) const;
    // VEventLoop::FdTableInsert stores |watch|, growing the table first when needed; false when it cannot.
    bool FdTableInsert(VLoopWatch *watch);
    // VEventLoop::FdTableRemoveAt empties |slot| and closes the gap in its probe cluster.
    void FdTableRemoveAt(uint32_t slot);
    // VEventLoop::RunDueTimers runs the callbacks of timers due now (at most as many as were in the heap);
    // true when any ran.
    bool RunDueTimers();
    // VEventLoop::RunPostedTasks takes every posted task and runs them in order; true when any was taken.
    bool RunPostedTasks();

private:
    void TimerHeapSiftUp(uint32_t index);
    void TimerHeapSiftDown(uint32_t index);
    void TimerHeapRemove(uint32_t index);
    void RecycleTimer(VLoopTimer *timer);
    void AppendTask(VLoopTask *task);
};
