// The readiness backends behind every event loop. Two flavours share one interface: the poll flavour, which
// hands the whole watch list to poll(2) at every wait, and the epoll flavour (VEpollPoller), which keeps the
// registrations in the kernel and scales to many sockets. The environment variable VELORA_IO_BACKEND chooses:
// "select" the poll flavour, anything else the epoll flavour when it can be made ("iocp" insists on it).
// Readiness is level-style: a socket that stays ready is reported again by the next wait.
#pragma once

#include <stdint.h>

// Readiness event bits, shared by the event loop, its backends and every socket-watch callback. A watch asks
// for VIoRead and/or VIoWrite; VIoError and VIoHangUp are reported whether asked for or not.
enum : int32_t {
    VIoRead = 1,
    VIoWrite = 2,
    VIoError = 4,
    VIoHangUp = 8,
};

// kVIoBackendEnv is the environment variable that picks the flavour.
constexpr const char *kVIoBackendEnv = "VELORA_IO_BACKEND";
// kVIoBackendEnvMax is the longest value (in characters) that is compared with a flavour name.
constexpr int kVIoBackendEnvMax = 15;
// kVIoPollMaxEntries is the most sockets the poll flavour watches.
constexpr int32_t kVIoPollMaxEntries = 65536;
// kVIoPollStackEntries is how many sockets the poll flavour passes from the stack before it uses its cache.
constexpr int32_t kVIoPollStackEntries = 32;
// kVIoPollFirstCapacity is the first size of the poll flavour's cached array.
constexpr int32_t kVIoPollFirstCapacity = 128;

struct VEpollPoller;

// VIoReady is one readiness result. socket is always -1 (the loop knows the socket from its own record),
// events the bits above, user the value given when the socket was added.
struct VIoReady {
    int32_t socket;
    int32_t events;
    void *user;
};

// VIoPollEntry is one socket of the poll flavour.
struct VIoPollEntry {
    int32_t socket;
    uint32_t events;
    void *user;
    VIoPollEntry *next;
};

// VIoBackend is one readiness backend, used only on its loop's thread.
struct VIoBackend {
    VEpollPoller *epoll;        // the epoll flavour; null means the poll flavour
    VIoPollEntry *pollList;     // poll flavour: entries, newest first
    int32_t pollCount;          // entries in pollList, at most kVIoPollMaxEntries
    void *pollArray;            // cached system array for more than kVIoPollStackEntries sockets
    VIoPollEntry **pollEntries; // the entry-pointer half of pollArray
    int32_t pollCapacity;       // entries pollArray holds

    // VIoBackend::Create makes a backend of the flavour VELORA_IO_BACKEND asks for (see the file comment);
    // null when memory runs out or when "iocp" was asked for and the epoll flavour cannot be made.
    static VIoBackend *Create();
    // VIoBackend::CreateFor is Create with |value| standing for the variable's value (null: unset).
    static VIoBackend *CreateFor(const char *value);
    // VIoBackend::Add watches |socket| for |events| and reports |user| with its results; false for a null
    // backend, a negative socket, a socket already added or when the flavour refuses.
    static bool Add(VIoBackend *backend, int socket, int events, void *user);
    // VIoBackend::Modify replaces the events and user of a watched socket; false when it is not watched.
    static bool Modify(VIoBackend *backend, int socket, int events, void *user);
    // VIoBackend::Remove stops watching |socket|; false when it is not watched.
    static bool Remove(VIoBackend *backend, int socket);
    // VIoBackend::Wait waits up to |timeoutMs| (negative: no limit, 0: just look) and fills at most |max|
    // results into |out|. Returns the count, 0 on time-out, -1 on failure or bad arguments (null backend or
    // array, max <= 0). The poll flavour without sockets returns -1 at once for an unlimited wait.
    static int Wait(VIoBackend *backend, VIoReady *out, int max, int timeoutMs);
    // VIoBackend::Destroy frees the backend and everything it holds; null is ignored.
    static void Destroy(VIoBackend *backend);
    // VIoBackend::NetStartup prepares the readiness layer once per process; true when ready.
    static bool NetStartup();
    // VIoBackend::IsPollFlavour reports whether |backend| uses the poll flavour.
    static bool IsPollFlavour(const VIoBackend *backend) { return backend && !backend->epoll; }
};

// VIoBackendPollWait is the poll flavour's wait (platform half); same contract as VIoBackend::Wait.
int VIoBackendPollWait(VIoBackend *backend, VIoReady *out, int max, int timeoutMs);
// VIoBackendPollFree frees the poll flavour's cached array (platform half).
void VIoBackendPollFree(VIoBackend *backend);
// VIoBackendReadEnv copies the value of VELORA_IO_BACKEND into |buffer| (|size| bytes) and returns its length
// in characters, or -1 when it is unset. A longer value is cut but its full length is returned.
int VIoBackendReadEnv(char *buffer, int size);
