// The TLS 1.2 fallback against openssl s_server on loopback: suites, curves and ServerKeyExchange schemes of
// every server key kind with the CLIENT_RANDOM line compared with the server's, client certificates verified
// by the server, and the rules of the retry on a second connection, counted by a relay in front of the
// server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velora/VClasses/Net/VNetResult.h"
#include "velora/VClasses/Tls/TlsPeerSupport.h"
#include "velora/VClasses/Tls/VTlsClient.h"

using namespace tlspeer;

namespace {

// kTls12TimeoutMs bounds one connection's handshake: no row waits for it to pass (failures end at once), so
// it is set for a loaded machine, where openssl and the relay may be scheduled late.
constexpr uint32_t kTls12TimeoutMs = 30000;
// kRelayReportWaitMs bounds the wait for the relay's line about a connection the client already made: the
// relay is a Python process that a loaded machine may schedule late.
constexpr int kRelayReportWaitMs = 30000;
// kRelayExtraWaitMs is how long a connection beyond the expected ones is looked for.
constexpr int kRelayExtraWaitMs = 200;

// Relay is tls_relay.py passing bytes through to |upstream| and printing a line per connection.
struct Relay : Server {
    Relay(const std::string &kind, int upstream, const std::string &tag)
        : Server({"/usr/bin/python3", VELORA_SOURCE_DIR "/tests/velora/VClasses/Tls/tls_relay.py", kind,
                  kind == "proxy" ? "ok" : "pass", std::to_string(upstream)},
                 "^([0-9]+)\n", File("relay-" + tag + ".log")) {}
    int Count() const {
        int count = 0;
        for (size_t at = seen.find("connection"); at != std::string::npos;
             at = seen.find("connection", at + 1))
            ++count;
        return count;
    }
    // Connections waits until the relay reported |expected| connections, then a little longer for one more,
    // and answers how many it reported.
    int Connections(int expected) {
        for (int waited = 0; Count() < expected && waited < kRelayReportWaitMs; waited += 20)
            Drain(20);
        Drain(kRelayExtraWaitMs);
        return Count();
    }
};

// ClientRandomMatches: the client logged one CLIENT_RANDOM line and the server's key log holds it.
::testing::AssertionResult ClientRandomMatches(const KeyLogLines &keys, const std::string &serverLog) {
    if (keys.lines.size() != 1 || keys.lines[0].rfind("CLIENT_RANDOM ", 0) != 0)
        return ::testing::AssertionFailure() << "the client logged " << keys.lines.size() << " lines";
    std::string text;
    for (int waited = 0; waited <= 30000; waited += 20) { // the server writes it when it gets to it
        text = ReadText(serverLog);
        if (text.find(keys.lines[0] + "\n") != std::string::npos)
            return ::testing::AssertionSuccess();
        usleep(20000);
    }
    return ::testing::AssertionFailure() << "not in the server's key log: " << keys.lines[0] << "\n" << text;
}

TEST(VTlsClient12Peer, SuitesCurvesAndServerKeyExchangeSchemes) {
    Require("leaves");
    struct Row {
        const char *name;
        const char *leaf;
        std::vector<std::string> extra;
        bool ok;
    } rows[] = {
        {"ECDSA P-256, AES-128", "leaf-p256", {"-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"}, true},
        {"ECDSA P-256, AES-256 and SHA-384", "leaf-p256", {"-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"}, true},
        {"RSA 2048, scheme 0401", "leaf-rsa2048", {"-sigalgs", "RSA+SHA256"}, true},
        {"RSA 2048, scheme 0804, AES-256",
         "leaf-rsa2048",
         {"-sigalgs", "rsa_pss_rsae_sha256", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"},
         true},
        {"P-384 leaf and group, ECDSA with SHA-256",
         "leaf-p384",
         {"-groups", "P-384", "-sigalgs", "ECDSA+SHA256"},
         true},
        {"an Ed25519 leaf cannot sign a suite we offer", "leaf-ed25519", {}, false},
        // Beyond the CI sample:
        {"RSA 4096, scheme 0501", "leaf-rsa4096", {"-sigalgs", "RSA+SHA384"}, true},
        {"RSA 2048, scheme 0601", "leaf-rsa2048", {"-sigalgs", "RSA+SHA512"}, true},
        {"RSA 4096, scheme 0805", "leaf-rsa4096", {"-sigalgs", "rsa_pss_rsae_sha384"}, true},
        {"RSA 2048, scheme 0806", "leaf-rsa2048", {"-sigalgs", "rsa_pss_rsae_sha512"}, true},
        {"P-256 leaf, P-384 group, AES-256",
         "leaf-p256",
         {"-groups", "P-384", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"},
         true},
        {"P-384 leaf, ECDSA with SHA-384", "leaf-p384", {"-sigalgs", "ECDSA+SHA384"}, true},
    };
    int index = 0;
    for (const Row &row : rows) {
        if (!FullMatrix() && index >= 6)
            break;
        SCOPED_TRACE(row.name);
        std::vector<std::string> extra = {"-tls1_2", "-rev"};
        extra.insert(extra.end(), row.extra.begin(), row.extra.end());
        SServer server(row.leaf, extra, "suite" + std::to_string(index++));
        ASSERT_NE(server.port, 0) << ReadText(server.log);
        nettest::RunInCoroutine([&](VEventLoop *loop) {
            KeyLogLines keys;
            VTlsClient client(loop);
            Trust(&client);
            const char *alpn[] = {"h2", "http/1.1"};
            client.SetAlpn(alpn, 2);
            bool ok = client.Connect("localhost", (uint16_t)server.port, kTls12TimeoutMs);
            ASSERT_EQ(ok, row.ok) << "result " << client.result << "\n" << ReadText(server.log);
            if (!ok) {
                EXPECT_EQ(client.result, kVNetTlsFailed);
                return;
            }
            EXPECT_TRUE(client.tls12);
            EXPECT_STREQ(client.GetAlpn(), "") << "TLS 1.2 negotiates no application protocol";
            EXPECT_TRUE(ClientRandomMatches(keys, server.keylog));
            RoundTrip(&client);
            client.Close();
        });
    }
}

TEST(VTlsClient12Peer, ClientCertificatesVerifiedByTheServer) {
    Require("client");
    struct Row {
        const char *kind;
        std::vector<std::string> extra;
        const char *signatureType; // as the server reports the client's CertificateVerify
    } rows[] = {
        {"rsa2048", {}, "RSA-PSS"},
        {"rsa2048", {"-client_sigalgs", "RSA+SHA256"}, "RSA"},
        {"p256", {}, "ECDSA"},
        {"ed25519", {}, "ed25519"},
    };
    int index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.kind) + (row.extra.empty() ? "" : " " + row.extra[1]));
        std::vector<std::string> extra = {"-tls1_2", "-rev", "-Verify", "1", "-CAfile", File("croot.pem")};
        extra.insert(extra.end(), row.extra.begin(), row.extra.end());
        SServer server("leaf-p256", extra, "client" + std::to_string(index++));
        ASSERT_NE(server.port, 0) << ReadText(server.log);
        VTlsCredentials key;
        LoadKey(File(std::string("client-") + row.kind + ".key"), &key);
        Bytes chain = Der(File(std::string("client-") + row.kind + ".pem"));
        nettest::RunInCoroutine([&](VEventLoop *loop) {
            VTlsClient client(loop);
            Trust(&client);
            ASSERT_TRUE(client.SetClientCertificate(chain.data(), (int)chain.size(), &key));
            ASSERT_TRUE(client.Connect("localhost", (uint16_t)server.port, kTls12TimeoutMs))
                << client.result << "\n"
                << ReadText(server.log);
            EXPECT_TRUE(client.tls12);
            RoundTrip(&client);
        });
        std::string log;
        for (int waited = 0; waited < 30000 && log.find("Verification: OK") == std::string::npos;
             waited += 20) {
            usleep(20000);
            log = ReadText(server.log);
        }
        EXPECT_NE(log.find(std::string("Peer certificate: O = Velora Test, CN = client-") + row.kind),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(std::string("Signature type: ") + row.signatureType + "\n"), std::string::npos)
            << log;
    }
    // Without a certificate the client answers an empty list and the server refuses the handshake.
    SServer server("leaf-p256", {"-tls1_2", "-rev", "-Verify", "1", "-CAfile", File("croot.pem")},
                   "client-none");
    nettest::RunInCoroutine([&](VEventLoop *loop) {
        VTlsClient client(loop);
        Trust(&client);
        EXPECT_FALSE(client.Connect("localhost", (uint16_t)server.port, kTls12TimeoutMs));
        EXPECT_EQ(client.result, kVNetTlsFailed);
    });
}

