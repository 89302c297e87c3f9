// The record through which a suspended coroutine waits for a completion, a time-out or a cancellation. The
// competitors race by compare-and-swap on claimed; only the winner resumes the coroutine.
#pragma once

#include <stdint.h>

#include <atomic>

#include "velora/VClasses/Base/VErrorCode.h"

struct VCoroutine;
struct VEventLoop;
struct VLoopTask;
struct VScheduler;

// Results of VAwaiter::Wait: the framework's error codes (VErrorCode.h) under the names of the wait.
enum : int32_t {
    kVAwaitWoken = kVErrNone,
    kVAwaitClosed = kVErrUnspecified,
    kVAwaitTimedOut = kVErrTimedOut,
    kVAwaitCancelled = kVErrCancelled,
    kVAwaitInvalid = kVErrInvalidArgument,
    kVAwaitNoMemory = kVErrOutOfMemory,
};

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
    VLoopTask *preparedTask;      // the slot VAwaiter::Init uses

    // VAwaiter::Init prepares |awaiter| for a wait of the current coroutine on |loop|; when the coroutine
    // honours a cancel token it also makes the wake task in advance. Call it before the awaiter is handed to
    // anything that may wake it. False when that task cannot be made.
    static bool Init(VAwaiter *awaiter, VEventLoop *loop);
    // VAwaiter::Wait suspends the current coroutine until VAwaiter::Wake, |timeoutMs| milliseconds (negative:
    // no limit) or a cancellation of its token, whichever comes first. Returns kVAwaitWoken, the error given
    // with a close (closed set; kVAwaitClosed when none), kVAwaitTimedOut, kVAwaitCancelled, kVAwaitInvalid
    // outside a coroutine, or kVAwaitNoMemory when the timer or the prepared wake task cannot be made.
    static int32_t Wait(VAwaiter *awaiter, int32_t timeoutMs);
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
    // VAwaiter::OnTimeout is the time-out timer of VAwaiter::Wait: like OnSleepTimer, recording the time-out.
    static void OnTimeout(void *awaiter);
};
