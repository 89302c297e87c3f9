// The event loop: its socket table (open addressing with backward-shift removal), its timer heap with
// generation-stamped ids, its task queue, the process-wide list of live loops and the exit hooks.
#include "velora/VClasses/Async/VEventLoop.h"

#include "velora/VClasses/Async/VWakePipe.h"
#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VOsLayer.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The process-wide state. The lock is made on first use (which the static initialiser below forces before
// main) and never destroyed, so loops on threads that outlive main's return can still leave the list.
VRecursiveMutex *GlobalLock() {
    static VRecursiveMutex *lock = new VRecursiveMutex();
    return lock;
}

// The list and the hook table below are guarded by GlobalLock. Loops are linked through nextLoop,
// newest first.
VEventLoop *gLiveLoops = nullptr;
VLoopExitHook gExitHooks[kVLoopMaxExitHooks];
int gExitHookCount = 0;

void RunExitHooksAtExit() {
    VEventLoop::RunExitHooks();
}

struct ModuleInit {
    ModuleInit() {
        GlobalLock();
        // Runs the hooks at a normal process exit, that is a return from main or a call of exit.
        atexit(RunExitHooksAtExit);
    }
} gModuleInit;

// Capacity must be a power of two for the mask to work. The high half is folded into the low one
// because the mask keeps low bits only: socket 1 with capacity 16 hashes to 0x9E3779B1, folds to
// low bits 0xE786 and lands in slot 6.
uint32_t HomeSlot(int socket, uint32_t capacity) {
    uint32_t h = static_cast<uint32_t>(socket) * 0x9E3779B1u;
    return (h ^ (h >> 16)) & (capacity - 1);
}

// MayMoveInto is true when home slot |k| lies cyclically outside (i, j], so the entry at j may move to i.
bool MayMoveInto(uint32_t k, uint32_t i, uint32_t j) {
    // With the hole at 14 and the entry at 1 in a table of 16, the probe range has wrapped: home
    // 14 may move, while homes 15, 0 and 1 must stay, since a search starting there would not pass
    // slot 14.
    if (i <= j)
        return k <= i || k > j;
    return k <= i && k > j;
}

// The low half is slot + 1, so an id is never 0, the failure value. Slot 0 gives 0x100000001 in
// generation 1 and 0x200000001 in generation 2.
uint64_t MakeTimerId(int32_t generation, int32_t slot) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(generation)) << 32) + static_cast<uint32_t>(slot) + 1;
}

} // namespace

VEventLoop::VEventLoop()
    : backend(nullptr), wakePipe(nullptr), running(0), stopRequested(0), watchTable(nullptr),
      watchCapacity(0), watchCount(0), deferredFree(nullptr), postedHead(nullptr), postedTail(nullptr),
      runningHead(nullptr), timerHeap(nullptr), heapSize(0), heapCapacity(0), timerSlots(nullptr),
      slotCount(0), slotCapacity(0), freeTimers(nullptr), nextLoop(nullptr) {
    backend = VIoBackend::Create();
    wakePipe = VWakePipe::Create();
    // The wake pipe is registered with a null user, which is how RunOnce tells it from a socket
    // watch.
    if (backend && wakePipe)
        VIoBackend::Add(backend, VWakePipe::ReadFd(wakePipe), VIoRead, nullptr);
    VMutexLocker locker(GlobalLock());
    nextLoop = gLiveLoops;
    gLiveLoops = this;
}

