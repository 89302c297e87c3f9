// The process-wide name resolver. getaddrinfo blocks, so coroutines never call it on their loop's thread:
// one worker thread performs every system lookup for all event loops of the process and keeps a small cache
// of recent answers. A coroutine asks through a VDnsQuery bound to its loop; numeric addresses and cached
// names are answered at once (a host that ends in a number is an address only in canonical dotted decimal,
// and is refused in any other spelling), anything else is queued for the worker while the coroutine waits,
// and the worker posts the answer back to the coroutine's loop. The resolver is made on first use and stopped
// at process exit (an exit function and a loop exit hook, whichever runs first).
#pragma once

#include "velora/VClasses/Async/VAwaiter.h"
#include "velora/VClasses/Base/VCondVar.h"
#include "velora/VClasses/Base/VRecursiveMutex.h"
#include "velora/VClasses/Net/VSocket.h"

#include <stdint.h>

#include <atomic>

struct VEventLoop;
struct VLoopTask;

// kVDnsHostMax is the longest host name the resolver accepts (bytes, without the NUL).
constexpr int kVDnsHostMax = 255;
// kVDnsMaxAddresses is the most addresses one answer keeps.
constexpr int kVDnsMaxAddresses = 16;
// kVDnsCacheSize is the number of cached names.
constexpr int kVDnsCacheSize = 64;
// kVDnsCacheLifetimeMs is how long a stored answer is served from the cache.
constexpr uint64_t kVDnsCacheLifetimeMs = 60000;
// kVDnsWorkerWaitMs is the step in which the idle worker looks at its queue again.
constexpr uint32_t kVDnsWorkerWaitMs = 5000;

// VDnsCacheEntry is one cached answer; expiry 0 marks an entry never used.
struct VDnsCacheEntry {
    char host[kVDnsHostMax + 1];
    VSockAddr addresses[kVDnsMaxAddresses]; // port 0
    int32_t count;
    uint64_t expiry; // monotonic milliseconds
};

// VDnsWaitResult is where a waiting caller receives its answer; it lives on the caller's stack and is written
// only on the caller's loop thread.
struct VDnsWaitResult {
    VSockAddr *output;
    int32_t capacity;
    int32_t count;
    uint8_t success;
    uint8_t done;
};

// VDnsJob is one lookup, shared by the waiting caller and the worker through a reference count.
struct VDnsJob {
    uint32_t kind; // 0: forward lookup
    char host[kVDnsHostMax + 1];
    VSockAddr addresses[kVDnsMaxAddresses];
    int32_t count;
    int32_t family; // 4 or 6 restricts the answer; anything else takes both
    uint8_t success;
    VEventLoop *loop;
    VDnsWaitResult *result; // the waiting caller's record; read and written on its loop only
    VDnsJob *next;          // queue link
    std::atomic<int32_t> refCount;
    VAwaiter awaiter;
    VLoopTask *completionTask; // made in advance so that posting the answer cannot fail

    // VDnsJob::Create makes a job for |loop| with one reference and everything else empty; null when memory
    // runs out.
    static VDnsJob *Create(VEventLoop *loop, uint32_t kind);
    // VDnsJob::Release drops one reference; the last one frees the job and its unposted completion task.
    // Any thread.
    static void Release(VDnsJob *job);
    // VDnsJob::OnDone is the completion the worker posts to the caller's loop once it has claimed the caller's
    // awaiter (so the caller still waits): copies the answer to the caller's record, resumes its coroutine and
    // drops the worker's reference.
    static void OnDone(void *job);
};

// VDnsResolver is the process-wide resolver. Its locks are never held together.
struct VDnsResolver {
    VDnsJob *queueHead;
    VDnsJob *queueTail;
    VRecursiveMutex queueLock; // guards the queue and the worker fields
    VCondVar queueSignal;
    uint8_t workerStarted;
    uint8_t stopRequested;
    uint32_t workerThreadId;
    std::atomic<int32_t> workerRunning; // 1 from just before the worker starts until its body returns
    VDnsCacheEntry cache[kVDnsCacheSize];
    VRecursiveMutex cacheLock;

    VDnsResolver();
    VDnsResolver(const VDnsResolver &) = delete;
    VDnsResolver &operator=(const VDnsResolver &) = delete;

    // VDnsResolver::Instance returns the resolver, making it on first use (without starting the worker);
    // null only when it cannot be allocated. Any thread.
    static VDnsResolver *Instance();
    // VDnsResolver::LookupCached gives the immediate answer for |host|: a numeric literal sets |found| and
    // answers itself (0 when |family| 4 or 6 excludes it); a host VSockAddrList::LookupKind refuses (127.1,
    // 0x7f.1, 127.0.0.010, ...) sets |found| and answers 0, so it is never queued; otherwise an unexpired
    // cache entry with exactly the same name (letter case counts) answers with its addresses of |family|.
    // Writes at most |max| addresses to |out| and returns their number; 0 when there is no immediate answer.
    // A name longer than kVDnsHostMax bytes has none. Any thread.
    static int32_t LookupCached(const char *host, int32_t family, VSockAddr *out, int32_t max, uint8_t *found);
    // VDnsResolver::Enqueue hands |job| to the worker, starting the worker thread on first use; false when
    // the thread cannot be started or the resolver is stopping (the caller keeps its references then).
    static bool Enqueue(VDnsResolver *resolver, VDnsJob *job);
    // VDnsResolver::Shutdown stops the worker (it finishes the queued jobs first), joins it and frees the
    // resolver. Safe to call more than once and from any thread but the worker.
    static void Shutdown();

    // VDnsResolver::WorkerMain is the worker thread's body.
    static int64_t WorkerMain(void *resolver);
    // VDnsResolver::ResolveJob looks the job's host up (blocking), stores an answer in the cache and leaves
    // the job's addresses filtered by its family, success when there is at least one.
    void ResolveJob(VDnsJob *job);
    // VDnsResolver::StoreAnswer caches |count| addresses for |host|: the unexpired entry of the same name is
    // reused, else the entry that expires first (the lowest such slot) is replaced.
    void StoreAnswer(const char *host, const VSockAddr *addresses, int32_t count);
};

// VDnsQuery is a coroutine's handle on the resolver, bound to the loop its coroutines run on.
struct VDnsQuery {
    VEventLoop *loop;

    explicit VDnsQuery(VEventLoop *loop) : loop(loop) {}
    ~VDnsQuery() = default;

    // VDnsQuery::Resolve resolves |host| and writes at most |max| addresses (port 0, in the resolver's order)
    // to |out|; |family| 4 or 6 restricts them to IPv4 or IPv6. Returns their number, 0 on any failure: an
    // unknown name, a name longer than kVDnsHostMax bytes, |timeoutMs| passed (0: no limit), the coroutine
    // cancelled, no memory, or no coroutine on the query's loop. Suspends the calling coroutine while the
    // worker looks the name up; a caller that gave up leaves the lookup running, and its answer still reaches
    // the cache.
    int32_t Resolve(const char *host, VSockAddr *out, int32_t max, int32_t family, uint32_t timeoutMs);
    // VDnsQuery::SubmitAndWait queues |job| (the caller's one reference, which it consumes) and waits for its
    // answer in |result|; true when the answer came and found something.
    bool SubmitAndWait(VDnsJob *job, VDnsWaitResult *result, uint32_t timeoutMs);
};

// VDnsFilterFamily keeps, in order, only the records of |family| (4 or 6) in |array| and returns their number;
// any other family leaves the array and returns |count| (at least 0).
int32_t VDnsFilterFamily(VSockAddr *array, int32_t count, int32_t family);
