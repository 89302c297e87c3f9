// The record through which a suspended coroutine waits for a completion, a time-out or a cancellation. The
// competitors race by compare-and-swap on claimed; only the winner resumes the coroutine.
#pragma once

#include <stdint.h>

#include <atomic>

struct VCoroutine;
struct VEventLoop;
struct VLoopTask;
struct VScheduler;

// VAwaiter is one wait; it lives on the waiting coroutine's stack.
struct VAwaiter {
    VCoroutine *coroutine;
    VScheduler *scheduler; // VScheduler::Current at the start of the wait
    VEventLoop *loop;
    uint64_t timerId;             // 0: none
    std::atomic<int32_t> claimed; // 0 -> 1 by whoever completes the wait first
    uint8_t closed;               // the object waited on was closed meanwhile
    int32_t error;                // a negative error code given with a close
    VLoopTask **preparedWake;     // slot of a wake task made in advance, or null

    // VAwaiter::Claim moves claimed from 0 to 1; true for the one caller that wins.
    static bool Claim(VAwaiter *awaiter);
    // VAwaiter::Wake claims the awaiter (nothing more when that fails) and hands the resumption to the loop
    // thread: the prepared task when there is one, else a posted VAwaiter::OnWake. Any thread.
    static void Wake(VAwaiter *awaiter);
    // VAwaiter::OnWake is the posted task: cancels the awaiter's timer, makes its scheduler current and
    // resumes the coroutine unless it has finished.
    static void OnWake(void *awaiter);
    // VAwaiter::OnSleepTimer is the timer callback of a timed wait: claims the awaiter and, on success,
    // resumes the coroutine unless it has finished.
    static void OnSleepTimer(void *awaiter);
};