VEventLoop::~VEventLoop() {
    {
        // The loop leaves the live list before anything is freed. PostIfAlive holds the same lock
        // while it posts, so it either finishes first or no longer finds this loop.
        VMutexLocker locker(GlobalLock());
        for (VEventLoop **link = &gLiveLoops; *link; link = &(*link)->nextLoop) {
            if (*link == this) {
                *link = nextLoop;
                break;
            }
        }
    }
    for (uint32_t i = 0; i < watchCapacity; ++i)
        VFree(watchTable[i]);
    VFree(watchTable);
    while (deferredFree) {
        VLoopWatch *next = deferredFree->next;
        VFree(deferredFree);
        deferredFree = next;
    }
    for (uint32_t i = 0; i < slotCount; ++i)
        VFree(timerSlots[i]);
    VFree(timerSlots);
    VFree(timerHeap);
    {
        VMutexLocker locker(&lock);
        // Tasks not yet run are freed without being called, including those RunPostedTasks had
        // already taken. Whatever their user pointers refer to is not released here.
        for (VLoopTask *list : {postedHead, runningHead}) {
            while (list) {
                VLoopTask *next = list->next;
                VFree(list);
                list = next;
            }
        }
        postedHead = postedTail = runningHead = nullptr;
        if (wakePipe) {
            VIoBackend::Remove(backend, VWakePipe::ReadFd(wakePipe));
            VWakePipe::Destroy(wakePipe);
            wakePipe = nullptr;
        }
    }
    VIoBackend::Destroy(backend);
}

// Socket table.

int64_t VEventLoop::FdTableFind(int socket) const {
    // Linear probing ends at the first empty slot. FdTableInsert keeps at least half the table
    // empty, so the loop terminates. The signed 64-bit result leaves room for -1 beside any slot
    // number.
    if (watchCapacity == 0)
        return -1;
    for (uint32_t slot = HomeSlot(socket, watchCapacity);; slot = (slot + 1) & (watchCapacity - 1)) {
        if (!watchTable[slot])
            return -1;
        if (watchTable[slot]->socket == socket)
            return slot;
    }
}

bool VEventLoop::FdTableInsert(VLoopWatch *watch) {
    // Grows before the table would be more than half full: with capacity 16 the ninth socket
    // triggers the step to 32. Entries are placed anew because their home slots depend on the
    // capacity.
    if (watchCapacity < 2 * watchCount + 2) {
        if (watchCapacity >= kVLoopMaxCapacity / 2 + 1)
            return false;
        uint32_t capacity = watchCapacity ? watchCapacity * 2 : kVLoopFirstCapacity;
        VLoopWatch **table = static_cast<VLoopWatch **>(VCalloc(capacity, sizeof(VLoopWatch *)));
        if (!table)
            return false;
        for (uint32_t i = 0; i < watchCapacity; ++i) {
            VLoopWatch *entry = watchTable[i];
            if (!entry)
                continue;
            uint32_t slot = HomeSlot(entry->socket, capacity);
            while (table[slot])
                slot = (slot + 1) & (capacity - 1);
            table[slot] = entry;
        }
        VFree(watchTable);
        watchTable = table;
        watchCapacity = capacity;
    }
    uint32_t slot = HomeSlot(watch->socket, watchCapacity);
    while (watchTable[slot])
        slot = (slot + 1) & (watchCapacity - 1);
    watchTable[slot] = watch;
    ++watchCount;
    return true;
}

// Closes the gap without tombstones: later entries of the same run are pulled back into the hole
// where their home slot allows it, and each move opens a new hole further on. Simply clearing the
// slot would cut off entries that had probed past it.
void VEventLoop::FdTableRemoveAt(uint32_t slot) {
    uint32_t mask = watchCapacity - 1;
    watchTable[slot] = nullptr;
    --watchCount;
    uint32_t hole = slot;
    for (uint32_t j = (slot + 1) & mask; watchTable[j]; j = (j + 1) & mask) {
        uint32_t home = HomeSlot(watchTable[j]->socket, watchCapacity);
        if (!MayMoveInto(home, hole, j))
            continue;
        watchTable[hole] = watchTable[j];
        watchTable[j] = nullptr;
        hole = j;
    }
}

