// The condition variable of the framework, bound for its whole life to one VRecursiveMutex. A wait releases
// every recursion level of that mutex and takes them all back before it returns, so code that holds the lock
// several levels deep may wait as well.
#pragma once

#include "velora/VClasses/Base/VRecursiveMutex.h"

#include <stdint.h>

// kVCondVarInfinite is the time-out that waits without limit.
constexpr uint32_t kVCondVarInfinite = 0xFFFFFFFFu;

// kVCondVarPlatformSize is the room kept for the platform condition variable.
constexpr int kVCondVarPlatformSize = 64;

// VCondVar is a condition variable on the monotonic clock. Spurious wake-ups are possible: callers re-test
// their predicate in a loop. Not copyable.
struct VCondVar {
    alignas(16) unsigned char platform[kVCondVarPlatformSize];
    VRecursiveMutex *mutex; // the bound lock, set once

    // VCondVar::VCondVar initialises the condition variable and binds it to |m|.
    explicit VCondVar(VRecursiveMutex *m);
    // VCondVar::~VCondVar releases the platform object; no thread may wait on it.
    ~VCondVar();
    VCondVar(const VCondVar &) = delete;
    VCondVar &operator=(const VCondVar &) = delete;

    // VCondVar::Signal wakes one waiter.
    void Signal();
    // VCondVar::Broadcast wakes every waiter.
    void Broadcast();
    // VCondVar::Wait must be called with the bound mutex held (at any depth; asserted, and without it the
    // call returns false at once). It releases every level, sleeps until woken or until |milliseconds| have
    // passed (kVCondVarInfinite: no limit), takes the lock back at the same depth, and returns true when
    // woken, false on time-out.
    bool Wait(uint32_t milliseconds);
};
