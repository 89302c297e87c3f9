// Coroutines on fibers: resume, yield, sleep and the cancellation test.
#include "velora/VClasses/Async/VCoroutine.h"

#include "velora/VClasses/Async/VAwaiter.h"
#include "velora/VClasses/Async/VEventLoop.h"
#include "velora/VClasses/Async/VFiber.h"
#include "velora/VClasses/Async/VScheduler.h"

namespace {

// Resume sets this and puts the old value back, so a coroutine that resumes another is current
// again afterwards.
thread_local VCoroutine *tCurrentCoroutine = nullptr;

// FiberEntry runs the body; afterwards VFiber::Start hands control back to the resumer for good.
void FiberEntry(void *user) {
    VCoroutine *coroutine = static_cast<VCoroutine *>(user);
    coroutine->body(coroutine->arg);
    // Set while still on the coroutine's own fiber; Resume reads it after the switch back and
    // calls the done hook from the resumer's side.
    coroutine->finished = 1;
}

} // namespace

// A negative stack size also becomes the default. The fibers are made by the first Resume, not
// here.
VCoroutine::VCoroutine(VCoroutineBody bodyIn, void *argIn, int32_t stackSizeIn)
    : body(bodyIn), arg(argIn), stackSize(stackSizeIn > 0 ? stackSizeIn : kVCoroutineDefaultStack),
      finished(0), started(0), failed(0), cancelShield(0), cancelData(nullptr), cancelCheck(nullptr),
      cancelRelease(nullptr), scheduler(nullptr), resumer(nullptr), fiber(nullptr), doneHook(nullptr),
      doneUser(nullptr) {}

VCoroutine::~VCoroutine() {
    // Data without a release function is left alone, as with a token set by VCancelToken::Attach,
    // which does not touch cancelRelease.
    if (cancelData && cancelRelease) {
        void *data = cancelData;
        void (*release)(void *) = cancelRelease;
        cancelData = nullptr;
        cancelCheck = nullptr;
        cancelRelease = nullptr;
        release(data);
    }
    VFiber::Delete(fiber);
    VFiber::Delete(resumer);
}

VCoroutine *VCoroutine::Current() {
    return tCurrentCoroutine;
}

void VCoroutine::Resume(VCoroutine *coroutine) {
    if (!coroutine || coroutine->finished)
        return;
    VCoroutine *saved = tCurrentCoroutine;
    tCurrentCoroutine = coroutine;
    if (!coroutine->started) {
        // Taken on the first resume only; later switches reuse this record, which ties the
        // coroutine to that thread.
        coroutine->resumer = VFiber::FromThread();
        if (coroutine->resumer)
            coroutine->fiber =
                VFiber::Create(FiberEntry, coroutine, static_cast<uint32_t>(coroutine->stackSize));
        coroutine->started = 1;
        // Marking it finished skips the switch below but still lets the done hook run in this same
        // call.
        if (!coroutine->resumer || !coroutine->fiber) {
            coroutine->failed = 1;
            coroutine->finished = 1;
        }
    }
    if (!coroutine->finished)
        VFiber::Switch(coroutine->resumer, coroutine->fiber);
    tCurrentCoroutine = saved;
    if (coroutine->finished && coroutine->doneHook) {
        // The hook is copied and cleared first, so it runs once, and the coroutine is not touched
        // after the call, so the hook may delete it.
        VCoroutineDoneHook hook = coroutine->doneHook;
        coroutine->doneHook = nullptr;
        hook(coroutine, coroutine->doneUser);
    }
}

void VCoroutine::Yield() {
    VCoroutine *coroutine = tCurrentCoroutine;
    if (!coroutine || !coroutine->fiber || !coroutine->resumer)
        return;
    VFiber::Switch(coroutine->fiber, coroutine->resumer);
}

// The awaiter lives on this stack and its timer callback resumes the coroutine. It is filled in
// before Yield because the callback reads it while the coroutine is suspended.
void VCoroutine::Sleep(VEventLoop *loop, uint32_t ms) {
    VCoroutine *coroutine = tCurrentCoroutine;
    if (!coroutine || !loop || ms == 0)
        return;
    VAwaiter awaiter;
    awaiter.coroutine = coroutine;
    awaiter.scheduler = VScheduler::Current();
    awaiter.loop = loop;
    awaiter.claimed.store(0);
    awaiter.closed = 0;
    awaiter.error = 0;
    awaiter.preparedWake = nullptr;
    awaiter.preparedTask = nullptr;
    awaiter.timerId = loop->AddTimer(ms, VAwaiter::OnSleepTimer, &awaiter);
    if (awaiter.timerId == 0)
        return;
    Yield();
    // Resumed by something other than the timer: the timer must not fire into a stack that moved on.
    if (awaiter.claimed.load() == 0)
        loop->CancelTimer(awaiter.timerId);
}

// The shield is tested first, so while it is up even a failed coroutine does not count as
// cancelled.
bool VCoroutine::IsCancelled() {
    VCoroutine *coroutine = tCurrentCoroutine;
    if (!coroutine || coroutine->cancelShield > 0)
        return false;
    if (coroutine->failed)
        return true;
    return coroutine->cancelCheck && coroutine->cancelCheck(coroutine->cancelData);
}