// The record goes into the table first and is then handed to the backend as user, so a ready
// result leads straight to it. A null callback is refused because it marks an unwatched record. If
// the backend refuses the socket, the table entry is undone.
bool VEventLoop::WatchFd(int socket, int events, VLoopWatchCallback callback, void *user) {
    if (!backend || socket < 0 || !callback || FdTableFind(socket) >= 0)
        return false;
    VLoopWatch *watch = static_cast<VLoopWatch *>(VMalloc(sizeof(VLoopWatch)));
    if (!watch)
        return false;
    *watch = {socket, events, callback, user, nullptr};
    if (!FdTableInsert(watch)) {
        VFree(watch);
        return false;
    }
    if (VIoBackend::Add(backend, socket, events, watch))
        return true;
    FdTableRemoveAt(static_cast<uint32_t>(FdTableFind(socket)));
    VFree(watch);
    return false;
}

bool VEventLoop::ModifyFd(int socket, int events) {
    if (!backend || socket < 0 || watchCount == 0)
        return false;
    int64_t slot = FdTableFind(socket);
    if (slot < 0)
        return false;
    VLoopWatch *watch = watchTable[slot];
    watch->events = events;
    return VIoBackend::Modify(backend, socket, events, watch);
}

bool VEventLoop::UnwatchFd(int socket) {
    if (!backend || socket < 0 || watchCount == 0)
        return false;
    int64_t slot = FdTableFind(socket);
    if (slot < 0)
        return false;
    VLoopWatch *watch = watchTable[slot];
    FdTableRemoveAt(static_cast<uint32_t>(slot));
    // The record is not freed here because the batch RunOnce is working through may still point to
    // it. The null callback makes RunOnce skip it, and deferredFree holds it until the batch is
    // done.
    watch->callback = nullptr;
    watch->next = deferredFree;
    deferredFree = watch;
    return VIoBackend::Remove(backend, socket);
}

// Timers.

void VEventLoop::TimerHeapSiftUp(uint32_t index) {
    while (index > 0) {
        uint32_t parent = (index - 1) / 2;
        if (timerHeap[index]->deadline >= timerHeap[parent]->deadline)
            return;
        VLoopTimer *child = timerHeap[index];
        timerHeap[index] = timerHeap[parent];
        timerHeap[parent] = child;
        timerHeap[index]->heapIndex = index;
        child->heapIndex = parent;
        index = parent;
    }
}

void VEventLoop::TimerHeapSiftDown(uint32_t index) {
    for (;;) {
        uint32_t left = 2 * index + 1;
        if (left >= heapSize)
            return;
        uint32_t smallest = left;
        uint32_t right = left + 1;
        // The earlier child must move up; lifting the later one would put it above its sibling
        // with a smaller deadline.
        if (right < heapSize && timerHeap[right]->deadline < timerHeap[left]->deadline)
            smallest = right;
        if (timerHeap[smallest]->deadline >= timerHeap[index]->deadline)
            return;
        VLoopTimer *moved = timerHeap[index];
        timerHeap[index] = timerHeap[smallest];
        timerHeap[smallest] = moved;
        timerHeap[index]->heapIndex = index;
        moved->heapIndex = smallest;
        index = smallest;
    }
}

void VEventLoop::TimerHeapRemove(uint32_t index) {
    --heapSize;
    if (index == heapSize)
        return;
    VLoopTimer *moved = timerHeap[heapSize];
    timerHeap[index] = moved;
    moved->heapIndex = index;
    // The last entry comes from another branch and may have to go either way. Take deadlines 1,
    // 10, 2, 11, 12, 3, 4 and remove index 3: the 4 lands under the 10 and must rise. At most one
    // of the two calls moves it.
    TimerHeapSiftUp(index);
    TimerHeapSiftDown(moved->heapIndex);
}

// Clearing the id makes a later CancelTimer with the old id fail. The record stays in timerSlots
// and is reused; only the destructor frees it.
void VEventLoop::RecycleTimer(VLoopTimer *timer) {
    timer->id = 0;
    timer->callback = nullptr;
    timer->user = nullptr;
    timer->nextFree = freeTimers;
    freeTimers = timer;
}

