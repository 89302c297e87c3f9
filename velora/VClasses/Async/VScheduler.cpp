// Spawning coroutines on a loop, counting the live ones and reclaiming the finished ones.
#include "velora/VClasses/Async/VScheduler.h"

#include "velora/VClasses/Async/VEventLoop.h"
#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VLog.h"

namespace {

// Current falls back on this value outside a coroutine. StartTask sets it only around the first
// Resume; a coroutine that runs again later is matched through its own scheduler field instead.
thread_local VScheduler *tCurrentScheduler = nullptr;

// The warning's source position is fixed: log readers and tools match on it.
constexpr const char *kWarningFile = "velora/VClasses/Async/VScheduler";
constexpr int kWarningLine = 57;

} // namespace

VScheduler::VScheduler(VEventLoop *loopIn)
    : loop(loopIn), aliveCount(0), running(nullptr), finished(nullptr) {}

VScheduler::~VScheduler() {
    ReclaimFinished();
    int32_t alive = aliveCount.load();
    if (alive > 0) {
        VLogPrint(
            kVLogWarning, "VScheduler", kWarningFile, kWarningLine,
            "析构时还有 %d 个协程没跑完 (alive=%d), 不回收, 各自的栈一起漏掉; 析构前应先取消它们并继续驱动 "
            "loop, 直到 GetAliveCount() == 0\n",
            alive, alive);
    }
    // These entries are freed although their coroutines live on, so the done hook and its user
    // value, which points at the entry, are cleared first.
    while (running) {
        VSchedulerEntry *next = running->next;
        running->coroutine->doneHook = nullptr;
        running->coroutine->doneUser = nullptr;
        VFree(running);
        running = next;
    }
}

VScheduler *VScheduler::Current() {
    VCoroutine *coroutine = VCoroutine::Current();
    // A coroutine's own scheduler wins over the thread's value, so the answer inside it does not
    // depend on who resumed it.
    if (coroutine && coroutine->scheduler)
        return coroutine->scheduler;
    return tCurrentScheduler;
}

VScheduler *VScheduler::SetCurrent(VScheduler *scheduler) {
    VScheduler *previous = tCurrentScheduler;
    tCurrentScheduler = scheduler;
    return previous;
}

bool VScheduler::Spawn(VCoroutineBody body, void *arg, int32_t stackSize) {
    if (!loop || !body)
        return false;
    VSchedulerEntry *entry = static_cast<VSchedulerEntry *>(VMalloc(sizeof(VSchedulerEntry)));
    // Each allocation is tried only when the one before it succeeded, so a null coroutine covers
    // all three failures and nothing has been counted or posted yet.
    VLoopTask *task = entry ? VEventLoop::NewTask(StartTask, entry) : nullptr;
    VCoroutine *coroutine = task ? new VCoroutine(body, arg, stackSize) : nullptr;
    if (!coroutine) {
        VEventLoop::FreeTask(task);
        VFree(entry);
        return false;
    }
    coroutine->scheduler = this;
    *entry = {coroutine, this, nullptr, nullptr, arg};
    // The count rises and the entry is filled before the post, because the task may start and even
    // finish the coroutine, which lowers the count again. After the post this method no longer
    // touches the entry.
    aliveCount.fetch_add(1);
    VEventLoop::PostTask(loop, task);
    return true;
}

void VScheduler::StartTask(void *user) {
    VSchedulerEntry *entry = static_cast<VSchedulerEntry *>(user);
    if (!entry || !entry->scheduler || !entry->coroutine)
        return;
    VScheduler *scheduler = entry->scheduler;
    scheduler->ReclaimFinished();
    entry->previous = nullptr;
    entry->next = scheduler->running;
    if (scheduler->running)
        scheduler->running->previous = entry;
    scheduler->running = entry;
    // The hook must be in place before Resume, since a body that never yields finishes within that
    // first call.
    entry->coroutine->doneHook = OnCoroutineDone;
    entry->coroutine->doneUser = entry;
    VScheduler *previous = SetCurrent(scheduler);
    VCoroutine::Resume(entry->coroutine);
    SetCurrent(previous);
}

void VScheduler::OnCoroutineDone(VCoroutine *, void *user) {
    VSchedulerEntry *entry = static_cast<VSchedulerEntry *>(user);
    VScheduler *scheduler = entry->scheduler;
    // The count drops here, before the coroutine is freed: a count of 0 means that all have
    // finished, not that their memory is back.
    scheduler->aliveCount.fetch_sub(1);
    if (entry->previous)
        entry->previous->next = entry->next;
    else
        scheduler->running = entry->next;
    if (entry->next)
        entry->next->previous = entry->previous;
    entry->previous = nullptr;
    entry->next = scheduler->finished;
    scheduler->finished = entry;
}

void VScheduler::ReclaimFinished() {
    while (finished) {
        VSchedulerEntry *entry = finished;
        // The link is read before the entry that holds it is freed.
        finished = entry->next;
        delete entry->coroutine;
        VFree(entry);
    }
}
