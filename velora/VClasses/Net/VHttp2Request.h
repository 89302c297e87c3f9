// The records of HTTP/2 request driving (VHttp2Exchange.cpp), shared by the exchanges and the client: one
// request in flight, the completion a driver call waits on, and the client's gate through which several
// coroutines of its loop share the current HTTP/2 connection. Not for callers of the client.
#pragma once

#include "velora/VClasses/Net/VHttpClientInternal.h"

#include <stdint.h>

struct VAwaiter;
struct VHttp2Session;

// VHttp2Completion lives on the stack of the driver call that waits for its requests.
struct VHttp2Completion {
    VAwaiter *waiter; // the waiting coroutine, or null
    int32_t remaining; // requests of this call not yet complete
    int32_t total;     // requests of this call: a body is streamed to onBody only when it drives one alone
};

// VHttp2Request is one request in flight. extraHeaders and cookie may hold credentials and are wiped when the
// record is freed.
struct VHttp2Request {
    VStringA method;
    VStringA host;
    uint16_t port;
    VStringA path;
    const uint8_t *body; // not owned
    int32_t bodyLength;
    VStringA contentType;
    VStringA userAgent;
    VStringA extraHeaders;
    VStringA cookie;
    VHttpResponse *response;
    int64_t startedAt;
    int64_t sentAt;
    VHttp2Completion *completion;
    uint32_t streamId;
    int32_t bodySent;
    uint8_t sent;
    VHttpBuf headText;
    VHttpBuf bodyBuf;
    int64_t bodyReceived;
    int32_t status;
    uint8_t headSeen;
    uint8_t streamed;
    uint8_t stopped;
    uint8_t ended;
    uint8_t done;
    uint8_t ok;
    int32_t code;
    VHttp2Request *next;

    VHttp2Request()
        : port(0), body(nullptr), bodyLength(0), response(nullptr), startedAt(0), sentAt(0), completion(nullptr),
          streamId(0), bodySent(0), sent(0), bodyReceived(0), status(-1), headSeen(0), streamed(0), stopped(0),
          ended(0), done(0), ok(0), code(0), next(nullptr) {}
    ~VHttp2Request();
    VHttp2Request(const VHttp2Request &) = delete;
    VHttp2Request &operator=(const VHttp2Request &) = delete;
};

// VHttp2GateWaiter is one coroutine waiting for the connection being made; it lives on that coroutine's stack.
struct VHttp2GateWaiter {
    VAwaiter *awaiter;
    VHttp2GateWaiter *next;
};

// VHttp2ConnGate is the shared state of the client's current HTTP/2 connection: who makes it (and for which
// host and port), who reads from and writes to it, who waits for it, and the requests in flight on it. A
// driver call on a connection of its own uses a gate of its own.
struct VHttp2ConnGate {
    uint8_t connecting;
    uint8_t reading;
    uint8_t writing;
    uint8_t stalled; // a write ran out of time and closed the connection: its requests end with 28
    VStringA host;
    uint16_t port;
    VHttp2GateWaiter *waiters;
    VHttp2Request *head;
    VHttp2Request *tail;

    VHttp2ConnGate()
        : connecting(0), reading(0), writing(0), stalled(0), port(0), waiters(nullptr), head(nullptr),
          tail(nullptr) {}

    // VHttp2ConnGate::WakeAll clears connecting and wakes every waiting coroutine once.
    static void WakeAll(VHttp2ConnGate *gate);
    // VHttp2ConnGate::Busy tells whether other requests use the connection (a reader, or requests in flight).
    bool Busy() const { return reading || head; }
    // VHttp2ConnGate::Idle tells whether nobody makes, reads or uses the connection.
    bool Idle() const { return !connecting && !Busy(); }
};
