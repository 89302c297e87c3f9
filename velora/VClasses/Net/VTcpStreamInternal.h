// Records of the TCP stream shared by its files and tests: the waiters that live on a waiting coroutine's
// stack, and the destruction guard of callback frames.
#pragma once

#include "velora/VClasses/Async/VAwaiter.h"
#include "velora/VClasses/Net/VTcpStream.h"

#include <stdint.h>

// VTcpReadRequest is one coroutine waiting in VTcpStream::Read.
struct VTcpReadRequest {
    uint8_t *buffer;
    int32_t length;
    int32_t result; // the count or a negative error handed over by the stream
    VAwaiter awaiter; // closed set: the stream closed during the wait and may be gone
};

// VTcpConnectWaiter is one coroutine waiting in VTcpStream::ConnectAddr.
struct VTcpConnectWaiter {
    VAwaiter awaiter;
    uint8_t ok;
    uint8_t done;
    uint8_t inProgress; // ConnectAddr is still setting up: the outcome is taken without a resumption
};

// VTcpCallbackFrame guards one frame that calls user code on a stream: while it lives, the stream's
// destroyedFlag points at |destroyed|, which the stream's destructor sets. A frame whose stream was destroyed
// passes that on to the frame outside it and never touches the stream again.
struct VTcpCallbackFrame {
    VTcpStream *stream;
    bool destroyed;
    bool *outer;

    explicit VTcpCallbackFrame(VTcpStream *stream);
    ~VTcpCallbackFrame();
    VTcpCallbackFrame(const VTcpCallbackFrame &) = delete;
    VTcpCallbackFrame &operator=(const VTcpCallbackFrame &) = delete;
};
