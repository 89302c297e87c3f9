// 256 loopback connections on one loop, each making 1,000 round trips of 64 bytes: coroutines on VTcpStream
// (Write, then Read until the echo is back) against the same client written on libevent bufferevents. Both talk
// to the same echo server, an epoll thread in this program; the ratio of the wall times is the figure.
#include "velora/VClasses/Async/VEventLoop.h"
#include "velora/VClasses/Async/VScheduler.h"
#include "velora/VClasses/Net/VSocket.h"
#include "velora/VClasses/Net/VTcpStream.h"

#include <benchmark/benchmark.h>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Measures 64-byte round trips on 256 simultaneous loopback connections, once with coroutines and
// once with libevent callbacks. Each benchmark starts one EchoServer before its timed loop, and
// each iteration opens all connections afresh, so connecting and closing are timed too. A
// connection has one message in flight at a time, which makes the figure one of latency and
// wake-ups, not bandwidth. Whatever way a connection ends, it lowers a shared remaining count, and
// the one that reaches zero stops the loop.
constexpr int kConnections = 256;
constexpr int kRoundTrips = 1000;
constexpr int kMessage = 64;

// EchoServer accepts on loopback and echoes every byte back, all sockets on one epoll thread.
struct EchoServer {
    int listener = -1;
    int stopPipe[2] = {-1, -1};
    VSockAddr address{};
    std::thread thread;

    // Port 0 lets the kernel choose a free port, and VSocketLocalAddress then reads the real one
    // back into address for the clients. The socket listens before the thread starts, so early
    // connections wait in the queue; 512 leaves room for all 256 at once.
    EchoServer() {
        listener = VSocketOpen(false, kVSockStream);
        VSockAddr::FromLiteral(&address, "127.0.0.1", 0);
        VSocketBind(listener, &address);
        listen(listener, 512);
        VSocketLocalAddress(listener, &address);
        VSocketSetNonBlocking(listener, true);
        if (pipe(stopPipe) != 0)
            return;
        thread = std::thread([this] { Serve(); });
    }
    // The byte written makes the pipe readable, which wakes epoll_wait and ends Serve. The
    // listener and the pipe are closed only after the join, because the thread still uses them
    // until then.
    ~EchoServer() {
        if (write(stopPipe[1], "x", 1) < 0) {
        }
        thread.join();
        close(listener);
        close(stopPipe[0]);
        close(stopPipe[1]);
    }
    // Epoll is level-triggered here, so bytes beyond one recv are simply reported again. The
    // listener must be non-blocking, since the accept loop runs until accept4 fails; a blocking
    // one would stall all echoes there.
    void Serve() {
        int ep = epoll_create1(EPOLL_CLOEXEC);
        epoll_event event = {EPOLLIN, {.fd = listener}};
        epoll_ctl(ep, EPOLL_CTL_ADD, listener, &event);
        event.data.fd = stopPipe[0];
        epoll_ctl(ep, EPOLL_CTL_ADD, stopPipe[0], &event);
        std::vector<epoll_event> events(512);
        char buffer[65536];
        for (;;) {
            int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), -1);
            for (int i = 0; i < n; ++i) {
                int fd = events[static_cast<size_t>(i)].data.fd;
                if (fd == stopPipe[0]) {
                    close(ep);
                    return;
                }
                if (fd == listener) {
                    for (;;) {
                        int c = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                        if (c < 0)
                            break;
                        int one = 1;
                        setsockopt(c, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof(one));
                        epoll_event add = {EPOLLIN, {.fd = c}};
                        epoll_ctl(ep, EPOLL_CTL_ADD, c, &add);
                    }
                    continue;
                }
                ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
                if (got <= 0) {
                    epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
                    close(fd);
                    continue;
                }
                // Echo replies are tiny: the socket takes them whole.
                if (send(fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) < 0) {
                }
            }
        }
    }
};

struct VeloraClient {
    VEventLoop *loop;
    VSockAddr address;
    int *remaining;
    int64_t *failures;
};

