// Recording a breadcrumb, which the web shell does before every bridge handler: the lock-free ring of the
// crash reporter against the same ring filled the same way under one VRecursiveMutex, with one and with four
// threads recording at once. The texts are what the dispatcher records: category "bridge", a method name,
// no detail.
#include <benchmark/benchmark.h>

#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VRecursiveMutex.h"
#include "velora/VeloraUI/app/ZVCrash.h"
#include "velora/VeloraUI/app/ZVCrashInternal.h"

namespace {

const char *const kMethods[] = {"folvia.getState", "folvia.saveFile", "folvia.highlight", "folvia.findAll"};

void LockFreeRing(benchmark::State &state) {
    if (state.thread_index() == 0)
        ZVCrashResetBreadcrumbs();
    unsigned i = 0;
    for (auto _ : state)
        ZVCrash::AddBreadcrumb("bridge", kMethods[i++ & 3], nullptr);
    state.SetItemsProcessed(state.iterations());
}

// The peer: the same slots and fill, numbered and published under one lock instead of atomics.
VRecursiveMutex gLock;
ZVCrashBreadcrumb gLockedRing[kZVCrashBreadcrumbSlots];
uint32_t gLockedCounter = 0;

void AddLockedBreadcrumb(const char *category, const char *text, const char *detail) {
    if (!text || !*text)
        return;
    VMutexLocker hold(&gLock);
    uint32_t number = gLockedCounter++;
    ZVCrashBreadcrumb *slot = &gLockedRing[number % kZVCrashBreadcrumbSlots];
    ZVCrashFillBreadcrumb(slot, VOsThreadId(), (int64_t)VOsMonotonicMs(), category, text, detail);
    slot->sequence.store(number + 1, std::memory_order_relaxed);
}

void MutexRing(benchmark::State &state) {
    unsigned i = 0;
    for (auto _ : state)
        AddLockedBreadcrumb("bridge", kMethods[i++ & 3], nullptr);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(LockFreeRing)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(MutexRing)->Threads(1)->Threads(4)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