uint64_t VEventLoop::AddTimer(uint32_t delayMs, VLoopCallback callback, void *user) {
    return AddTimerEx(delayMs, 0, callback, user);
}

// Returns the id, or 0 when there is no callback, no memory or the capacity limit is reached. An
// interval of 0 or less makes a one-shot timer. Heap room is secured before a record is taken, so
// a failure leaves the existing timers as they were.
uint64_t VEventLoop::AddTimerEx(uint32_t delayMs, int32_t intervalMs, VLoopCallback callback, void *user) {
    if (!callback)
        return 0;
    if (heapCapacity < heapSize + 1) {
        uint32_t capacity = heapCapacity ? heapCapacity : kVLoopFirstCapacity;
        while (capacity < heapSize + 1)
            capacity *= 2;
        if (capacity > kVLoopMaxCapacity)
            return 0;
        VLoopTimer **heap = static_cast<VLoopTimer **>(VRealloc(timerHeap, capacity * sizeof(VLoopTimer *)));
        if (!heap)
            return 0;
        timerHeap = heap;
        heapCapacity = capacity;
    }
    VLoopTimer *timer = freeTimers;
    if (timer) {
        freeTimers = timer->nextFree;
        // The new generation gives the reused slot a different id, so a holder of the old one
        // cannot cancel the new timer.
        ++timer->generation;
    } else {
        if (slotCount == slotCapacity) {
            uint32_t capacity = slotCapacity ? slotCapacity * 2 : kVLoopFirstCapacity;
            if (capacity > kVLoopMaxCapacity)
                return 0;
            VLoopTimer **slots =
                static_cast<VLoopTimer **>(VRealloc(timerSlots, capacity * sizeof(VLoopTimer *)));
            if (!slots)
                return 0;
            timerSlots = slots;
            slotCapacity = capacity;
        }
        timer = static_cast<VLoopTimer *>(VMalloc(sizeof(VLoopTimer)));
        if (!timer)
            return 0;
        memset(timer, 0, sizeof(*timer));
        timer->slot = static_cast<int32_t>(slotCount);
        timer->generation = 1;
        timerSlots[slotCount++] = timer;
    }
    timer->id = MakeTimerId(timer->generation, timer->slot);
    timer->deadline = VOsMonotonicMs() + delayMs;
    timer->interval = intervalMs > 0 ? static_cast<uint32_t>(intervalMs) : 0;
    timer->callback = callback;
    timer->user = user;
    timer->nextFree = nullptr;
    timer->heapIndex = heapSize;
    timerHeap[heapSize++] = timer;
    TimerHeapSiftUp(timer->heapIndex);
    return timer->id;
}

bool VEventLoop::CancelTimer(uint64_t id) {
    if (id == 0)
        return false;
    // The low half is the slot number plus 1; the comparison with the full id then rejects timers
    // that have fired, were cancelled or had their slot reused.
    uint32_t slot = static_cast<uint32_t>(id & 0xFFFFFFFFu);
    if (slot < 1 || slot > slotCount)
        return false;
    VLoopTimer *timer = timerSlots[slot - 1];
    if (timer->id != id)
        return false;
    TimerHeapRemove(timer->heapIndex);
    RecycleTimer(timer);
    return true;
}

