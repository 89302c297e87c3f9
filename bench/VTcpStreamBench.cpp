// Receiving 1 GiB over loopback TCP through VTcpStream::Read (64 KiB reads in a coroutine) against a blocking
// recv(2) loop in the same program, with the same sender thread. The ratio of the two wall times is the figure.
#include "velora/VClasses/Async/VEventLoop.h"
#include "velora/VClasses/Async/VScheduler.h"
#include "velora/VClasses/Net/VSocket.h"
#include "velora/VClasses/Net/VTcpStream.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

// Times the receipt of 1 GiB over loopback, through a coroutine stream and through plain blocking
// recv calls. Each iteration creates a Sender, connects to its address and reads pieces of up to
// 64 KiB until the stream ends. The sender closes its socket after the last byte, and that end of
// stream is what stops the reader. The received count is then compared with the expected total, so
// a broken connection is reported as an error instead of as a fast run.
constexpr int64_t kTotalBytes = 1LL << 30;
constexpr int32_t kReadSize = 65536;

// Sender listens on loopback and, for one connection, writes kTotalBytes in 1 MiB pieces.
struct Sender {
    int listener = -1;
    VSockAddr address{};
    std::thread thread;

    // The address is complete and the socket listening before the constructor returns, so a client
    // may connect at once, even if the thread has not reached accept. The listener stays blocking,
    // so accept waits for that one client.
    Sender() {
        listener = VSocketOpen(false, kVSockStream);
        VSockAddr::FromLiteral(&address, "127.0.0.1", 0);
        VSocketBind(listener, &address);
        listen(listener, 1);
        VSocketLocalAddress(listener, &address);
        thread = std::thread([this] {
            int s = accept(listener, nullptr, nullptr);
            std::vector<char> piece(1 << 20, 'x');
            for (int64_t sent = 0; sent < kTotalBytes;) {
                ssize_t n = send(s, piece.data(), piece.size(), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
            close(s);
        });
    }
    ~Sender() {
        thread.join();
        close(listener);
    }
};

void BM_TcpStreamRead1GiB(benchmark::State &state) {
    for (auto _ : state) {
        Sender sender;
        VEventLoop loop;
        VScheduler scheduler(&loop);
        struct Context {
            VEventLoop *loop;
            VSockAddr address;
            int64_t received;
        } context = {&loop, sender.address, 0};
        // The lambda captures nothing, so it can be passed as a plain function pointer, and
        // everything it needs travels through the context. That lives in this frame, which
        // outlasts loop.Run.
        scheduler.Spawn(
            [](void *arg) -> void * {
                Context *c = static_cast<Context *>(arg);
                VTcpStream stream(c->loop);
                if (stream.ConnectAddr(c->address, 5000)) {
                    std::vector<uint8_t> buffer(kReadSize);
                    for (;;) {
                        int32_t n = stream.Read(buffer.data(), kReadSize, 0);
                        if (n <= 0)
                            break;
                        c->received += n;
                    }
                }
                // Also runs when the connection failed, since loop.Run would otherwise have
                // nothing to end it.
                c->loop->Stop();
                return nullptr;
            },
            &context, 256 * 1024);
        loop.Run();
        if (context.received != kTotalBytes)
            state.SkipWithError("short transfer");
    }
    state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

void BM_BlockingRecv1GiB(benchmark::State &state) {
    for (auto _ : state) {
        Sender sender;
        int s = VSocketOpen(false, kVSockStream);
        int64_t received = 0;
        if (VSocketConnect(s, &sender.address)) {
            std::vector<char> buffer(kReadSize);
            for (;;) {
                ssize_t n = recv(s, buffer.data(), kReadSize, 0);
                if (n <= 0)
                    break;
                received += n;
            }
        }
        // Comes before the Sender's destructor joins its thread: if reading stopped early, a send
        // still under way then fails instead of waiting for a reader.
        close(s);
        if (received != kTotalBytes)
            state.SkipWithError("short transfer");
    }
    state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

} // namespace

BENCHMARK(BM_TcpStreamRead1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BlockingRecv1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
