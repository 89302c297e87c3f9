// The TCP stream against python3 peers on loopback: partial reads from buffered input, the end of the stream,
// output queued during a connect, a large write to a slow reader, time-outs, closing, deletion inside a
// callback, local binding, family restrictions, resets, and the bound on buffered input.
#include "velora/VClasses/Net/VTcpStream.h"

#include "NetTestSupport.h"
#include "velora/VClasses/Async/VCoroutine.h"
#include "velora/VClasses/Base/VOsLayer.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/socket.h>

#include <string>
#include <vector>

using nettest::RunInCoroutine;
using nettest::StreamPeer;

namespace {

// Drives a TCP stream from inside a coroutine that RunInCoroutine starts and hands an event loop.
// The peer tests start a StreamPeer first, connect to its port through LoopbackAddress, and then
// compare return values with the stream's own fields, such as the queued output range, the pause
// flag and the closed flag. The tests of refusals and local binding use LocalListener instead,
// where the kernel completes connections from the listen queue and no accept call is needed.
// Timers and sleeps on the same loop let callbacks run between the steps of a test.
VSockAddr LoopbackAddress(uint16_t port) {
    VSockAddr address;
    VSockAddr::FromLiteral(&address, "127.0.0.1", port);
    return address;
}

// A loopback listener in this process whose accepted connections the test handles itself.
struct LocalListener {
    int s = -1;
    // Stays 0 when opening, binding, listening or reading back the address fails, so a test checks
    // it before use.
    uint16_t port = 0;
    LocalListener() {
        s = VSocketOpen(false, kVSockStream);
        // Binding to port 0 lets the kernel pick a free port; VSocketLocalAddress then overwrites
        // the address with the real one.
        VSockAddr address = LoopbackAddress(0);
        if (VSocketBind(s, &address) && listen(s, 8) == 0 && VSocketLocalAddress(s, &address))
            port = address.port;
    }
    ~LocalListener() { VSocketClose(s); }
};

} // namespace

TEST(VTcpStreamPeerTest, ReadServesWhatArrivedBeyondTheRequestWithoutWaiting) {
    // Declared outside the coroutine so that the peer is there before the connect and outlives the
    // stream.
    StreamPeer peer({"send25"});
    ASSERT_NE(peer.port, 0);
    RunInCoroutine([&](VEventLoop *loop) {
        VTcpStream *stream = new VTcpStream(loop);
        ASSERT_TRUE(stream->ConnectAddr(LoopbackAddress(peer.port), 2000));
        uint8_t buffer[10];
        // The bytes count up from 0, so buffer[0] tells the offset a read began at: 0, then 10,
        // then 20, with 24 as the last of the 25.
        ASSERT_EQ(stream->Read(buffer, 10, 2000), 10);
        EXPECT_EQ(buffer[0], 0);
        // The next two reads are served from the input buffer: a time-out of 1 ms would fail if they waited.
        EXPECT_EQ(stream->Read(buffer, 10, 1), 10);
        EXPECT_EQ(buffer[0], 10);
        // Ten are asked for and five are left: Read hands over what it has and does not wait to
        // fill the buffer.
        EXPECT_EQ(stream->Read(buffer, 10, 1), 5);
        EXPECT_EQ(buffer[4], 24);
        delete stream;
    });
}

TEST(VTcpStreamPeerTest, PeerThatClosesAfterFiveBytesEndsTheStream) {
    StreamPeer peer({"send5close"});
    RunInCoroutine([&](VEventLoop *loop) {
        VTcpStream stream(loop);
        ASSERT_TRUE(stream.ConnectAddr(LoopbackAddress(peer.port), 2000));
        uint8_t buffer[16];
        ASSERT_EQ(stream.Read(buffer, 16, 2000), 5);
        EXPECT_EQ(memcmp(buffer, "hello", 5), 0);
        // The end of the stream is 0, not an error, and it stays 0 on a further read after closed
        // is set.
        EXPECT_EQ(stream.Read(buffer, 16, 2000), 0);
        EXPECT_TRUE(stream.closed);
        EXPECT_EQ(stream.Read(buffer, 16, 2000), 0);
    });
}

