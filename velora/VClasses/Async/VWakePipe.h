// The wake-up channel of an event loop: a connected pair of local sockets whose read end the loop watches
// like any other socket, so that another thread can interrupt a wait by sending one byte.
#pragma once

#include <stdint.h>

// kVWakeDrainChunk is the receive size used to empty the read end.
constexpr int kVWakeDrainChunk = 64;

// VWakePipe holds both ends; both are non-blocking.
struct VWakePipe {
    int32_t readSocket;
    int32_t writeSocket;

    // VWakePipe::Create returns a new pipe or null when the sockets or memory cannot be had.
    static VWakePipe *Create();
    // VWakePipe::ReadFd returns the read end, -1 for null.
    static int ReadFd(const VWakePipe *pipe) { return pipe ? pipe->readSocket : -1; }
    // VWakePipe::Signal sends one byte of value 1 (any thread; the result is ignored, a full pipe already
    // wakes the reader; null ignored).
    static void Signal(VWakePipe *pipe);
    // VWakePipe::Drain receives until nothing is left (null ignored).
    static void Drain(VWakePipe *pipe);
    // VWakePipe::Destroy closes both ends and frees the pipe (null ignored).
    static void Destroy(VWakePipe *pipe);
};
