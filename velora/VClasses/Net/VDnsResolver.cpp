// The name resolver: immediate answers (literals and the cache), the job queue with its one worker thread, the
// hand-over of answers to the caller's loop, and the start-up and shutdown of the process-wide instance.
#include "velora/VClasses/Net/VDnsResolver.h"

#include "velora/VClasses/Async/VCoroutine.h"
#include "velora/VClasses/Async/VEventLoop.h"
#include "velora/VClasses/Base/VThread.h"
#include "velora/VClasses/Base/VTime.h"
#include "velora/VClasses/Net/VDnsResolverInternal.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The process-wide state. The global lock is made by the static initialiser below, before main, and freed by
// the exit function after the resolver has been shut down.
VRecursiveMutex *gGlobalLock = nullptr;
VDnsResolver *gInstance = nullptr;
std::atomic<uint8_t> gCreated{0};

std::atomic<VDnsClockFn> gClock{nullptr};
std::atomic<VDnsLookupFn> gLookup{nullptr};
std::atomic<int64_t> gEnqueuedJobs{0};
std::atomic<int64_t> gFreedResolvers{0};

uint64_t Now() {
    VDnsClockFn clock = gClock.load();
    return clock ? clock() : VTimeNowMonotonicMs();
}

void ShutdownAtExit() {
    VDnsResolver::Shutdown();
    VRecursiveMutex *lock = gGlobalLock;
    gGlobalLock = nullptr;
    delete lock;
}

struct ModuleInit {
    ModuleInit() {
        gGlobalLock = new VRecursiveMutex();
        atexit(ShutdownAtExit);
    }
} gModuleInit;

// HostLength returns the length of |host| when it is a usable name (1..kVDnsHostMax bytes), else -1. A longer
// name is refused rather than cut: its first 255 bytes would name another host.
int32_t HostLength(const char *host) {
    if (!host)
        return -1;
    size_t length = strnlen(host, kVDnsHostMax + 1);
    if (length == 0 || length > kVDnsHostMax)
        return -1;
    return static_cast<int32_t>(length);
}

// ResumeIfAlive resumes the coroutine of a claimed awaiter unless it has finished.
void ResumeIfAlive(VAwaiter *awaiter) {
    if (awaiter->coroutine && !awaiter->coroutine->finished)
        VCoroutine::Resume(awaiter->coroutine);
}

} // namespace

int32_t VDnsFilterFamily(VSockAddr *array, int32_t count, int32_t family) {
    if (family != 4 && family != 6)
        return count < 0 ? 0 : count;
    if (!array || count <= 0)
        return 0;
    uint8_t wanted = family == 4 ? kVFamilyIPv4 : kVFamilyIPv6;
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (array[i].family != wanted)
            continue;
        if (kept != i)
            array[kept] = array[i];
        ++kept;
    }
    return kept;
}

// Jobs.

VDnsJob *VDnsJob::Create(VEventLoop *loop, uint32_t kind) {
    VDnsJob *job = new VDnsJob();
    if (!job)
        return nullptr;
    job->kind = kind;
    job->host[0] = 0;
    memset(job->addresses, 0, sizeof(job->addresses));
    job->count = 0;
    job->family = 0;
    job->success = 0;
    job->loop = loop;
    job->result = nullptr;
    job->next = nullptr;
    job->refCount.store(1);
    job->awaiter.coroutine = nullptr;
    job->awaiter.claimed.store(0);
    job->awaiter.timerId = 0;
    job->awaiter.preparedTask = nullptr;
    job->awaiter.preparedWake = nullptr;
    job->completionTask = nullptr;
    return job;
}

void VDnsJob::Release(VDnsJob *job) {
    if (!job || job->refCount.fetch_sub(1) != 1)
        return;
    VEventLoop::FreeTask(job->completionTask);
    VEventLoop::FreeTask(job->awaiter.preparedTask);
    delete job;
}

void VDnsJob::OnDone(void *user) {
    VDnsJob *job = static_cast<VDnsJob *>(user);
    // The posted task frees itself after running; the job must not free it again.
    job->completionTask = nullptr;
    // The worker claimed the awaiter before posting: the caller still waits, and nothing else can wake it.
    VDnsWaitResult *result = job->result;
    result->success = job->success;
    if (job->success) {
        int32_t n = job->count < result->capacity ? job->count : result->capacity;
        memcpy(result->output, job->addresses, sizeof(VSockAddr) * static_cast<size_t>(n));
        result->count = n;
    }
    result->done = 1;
    ResumeIfAlive(&job->awaiter);
    Release(job);
}

// The resolver.

VDnsResolver::VDnsResolver()
    : queueHead(nullptr), queueTail(nullptr), queueSignal(&queueLock), workerStarted(0), stopRequested(0),
      workerThreadId(0), workerRunning(0) {
    memset(cache, 0, sizeof(cache));
}

VDnsResolver *VDnsResolver::Instance() {
    if (!gGlobalLock)
        return nullptr; // process exit has begun
    VMutexLocker locker(gGlobalLock);
    if (gInstance)
        return gInstance;
    VDnsResolver *resolver = new VDnsResolver();
    if (!resolver)
        return nullptr;
    gInstance = resolver;
    gCreated.store(1);
    VEventLoop::AddExitHook(Shutdown);
    return resolver;
}

