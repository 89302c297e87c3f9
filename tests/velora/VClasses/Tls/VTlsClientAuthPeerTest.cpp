// The TLS 1.3 client with client certificates against s_server -Verify (every key kind, the chain given root
// first, an empty Certificate when no scheme fits, a refusal without a certificate), against gnutls-serv,
// which packs its flight differently, a HelloRetryRequest, and the hybrid key share
// checked against an independent ML-KEM-768 (python3 cryptography).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "velora/VClasses/Crypto/PublicKey/VX25519.h"
#include "velora/VClasses/Crypto/PublicKey/VX25519MlKem768.h"
#include "velora/VClasses/Net/VNetResult.h"
#include "velora/VClasses/Tls/TlsPeerSupport.h"
#include "velora/VClasses/Tls/VTlsClientInternal.h"
#include "velora/VClasses/Tls/VTlsCodec.h"

using namespace tlspeer;

namespace {

constexpr uint32_t kAuthTimeoutMs = 5000;

TEST(VTlsClientAuthPeer, ClientCertificatesOfEveryKeyKind) {
    Require("client");
    SServer verify("leaf-p256", {"-rev", "-Verify", "1", "-CAfile", File("croot.pem")}, "verify");
    SServer ask("leaf-p256", {"-rev", "-verify", "1", "-CAfile", File("croot.pem"), "-sigalgs",
                              "ECDSA+SHA256:rsa_pss_rsae_sha256"},
                "ask");
    ASSERT_NE(verify.port, 0);
    ASSERT_NE(ask.port, 0);
    struct Row {
        const char *kind;
        SServer *server;
        bool sent; // a certificate goes out (-Verify refuses a session without one)
    } rows[] = {
        {"p256", &verify, true}, {"p384", &verify, true}, {"ed25519", &verify, true}, {"rsa2048", &verify, true},
        // The server's list names no Ed25519 scheme: an empty Certificate, which -verify accepts.
        {"ed25519", &ask, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.kind) + (row.server == &ask ? " against a narrow list" : ""));
        VTlsCredentials key;
        LoadKey(File(std::string("client-") + row.kind + ".key"), &key);
        // Given root first: the client orders it leaf, root.
        Bytes chain = Der(File("croot.pem"));
        Bytes leaf = Der(File(std::string("client-") + row.kind + ".pem"));
        chain.insert(chain.end(), leaf.begin(), leaf.end());
        nettest::RunInCoroutine([&](VEventLoop *loop) {
            KeyLogLines keys;
            VTlsClient client(loop);
            Trust(&client);
            ASSERT_TRUE(client.SetClientCertificate(chain.data(), (int)chain.size(), &key));
            EXPECT_EQ(std::memcmp(client.state->clientChain.Data(), leaf.data(), leaf.size()), 0)
                << "leaf first";
            ASSERT_TRUE(client.Connect("localhost", (uint16_t)row.server->port, kAuthTimeoutMs)) << client.result;
            EXPECT_GT(client.state->certificateRequest.GetSize(), 0);
            const uint8_t *context = nullptr, *schemes = nullptr;
            int contextLength = 0, schemeCount = 0;
            ASSERT_TRUE(VTls13ParseCertificateRequest(client.state->certificateRequest.Data() + 4,
                                                      client.state->certificateRequest.GetSize() - 4,
                                                      &context, &contextLength, &schemes, &schemeCount));
            EXPECT_EQ(VTlsCredentials::ChooseScheme(&key, schemes, schemeCount) != 0, row.sent);
            RoundTrip(&client);
            EXPECT_TRUE(keys.MatchesServer(row.server->keylog));
        });
    }
    // Without a certificate, -Verify refuses: the session ends at the first read.
    nettest::RunInCoroutine([&](VEventLoop *loop) {
        VTlsClient client(loop);
        Trust(&client);
        if (client.Connect("localhost", (uint16_t)verify.port, kAuthTimeoutMs)) {
            uint8_t buffer[8];
            EXPECT_EQ(client.Read(buffer, sizeof(buffer), kAuthTimeoutMs), -51);
        }
    });
}

