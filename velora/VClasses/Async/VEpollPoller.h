// The scalable readiness flavour: an epoll instance that keeps one level-triggered registration per socket
// and translates the kernel's events the way the completion-port poller of the original design translated
// its AFD poll results, so both flavours report the same bits for the same situations.
#pragma once

#include "velora/VClasses/Async/VIoBackend.h"

#include <stdint.h>

// kVEpollBuckets is the number of hash buckets for registered sockets.
constexpr int kVEpollBuckets = 256;
// kVEpollBatch is the most kernel events taken per wait.
constexpr int kVEpollBatch = 64;

// VEpollSocket is one registered socket.
struct VEpollSocket {
    int32_t socket;
    int32_t events; // requested VIoRead / VIoWrite bits
    void *user;
    VEpollSocket *bucketNext;
};

// VEpollPoller is the epoll flavour's state.
struct VEpollPoller {
    int epollFd;
    uint32_t count;
    VEpollSocket *buckets[kVEpollBuckets];

    // VEpollPoller::Create returns a new poller or null when the kernel object or memory cannot be had.
    static VEpollPoller *Create();
    // VEpollPoller::Add registers |socket| for |events| with |user|; false for a negative or known socket or
    // when the kernel refuses it.
    static bool Add(VEpollPoller *poller, int socket, int events, void *user);
    // VEpollPoller::Modify replaces events and user of a registered socket; false when it is unknown.
    static bool Modify(VEpollPoller *poller, int socket, int events, void *user);
    // VEpollPoller::Remove unregisters |socket| and frees its record; false when it is unknown.
    static bool Remove(VEpollPoller *poller, int socket);
    // VEpollPoller::Wait has the contract of VIoBackend::Wait.
    static int Wait(VEpollPoller *poller, VIoReady *out, int max, int timeoutMs);
    // VEpollPoller::Destroy closes the instance and frees every record; null is ignored.
    static void Destroy(VEpollPoller *poller);
    // VEpollPoller::Count returns the registered sockets (0 for null).
    static uint32_t Count(const VEpollPoller *poller) { return poller ? poller->count : 0; }
    // VEpollPoller::Translate turns kernel event bits |kernel| for a socket that asked for |requested| into
    // VIo bits (0 when nothing is to be reported).
    static int32_t Translate(uint32_t kernel, int32_t requested);
};