int32_t VDnsResolver::LookupCached(const char *host, int32_t family, VSockAddr *out, int32_t max,
                                   uint8_t *found) {
    if (found)
        *found = 0;
    if (!host || !out || max <= 0)
        return 0;
    // A refused host (one that ends in a number without being canonical dotted decimal, among others) gets
    // its final answer here, no address, so that it never reaches the system resolver's own number reading.
    int kind = VSockAddrList::LookupKind(host);
    if (kind != kVLookupName) {
        if (found)
            *found = 1;
        VSockAddr literal;
        VSockAddr::FromLiteral(&literal, host, 0);
        if (kind == kVLookupRefused || ((family == 4 || family == 6) && literal.family != family))
            return 0;
        out[0] = literal;
        return 1;
    }
    if (HostLength(host) < 0 || kVDnsCacheLifetimeMs == 0)
        return 0;
    VDnsResolver *resolver = Instance();
    if (!resolver)
        return 0;
    VSockAddr copy[kVDnsMaxAddresses];
    int32_t count = 0;
    {
        VMutexLocker locker(&resolver->cacheLock);
        uint64_t now = Now();
        for (const VDnsCacheEntry &entry : resolver->cache) {
            if (entry.expiry <= now || strcmp(entry.host, host) != 0)
                continue;
            count = entry.count;
            memcpy(copy, entry.addresses, sizeof(VSockAddr) * static_cast<size_t>(count));
            break;
        }
    }
    count = VDnsFilterFamily(copy, count, family);
    int32_t n = count < max ? count : max;
    if (n <= 0)
        return 0;
    memcpy(out, copy, sizeof(VSockAddr) * static_cast<size_t>(n));
    return n;
}

bool VDnsResolver::Enqueue(VDnsResolver *resolver, VDnsJob *job) {
    if (!resolver || !job)
        return false;
    VMutexLocker locker(&resolver->queueLock);
    if (resolver->stopRequested)
        return false;
    if (!resolver->workerStarted) {
        resolver->workerRunning.store(1);
        uint32_t id = 0;
        if (!VThreadCreate(WorkerMain, resolver, &id)) {
            resolver->workerRunning.store(0);
            return false;
        }
        resolver->workerThreadId = id;
        resolver->workerStarted = 1;
    }
    job->next = nullptr;
    if (resolver->queueTail)
        resolver->queueTail->next = job;
    else
        resolver->queueHead = job;
    resolver->queueTail = job;
    gEnqueuedJobs.fetch_add(1);
    resolver->queueSignal.Signal();
    return true;
}

int64_t VDnsResolver::WorkerMain(void *user) {
    VDnsResolver *resolver = static_cast<VDnsResolver *>(user);
    for (;;) {
        VDnsJob *job = nullptr;
        {
            VMutexLocker locker(&resolver->queueLock);
            while (!resolver->queueHead) {
                if (resolver->stopRequested) {
                    resolver->workerRunning.store(0);
                    return 0;
                }
                resolver->queueSignal.Wait(kVDnsWorkerWaitMs);
            }
            job = resolver->queueHead;
            resolver->queueHead = job->next;
            if (!resolver->queueHead)
                resolver->queueTail = nullptr;
            job->next = nullptr;
        }
        resolver->ResolveJob(job);
        // A caller that gave up (timed out or cancelled) has claimed its awaiter: nothing is posted for it, so
        // no completion can be left in a loop that ends without running it. A claim won here keeps the caller
        // waiting, and with it its loop, until the completion runs.
        VLoopTask *task = job->completionTask;
        if (!VAwaiter::Claim(&job->awaiter) || !VEventLoop::PostIfAlive(job->loop, task)) {
            job->completionTask = nullptr;
            VEventLoop::FreeTask(task);
            VDnsJob::Release(job);
        }
    }
}

void VDnsResolver::ResolveJob(VDnsJob *job) {
    job->success = 0;
    job->count = 0;
    int kind = VSockAddrList::LookupKind(job->host);
    if (kind == kVLookupLiteral) {
        VSockAddr::FromLiteral(&job->addresses[0], job->host, 0);
        job->count = 1;
    } else if (kind == kVLookupName) {
        VDnsLookupFn lookup = gLookup.load();
        VSockAddrList *list = lookup ? lookup(job->host, 0, 0) : VSockAddrList::Lookup(job->host, 0, 0);
        for (VSockAddrList *item = list; item && job->count < kVDnsMaxAddresses; item = item->next) {
            if (item->addr.family == kVFamilyNone)
                continue;
            bool repeated = false;
            for (int32_t i = 0; i < job->count && !repeated; ++i)
                repeated = VSockAddr::Equals(&job->addresses[i], &item->addr);
            if (repeated)
                continue;
            job->addresses[job->count] = item->addr;
            job->addresses[job->count].port = 0;
            ++job->count;
        }
        VSockAddrList::Delete(list);
        if (job->count > 0 && kVDnsCacheLifetimeMs != 0)
            StoreAnswer(job->host, job->addresses, job->count);
    }
    job->count = VDnsFilterFamily(job->addresses, job->count, job->family);
    job->success = job->count > 0;
}

