// Completing a coroutine wait: the claim, the cross-thread wake and the timer path.
#include "velora/VClasses/Async/VAwaiter.h"

#include "velora/VClasses/Async/VCancelToken.h"
#include "velora/VClasses/Async/VCoroutine.h"
#include "velora/VClasses/Async/VEventLoop.h"
#include "velora/VClasses/Async/VScheduler.h"

bool VAwaiter::Claim(VAwaiter *awaiter) {
    int32_t expected = 0;
    return awaiter && awaiter->claimed.compare_exchange_strong(expected, 1);
}

void VAwaiter::Wake(VAwaiter *awaiter) {
    if (!Claim(awaiter) || !awaiter->loop)
        return;
    if (awaiter->preparedWake && *awaiter->preparedWake) {
        VLoopTask *task = *awaiter->preparedWake;
        *awaiter->preparedWake = nullptr;
        VEventLoop::PostTask(awaiter->loop, task);
        return;
    }
    awaiter->loop->Post(OnWake, awaiter);
}

void VAwaiter::OnWake(void *user) {
    VAwaiter *awaiter = static_cast<VAwaiter *>(user);
    // The awaiter lives on the coroutine's stack: read everything before resuming it.
    VCoroutine *coroutine = awaiter->coroutine;
    if (awaiter->timerId) {
        awaiter->loop->CancelTimer(awaiter->timerId);
        awaiter->timerId = 0;
    }
    VScheduler *previous = VScheduler::SetCurrent(awaiter->scheduler);
    if (!coroutine->finished)
        VCoroutine::Resume(coroutine);
    VScheduler::SetCurrent(previous);
}

void VAwaiter::OnSleepTimer(void *user) {
    VAwaiter *awaiter = static_cast<VAwaiter *>(user);
    if (!Claim(awaiter))
        return;
    if (!awaiter->coroutine->finished)
        VCoroutine::Resume(awaiter->coroutine);
}

void VAwaiter::OnTimeout(void *user) {
    VAwaiter *awaiter = static_cast<VAwaiter *>(user);
    if (!Claim(awaiter))
        return;
    awaiter->error = kVAwaitTimedOut;
    awaiter->timerId = 0; // fired: nothing to cancel
    if (!awaiter->coroutine->finished)
        VCoroutine::Resume(awaiter->coroutine);
}

bool VAwaiter::Init(VAwaiter *awaiter, VEventLoop *loop) {
    VCoroutine *coroutine = VCoroutine::Current();
    awaiter->coroutine = coroutine;
    awaiter->scheduler = VScheduler::Current();
    awaiter->loop = loop;
    awaiter->timerId = 0;
    awaiter->claimed.store(0);
    awaiter->closed = 0;
    awaiter->error = 0;
    awaiter->preparedWake = nullptr;
    awaiter->preparedTask = nullptr;
    // With a token, the wake-up task is made now so that a cancellation from another thread cannot fail, and
    // before the awaiter is published, since Wake on another thread reads the slot.
    if (!coroutine || coroutine->cancelCheck != VCancelToken::IsCancelled || !coroutine->cancelData)
        return true;
    awaiter->preparedTask = VEventLoop::NewTask(OnWake, awaiter);
    if (!awaiter->preparedTask)
        return false;
    awaiter->preparedWake = &awaiter->preparedTask;
    return true;
}

int32_t VAwaiter::Wait(VAwaiter *awaiter, int32_t timeoutMs) {
    VCoroutine *coroutine = VCoroutine::Current();
    if (!awaiter || !coroutine || awaiter->coroutine != coroutine || !awaiter->loop)
        return kVAwaitInvalid;
    // Cancelled before waiting: only a claim makes it safe to take back the prepared task, since the awaiter
    // may already be in other hands; a lost claim means a wake-up is on its way.
    if (VCoroutine::IsCancelled() && Claim(awaiter)) {
        VEventLoop::FreeTask(awaiter->preparedTask);
        awaiter->preparedTask = nullptr;
        awaiter->preparedWake = nullptr;
        return kVAwaitCancelled;
    }
    VCancelToken *token = coroutine->cancelCheck == VCancelToken::IsCancelled
                              ? static_cast<VCancelToken *>(coroutine->cancelData)
                              : nullptr;
    if (token && !awaiter->preparedWake)
        return kVAwaitNoMemory; // Init could not prepare the wake task
    if (timeoutMs >= 0) {
        awaiter->timerId = awaiter->loop->AddTimer(static_cast<uint32_t>(timeoutMs), OnTimeout, awaiter);
        if (awaiter->timerId == 0) {
            // The awaiter may already be in other hands: only a claim makes freeing the task safe.
            if (Claim(awaiter)) {
                VEventLoop::FreeTask(awaiter->preparedTask);
                awaiter->preparedTask = nullptr;
                awaiter->preparedWake = nullptr;
                return kVAwaitNoMemory;
            }
        }
    }
    VCancelWaiter node;
    bool linked = token && VCancelToken::AddWaiter(awaiter, coroutine, &node);
    VCoroutine::Yield();
    if (linked)
        VCancelToken::RemoveWaiter(token, &node);
    if (awaiter->timerId) {
        awaiter->loop->CancelTimer(awaiter->timerId);
        awaiter->timerId = 0;
    }
    VEventLoop::FreeTask(awaiter->preparedTask); // null when it was posted
    awaiter->preparedTask = nullptr;
    awaiter->preparedWake = nullptr;
    if (VCoroutine::IsCancelled())
        return kVAwaitCancelled;
    if (awaiter->error == kVAwaitTimedOut)
        return kVAwaitTimedOut;
    if (awaiter->closed)
        return awaiter->error ? awaiter->error : kVAwaitClosed;
    return kVAwaitWoken;
}
