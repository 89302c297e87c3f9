// The record reader over a stream whose other end the test holds (a socketpair): enough bytes already
// buffered, growth of the input buffer, a peer that stalls (-2 per read) and one that closes mid-record (0).
#include "velora/VClasses/Tls/VTlsRecordIo.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "velora/VClasses/Async/VIoBackend.h"
#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Net/NetTestSupport.h"
#include "velora/VClasses/Net/VSocket.h"
#include "velora/VClasses/Net/VTcpStream.h"

namespace {

// PairStream is a stream on one end of a socketpair; the test writes to and closes |peer|.
struct PairStream {
    VTcpStream stream;
    int peer = -1;
    explicit PairStream(VEventLoop *loop) : stream(loop) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            return;
        stream.socket = fds[0];
        peer = fds[1];
        VSocketSetNonBlocking(stream.socket, true);
        stream.WatchSocket(VIoRead);
    }
    ~PairStream() {
        if (peer >= 0)
            close(peer);
    }
    void Send(const uint8_t *bytes, size_t length) { ASSERT_EQ(write(peer, bytes, length), (ssize_t)length); }
};

TEST(VTlsRecordIo, EnoughBufferedAnswersAtOnceAndGrowthKeepsTheFilledBytes) {
    nettest::RunInCoroutine([](VEventLoop *loop) {
        // No socket at all: any read would fail, so success means nothing was read.
        VTcpStream idle(loop);
        VBuffer input(16);
        int32_t fill = 7, result = 99;
        EXPECT_TRUE(VTlsReadRecordBytes(&idle, &input, &fill, 5, 1000, &result));
        EXPECT_EQ(fill, 7);

        PairStream pair(loop);
        ASSERT_GE(pair.peer, 0);
        VBuffer grown;
        fill = 0;
        uint8_t head[3] = {0x16, 0x03, 0x03};
        pair.Send(head, 3);
        ASSERT_TRUE(VTlsReadRecordBytes(&pair.stream, &grown, &fill, 3, 1000, &result));
        EXPECT_EQ(grown.GetSize(), 4096);
        uint8_t body[5000];
        for (int i = 0; i < 5000; ++i)
            body[i] = (uint8_t)(i * 7);
        pair.Send(body, sizeof(body));
        ASSERT_TRUE(VTlsReadRecordBytes(&pair.stream, &grown, &fill, 5003, 1000, &result));
        EXPECT_EQ(fill, 5003);
        EXPECT_EQ(grown.GetSize(), 8192) << "doubled once from 4096 to hold max(fill + 2048, wanted)";
        EXPECT_EQ(std::memcmp(grown.Data(), head, 3), 0);
        EXPECT_EQ(std::memcmp(grown.Data() + 3, body, sizeof(body)), 0);
    });
}

TEST(VTlsRecordIo, StallAndEndOfStreamAnswerTheStreamResult) {
    nettest::RunInCoroutine([](VEventLoop *loop) {
        PairStream pair(loop);
        ASSERT_GE(pair.peer, 0);
        VBuffer input;
        int32_t fill = 0, result = 99;
        uint8_t part[3] = {23, 3, 3};
        pair.Send(part, 3);
        EXPECT_FALSE(VTlsReadRecordBytes(&pair.stream, &input, &fill, 5, 50, &result));
        EXPECT_EQ(result, -2);
        EXPECT_EQ(fill, 3) << "bytes that arrived stay buffered";
        close(pair.peer);
        pair.peer = -1;
        EXPECT_FALSE(VTlsReadRecordBytes(&pair.stream, &input, &fill, 5, 1000, &result));
        EXPECT_EQ(result, 0);
        EXPECT_EQ(fill, 3);
    });
}

} // namespace