// GnutlsServer runs gnutls-serv (which prints no port) on a free loopback port with the P-256 leaf and chain;
// |listening| is that port once it accepts, else 0.
struct GnutlsServer {
    uint16_t port;
    Server process;
    uint16_t listening;

    GnutlsServer(const std::vector<std::string> &extra, int tag)
        : port(FreeTlsPort()), process(Args(extra, port), "", File("gnutls-" + std::to_string(tag) + ".log")),
          listening(WaitForPort(port) ? port : 0) {}
    static std::vector<std::string> Args(const std::vector<std::string> &extra, int port) {
        std::string chain = File("gnutls-chain.pem");
        tlstest::WriteBytes(chain, ReadText(File("leaf-p256.pem")) + ReadText(File("inter.pem")));
        std::vector<std::string> argv = {"gnutls-serv", "--port", std::to_string(port), "--echo", "--x509certfile",
                                         chain, "--x509keyfile", File("leaf-p256.key")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
};

TEST(VTlsClientAuthPeer, GnutlsServerAndHelloRetryRequest) {
    Require("client");
    const std::string tls13 = "NORMAL:-VERS-ALL:+VERS-TLS1.3";
    struct Row {
        const char *name;
        std::vector<std::string> extra;
        const char *clientKind; // a client certificate of this kind, or none
        bool statusRequired;
        bool accepted; // the echo works; else the first read fails
    } rows[] = {
        {"default groups", {"--priority", tls13}, nullptr, false, true},
        {"a stapled good status, required", {"--priority", tls13, "--ocsp-response", File("ocsp-good.der")}, nullptr,
         true, true},
        {"a client certificate required and given",
         {"--priority", tls13, "--require-client-cert", "--verify-client-cert", "--x509cafile", File("croot.pem")},
         "p256", false, true},
        {"a client certificate required and not given",
         {"--priority", tls13, "--require-client-cert", "--verify-client-cert", "--x509cafile", File("croot.pem")},
         nullptr, false, false},
        // Beyond the CI sample:
        {"P-256 only", {"--priority", tls13 + ":-GROUP-ALL:+GROUP-SECP256R1"}, nullptr, false, true},
        {"ChaCha20-Poly1305 only", {"--priority", tls13 + ":-CIPHER-ALL:+CHACHA20-POLY1305"}, nullptr, false, true},
    };
    int index = 0;
    for (const Row &row : rows) {
        if (!FullMatrix() && index >= 4)
            break;
        SCOPED_TRACE(row.name);
        GnutlsServer gnutls(row.extra, index++);
        ASSERT_NE(gnutls.listening, 0) << ReadText(gnutls.process.log);
        VTlsCredentials key;
        Bytes chain;
        if (row.clientKind) {
            LoadKey(File(std::string("client-") + row.clientKind + ".key"), &key);
            chain = Der(File(std::string("client-") + row.clientKind + ".pem"));
        }
        nettest::RunInCoroutine([&](VEventLoop *loop) {
            VTlsClient client(loop);
            Trust(&client);
            const char *alpn[] = {"h2", "http/1.1"};
            client.SetAlpn(alpn, 2);
            client.statusRequired = row.statusRequired;
            if (row.clientKind)
                ASSERT_TRUE(client.SetClientCertificate(chain.data(), (int)chain.size(), &key));
            ASSERT_TRUE(client.Connect("localhost", (uint16_t)gnutls.listening, kAuthTimeoutMs)) << client.result;
            if (row.statusRequired)
                EXPECT_EQ(client.stapledStatus, 0);
            if (row.accepted) {
                RoundTrip(&client, "hello\n", "hello\n");
                return;
            }
            // The server refuses our empty Certificate after the handshake: its alert ends the first read.
            uint8_t buffer[8];
            EXPECT_EQ(client.Read(buffer, sizeof(buffer), kAuthTimeoutMs), -51) << "the server's alert";
        });
    }
    // A HelloRetryRequest (the one of the published example handshakes) fails the ServerHello step.
    std::string hrr;
    for (const std::string &line : tlstest::Split(ReadText(VELORA_TEST_DATA_DIR "/tls/rfc8448-traces.txt"), '\n'))
        if (line.rfind("s5.hello_retry_request = ", 0) == 0)
            for (char c : line.substr(25))
                if (c != ' ')
                    hrr += c;
    ASSERT_EQ(hrr.size(), 352u);
    Server retry({"/usr/bin/python3", VELORA_SOURCE_DIR "/tests/velora/VClasses/Tls/tls_relay.py", "reply",
                  "160303" + std::string("00b0") + hrr, "0"},
                 "^([0-9]+)\n", File("retry.log"));
    ASSERT_NE(retry.port, 0);
    // So does the one s_server -stateless sends to ask for a cookie (its -rev mode does not ask).
    SServer stateless("leaf-p256", {"-stateless"}, "stateless");
    ASSERT_NE(stateless.port, 0);
    for (int port : {retry.port, stateless.port}) {
        nettest::RunInCoroutine([&](VEventLoop *loop) {
            VTlsClient client(loop);
            Trust(&client);
            EXPECT_FALSE(client.Connect("localhost", (uint16_t)port, kAuthTimeoutMs));
            EXPECT_EQ(client.result, kVNetTlsFailed);
            EXPECT_FALSE(client.tls13Negotiated);
        });
    }
}

TEST(VTlsClientAuthPeer, HybridShareAgainstAnIndependentMlKem) {
    uint8_t x25519Private[32], seeds[64];
    for (int i = 0; i < 32; ++i)
        x25519Private[i] = (uint8_t)(7 * i + 1);
    for (int i = 0; i < 64; ++i)
        seeds[i] = (uint8_t)(i * 13 + 5);
    std::vector<uint8_t> share(1216), dk(2400);
    ASSERT_TRUE(VX25519MlKem768ClientShare(x25519Private, seeds, seeds + 32, share.data(), dk.data()));
    // ML-KEM from the first python3 on PATH (or the node stand-in where it has none) derives the same key from
    // d || z and encapsulates to it.
    std::string script = "import sys\n"
                         "sys.path.insert(0, sys.argv[3])\n"
                         "import tls_mlkem\n"
                         "from cryptography.hazmat.primitives.asymmetric import x25519\n"
                         "seed = bytes.fromhex(sys.argv[1]); share = bytes.fromhex(sys.argv[2])\n"
                         "assert tls_mlkem.public_key_from_seed(seed) == share[:1184], 'encapsulation key differs'\n"
                         "secret, ct = tls_mlkem.encapsulate(share[:1184])\n"
                         "e = x25519.X25519PrivateKey.generate()\n"
                         "xs = e.exchange(x25519.X25519PublicKey.from_public_bytes(share[1184:]))\n"
                         "from cryptography.hazmat.primitives import serialization as s\n"
                         "pub = e.public_key().public_bytes(s.Encoding.Raw, s.PublicFormat.Raw)\n"
                         "print((ct + pub).hex()); print((secret + xs).hex())\n";
    tlstest::WriteBytes(File("mlkem.py"), script);
    std::string command;
    for (const std::string &word : PeerPython())
        command += word + " ";
    std::string out;
    ASSERT_EQ(tlstest::Shell(command + "'" + File("mlkem.py") + "' " + crypto_test::ToHex(seeds, 64) + " " +
                                 crypto_test::ToHex(share.data(), share.size()) + " '" VELORA_SOURCE_DIR
                                 "/tools/tls-peer'",
                             &out),
              0)
        << out;
    std::vector<std::string> lines = tlstest::Split(out, '\n');
    ASSERT_GE(lines.size(), 2u);
    Bytes serverShare = crypto_test::FromHex(lines[0]);
    ASSERT_EQ(serverShare.size(), 1120u);
    uint8_t secret[64];
    ASSERT_TRUE(VX25519MlKem768SharedSecret(serverShare.data(), 1120, x25519Private, dk.data(), secret));
    EXPECT_EQ(crypto_test::ToHex(secret, 64), lines[1]);
    EXPECT_FALSE(VX25519MlKem768SharedSecret(serverShare.data(), 1119, x25519Private, dk.data(), secret));
}

} // namespace
