// Completing a coroutine wait: the claim, the cross-thread wake and the timer path.
#include "velora/VClasses/Async/VAwaiter.h"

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