bool VEventLoop::RunDueTimers() {
    uint64_t now = VOsMonotonicMs();
    // At most as many callbacks run as there were timers at the start. Otherwise a callback that
    // keeps adding timers with no delay could hold the loop here.
    uint32_t budget = heapSize;
    bool ran = false;
    for (uint32_t done = 0; done < budget && heapSize > 0; ++done) {
        VLoopTimer *root = timerHeap[0];
        if (root->deadline > now)
            break;
        VLoopCallback callback = root->callback;
        void *user = root->user;
        if (root->interval > 0) {
            // The next deadline counts from the previous one, so small delays do not add up.
            // Missed periods are dropped: with deadline 100, interval 50 and now 260, the sum 150
            // is already past, so the timer is set to 310 and fires once instead of catching up.
            root->deadline += root->interval;
            if (root->deadline <= now)
                root->deadline = now + root->interval;
            TimerHeapSiftDown(0);
        } else {
            TimerHeapRemove(0);
            // The timer is retired before its callback runs, so the callback may add timers, even
            // reusing this record, and cancelling its own id simply returns false.
            RecycleTimer(root);
        }
        callback(user);
        ran = true;
    }
    return ran;
}

// Tasks.

VLoopTask *VEventLoop::NewTask(VLoopCallback fn, void *user) {
    if (!fn)
        return nullptr;
    VLoopTask *task = static_cast<VLoopTask *>(VMalloc(sizeof(VLoopTask)));
    if (!task)
        return nullptr;
    *task = {fn, user, nullptr};
    return task;
}

void VEventLoop::FreeTask(VLoopTask *task) {
    VFree(task);
}

void VEventLoop::AppendTask(VLoopTask *task) {
    VMutexLocker locker(&lock);
    task->next = nullptr;
    if (postedTail)
        postedTail->next = task;
    else
        postedHead = task;
    postedTail = task;
    // The wake byte goes out under the lock, so the destructor cannot close the pipe in between.
    VWakePipe::Signal(wakePipe);
}

// When the task cannot be allocated the call is dropped silently. Callers that must not lose it
// make the task in advance with NewTask and use PostTask or PostIfAlive.
void VEventLoop::Post(VLoopCallback fn, void *user) {
    VLoopTask *task = NewTask(fn, user);
    if (task)
        AppendTask(task);
}

// Takes ownership of the task in both cases: it is queued, or freed without being run when there
// is no loop.
void VEventLoop::PostTask(VEventLoop *loop, VLoopTask *task) {
    if (!task)
        return;
    if (!loop) {
        FreeTask(task);
        return;
    }
    loop->AppendTask(task);
}

// The loop pointer is only compared until it is found in the list, so it may belong to a loop
// already destroyed. Holding the global lock across AppendTask keeps the destructor from going on
// meanwhile. On false the caller still owns the task.
bool VEventLoop::PostIfAlive(VEventLoop *loop, VLoopTask *task) {
    if (!loop || !task)
        return false;
    VMutexLocker locker(GlobalLock());
    for (VEventLoop *live = gLiveLoops; live; live = live->nextLoop) {
        if (live != loop)
            continue;
        loop->AppendTask(task);
        return true;
    }
    return false;
}

bool VEventLoop::RunPostedTasks() {
    bool took = false;
    {
        VMutexLocker locker(&lock);
        if (postedHead) {
            // New tasks go behind those still waiting in runningHead, which happens when a task
            // runs the loop again from within. The order of posting is kept.
            VLoopTask **tail = &runningHead;
            while (*tail)
                tail = &(*tail)->next;
            *tail = postedHead;
            postedHead = postedTail = nullptr;
            took = true;
        }
    }
    for (;;) {
        VLoopTask *task;
        {
            VMutexLocker locker(&lock);
            task = runningHead;
            if (!task)
                break;
            runningHead = task->next;
        }
        // The task is copied and freed before the call, and the lock is not held, so the function
        // may post more. Those tasks go to postedHead and wait for the next round.
        VLoopCallback fn = task->fn;
        void *user = task->user;
        VFree(task);
        if (fn)
            fn(user);
    }
    return took;
}

// Running.

