// Cancellation of coroutine waits. A coroutine whose cancel check is VCancelToken::IsCancelled and whose
// cancel data is a token counts as cancelled once the token or any ancestor has a non-zero status; its waits
// link a VCancelWaiter into the token so that VCancelToken::Cancel can wake them from any thread.
#pragma once

#include "velora/VClasses/Base/VCondVar.h"
#include "velora/VClasses/Base/VRecursiveMutex.h"

#include <stdint.h>

#include <atomic>

struct VAwaiter;
struct VCoroutine;

// kVCancelDispatchWaitMs is the step in which RemoveWaiter waits for another thread's dispatch to end.
constexpr uint32_t kVCancelDispatchWaitMs = 100;

// VCancelWaiter is one wait linked into a token; it lives on the waiting coroutine's stack.
struct VCancelWaiter {
    void (*wake)(VAwaiter *argument);
    VAwaiter *argument;
    VCancelWaiter *next;
    VCancelWaiter *previous;
};

// VCancelToken is a cancellation source; tokens form a tree through parent. Not copyable.
struct VCancelToken {
    std::atomic<uint32_t> status; // 0: not cancelled
    VCancelToken *parent;
    VCancelWaiter *waiters;
    VRecursiveMutex lock;
    VCancelWaiter *dispatchList; // waiters taken by a running Cancel
    VCancelWaiter *dispatching;  // the waiter whose wake function runs now
    uint32_t dispatchThread;     // the thread running it
    VCondVar dispatchDone;

    // VCancelToken::VCancelToken makes a token that is not cancelled, under |parent| (null for none).
    explicit VCancelToken(VCancelToken *parent);
    VCancelToken(const VCancelToken &) = delete;
    VCancelToken &operator=(const VCancelToken &) = delete;

    // VCancelToken::IsCancelled is the cancel check waits recognise: true when |token| (a VCancelToken) or an
    // ancestor has a non-zero status; false for null.
    static bool IsCancelled(void *token);
    // VCancelToken::AncestorStatus returns the first non-zero status of |token| and its ancestors, or 0.
    static uint32_t AncestorStatus(const VCancelToken *token);
    // VCancelToken::Attach makes |coroutine| honour |token| (null detaches).
    static void Attach(VCoroutine *coroutine, VCancelToken *token);
    // VCancelToken::AddWaiter links |node| (waking |awaiter|) into the coroutine's token when the coroutine
    // honours one; true when linked. A token already cancelled wakes the awaiter at once and gives false;
    // so does nothing happen (false) for a coroutine without a token or with its shield up.
    static bool AddWaiter(VAwaiter *awaiter, VCoroutine *coroutine, VCancelWaiter *node);
    // VCancelToken::RemoveWaiter unlinks |node|; while another thread is running its wake function, waits for
    // that to end. Null arguments are ignored.
    static void RemoveWaiter(VCancelToken *token, VCancelWaiter *node);
    // VCancelToken::Cancel sets |status| (non-zero) and wakes every linked waiter, one at a time outside the
    // lock. Waits of coroutines under a child token see the status at their next cancellation test. Any
    // thread.
    static void Cancel(VCancelToken *token, uint32_t status);
};
