// The scheduler: spawns coroutines on an event loop, counts the live ones and reclaims finished ones. Each
// coroutine starts from a task on the loop; a finished coroutine is freed by the next start or by the
// scheduler's destructor, never on its own stack.
#pragma once

#include <stdint.h>

#include <atomic>

#include "velora/VClasses/Async/VCoroutine.h"

struct VEventLoop;

// VSchedulerEntry is one spawned coroutine's place in the running or finished list.
struct VSchedulerEntry {
    VCoroutine *coroutine;
    VScheduler *scheduler;
    VSchedulerEntry *previous;
    VSchedulerEntry *next; // also the link of the finished list
    void *arg;
};

// VScheduler belongs to its loop's thread. Not copyable.
struct VScheduler {
    VEventLoop *loop;
    std::atomic<int32_t> aliveCount; // spawned and not yet finished
    VSchedulerEntry *running;
    VSchedulerEntry *finished;

    // VScheduler::VScheduler binds the scheduler to |loop|.
    explicit VScheduler(VEventLoop *loop);
    // VScheduler::~VScheduler frees finished coroutines. Coroutines still alive are abandoned (not freed)
    // with a warning in the log; owners cancel them and keep running the loop until GetAliveCount is 0 first.
    ~VScheduler();
    VScheduler(const VScheduler &) = delete;
    VScheduler &operator=(const VScheduler &) = delete;

    // VScheduler::Spawn queues a coroutine running body(arg) on a |stackSize|-byte stack (0: the default)
    // to start from a task on the loop. False without a loop or body, or when memory runs out (nothing is
    // spawned then).
    bool Spawn(VCoroutineBody body, void *arg, int32_t stackSize);
    // VScheduler::GetAliveCount returns the spawned coroutines that have not finished.
    int32_t GetAliveCount() const { return aliveCount.load(); }
    // VScheduler::Current returns the running coroutine's scheduler, else the thread's current scheduler.
    static VScheduler *Current();
    // VScheduler::SetCurrent makes |scheduler| the thread's current scheduler and returns the previous one.
    static VScheduler *SetCurrent(VScheduler *scheduler);
    // VScheduler::StartTask is the posted start of a spawned coroutine (entry as user value).
    static void StartTask(void *entry);
    // VScheduler::OnCoroutineDone moves a finished coroutine's entry to the finished list.
    static void OnCoroutineDone(VCoroutine *coroutine, void *entry);
    // VScheduler::ReclaimFinished deletes every finished coroutine and its entry.
    void ReclaimFinished();
};
