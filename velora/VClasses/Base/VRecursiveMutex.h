// The framework's one lock type: a re-entrant mutex that records its holder and recursion depth (so that a
// condition variable can release every level while it waits), and its scoped holder. Every lock of the
// editor, the web shell, the logger, the name resolver and the event loops is a VRecursiveMutex.
#pragma once

#include <stdint.h>

#include <atomic>

// kVMutexSpinCount is how often a contended lock is tried before the caller blocks.
constexpr int kVMutexSpinCount = 4000;

// kVMutexPlatformSize is the room kept for the platform lock.
constexpr int kVMutexPlatformSize = 64;

// VRecursiveMutex is a re-entrant lock. The same thread may lock it again; each Lock needs one Unlock.
// Locking has no failure path: it blocks until the lock is free. Not copyable.
struct VRecursiveMutex {
    alignas(16) unsigned char platform[kVMutexPlatformSize]; // the platform mutex, locked once per holder
    std::atomic<uint32_t> owner;                             // thread id of the holder; 0 when free
    int32_t depth;                                           // recursion depth, written only by the holder

    // VRecursiveMutex::VRecursiveMutex initialises a free lock (owner 0, depth 0).
    VRecursiveMutex();
    // VRecursiveMutex::~VRecursiveMutex releases the platform lock; it must not be held (asserted).
    ~VRecursiveMutex();
    VRecursiveMutex(const VRecursiveMutex &) = delete;
    VRecursiveMutex &operator=(const VRecursiveMutex &) = delete;

    // VRecursiveMutex::Lock takes the lock: at once when the caller holds it already (depth + 1), else after
    // trying up to kVMutexSpinCount times and then blocking.
    void Lock();
    // VRecursiveMutex::TryLock takes the lock only when that needs no waiting; true when taken.
    bool TryLock();
    // VRecursiveMutex::Unlock releases one level; the last level frees the lock. A call by a thread that does
    // not hold the lock does nothing.
    void Unlock();
    // VRecursiveMutex::IsHeldByCaller reports whether the calling thread holds the lock.
    bool IsHeldByCaller() const;
};

// VMutexLocker holds a VRecursiveMutex for its scope: it locks on construction and unlocks on destruction. A
// null mutex is allowed and does nothing.
struct VMutexLocker {
    VRecursiveMutex *mutex;

    // VMutexLocker::VMutexLocker stores |m| and locks it.
    explicit VMutexLocker(VRecursiveMutex *m) : mutex(m) {
        if (mutex)
            mutex->Lock();
    }
    // VMutexLocker::~VMutexLocker unlocks one level of the stored mutex.
    ~VMutexLocker() {
        if (mutex)
            mutex->Unlock();
    }
    VMutexLocker(const VMutexLocker &) = delete;
    VMutexLocker &operator=(const VMutexLocker &) = delete;
};
