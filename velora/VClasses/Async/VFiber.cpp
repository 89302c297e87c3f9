// The portable half of fibers: the records, caller links and the thread's current fiber. The context switch
// itself is in VFiber_posix.cpp.
#include "velora/VClasses/Async/VFiber.h"

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VOsLayer.h"

#include <string.h>

namespace {

// kIdleSleepMs is the sleep step of a finished fiber that has nowhere to return to.
constexpr uint32_t kIdleSleepMs = 1000;

thread_local VFiber *tCurrentFiber = nullptr;

VFiber *NewRecord() {
    VFiber *fiber = static_cast<VFiber *>(VMalloc(sizeof(VFiber)));
    if (fiber)
        memset(fiber, 0, sizeof(*fiber));
    return fiber;
}

} // namespace

VFiber *VFiber::Create(VFiberEntry entry, void *user, uint32_t stackSize) {
    VFiber *fiber = NewRecord();
    if (!fiber)
        return nullptr;
    fiber->entry = entry;
    fiber->user = user;
    fiber->handle = VFiberContextCreate(fiber, stackSize < kVFiberMinStack ? kVFiberMinStack : stackSize);
    if (!fiber->handle) {
        VFree(fiber);
        return nullptr;
    }
    return fiber;
}

VFiber *VFiber::FromThread() {
    VFiberContext *context = VFiberContextThread();
    if (!context)
        return nullptr;
    VFiber *fiber = NewRecord();
    if (!fiber)
        return nullptr;
    fiber->handle = context;
    fiber->fromThread = 1;
    return fiber;
}

void VFiber::Delete(VFiber *fiber) {
    if (!fiber)
        return;
    if (!fiber->fromThread && fiber->handle != VFiberContextThread())
        VFiberContextDestroy(fiber->handle);
    if (tCurrentFiber == fiber)
        tCurrentFiber = nullptr;
    VFree(fiber);
}

VFiber *VFiber::Current() {
    return tCurrentFiber;
}

void VFiber::Switch(VFiber *from, VFiber *to) {
    if (!from || !to || from == to)
        return;
    to->caller = from;
    // A thread record continues wherever the thread was running when it switched away.
    if (from->fromThread)
        from->handle = VFiberContextThread();
    VFiber *saved = tCurrentFiber;
    tCurrentFiber = to;
    VFiberContextSwitch(to->handle);
    tCurrentFiber = saved;
}

void VFiber::Start(VFiber *fiber) {
    fiber->entry(fiber->user);
    for (;;) {
        if (fiber->caller) {
            Switch(fiber, fiber->caller);
            continue;
        }
        VOsSleepMs(kIdleSleepMs);
    }
}