// Runs one connection in lock step: write 64 bytes, then read until 64 are back. TCP may split the
// echo, say into 40 and 24 bytes, so each Read asks only for what is left. A broken connection
// counts as one failure and ends its trips.
void *RoundTrips(void *arg) {
    VeloraClient *c = static_cast<VeloraClient *>(arg);
    VTcpStream stream(c->loop);
    uint8_t message[kMessage] = {};
    uint8_t echo[kMessage];
    if (!stream.ConnectAddr(c->address, 5000)) {
        ++*c->failures;
    } else {
        stream.SetNoDelay(true);
        for (int i = 0; i < kRoundTrips; ++i) {
            if (stream.Write(message, kMessage) != kMessage) {
                ++*c->failures;
                break;
            }
            int32_t got = 0;
            while (got < kMessage) {
                int32_t r = stream.Read(echo + got, kMessage - got, 0);
                if (r <= 0)
                    break;
                got += r;
            }
            if (got != kMessage) {
                ++*c->failures;
                break;
            }
        }
    }
    // Reached after failures as well; a connection that skipped it would leave the count above
    // zero and loop.Run waiting.
    if (--*c->remaining == 0)
        c->loop->Stop();
    return nullptr;
}

void BM_VeloraRoundTrips(benchmark::State &state) {
    EchoServer server;
    for (auto _ : state) {
        VEventLoop loop;
        VScheduler scheduler(&loop);
        int remaining = kConnections;
        int64_t failures = 0;
        // Filled completely before the first Spawn, because each coroutine keeps a pointer to its
        // element and a growing vector would move them.
        std::vector<VeloraClient> clients(kConnections, VeloraClient{&loop, server.address, &remaining, &failures});
        for (VeloraClient &client : clients)
            scheduler.Spawn(RoundTrips, &client, 64 * 1024);
        loop.Run();
        if (failures)
            state.SkipWithError("a connection failed");
    }
}

// The libevent client: each connection sends 64 bytes and sends again when all 64 came back.
struct EventConnection {
    bufferevent *bev;
    int trips;
    int *remaining;
    event_base *base;
};

// An incomplete echo stays in the input buffer until a later callback finds all 64 bytes. The
// first message is sent on connect and the other 999 from here, which gives 1,000 trips. After
// bufferevent_free the input buffer is gone too, hence the immediate return.
void OnEventRead(bufferevent *bev, void *user) {
    EventConnection *c = static_cast<EventConnection *>(user);
    evbuffer *input = bufferevent_get_input(bev);
    while (evbuffer_get_length(input) >= static_cast<size_t>(kMessage)) {
        evbuffer_drain(input, kMessage);
        if (++c->trips == kRoundTrips) {
            bufferevent_free(bev);
            c->bev = nullptr;
            if (--*c->remaining == 0)
                event_base_loopbreak(c->base);
            return;
        }
        char message[kMessage] = {};
        bufferevent_write(bev, message, kMessage);
    }
}

void OnEventStatus(bufferevent *bev, short what, void *user) {
    EventConnection *c = static_cast<EventConnection *>(user);
    if (what & BEV_EVENT_CONNECTED) {
        int one = 1;
        setsockopt(bufferevent_getfd(bev), IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof(one));
        char message[kMessage] = {};
        bufferevent_write(bev, message, kMessage);
        return;
    }
    if (what & (BEV_EVENT_ERROR | BEV_EVENT_EOF)) {
        bufferevent_free(bev);
        c->bev = nullptr;
        if (--*c->remaining == 0)
            event_base_loopbreak(c->base);
    }
}

void BM_LibeventRoundTrips(benchmark::State &state) {
    EchoServer server;
    sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_port = htons(server.address.port);
    target.sin_addr.s_addr = htonl(0x7F000001);
    for (auto _ : state) {
        event_base *base = event_base_new();
        int remaining = kConnections;
        std::vector<EventConnection> connections(kConnections);
        for (EventConnection &c : connections) {
            // No socket exists yet (-1); bufferevent_socket_connect creates it, and the
            // close-on-free option ties its lifetime to the bufferevent.
            c = {bufferevent_socket_new(base, -1, BEV_OPT_CLOSE_ON_FREE), 0, &remaining, base};
            bufferevent_setcb(c.bev, OnEventRead, nullptr, OnEventStatus, &c);
            bufferevent_enable(c.bev, EV_READ | EV_WRITE);
            bufferevent_socket_connect(c.bev, reinterpret_cast<sockaddr *>(&target), sizeof(target));
        }
        event_base_dispatch(base);
        bool complete = true;
        for (EventConnection &c : connections) {
            // Failed connections lower remaining too, so only the trip count tells success from
            // failure. Bufferevents still set are freed here, before their base; the callbacks
            // cleared the pointers of those they freed.
            complete &= c.trips == kRoundTrips;
            if (c.bev)
                bufferevent_free(c.bev);
        }
        event_base_free(base);
        if (!complete)
            state.SkipWithError("a connection failed");
    }
}

} // namespace

BENCHMARK(BM_VeloraRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LibeventRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