TEST(VTcpStreamPeerTest, SendDuringTheConnectIsQueuedAndDelivered) {
    StreamPeer peer({"echo"});
    RunInCoroutine([&](VEventLoop *loop) {
        VTcpStream stream(loop);
        // Connect by hand so that Send runs while the connect is still under way.
        stream.socket = VSocketOpen(false, kVSockStream);
        // Must come before the connect: a blocking socket would finish the handshake inside
        // VSocketConnect and leave no connect under way to test.
        ASSERT_TRUE(VSocketSetNonBlocking(stream.socket, true));
        VSockAddr address = LoopbackAddress(peer.port);
        bool immediate = VSocketConnect(stream.socket, &address);
        stream.connecting = immediate ? 0 : 1;
        // A socket under connect becomes writable when the connect ends, so write readiness is
        // watched too unless it ended at once.
        ASSERT_TRUE(stream.WatchSocket(immediate ? VIoRead : VIoRead | VIoWrite));
        EXPECT_EQ(stream.Send(reinterpret_cast<const uint8_t *>("queued"), 6), 6);
        // The queue is only predictable while the connect is pending; after an immediate one the
        // six bytes may have gone straight out.
        if (!immediate)
            EXPECT_EQ(stream.outEnd - stream.outStart, 6);
        uint8_t buffer[16];
        int32_t got = 0;
        // TCP keeps no message borders, so the echo may come in pieces; each read continues at got
        // and asks for the room left.
        while (got < 6) {
            int32_t r = stream.Read(buffer + got, 16 - got, 2000);
            ASSERT_GT(r, 0);
            got += r;
        }
        EXPECT_EQ(memcmp(buffer, "queued", 6), 0);
    });
}

