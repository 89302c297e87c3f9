// A small spin lock for short global lists (bridge replies, exit callbacks) and allocator caches: it spins a
// bounded number of times with a processor pause, then yields the processor between tries. Not re-entrant.
#pragma once

#include <atomic>

// kVSpinLockSpins is how many pauses a waiter spends before it yields the processor.
constexpr int kVSpinLockSpins = 128;

// VSpinLock is a test-and-test-and-set lock; zero-initialised it is free, so it may live in static storage
// and work before any constructor has run.
struct VSpinLock {
    std::atomic<int> taken{0};

    // VSpinLock::Lock takes the lock, spinning and then yielding until it is free.
    void Lock();
    // VSpinLock::TryLock takes the lock only when it is free; true when taken.
    bool TryLock() { return taken.exchange(1, std::memory_order_acquire) == 0; }
    // VSpinLock::Unlock frees the lock; only its holder may call it.
    void Unlock() { taken.store(0, std::memory_order_release); }
};

// VSpinLocker holds a VSpinLock for its scope.
struct VSpinLocker {
    VSpinLock *lock;
    // VSpinLocker::VSpinLocker takes |l|.
    explicit VSpinLocker(VSpinLock *l) : lock(l) { lock->Lock(); }
    // VSpinLocker::~VSpinLocker frees it.
    ~VSpinLocker() { lock->Unlock(); }
    VSpinLocker(const VSpinLocker &) = delete;
    VSpinLocker &operator=(const VSpinLocker &) = delete;
};
