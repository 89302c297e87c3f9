// The wake pipe on a non-blocking local socket pair.
#include "velora/VClasses/Async/VWakePipe.h"

#include "velora/VClasses/Base/VAllocator.h"

#include <sys/socket.h>
#include <unistd.h>

VWakePipe *VWakePipe::Create() {
    VWakePipe *pipe = static_cast<VWakePipe *>(VMalloc(sizeof(VWakePipe)));
    if (!pipe)
        return nullptr;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
        VFree(pipe);
        return nullptr;
    }
    pipe->readSocket = ends[0];
    pipe->writeSocket = ends[1];
    return pipe;
}

void VWakePipe::Signal(VWakePipe *pipe) {
    if (!pipe)
        return;
    const char one = 1;
    // A full pipe refuses the byte, but then the reader is already due to wake.
    ssize_t ignored = send(pipe->writeSocket, &one, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)ignored;
}

void VWakePipe::Drain(VWakePipe *pipe) {
    if (!pipe)
        return;
    char buffer[kVWakeDrainChunk];
    while (recv(pipe->readSocket, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
    }
}

void VWakePipe::Destroy(VWakePipe *pipe) {
    if (!pipe)
        return;
    if (pipe->readSocket >= 0)
        close(pipe->readSocket);
    if (pipe->writeSocket >= 0)
        close(pipe->writeSocket);
    VFree(pipe);
}