TEST(VTcpStreamPeerTest, LargeWriteToASlowReaderSuspendsUntilAllIsOut) {
    StreamPeer peer({"slowreader"});
    RunInCoroutine([&](VEventLoop *loop) {
        VTcpStream stream(loop);
        ASSERT_TRUE(stream.ConnectAddr(LoopbackAddress(peer.port), 2000));
        // A small send buffer keeps the kernel from swallowing much of the 1 MiB, so Write has to
        // wait for the peer to read.
        int small = 4096;
        setsockopt(stream.socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
        std::vector<uint8_t> data(1048576, 0x5A);
        uint64_t started = VOsMonotonicMs();
        EXPECT_EQ(stream.Write(data.data(), 1048576), 1048576);
        EXPECT_GE(VOsMonotonicMs() - started, 200u) << "the write did not wait for the reader";
        // Write returned only once the stream's own queue was empty; bytes may still sit in the
        // kernel's buffer.
        EXPECT_EQ(stream.outEnd - stream.outStart, 0);
        uint8_t reply[16] = {};
        int32_t n = stream.Read(reply, 15, 5000);
        ASSERT_GT(n, 0);
        // The peer answers with the number of bytes it received, in decimal. The string is built
        // from n, so the reply needs no terminator.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(reply), static_cast<size_t>(n)), "1048576");
    });
}

TEST(VTcpStreamPeerTest, ReadTimeOutLeavesTheStreamUsable) {
    StreamPeer peer({"echo"});
    RunInCoroutine([&](VEventLoop *loop) {
        VTcpStream stream(loop);
        ASSERT_TRUE(stream.ConnectAddr(LoopbackAddress(peer.port), 2000));
        uint8_t buffer[8];
        uint64_t started = VOsMonotonicMs();
        // The echo peer has been sent nothing yet, so there is nothing to read and the wait runs
        // its full 50 ms.
        EXPECT_EQ(stream.Read(buffer, 8, 50), kVErrTimedOut);
        uint64_t waited = VOsMonotonicMs() - started;
        // Five milliseconds of slack below the 50 allow for rounding between the timer and the
        // clock read here.
        EXPECT_GE(waited, 45u);
        EXPECT_LT(waited, 1000u);
        EXPECT_FALSE(stream.closed);
        EXPECT_EQ(stream.Write(reinterpret_cast<const uint8_t *>("ping"), 4), 4);
        EXPECT_EQ(stream.Read(buffer, 8, 2000), 4);
    });
}

TEST(VTcpStreamPeerTest, SilentPeerEndsReadWithTimeOutAndResetGivesResetNeverZero) {
    StreamPeer silent({"silent"});
    StreamPeer reset({"reset"});
    RunInCoroutine([&](VEventLoop *loop) {
        VTcpStream quiet(loop);
        ASSERT_TRUE(quiet.ConnectAddr(LoopbackAddress(silent.port), 2000));
        uint8_t buffer[8];
        EXPECT_EQ(quiet.Read(buffer, 8, 30), kVErrTimedOut);
        // The second time-out shows that the first left no state behind that would end a later
        // wait early or differently.
        EXPECT_EQ(quiet.Read(buffer, 8, 30), kVErrTimedOut);
        EXPECT_FALSE(quiet.closed);

        VTcpStream resetting(loop);
        ASSERT_TRUE(resetting.ConnectAddr(LoopbackAddress(reset.port), 2000));
        // A reset must be told apart from an orderly end, which reads as 0; the error is kept, so
        // the next read reports it again.
        EXPECT_EQ(resetting.Read(buffer, 8, 3000), kVErrConnectionReset);
        EXPECT_EQ(resetting.Read(buffer, 8, 3000), kVErrConnectionReset);
    });
}

TEST(VTcpStreamPeerTest, CloseTwiceCallsOnCloseOnceAndWakesTheReader) {
    StreamPeer peer({"silent"});
    RunInCoroutine([&](VEventLoop *loop) {
        VTcpStream stream(loop);
        ASSERT_TRUE(stream.ConnectAddr(LoopbackAddress(peer.port), 2000));
        int closes = 0;
        // The lambda captures nothing, so it converts to a plain function pointer; the counter
        // reaches it through the user pointer.
        stream.onClose = [](VTcpStream *, void *user) { ++*static_cast<int *>(user); };
        stream.onCloseUser = &closes;
        // A timer closes the stream while this coroutine waits in Read.
        loop->AddTimer(20, [](void *s) { static_cast<VTcpStream *>(s)->Close(); }, &stream);
        uint8_t buffer[8];
        // The timer fires at 20 ms, long before the 2000 ms time-out, so 0 here means the close
        // woke the reader.
        EXPECT_EQ(stream.Read(buffer, 8, 2000), 0);
        // The reader was resumed from inside Close; onClose runs once Close goes on after this coroutine yields.
        VCoroutine::Sleep(loop, 1);
        EXPECT_EQ(closes, 1);
        stream.Close();
        EXPECT_EQ(closes, 1);
        // After a close Write names the reason with an error code, while Send has just -1 for
        // failure.
        EXPECT_EQ(stream.Write(buffer, 8), kVErrNotConnected);
        EXPECT_EQ(stream.Send(buffer, 8), -1);
    });
}

TEST(VTcpStreamPeerTest, DeletingTheStreamInsideOnDataIsSafe) {
    StreamPeer peer({"send25"});
    RunInCoroutine([&](VEventLoop *loop) {
        // On the heap because the callback deletes it; the pointer must not be used after the loop
        // below has run the callback.
        VTcpStream *stream = new VTcpStream(loop);
        ASSERT_TRUE(stream->ConnectAddr(LoopbackAddress(peer.port), 2000));
        struct State {
            int calls = 0;
            bool closedCalled = false;
        } state;
        // The handlers are set without yielding after ConnectAddr returns, so they are in place
        // before the loop runs again.
        stream->onData = [](VTcpStream *s, const uint8_t *, int32_t, void *user) {
            ++static_cast<State *>(user)->calls;
            delete s;
        };
        stream->onDataUser = &state;
        stream->onClose = [](VTcpStream *, void *user) { static_cast<State *>(user)->closedCalled = true; };
        stream->onCloseUser = &state;
        // Sleeping gives the loop its turn to deliver the data. The wait ends at the first call,
        // or after 50 rounds of 10 ms.
        for (int i = 0; i < 50 && state.calls == 0; ++i)
            VCoroutine::Sleep(loop, 10);
        EXPECT_EQ(state.calls, 1);
        // Deleting an open stream still reports the close, so the user pointer has to stay valid
        // until then.
        EXPECT_TRUE(state.closedCalled);
    });
}

TEST(VTcpStreamPeerTest, UnreadInputStaysBoundedAndNothingIsLost) {
    StreamPeer peer({"flood"});
    RunInCoroutine([&](VEventLoop *loop) {
        VTcpStream stream(loop);
        ASSERT_TRUE(stream.ConnectAddr(LoopbackAddress(peer.port), 2000));
        // Nobody reads for a while: the stream stops taking input at its high-water mark.
        VCoroutine::Sleep(loop, 300);
        EXPECT_TRUE(stream.readPaused);
        EXPECT_LE(stream.inCapacity, 2 * kVTcpInputHighWater);
        std::vector<uint8_t> buffer(65536);
        int64_t total = 0;
        for (;;) {
            int32_t r = stream.Read(buffer.data(), 65536, 5000);
            // Zero is the expected end after the flood; a negative result also leaves the loop but
            // fails the check.
            if (r <= 0) {
                EXPECT_EQ(r, 0);
                break;
            }
            // Samples the data to keep the test quick: a full 65536-byte read is checked at 17
            // places, offsets 0 to 65488.
            for (int32_t i = 0; i < r; i += 4093)
                ASSERT_EQ(buffer[static_cast<size_t>(i)], 'x');
            total += r;
            EXPECT_LE(stream.inCapacity, 2 * kVTcpInputHighWater);
        }
        // 256 MiB, or 268435456 bytes. An exact total shows that pausing and resuming the input
        // neither dropped nor repeated anything.
        EXPECT_EQ(total, 256LL << 20);
    }, 60000);
}

TEST(VTcpStreamTest, ConnectAddrRefusalsAndLocalBindFailures) {
    LocalListener listener;
    ASSERT_NE(listener.port, 0);
    RunInCoroutine([&](VEventLoop *loop) {
        // A local address of the other family cannot be bound: 45.
        VTcpStream bindOther(loop);
        bindOther.localAddress = "::1";
        EXPECT_FALSE(bindOther.ConnectAddr(LoopbackAddress(listener.port), 2000));
        EXPECT_EQ(bindOther.result, kVNetBindFailed);

        // A thread restricted to IPv6 makes streams that refuse IPv4 addresses: 7.
        int32_t previous = VTcpStream::SetThreadFamily(6);
        // The family is taken from the thread at construction: the setting is put back on the next
        // line, yet this stream keeps 6.
        VTcpStream sixOnly(loop);
        VTcpStream::SetThreadFamily(previous);
        EXPECT_EQ(sixOnly.family, 6);
        EXPECT_FALSE(sixOnly.ConnectAddr(LoopbackAddress(listener.port), 2000));
        EXPECT_EQ(sixOnly.result, kVNetConnectFailed);

        // A local address of the right family binds and connects.
        VTcpStream bound(loop);
        bound.localAddress = "127.0.0.1";
        EXPECT_TRUE(bound.ConnectAddr(LoopbackAddress(listener.port), 2000));
        EXPECT_EQ(bound.result, kVNetOk);
        EXPECT_FALSE(bound.ConnectAddr(LoopbackAddress(listener.port), 2000)) << "a stream is not connected twice";

        // A port nobody listens on: refused, 7, with the system's reason.
        VTcpStream refused(loop);
        // Finds a port without a listener: bind to port 0, read back the number the kernel chose,
        // then close the socket again.
        int probe = VSocketOpen(false, kVSockStream);
        VSockAddr free = LoopbackAddress(0);
        ASSERT_TRUE(VSocketBind(probe, &free));
        VSocketLocalAddress(probe, &free);
        VSocketClose(probe);
        EXPECT_FALSE(refused.ConnectAddr(free, 2000));
        EXPECT_EQ(refused.result, kVNetConnectFailed);
        // result holds the general outcome, lastError the socket error behind it.
        EXPECT_EQ(refused.lastError, kVErrConnectionRefused);
    });
}

TEST(VTcpStreamTest, ArgumentChecksAndCallsOutsideACoroutine) {
    VEventLoop loop;
    VTcpStream stream(&loop);
    uint8_t buffer[4];
    // With a valid buffer and length, the refusal comes from calling outside a coroutine; the same
    // call inside one gives kVErrUnspecified below.
    EXPECT_EQ(stream.Read(buffer, 4, 10), kVErrInvalidArgument);
    EXPECT_EQ(stream.Write(buffer, 4), kVErrInvalidArgument);
    EXPECT_FALSE(stream.ConnectAddr(LoopbackAddress(80), 10));
    EXPECT_EQ(stream.Send(buffer, 4), -1);
    EXPECT_FALSE(stream.SetNoDelay(true));
    RunInCoroutine([&](VEventLoop *l) {
        VTcpStream inner(l);
        EXPECT_EQ(inner.Read(nullptr, 4, 10), kVErrInvalidArgument);
        EXPECT_EQ(inner.Read(buffer, 0, 10), kVErrInvalidArgument);
        // On a stream that was never connected, Read and Write report different codes, so a caller
        // cannot test for one value.
        EXPECT_EQ(inner.Read(buffer, 4, 10), kVErrUnspecified);
        EXPECT_EQ(inner.Write(buffer, 4), kVErrNotConnected);
    });
}