void VDnsResolver::StoreAnswer(const char *host, const VSockAddr *addresses, int32_t count) {
    VMutexLocker locker(&cacheLock);
    uint64_t now = Now();
    VDnsCacheEntry *slot = nullptr;
    for (VDnsCacheEntry &entry : cache) {
        if (entry.expiry > now && strcmp(entry.host, host) == 0) {
            slot = &entry;
            break;
        }
    }
    if (!slot) {
        slot = &cache[0];
        for (VDnsCacheEntry &entry : cache) {
            if (entry.expiry < slot->expiry)
                slot = &entry;
        }
    }
    strncpy(slot->host, host, kVDnsHostMax);
    slot->host[kVDnsHostMax] = 0;
    memcpy(slot->addresses, addresses, sizeof(VSockAddr) * static_cast<size_t>(count));
    slot->count = count;
    slot->expiry = now + kVDnsCacheLifetimeMs;
}

void VDnsResolver::Shutdown() {
    if (!gCreated.load() || !gGlobalLock)
        return;
    VDnsResolver *resolver = nullptr;
    {
        VMutexLocker locker(gGlobalLock);
        resolver = gInstance;
        gInstance = nullptr;
        gCreated.store(0);
    }
    if (!resolver)
        return;
    uint32_t workerId = 0;
    uint8_t started = 0;
    {
        VMutexLocker locker(&resolver->queueLock);
        resolver->stopRequested = 1;
        resolver->queueSignal.Broadcast();
        workerId = resolver->workerThreadId;
        started = resolver->workerStarted;
    }
    if (started)
        VThreadJoin(workerId, kVThreadInfinite);
    while (resolver->workerRunning.load())
        VThreadSleep(1);
    // The worker drains the queue before it ends; anything left was never taken (a worker that never ran).
    while (resolver->queueHead) {
        VDnsJob *job = resolver->queueHead;
        resolver->queueHead = job->next;
        VDnsJob::Release(job);
    }
    resolver->queueTail = nullptr;
    delete resolver;
    gFreedResolvers.fetch_add(1);
}

// Queries.

int32_t VDnsQuery::Resolve(const char *host, VSockAddr *out, int32_t max, int32_t family, uint32_t timeoutMs) {
    if (!VCoroutine::Current() || !host || !out || max <= 0 || !loop)
        return 0;
    if (VCoroutine::IsCancelled())
        return 0;
    uint8_t found = 0;
    int32_t n = VDnsResolver::LookupCached(host, family, out, max, &found);
    if (n > 0 || found)
        return n;
    int32_t length = HostLength(host);
    if (length < 0)
        return 0;
    VDnsJob *job = VDnsJob::Create(loop, 0);
    if (!job)
        return 0;
    memcpy(job->host, host, static_cast<size_t>(length));
    job->host[length] = 0;
    job->family = family;
    VDnsWaitResult result = {out, max, 0, 0, 0};
    if (!SubmitAndWait(job, &result, timeoutMs))
        return 0;
    return result.count;
}

bool VDnsQuery::SubmitAndWait(VDnsJob *job, VDnsWaitResult *result, uint32_t timeoutMs) {
    result->success = 0;
    result->done = 0;
    result->count = 0;
    job->completionTask = VEventLoop::NewTask(VDnsJob::OnDone, job);
    if (!job->completionTask || !VAwaiter::Init(&job->awaiter, loop)) {
        VDnsJob::Release(job);
        return false;
    }
    job->result = result;
    job->refCount.store(2); // the caller's and the worker's
    if (!VDnsResolver::Enqueue(VDnsResolver::Instance(), job)) {
        job->refCount.store(1);
        VDnsJob::Release(job);
        return false;
    }
    int32_t wait = timeoutMs == 0 ? -1 : timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(timeoutMs);
    int32_t outcome = result->done ? kVAwaitWoken : VAwaiter::Wait(&job->awaiter, wait);
    // A caller that gave up may not be written to later: the worker finds the awaiter claimed and posts nothing.
    bool success = outcome == kVAwaitWoken && result->done && result->success;
    VDnsJob::Release(job);
    return success;
}

// Test seams.

void VDnsSetClockForTest(VDnsClockFn clock) {
    gClock.store(clock);
}

void VDnsSetLookupForTest(VDnsLookupFn lookup) {
    gLookup.store(lookup);
}

int64_t VDnsEnqueuedJobsForTest() {
    return gEnqueuedJobs.load();
}

int64_t VDnsResolversFreedForTest() {
    return gFreedResolvers.load();
}

void VDnsClearCacheForTest() {
    if (!gGlobalLock)
        return;
    VMutexLocker locker(gGlobalLock);
    if (!gInstance)
        return;
    VMutexLocker cacheLocker(&gInstance->cacheLock);
    memset(gInstance->cache, 0, sizeof(gInstance->cache));
}
