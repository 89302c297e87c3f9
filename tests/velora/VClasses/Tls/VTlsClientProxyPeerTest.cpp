// The TLS 1.3 client through proxies (tinyproxy for HTTP CONNECT, microsocks and dante for SOCKS, a python3
// proxy for the answers a real one does not give) and against relays that break the server's side of the
// handshake: a stall, a record cut short, a ServerHello in one-byte records, hundreds of warning alerts, a
// ServerHello above 64 KiB, a record length of 16641 before and after the handshake; and a python3 server
// that holds the handshake keys (tools/tls-peer/tls_peer.py) sending encrypted flights at and past the
// client's limits.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Net/VNetResult.h"
#include "velora/VClasses/Tls/TlsPeerSupport.h"
#include "velora/VClasses/Tls/VTlsClientInternal.h"

using namespace tlspeer;

namespace {

constexpr uint32_t kProxyTimeoutMs = 5000;
// kBrokenLimitMs is the short time-out of the broken-server rows that fail; kBrokenBoundMs bounds how long
// they may take: far above the limit (a busy machine is slow), far below a peer's stall that a failing
// time-out would wait out. Rows that pass get kPassLimitMs, so that a slow machine does not turn them into
// time-outs.
constexpr uint32_t kBrokenLimitMs = 1000;
constexpr uint64_t kBrokenBoundMs = 10000;
constexpr uint32_t kPassLimitMs = 30000;

// Helper starts tls_relay.py in |kind| and |mode| in front of |upstream|.
struct Helper : Server {
    Helper(const std::string &kind, const std::string &mode, int upstream, const std::string &tag)
        : Server({"/usr/bin/python3", VELORA_SOURCE_DIR "/tests/velora/VClasses/Tls/tls_relay.py", kind, mode,
                  std::to_string(upstream)},
                 "^([0-9]+)\n", File("helper-" + tag + ".log")) {}
};

TEST(VTlsClientProxyPeer, HttpConnectThroughTinyproxyAndTheFakeProxy) {
    SServer server("leaf-p256", {"-rev"}, "proxied");
    ASSERT_NE(server.port, 0);
    uint16_t port = FreeTlsPort();
    std::string config = File("tinyproxy.conf");
    tlstest::WriteBytes(config, "Port " + std::to_string(port) +
                                    "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nMaxClients 8\n"
                                    "BasicAuth alice s3cret\nLogLevel Info\n");
    Server tiny({"/usr/bin/tinyproxy", "-d", "-c", config}, "", File("tinyproxy.log"));
    ASSERT_TRUE(WaitForPort(port)) << ReadText(File("tinyproxy.log"));
    Helper early("proxy", "early-warning", server.port, "early");
    Helper fatal("proxy", "early-fatal", server.port, "fatal");
    Helper http2("proxy", "http2", server.port, "http2");
    Helper record("proxy", "record", server.port, "record");
    ASSERT_NE(early.port * fatal.port * http2.port * record.port, 0);
    nettest::RunInCoroutine([&](VEventLoop *loop) {
        {
            VTlsClient client(loop);
            Trust(&client);
            ASSERT_TRUE(client.ConnectViaHttpProxy("localhost", (uint16_t)server.port, "127.0.0.1", port, kProxyTimeoutMs,
                                                   "Basic YWxpY2U6czNjcmV0"))
                << client.result << ReadText(File("tinyproxy.log"));
            RoundTrip(&client);
        }
        {
            VTlsClient client(loop);
            Trust(&client);
            EXPECT_FALSE(client.ConnectViaHttpProxy("localhost", (uint16_t)server.port, "127.0.0.1", port, kProxyTimeoutMs,
                                                    "Basic d3Jvbmc6d3Jvbmc="));
            EXPECT_EQ(client.result, kVNetConnectFailed) << "407 from the proxy";
        }
        struct Row {
            const char *name;
            int proxyPort;
            bool ok;
            int result;
        } rows[] = {
            {"a warning alert in the read of the 200 is skipped as TLS input", early.port, true, 0},
            {"a fatal alert in the read of the 200 ends the handshake", fatal.port, false, kVNetTlsFailed},
            {"HTTP/2 200 is not an answer to CONNECT", http2.port, false, kVNetConnectFailed},
        };
        for (const Row &row : rows) {
            SCOPED_TRACE(row.name);
            VTlsClient client(loop);
            Trust(&client);
            bool ok = client.ConnectViaHttpProxy("localhost", (uint16_t)server.port, "127.0.0.1",
                                                 (uint16_t)row.proxyPort, kProxyTimeoutMs, nullptr);
            EXPECT_EQ(ok, row.ok);
            EXPECT_EQ(client.result, row.result);
            if (ok)
                RoundTrip(&client);
        }
        // An IPv6 literal goes in brackets in the request line and the Host header.
        VTlsClient v6(loop);
        EXPECT_FALSE(v6.ConnectViaHttpProxy("::1", 8443, "127.0.0.1", (uint16_t)record.port, kProxyTimeoutMs, nullptr));
        // A host with a space is refused before any connection, the result untouched.
        VTlsClient spaced(loop);
        spaced.result = 12345;
        EXPECT_FALSE(spaced.ConnectViaHttpProxy("bad host", 443, "127.0.0.1", (uint16_t)record.port, kProxyTimeoutMs,
                                                nullptr));
        EXPECT_EQ(spaced.result, 12345);
        EXPECT_EQ(spaced.stream, nullptr);
    });
    EXPECT_TRUE(record.WaitFor("CONNECT \\[::1\\]:8443 HTTP/1\\.1\\|Host: \\[::1\\]:8443\\|", 3000)) << record.seen;
    EXPECT_EQ(record.seen.find("bad host"), std::string::npos);
}

TEST(VTlsClientProxyPeer, SocksThroughMicrosocksAndDante) {
    if (geteuid() != 0)
        GTEST_SKIP() << "dante needs root for its privileged user";
    SServer server("leaf-p256", {"-rev"}, "socks");
    ASSERT_NE(server.port, 0);
    uint16_t microPort = FreeTlsPort();
    Server micro({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(microPort)}, "",
                 File("microsocks.log"));
    uint16_t dantePort = FreeTlsPort();
    std::string config = File("danted.conf");
    tlstest::WriteBytes(config, "logoutput: " + File("danted.log") + "\ninternal: 127.0.0.1 port = " +
                                    std::to_string(dantePort) +
                                    "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                                    "user.privileged: root\nuser.unprivileged: nobody\n"
                                    "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 log: error connect }\n"
                                    "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 log: error connect\n"
                                    " protocol: tcp }\n");
    Server dante({"/usr/sbin/danted", "-f", config, "-p", File("danted.pid")}, "", File("danted.err"));
    ASSERT_TRUE(WaitForPort(microPort));
    ASSERT_TRUE(WaitForPort(dantePort)) << ReadText(File("danted.log"));
    // Dante's workers can take seconds to start on a loaded machine; its speed is not under test.
    const uint32_t limit = 20000;
    nettest::RunInCoroutine(
        [&](VEventLoop *loop) {
            {
                VTlsClient client(loop);
                Trust(&client);
                ASSERT_TRUE(client.ConnectViaSocks5("localhost", (uint16_t)server.port, "127.0.0.1", microPort,
                                                    nullptr, nullptr, limit))
                    << client.result;
                RoundTrip(&client);
            }
            {
                VTlsClient client(loop);
                Trust(&client);
                ASSERT_TRUE(client.ConnectViaSocks5("localhost", (uint16_t)server.port, "127.0.0.1", dantePort,
                                                    nullptr, nullptr, limit))
                    << client.result << ReadText(File("danted.log"));
                RoundTrip(&client);
            }
            {
                // SOCKS4 with the name resolved here (dante speaks no SOCKS4a).
                VTlsClient client(loop);
                Trust(&client);
                ASSERT_TRUE(client.ConnectViaSocks4("localhost", (uint16_t)server.port, "127.0.0.1", dantePort,
                                                    "tester", false, limit))
                    << client.result << ReadText(File("danted.log"));
                RoundTrip(&client);
            }
        },
        4 * limit);
}

TEST(VTlsClientProxyPeer, BrokenServersEndWithACodeInTime) {
    SServer server("leaf-p256", {"-rev"}, "broken");
    ASSERT_NE(server.port, 0);
    struct Row {
        const char *mode;
        bool ok;
    } rows[] = {
        {"pass", true},
        {"tiny-hello", true},
        {"stall-after-hello", false},
        {"cut-after-hello", false},
        {"many-alerts", false},
        {"huge-hello", false},
        {"huge-record", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mode);
        Helper relay("relay", row.mode, server.port, row.mode);
        ASSERT_NE(relay.port, 0);
        nettest::RunInCoroutine([&](VEventLoop *loop) {
            VTlsClient client(loop);
            Trust(&client);
            uint64_t started = VOsMonotonicMs();
            bool ok =
                client.Connect("localhost", (uint16_t)relay.port, row.ok ? kPassLimitMs : kBrokenLimitMs);
            EXPECT_EQ(ok, row.ok) << client.result;
            EXPECT_LT(VOsMonotonicMs() - started, row.ok ? kPassLimitMs : kBrokenBoundMs)
                << "the time-out holds per read";
            if (ok)
                RoundTrip(&client);
            else
                EXPECT_EQ(client.result, kVNetTlsFailed);
        });
    }
    // After the handshake a record length of 16641 ends the read with -1.
    Helper relay("relay", "oversized-after-handshake", server.port, "oversized");
    nettest::RunInCoroutine([&](VEventLoop *loop) {
        VTlsClient client(loop);
        Trust(&client);
        ASSERT_TRUE(client.Connect("localhost", (uint16_t)relay.port, kProxyTimeoutMs)) << client.result;
        uint8_t buffer[64];
        EXPECT_EQ(client.Read(buffer, sizeof(buffer), kProxyTimeoutMs), -1);
        EXPECT_LE(client.state->input.GetSize(), 32768) << "no buffer was made for the announced record";
    });
}

// The flight limits, against a server that encrypts whatever flight it is told to: the same flight in 2-byte
// records (about 2,600) passes and in 1-byte records (over 4,096) fails; a skipped message that brings the
// flight just under 1 MiB passes and one that brings it over fails; a flight that stops half way ends at the
// time-out. Each failure is the handshake code, in time.
TEST(VTlsClientProxyPeer, EncryptedFlightLimitsAndAStallMidFlight) {
    std::string chain = File("fake-chain.pem");
    tlstest::WriteBytes(chain, ReadText(File("leaf-p256.pem")) + ReadText(File("inter.pem")));
    struct Row {
        const char *name;
        std::vector<std::string> options;
        bool ok;
    } rows[] = {
        {"2-byte records", {"--split", "2", "--ee-pad", "4000"}, true},
        {"1-byte records, more than 4096 of them", {"--split", "1", "--ee-pad", "4000"}, false},
        {"over 1 MiB of handshake data", {"--filler", "1048576"}, false},
        {"a stall half way through the flight", {"--stall"}, false},
        // Beyond the CI sample:
        {"one record", {}, true},
        {"just under 1 MiB of handshake data", {"--filler", "1040000"}, true},
    };
    int index = 0;
    for (const Row &row : rows) {
        if (!FullMatrix() && index >= 4)
            break;
        SCOPED_TRACE(row.name);
        std::vector<std::string> argv = {"python3", VELORA_SOURCE_DIR "/tools/tls-peer/tls_peer.py", chain,
                                         File("leaf-p256.key")};
        argv.insert(argv.end(), row.options.begin(), row.options.end());
        Server fake(argv, "^([0-9]+)\n", File("fake-" + std::to_string(index++) + ".log"));
        ASSERT_NE(fake.port, 0) << ReadText(fake.log);
        nettest::RunInCoroutine([&](VEventLoop *loop) {
            VTlsClient client(loop);
            Trust(&client);
            uint64_t started = VOsMonotonicMs();
            bool ok =
                client.Connect("localhost", (uint16_t)fake.port, row.ok ? kPassLimitMs : kBrokenLimitMs);
            EXPECT_EQ(ok, row.ok) << client.result << ReadText(fake.log);
            EXPECT_LT(VOsMonotonicMs() - started, row.ok ? kPassLimitMs : kBrokenBoundMs);
            if (!ok) {
                EXPECT_EQ(client.result, kVNetTlsFailed);
                EXPECT_TRUE(client.tls13Negotiated) << "the failure came after the ServerHello";
                EXPECT_LE(client.state->input.GetSize(), 65536) << "no input buffer beyond a few records";
                return;
            }
            uint8_t buffer[16];
            ASSERT_EQ(client.Read(buffer, sizeof(buffer), kProxyTimeoutMs), 5);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 5), "hello");
        });
        if (row.ok)
            EXPECT_TRUE(fake.WaitFor("finished ok", 3000)) << fake.seen << ReadText(fake.log);
    }
}

} // namespace