TEST(VTlsClient12Peer, RetryRulesCountedByARelay) {
    Require("leaves");
    SServer only12("leaf-p256", {"-tls1_2", "-rev"}, "only12");
    SServer noGroup("leaf-p256", {"-any-version", "-rev", "-groups", "P-384"}, "nogroup");
    SServer stateless("leaf-p256", {"-stateless"}, "stateless12");
    SServer tls13("leaf-p256", {"-rev"}, "tls13");
    for (SServer *s : {&only12, &noGroup, &stateless, &tls13})
        ASSERT_NE(s->port, 0) << ReadText(s->log);
    const std::string pin = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    struct Row {
        const char *name;
        SServer *server;
        const char *relayKind;
        bool trust;
        bool statusRequired;
        const char *pins;
        int result; // 0: connected over TLS 1.2
        int connections;
    } rows[] = {
        {"a TLS 1.2-only server: a second connection carries TLS 1.2", &only12, "relay", true, false, "", 0,
         2},
        {"no common TLS 1.3 group at a TLS 1.3 server: the downgrade mark", &noGroup, "relay", true, false,
         "", kVNetTlsFailed, 2},
        {"a stateless TLS 1.3-only server", &stateless, "relay", true, false, "", kVNetTlsFailed, 2},
        {"status required: no retry", &only12, "relay", true, true, "", kVNetStatusMissing, 1},
        {"behind a CONNECT proxy: no retry", &only12, "proxy", true, false, "", kVNetTlsFailed, 1},
        {"a rejected certificate is final", &tls13, "relay", false, false, "", kVNetCertRejected, 1},
        {"a pin mismatch is final", &tls13, "relay", true, false, pin.c_str(), kVNetPinMismatch, 1},
        {"a missing status at a TLS 1.3 server is final", &tls13, "relay", true, true, "", kVNetStatusMissing,
         1},
    };
    int index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Relay relay(row.relayKind, row.server->port, std::to_string(index++));
        ASSERT_NE(relay.port, 0);
        nettest::RunInCoroutine([&](VEventLoop *loop) {
            VTlsClient client(loop);
            if (row.trust)
                Trust(&client);
            client.SetUseSystemTrust(false);
            client.statusRequired = row.statusRequired;
            client.SetPinnedKeys(row.pins);
            bool ok = std::string(row.relayKind) == "proxy"
                          ? client.ConnectViaHttpProxy("localhost", (uint16_t)row.server->port, "127.0.0.1",
                                                       (uint16_t)relay.port, kTls12TimeoutMs, nullptr)
                          : client.Connect("localhost", (uint16_t)relay.port, kTls12TimeoutMs);
            EXPECT_EQ(ok, row.result == 0) << client.result;
            EXPECT_EQ(client.result, row.result);
            if (ok) {
                EXPECT_TRUE(client.tls12);
                RoundTrip(&client);
            }
        });
        EXPECT_EQ(relay.Connections(row.connections), row.connections);
    }
}

} // namespace
