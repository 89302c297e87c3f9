// The poll flavour's wait on poll(2), and reading the flavour's environment variable.
#include "velora/VClasses/Async/VIoBackend.h"

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VOsLayer.h"

#include <poll.h>
#include <stdlib.h>
#include <string.h>

namespace {

// kReadMask and kWriteMask are the kernel bits that make a socket readable or writable for a watch that
// asked.
constexpr short kReadMask = POLLIN | POLLRDNORM | POLLRDBAND | POLLPRI | POLLERR | POLLHUP | POLLRDHUP;
constexpr short kWriteMask = POLLERR | POLLHUP | POLLOUT | POLLWRNORM;

// Translate turns poll's |revents| for an entry that asked for |requested| into VIo bits. A peer that shut
// its sending half (POLLRDHUP) counts as a hang-up, as the epoll flavour reports it.
int32_t Translate(short revents, uint32_t requested) {
    int32_t bits = 0;
    if ((revents & kReadMask) && (requested & VIoRead))
        bits |= VIoRead;
    if ((revents & kWriteMask) && (requested & VIoWrite))
        bits |= VIoWrite;
    if (revents & (POLLERR | POLLNVAL))
        bits |= VIoError;
    if (revents & (POLLHUP | POLLRDHUP))
        bits |= VIoHangUp;
    return bits;
}

// EnsureArray makes pollArray hold at least |count| entries; false when memory runs out.
bool EnsureArray(VIoBackend *backend, int32_t count) {
    if (backend->pollCapacity >= count)
        return true;
    int32_t capacity = backend->pollCapacity ? backend->pollCapacity : kVIoPollFirstCapacity;
    while (capacity < count && capacity < kVIoPollMaxEntries)
        capacity *= 2;
    if (capacity > kVIoPollMaxEntries)
        capacity = kVIoPollMaxEntries;
    size_t bytes = static_cast<size_t>(capacity) * (sizeof(pollfd) + sizeof(VIoPollEntry *));
    void *array = VMalloc(bytes);
    if (!array)
        return false;
    VFree(backend->pollArray);
    backend->pollArray = array;
    backend->pollEntries =
        reinterpret_cast<VIoPollEntry **>(static_cast<char *>(array) + capacity * sizeof(pollfd));
    backend->pollCapacity = capacity;
    return true;
}

} // namespace

int VIoBackendPollWait(VIoBackend *backend, VIoReady *out, int max, int timeoutMs) {
    if (backend->pollCount == 0) {
        if (timeoutMs == 0)
            return 0;
        if (timeoutMs < 0)
            return -1;
        VOsSleepMs(static_cast<uint32_t>(timeoutMs));
        return 0;
    }
    pollfd stackFds[kVIoPollStackEntries];
    VIoPollEntry *stackEntries[kVIoPollStackEntries];
    pollfd *fds = stackFds;
    VIoPollEntry **entries = stackEntries;
    int32_t capacity = kVIoPollStackEntries;
    if (backend->pollCount > kVIoPollStackEntries) {
        if (!EnsureArray(backend, backend->pollCount))
            return -1;
        fds = static_cast<pollfd *>(backend->pollArray);
        entries = backend->pollEntries;
        capacity = backend->pollCapacity;
    }
    int n = 0;
    for (VIoPollEntry *entry = backend->pollList; entry && n < capacity; entry = entry->next) {
        short events = POLLRDHUP;
        if (entry->events & VIoRead)
            events |= POLLIN | POLLRDNORM;
        if (entry->events & VIoWrite)
            events |= POLLOUT | POLLWRNORM;
        fds[n] = {entry->socket, events, 0};
        entries[n] = entry;
        ++n;
    }
    int ready = poll(fds, static_cast<nfds_t>(n), timeoutMs < 0 ? -1 : timeoutMs);
    if (ready < 0)
        return -1;
    if (ready == 0)
        return 0;
    int count = 0;
    for (int i = 0; i < n && count < max; ++i) {
        if (fds[i].revents == 0)
            continue;
        int32_t bits = Translate(fds[i].revents, entries[i]->events);
        if (bits == 0)
            continue;
        out[count++] = {-1, bits, entries[i]->user};
    }
    return count;
}

void VIoBackendPollFree(VIoBackend *backend) {
    VFree(backend->pollArray);
    backend->pollArray = nullptr;
    backend->pollEntries = nullptr;
    backend->pollCapacity = 0;
}

int VIoBackendReadEnv(char *buffer, int size) {
    const char *value = getenv(kVIoBackendEnv);
    if (!value)
        return -1;
    size_t length = strlen(value);
    if (size > 0) {
        size_t copy = length < static_cast<size_t>(size - 1) ? length : static_cast<size_t>(size - 1);
        memcpy(buffer, value, copy);
        buffer[copy] = 0;
    }
    return static_cast<int>(length);
}
