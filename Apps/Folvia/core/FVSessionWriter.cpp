// The session writer's thread and its bookkeeping: requests counted in, batches counted out.
#include "Apps/Folvia/core/FVSessionWriter.h"

#include <atomic>

#include "Apps/Folvia/core/FVStoreSession.h"
#include "Apps/Folvia/core/FVStoreState.h"
#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Base/VCondVar.h"
#include "velora/VClasses/Base/VThread.h"

namespace {

// SessionWriter is the writer's state, every field but the files lock and the generation guarded by |lock|.
// |requestCount| counts the requests, |finishedCount| the requests a finished batch covered (a batch covers
// every request made before it began); both only grow while the writer runs.
struct SessionWriter {
    VRecursiveMutex lock;
    VCondVar wake{&lock};     // a request arrived, or the writer must stop
    VCondVar finished{&lock}; // a batch ended
    uint64_t requestCount = 0;
    uint64_t finishedCount = 0;
    bool stopping = false;
    bool running = false;
    uint32_t threadId = 0;
    VRecursiveMutex filesLock;
    std::atomic<uint64_t> generation{0};
};

SessionWriter &Writer() {
    static SessionWriter writer;
    return writer;
}

// TakeRequests waits for a request, or with |retry| (the last write failed) at most kFVSessionRetryMs, and
// answers how many requests are covered by the batch about to begin; false when the writer must stop.
bool TakeRequests(SessionWriter &writer, bool retry, uint64_t *covered) {
    VMutexLocker hold(&writer.lock);
    while (!writer.stopping && writer.requestCount == writer.finishedCount) {
        if (!writer.wake.Wait(retry ? kFVSessionRetryMs : kVCondVarInfinite) && retry)
            break;
    }
    if (writer.stopping)
        return false;
    *covered = writer.requestCount;
    return true;
}

int64_t WriterMain(void *) {
    SessionWriter &writer = Writer();
    uint64_t covered = 0;
    while (TakeRequests(writer, FVStore::SessionWriteFailed(), &covered)) {
        const bool superseded = !FVStore::WriteSessionBatch();
        VMutexLocker hold(&writer.lock);
        // A batch dropped for a newer change of the files covers nothing: the requests stay open and the
        // next batch notes the session's current state.
        if (!superseded)
            writer.finishedCount = covered;
        writer.finished.Broadcast();
    }
    return 0;
}

} // namespace

namespace FVStore {

bool StartSessionWriter() {
    SessionWriter &writer = Writer();
    VMutexLocker hold(&writer.lock);
    if (writer.running)
        return true;
    writer.stopping = false;
    writer.requestCount = 0;
    writer.finishedCount = 0;
    if (!VThreadCreate(WriterMain, nullptr, &writer.threadId))
        return false;
    writer.running = true;
    return true;
}

void StopSessionWriter() {
    VAssert(!State().lock.IsHeldByCaller());
    SessionWriter &writer = Writer();
    {
        VMutexLocker hold(&writer.lock);
        if (!writer.running)
            return;
        writer.stopping = true;
        writer.wake.Broadcast();
    }
    VThreadJoin(writer.threadId, kVThreadInfinite);
    VMutexLocker hold(&writer.lock);
    writer.running = false;
    writer.finished.Broadcast();
}

bool SessionWriterRunning() {
    SessionWriter &writer = Writer();
    VMutexLocker hold(&writer.lock);
    return writer.running;
}

void RequestSessionWrite() {
    SessionWriter &writer = Writer();
    VMutexLocker hold(&writer.lock);
    ++writer.requestCount;
    writer.wake.Signal();
}

void WaitForSessionWrites() {
    VAssert(!State().lock.IsHeldByCaller());
    SessionWriter &writer = Writer();
    VMutexLocker hold(&writer.lock);
    const uint64_t target = writer.requestCount;
    while (writer.running && !writer.stopping && writer.finishedCount < target)
        writer.finished.Wait(kVCondVarInfinite);
}

VRecursiveMutex &SessionFilesLock() {
    return Writer().filesLock;
}

uint64_t NextSessionGeneration() {
    VAssert(State().lock.IsHeldByCaller());
    return Writer().generation.fetch_add(1) + 1;
}

bool IsLatestSessionGeneration(uint64_t generation) {
    return Writer().generation.load() == generation;
}

} // namespace FVStore
