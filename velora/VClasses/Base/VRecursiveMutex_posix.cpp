// VRecursiveMutex and VCondVar over pthreads. The platform mutex is a plain (non-recursive) pthread mutex
// taken once per holder; the recursion depth and the owner are kept here, which lets a condition-variable
// wait release every level with one pthread_cond wait. The condition variable runs on CLOCK_MONOTONIC so that
// a change of the wall clock never stretches or cuts a time-out.
#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Base/VCondVar.h"
#include "velora/VClasses/Base/VNoOp.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VRecursiveMutex.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <new>

static_assert(sizeof(pthread_mutex_t) <= kVMutexPlatformSize, "platform mutex does not fit");
static_assert(sizeof(pthread_cond_t) <= kVCondVarPlatformSize, "platform condition variable does not fit");

static pthread_mutex_t *PlatformMutex(VRecursiveMutex *m) {
    return (pthread_mutex_t *)m->platform;
}

static pthread_cond_t *PlatformCond(VCondVar *c) {
    return (pthread_cond_t *)c->platform;
}

VRecursiveMutex::VRecursiveMutex() : owner(0), depth(0) {
    new (platform) pthread_mutex_t;
    pthread_mutex_init(PlatformMutex(this), nullptr);
}

VRecursiveMutex::~VRecursiveMutex() {
    VAssert(owner.load(std::memory_order_relaxed) == 0);
    pthread_mutex_destroy(PlatformMutex(this));
}

bool VRecursiveMutex::IsHeldByCaller() const {
    return owner.load(std::memory_order_relaxed) == VOsThreadId();
}

bool VRecursiveMutex::TryLock() {
    uint32_t self = VOsThreadId();
    // Only this thread ever stores its own id here, so a relaxed read cannot see it by mistake.
    if (owner.load(std::memory_order_relaxed) == self) {
        depth++;
        return true;
    }
    if (pthread_mutex_trylock(PlatformMutex(this)) != 0)
        return false;
    owner.store(self, std::memory_order_relaxed);
    depth = 1;
    return true;
}

void VRecursiveMutex::Lock() {
    uint32_t self = VOsThreadId();
    if (owner.load(std::memory_order_relaxed) == self) {
        depth++;
        return;
    }
    bool taken = false;
    for (int i = 0; i < kVMutexSpinCount && !taken; i++)
        taken = pthread_mutex_trylock(PlatformMutex(this)) == 0;
    if (!taken)
        pthread_mutex_lock(PlatformMutex(this));
    owner.store(self, std::memory_order_relaxed);
    depth = 1;
}

void VRecursiveMutex::Unlock() {
    if (owner.load(std::memory_order_relaxed) != VOsThreadId())
        return; // not held by the caller: unlocking would corrupt the holder's state
    if (depth > 1) {
        depth--;
        return;
    }
    depth = 0;
    owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(PlatformMutex(this));
}

VCondVar::VCondVar(VRecursiveMutex *m) : mutex(m) {
    new (platform) pthread_cond_t;
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(PlatformCond(this), &attributes);
    pthread_condattr_destroy(&attributes);
}

VCondVar::~VCondVar() {
    pthread_cond_destroy(PlatformCond(this));
}

void VCondVar::Signal() {
    pthread_cond_signal(PlatformCond(this));
}

void VCondVar::Broadcast() {
    pthread_cond_broadcast(PlatformCond(this));
}

bool VCondVar::Wait(uint32_t milliseconds) {
    VRecursiveMutex *m = mutex;
    VAssert(m && m->IsHeldByCaller());
    if (!m || !m->IsHeldByCaller())
        return false; // waiting without the lock would be undefined
    uint32_t self = m->owner.load(std::memory_order_relaxed);
    int32_t savedDepth = m->depth > 0 ? m->depth : 1;
    m->depth = 0;
    m->owner.store(0, std::memory_order_relaxed);
    int rc;
    if (milliseconds == kVCondVarInfinite) {
        rc = pthread_cond_wait(PlatformCond(this), PlatformMutex(m));
    } else {
        struct timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += milliseconds / 1000u;
        deadline.tv_nsec += (long)(milliseconds % 1000u) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000L;
        }
        rc = pthread_cond_timedwait(PlatformCond(this), PlatformMutex(m), &deadline);
    }
    m->owner.store(self, std::memory_order_relaxed);
    m->depth = savedDepth;
    return rc != ETIMEDOUT;
}
