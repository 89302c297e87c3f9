// Cancel tokens: the status tree, the waiter list and its dispatch.
#include "velora/VClasses/Async/VCancelToken.h"

#include "velora/VClasses/Async/VAwaiter.h"
#include "velora/VClasses/Async/VCoroutine.h"
#include "velora/VClasses/Base/VThread.h"

namespace {

// Caller holds the token's lock. A node without a previous is the head of waiters, the head of
// dispatchList, or in neither list; in the last case nothing is changed, so unlinking a node twice
// is harmless.
void Unlink(VCancelToken *token, VCancelWaiter *node) {
    if (node->previous)
        node->previous->next = node->next;
    else if (token->waiters == node)
        token->waiters = node->next;
    else if (token->dispatchList == node)
        token->dispatchList = node->next;
    if (node->next)
        node->next->previous = node->previous;
    node->next = nullptr;
    node->previous = nullptr;
}

} // namespace

VCancelToken::VCancelToken(VCancelToken *parentIn)
    : status(0), parent(parentIn), waiters(nullptr), dispatchList(nullptr), dispatching(nullptr),
      dispatchThread(0), dispatchDone(&lock) {}

// Walks from the token towards the root without taking a lock, so each parent must outlive its
// children. The nearest non-zero status wins.
uint32_t VCancelToken::AncestorStatus(const VCancelToken *token) {
    for (; token; token = token->parent) {
        uint32_t value = token->status.load();
        if (value)
            return value;
    }
    return 0;
}

bool VCancelToken::IsCancelled(void *token) {
    return token && AncestorStatus(static_cast<const VCancelToken *>(token)) != 0;
}

// Storing IsCancelled as the check also marks cancelData as a VCancelToken; AddWaiter compares the
// pointer before it casts.
void VCancelToken::Attach(VCoroutine *coroutine, VCancelToken *token) {
    if (!coroutine)
        return;
    coroutine->cancelData = token;
    coroutine->cancelCheck = token ? IsCancelled : nullptr;
}

bool VCancelToken::AddWaiter(VAwaiter *awaiter, VCoroutine *coroutine, VCancelWaiter *node) {
    if (!awaiter || !coroutine || !node || coroutine->cancelShield > 0 ||
        coroutine->cancelCheck != IsCancelled || !coroutine->cancelData)
        return false;
    VCancelToken *token = static_cast<VCancelToken *>(coroutine->cancelData);
    *node = {VAwaiter::Wake, awaiter, nullptr, nullptr};
    {
        // Cancel stores the status under this same lock, so a node is either linked in time for
        // Cancel to take it or sees the status here. Without the shared lock a wake could be lost.
        VMutexLocker locker(&token->lock);
        if (AncestorStatus(token) == 0) {
            node->next = token->waiters;
            if (token->waiters)
                token->waiters->previous = node;
            token->waiters = node;
            return true;
        }
    }
    node->wake(node->argument);
    return false;
}

void VCancelToken::RemoveWaiter(VCancelToken *token, VCancelWaiter *node) {
    if (!token || !node)
        return;
    VMutexLocker locker(&token->lock);
    Unlink(token, node);
    uint32_t self = VThreadCurrentId();
    // The node and its awaiter live on the waiter's stack, which must not unwind while another
    // thread is still in the wake call. The dispatching thread itself is let through, as it would
    // otherwise wait for its own call to end.
    while (token->dispatching == node && token->dispatchThread != self)
        token->dispatchDone.Wait(kVCancelDispatchWaitMs);
}

void VCancelToken::Cancel(VCancelToken *token, uint32_t value) {
    if (!token || value == 0)
        return;
    VMutexLocker locker(&token->lock);
    token->status.store(value);
    // Take the whole list: waiters linked from now on see the status and wake themselves.
    VCancelWaiter *taken = token->waiters;
    token->waiters = nullptr;
    if (taken) {
        VCancelWaiter *tail = taken;
        while (tail->next)
            tail = tail->next;
        // The taken waiters go in front of those an unfinished Cancel has left, so neither batch
        // is lost.
        tail->next = token->dispatchList;
        if (token->dispatchList)
            token->dispatchList->previous = tail;
        token->dispatchList = taken;
    }
    // The head is read afresh each round because RemoveWaiter or another Cancel may change the
    // list while the lock is released.
    while (VCancelWaiter *node = token->dispatchList) {
        Unlink(token, node);
        token->dispatching = node;
        token->dispatchThread = VThreadCurrentId();
        // Both fields are copied under the lock, so the node is not read once it is released.
        void (*wake)(VAwaiter *) = node->wake;
        VAwaiter *argument = node->argument;
        token->lock.Unlock();
        wake(argument);
        token->lock.Lock();
        token->dispatching = nullptr;
        token->dispatchThread = 0;
        token->dispatchDone.Broadcast();
    }
}
