// Flavour choice and the poll flavour's watch list. The system calls of both flavours are in
// VIoBackend_posix.cpp and VEpollPoller_posix.cpp.
#include "velora/VClasses/Async/VIoBackend.h"

#include "velora/VClasses/Async/VEpollPoller.h"
#include "velora/VClasses/Base/VAllocator.h"

#include <string.h>

namespace {

// ValueIs is true when the variable's value (|length| characters, -1 unset) is exactly |name|; values longer
// than kVIoBackendEnvMax never match.
bool ValueIs(const char *value, int length, const char *name) {
    if (length < 1 || length > kVIoBackendEnvMax)
        return false;
    return strcmp(value, name) == 0;
}

VIoPollEntry *FindEntry(VIoBackend *backend, int socket) {
    for (VIoPollEntry *entry = backend->pollList; entry; entry = entry->next) {
        if (entry->socket == socket)
            return entry;
    }
    return nullptr;
}

} // namespace

bool VIoBackend::NetStartup() {
    // Local sockets and epoll need no process-wide start-up on this platform.
    return true;
}

VIoBackend *VIoBackend::Create() {
    char value[kVIoBackendEnvMax + 1];
    int length = VIoBackendReadEnv(value, sizeof(value));
    // A value longer than the buffer arrives cut, and a cut value never equals a flavour name, since the
    // names are shorter than the buffer.
    return CreateFor(length < 0 ? nullptr : value);
}

VIoBackend *VIoBackend::CreateFor(const char *value) {
    VIoBackend *backend = static_cast<VIoBackend *>(VMalloc(sizeof(VIoBackend)));
    if (!backend)
        return nullptr;
    memset(backend, 0, sizeof(*backend));
    NetStartup();
    int length = value ? static_cast<int>(strlen(value)) : -1;
    if (ValueIs(value, length, "select"))
        return backend;
    backend->epoll = VEpollPoller::Create();
    if (!backend->epoll && ValueIs(value, length, "iocp")) {
        VFree(backend);
        return nullptr;
    }
    return backend;
}

bool VIoBackend::Add(VIoBackend *backend, int socket, int events, void *user) {
    if (!backend || socket < 0)
        return false;
    if (backend->epoll) {
        if (VEpollPoller::Add(backend->epoll, socket, events, user))
            return true;
        if (VEpollPoller::Count(backend->epoll) != 0)
            return false;
        // The scalable flavour refused its very first socket: fall back to the poll flavour for good.
        VEpollPoller::Destroy(backend->epoll);
        backend->epoll = nullptr;
    }
    if (backend->pollCount >= kVIoPollMaxEntries || FindEntry(backend, socket))
        return false;
    VIoPollEntry *entry = static_cast<VIoPollEntry *>(VMalloc(sizeof(VIoPollEntry)));
    if (!entry)
        return false;
    entry->socket = socket;
    entry->events = static_cast<uint32_t>(events);
    entry->user = user;
    entry->next = backend->pollList;
    backend->pollList = entry;
    ++backend->pollCount;
    return true;
}

bool VIoBackend::Modify(VIoBackend *backend, int socket, int events, void *user) {
    if (!backend || socket < 0)
        return false;
    if (backend->epoll)
        return VEpollPoller::Modify(backend->epoll, socket, events, user);
    VIoPollEntry *entry = FindEntry(backend, socket);
    if (!entry)
        return false;
    entry->events = static_cast<uint32_t>(events);
    entry->user = user;
    return true;
}

bool VIoBackend::Remove(VIoBackend *backend, int socket) {
    if (!backend || socket < 0)
        return false;
    if (backend->epoll)
        return VEpollPoller::Remove(backend->epoll, socket);
    for (VIoPollEntry **link = &backend->pollList; *link; link = &(*link)->next) {
        if ((*link)->socket != socket)
            continue;
        VIoPollEntry *entry = *link;
        *link = entry->next;
        VFree(entry);
        --backend->pollCount;
        return true;
    }
    return false;
}

int VIoBackend::Wait(VIoBackend *backend, VIoReady *out, int max, int timeoutMs) {
    if (!backend || !out || max <= 0)
        return -1;
    if (backend->epoll)
        return VEpollPoller::Wait(backend->epoll, out, max, timeoutMs);
    return VIoBackendPollWait(backend, out, max, timeoutMs);
}

void VIoBackend::Destroy(VIoBackend *backend) {
    if (!backend)
        return;
    VEpollPoller::Destroy(backend->epoll);
    while (backend->pollList) {
        VIoPollEntry *next = backend->pollList->next;
        VFree(backend->pollList);
        backend->pollList = next;
    }
    VIoBackendPollFree(backend);
    VFree(backend);
}
