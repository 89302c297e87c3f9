// The updater client against a loopback peer that stalls past the request's deadline: it accepts the TCP
// connection and then never answers, or reads the TLS client hello and never answers it. The request ends by
// its deadline with "transport failure" and leaves nothing behind: in the sanitizer build LeakSanitizer checks
// the process at its end, so a TLS client or string the abandoned request kept fails the test there.
#include "velora/VClasses/Net/VUpdaterClient.h"
#include "velora/VClasses/Net/VDnsResolver.h"
#include "velora/VClasses/Net/VDnsResolverInternal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// StallingPeer listens on a loopback port; every connection it accepts is kept open and never answered,
// after reading what the client sends first when |readHello| is set. It ends when the test is done.
class StallingPeer {
public:
    explicit StallingPeer(bool readHello) : readHello_(readHello) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || bind(listener_, (sockaddr *)&address, sizeof address) != 0 ||
            listen(listener_, 8) != 0 || getsockname(listener_, (sockaddr *)&address, &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~StallingPeer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int fd : accepted_)
            close(fd);
        if (listener_ >= 0)
            close(listener_);
    }
    int port() const { return port_; }
    int helloBytes() const { return helloBytes_; }
    int connections() const { return connections_; }

private:
    void Serve() {
        while (!stop_) {
            pollfd fds[1] = {{listener_, POLLIN, 0}};
            if (poll(fds, 1, 20) <= 0)
                continue;
            int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            accepted_.push_back(fd);
            ++connections_;
            if (!readHello_)
                continue;
            char buffer[4096];
            pollfd in[1] = {{fd, POLLIN, 0}};
            if (poll(in, 1, 5000) > 0) {
                ssize_t n = read(fd, buffer, sizeof buffer);
                if (n > 0)
                    helloBytes_ += (int)n;
            }
        }
    }

    bool readHello_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> helloBytes_{0};
    std::atomic<int> connections_{0};
    std::vector<int> accepted_;
    std::thread thread_;
};

struct StallCase {
    const char *what;
    bool readHello;
};

void PrintTo(const StallCase &stall, std::ostream *out) {
    *out << stall.what;
}

class VUpdaterClientStall : public ::testing::TestWithParam<StallCase> {};

TEST_P(VUpdaterClientStall, RequestEndsByItsDeadlineAndFreesWhatItMade) {
    StallingPeer peer(GetParam().readHello);
    ASSERT_GT(peer.port(), 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(peer.port()) + "/update.json";
    VUpdaterClient client;
    client.requestTimeoutMs = 400;
    VStringA body("left over");
    // Twice on one client: the second request must not trip over what the first one left.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(client.GetJson(url.c_str(), &body), -1) << round;
        EXPECT_STREQ(client.lastError.CStr(), "transport failure") << round;
        EXPECT_TRUE(body.IsEmpty()) << round;
    }
    VStringA post("{\"app\":\"x\"}");
    EXPECT_EQ(client.PostJson(url.c_str(), post, &body, "X-Check: 1"), -1);
    EXPECT_STREQ(client.lastError.CStr(), "transport failure");
    if (GetParam().readHello)
        EXPECT_GT(peer.helloBytes(), 0) << "the client hello never reached the peer";
    // One connection per request: once the deadline has closed the stream, no second handshake (the TLS 1.2
    // attempt) starts on a fresh connection to wait again.
    EXPECT_EQ(peer.connections(), 3);
}

// A request still under way when its owner must go (a shutdown on a loaded machine): VUpdaterCancelRunning
// ends it mid-handshake, long before its own time-out, and it unwinds and frees what it made. Without that the
// request could only be abandoned, its TLS client and strings left behind.
TEST(VUpdaterClientCancel, ARequestStillRunningIsEndedAndFreesWhatItMade) {
    StallingPeer peer(true);
    ASSERT_GT(peer.port(), 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(peer.port()) + "/update.json";
    int32_t status = 0;
    VStringA error;
    std::thread worker([&] {
        VUpdaterClient client;
        client.requestTimeoutMs = 600000;
        VStringA body;
        status = client.GetJson(url.c_str(), &body);
        error = client.lastError;
    });
    // The request is in its handshake once the peer has read the client hello.
    for (int i = 0; i < 3000 && peer.helloBytes() == 0; ++i)
        usleep(10000);
    EXPECT_GT(peer.helloBytes(), 0);
    VUpdaterCancelRunning();
    worker.join();
    EXPECT_EQ(status, -1);
    EXPECT_STREQ(error.CStr(), "transport failure");
    EXPECT_EQ(peer.connections(), 1);
    VUpdaterCancelRunning(); // with nothing running: nothing to do
}

// A name lookup that outlasts the request: the request gives up on it by its deadline, and the lookup ends
// later on the resolver's worker, after the request's loop is gone.
VSockAddrList *SlowNoAnswer(const char *, uint16_t, int) {
    usleep(900 * 1000);
    return nullptr;
}

TEST(VUpdaterClientStallInLookup, RequestEndsByItsDeadlineAndFreesWhatItMade) {
    VDnsResolver::Shutdown();
    VDnsSetLookupForTest(SlowNoAnswer);
    VDnsClearCacheForTest();
    VUpdaterClient client;
    client.requestTimeoutMs = 300;
    VStringA body;
    EXPECT_EQ(client.GetJson("https://update.stall.invalid/update.json", &body), -1);
    EXPECT_STREQ(client.lastError.CStr(), "transport failure");
    VDnsResolver::Shutdown(); // waits for the worker's lookup to end
    VDnsSetLookupForTest(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Stalls, VUpdaterClientStall,
                         ::testing::Values(StallCase{"AfterAccept", false}, StallCase{"MidHandshake", true}),
                         [](const ::testing::TestParamInfo<StallCase> &info) { return info.param.what; });

} // namespace
