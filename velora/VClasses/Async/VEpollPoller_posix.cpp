// The epoll flavour. Registrations are level-triggered, so a socket that stays ready is reported by every
// wait, as the poll flavour does. Sockets are hashed into buckets so that Modify and Remove find their record
// without a search of the whole set.
#include "velora/VClasses/Async/VEpollPoller.h"

#include "velora/VClasses/Base/VAllocator.h"

#include <errno.h>
#include <string.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

uint32_t BucketOf(int socket) {
    uint32_t s = static_cast<uint32_t>(socket);
    return (((s ^ (s >> 8)) * 0x3779B1u) >> 16) & (kVEpollBuckets - 1);
}

VEpollSocket **FindLink(VEpollPoller *poller, int socket) {
    for (VEpollSocket **link = &poller->buckets[BucketOf(socket)]; *link; link = &(*link)->bucketNext) {
        if ((*link)->socket == socket)
            return link;
    }
    return nullptr;
}

// KernelMask is the epoll request for VIo |events|: a peer's shutdown is always asked for, like the
// disconnect, abort and local-close bits of the original poller; errors and hang-ups come unasked.
uint32_t KernelMask(int events) {
    uint32_t mask = EPOLLRDHUP;
    if (events & VIoRead)
        mask |= EPOLLIN | EPOLLPRI;
    if (events & VIoWrite)
        mask |= EPOLLOUT;
    return mask;
}

bool Control(VEpollPoller *poller, int op, VEpollSocket *record) {
    epoll_event event;
    memset(&event, 0, sizeof(event));
    event.events = KernelMask(record->events);
    event.data.ptr = record;
    return epoll_ctl(poller->epollFd, op, record->socket, &event) == 0;
}

} // namespace

int32_t VEpollPoller::Translate(uint32_t kernel, int32_t requested) {
    int32_t bits = 0;
    if (kernel & (EPOLLIN | EPOLLPRI))
        bits |= VIoRead;
    // A peer's shutdown or a full hang-up reads as the original's disconnect: readable (the read sees the
    // end) and hung up.
    if (kernel & (EPOLLRDHUP | EPOLLHUP))
        bits |= VIoRead | VIoHangUp;
    if (kernel & EPOLLOUT)
        bits |= VIoWrite;
    // An error reads as the original's abort or failed connect: writable (the write or the pending error
    // tells) and an error.
    if (kernel & EPOLLERR)
        bits |= VIoWrite | VIoError;
    return bits & (requested | VIoError | VIoHangUp);
}

VEpollPoller *VEpollPoller::Create() {
    VEpollPoller *poller = static_cast<VEpollPoller *>(VMalloc(sizeof(VEpollPoller)));
    if (!poller)
        return nullptr;
    memset(poller, 0, sizeof(*poller));
    poller->epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (poller->epollFd < 0) {
        VFree(poller);
        return nullptr;
    }
    return poller;
}

bool VEpollPoller::Add(VEpollPoller *poller, int socket, int events, void *user) {
    if (!poller || socket < 0 || FindLink(poller, socket))
        return false;
    VEpollSocket *record = static_cast<VEpollSocket *>(VMalloc(sizeof(VEpollSocket)));
    if (!record)
        return false;
    record->socket = socket;
    record->events = events;
    record->user = user;
    if (!Control(poller, EPOLL_CTL_ADD, record)) {
        VFree(record);
        return false;
    }
    uint32_t bucket = BucketOf(socket);
    record->bucketNext = poller->buckets[bucket];
    poller->buckets[bucket] = record;
    ++poller->count;
    return true;
}

bool VEpollPoller::Modify(VEpollPoller *poller, int socket, int events, void *user) {
    if (!poller || socket < 0)
        return false;
    VEpollSocket **link = FindLink(poller, socket);
    if (!link)
        return false;
    VEpollSocket *record = *link;
    record->events = events;
    record->user = user;
    return Control(poller, EPOLL_CTL_MOD, record);
}

bool VEpollPoller::Remove(VEpollPoller *poller, int socket) {
    if (!poller || socket < 0)
        return false;
    VEpollSocket **link = FindLink(poller, socket);
    if (!link)
        return false;
    VEpollSocket *record = *link;
    *link = record->bucketNext;
    --poller->count;
    // The socket may already be closed, in which case the kernel dropped the registration itself.
    epoll_ctl(poller->epollFd, EPOLL_CTL_DEL, socket, nullptr);
    VFree(record);
    return true;
}

int VEpollPoller::Wait(VEpollPoller *poller, VIoReady *out, int max, int timeoutMs) {
    if (!poller || !out || max <= 0)
        return -1;
    epoll_event events[kVEpollBatch];
    int batch = max < kVEpollBatch ? max : kVEpollBatch;
    int n = epoll_wait(poller->epollFd, events, batch, timeoutMs < 0 ? -1 : timeoutMs);
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        VEpollSocket *record = static_cast<VEpollSocket *>(events[i].data.ptr);
        int32_t bits = Translate(events[i].events, record->events);
        if (bits == 0)
            continue;
        out[count++] = {-1, bits, record->user};
    }
    return count;
}

void VEpollPoller::Destroy(VEpollPoller *poller) {
    if (!poller)
        return;
    for (VEpollSocket *&head : poller->buckets) {
        while (head) {
            VEpollSocket *next = head->bucketNext;
            VFree(head);
            head = next;
        }
    }
    close(poller->epollFd);
    VFree(poller);
}