bool VEventLoop::RunOnce(int32_t timeoutMs, bool bounded) {
    bool ran = RunPostedTasks();
    if (stopRequested.load())
        return ran;
    ran |= RunDueTimers();
    if (stopRequested.load())
        return ran;

    int64_t wait = -1;
    if (heapSize > 0) {
        uint64_t now = VOsMonotonicMs();
        uint64_t deadline = timerHeap[0]->deadline;
        wait = deadline <= now ? 0 : static_cast<int64_t>(deadline - now);
        // The cap also keeps the value within the int the backend takes. Waking early is harmless:
        // no timer is due yet and the next pass computes the rest.
        if (wait > kVLoopMaxWaitMs)
            wait = kVLoopMaxWaitMs;
    }
    if (bounded) {
        // A bounded pass that has already done work only polls. Otherwise the shorter limit
        // counts: with a timer due in 500 ms, a timeout of 200 waits 200 and a negative one waits
        // 500.
        if (ran)
            wait = 0;
        else if (timeoutMs >= 0 && (wait == -1 || timeoutMs < wait))
            wait = timeoutMs;
    }
    {
        VMutexLocker locker(&lock);
        // Timers or tasks run above may have posted new work, which must not sit through a full
        // wait.
        if (postedHead)
            wait = 0;
    }
    if (backend) {
        VIoReady results[kVLoopMaxResults];
        int count = VIoBackend::Wait(backend, results, kVLoopMaxResults, static_cast<int>(wait));
        for (int i = 0; i < count; ++i) {
            if (!results[i].user) {
                VWakePipe::Drain(wakePipe);
                continue;
            }
            VLoopWatch *watch = static_cast<VLoopWatch *>(results[i].user);
            // An earlier callback of this batch has unwatched the socket; its record is still
            // allocated but must not be called.
            if (!watch->callback)
                continue;
            watch->callback(watch->socket, results[i].events, watch->user);
            ran = true;
        }
        // Only now does no result of this batch point to these records any more.
        while (deferredFree) {
            VLoopWatch *next = deferredFree->next;
            VFree(deferredFree);
            deferredFree = next;
        }
    }
    if (bounded) {
        ran |= RunPostedTasks();
        if (!stopRequested.load())
            ran |= RunDueTimers();
    }
    return ran;
}

// Does nothing when the loop is already running. The stop request is cleared on the way out, not
// on entry, so a Stop that came before Run is honoured: Run returns without a pass, and the next
// Run starts fresh.
void VEventLoop::Run() {
    if (running.load())
        return;
    running.exchange(1);
    while (stopRequested.load() == 0)
        RunOnce(-1, false);
    stopRequested.exchange(0);
    running.exchange(0);
}

void VEventLoop::Stop() {
    // The flag is set before the signal, so a loop woken from its wait finds the request when Run
    // tests it.
    stopRequested.exchange(1);
    // Under the lock, so that a loop being destroyed on its own thread cannot close the pipe meanwhile.
    VMutexLocker locker(&lock);
    VWakePipe::Signal(wakePipe);
}

// Exit hooks.

void VEventLoop::AddExitHook(VLoopExitHook fn) {
    if (!fn)
        return;
    VMutexLocker locker(GlobalLock());
    // A function is registered once; repeats are ignored, and so is a new one when the table is
    // full.
    for (int i = 0; i < gExitHookCount; ++i) {
        if (gExitHooks[i] == fn)
            return;
    }
    if (gExitHookCount < kVLoopMaxExitHooks)
        gExitHooks[gExitHookCount++] = fn;
}

int VEventLoop::ExitHookCount() {
    VMutexLocker locker(GlobalLock());
    return gExitHookCount;
}

void VEventLoop::RunExitHooks() {
    // Hooks run in the order they were added. The lock is released around each call and the count
    // is read again each round, so a hook may register another, which then runs in this same
    // sweep.
    for (int i = 0;; ++i) {
        VLoopExitHook hook;
        {
            VMutexLocker locker(GlobalLock());
            if (i >= gExitHookCount)
                return;
            hook = gExitHooks[i];
        }
        hook();
    }
}
