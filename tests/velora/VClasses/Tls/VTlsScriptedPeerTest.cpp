// The TLS client against the scripted peer of tools/tls-peer (python3 cryptography, no TLS library), which
// first completes both protocol versions with openssl s_client and then plays what no real server sends: odd
// flights of TLS 1.3 and TLS 1.2, records after the handshake, the hybrid key share live, stored tickets the
// server treats oddly, and broken, stalled or byte-sized records. Each row ends with its code, in time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Net/VNetResult.h"
#include "velora/VClasses/Net/VTlsTicketCache.h"
#include "velora/VClasses/Tls/TlsPeerSupport.h"
#include "velora/VClasses/Tls/VTlsClientInternal.h"

using namespace tlspeer;

namespace {

constexpr uint32_t kScriptedTimeoutMs = 5000;
// kStallLimitMs is the short time-out of the stalled-peer rows; kStallBoundMs bounds how long they may take:
// far above the limit (a busy machine is slow), far below the peers' stalls that a time-out failing to hold
// would wait out.
constexpr uint32_t kStallLimitMs = 1000;
constexpr uint64_t kStallBoundMs = 10000;
// kHandshakeLimitMs is the time-out of the handshakes that must succeed or fail on their content: generous,
// so that only a wait for the time-out reaches it.
constexpr uint32_t kHandshakeLimitMs = 30000;

// ChainFile writes the leaf and the intermediate as one PEM file for the peer.
std::string ChainFile(const std::string &leaf) {
    std::string path = File(leaf + "-chain.pem");
    tlstest::WriteBytes(path, ReadText(File(leaf + ".pem")) + ReadText(File("inter.pem")));
    return path;
}

// Peer runs tls_peer.py with the leaf |leaf| and |options|; its ML-KEM comes from the first python3 on PATH or,
// where that has none or |mlkemByNode| asks, from the node stand-in.
struct Peer : Server {
    Peer(const std::string &leaf, const std::vector<std::string> &options, const std::string &tag,
         bool mlkemByNode = false)
        : Server(Args(leaf, options, mlkemByNode), "^([0-9]+)\n", File("peer-" + tag + ".log")) {}
    static std::vector<std::string> Args(const std::string &leaf, const std::vector<std::string> &options,
                                         bool mlkemByNode) {
        std::vector<std::string> argv = PeerPython(mlkemByNode);
        argv.insert(argv.end(),
                    {VELORA_SOURCE_DIR "/tools/tls-peer/tls_peer.py", ChainFile(leaf), File(leaf + ".key")});
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }
    // Use sets the options of the next connections (one python3 start serves a whole table) and forgets the
    // output so far.
    bool Use(const std::vector<std::string> &options) {
        std::string line;
        for (const std::string &o : options)
            line += (line.empty() ? "" : " ") + o;
        Drain();
        seen.clear();
        Send(line + "\n");
        return WaitFor("using " + line + "\n", 5000) != 0;
    }
    int Count(const std::string &word) {
        Drain(100);
        int count = 0;
        for (size_t at = seen.find(word); at != std::string::npos; at = seen.find(word, at + 1))
            ++count;
        return count;
    }
};

// ReadAll reads until |count| bytes came or a read answers 0 or less; answers the text and that last answer.
std::pair<std::string, int> ReadAll(VTlsClient *client, size_t count) {
    std::string got;
    uint8_t buffer[256];
    int n = 1;
    while (got.size() < count && (n = client->Read(buffer, sizeof(buffer), kScriptedTimeoutMs)) > 0)
        got.append(reinterpret_cast<char *>(buffer), (size_t)n);
    return {got, n};
}

TEST(VTlsScriptedPeer, OpensslClientCompletesBothVersions) {
    Peer peer("leaf-p256", {}, "openssl");
    ASSERT_NE(peer.port, 0) << ReadText(peer.log);
    for (const char *version : {"-tls1_3", "-tls1_2"}) {
        SCOPED_TRACE(version);
        std::string out;
        tlstest::Shell(
            "sleep 1 | timeout 5 openssl s_client -connect 127.0.0.1:" + std::to_string(peer.port) + " " +
                version + " -servername localhost -CAfile '" + File("root.pem") + "'",
            &out);
        EXPECT_NE(out.find("Verify return code: 0 (ok)"), std::string::npos) << out;
        EXPECT_NE(out.find("hello"), std::string::npos) << out;
    }
    for (int waited = 0; waited < 3000 && peer.Count("finished ok") < 2; waited += 100) {
    }
    EXPECT_EQ(peer.Count("finished ok"), 2) << peer.seen << ReadText(peer.log);
}

TEST(VTlsScriptedPeer, HandshakeScenariosEndWithTheirCodes) {
    Require("leaves");
    struct Row {
        const char *scenario;
        std::vector<std::string> extra;
        int result; // 0: connected and "hello" arrives
        bool tls12;
        int connections;
        const char *leaf;
    } rows[] = {
        // TLS 1.3.
        {"tls12-hello", {}, 0, true, 2, "leaf-p256"},
        {"ee-plain", {}, kVNetTlsFailed, false, 1, "leaf-p256"},
        {"two-ccs", {}, 0, false, 1, "leaf-p256"},
        {"cert-no-cv", {}, kVNetTlsFailed, false, 1, "leaf-p256"},
        {"no-cert", {}, kVNetCertRejected, false, 1, "leaf-p256"},
        {"alpn-unoffered", {}, kVNetTlsFailed, false, 1, "leaf-p256"},
        {"user-canceled", {}, 0, false, 1, "leaf-p256"},
        {"nst-in-finished", {}, 0, false, 1, "leaf-p256"},
        {"keyupdate-in-finished", {}, kVNetTlsFailed, false, 1, "leaf-p256"},
        {"cr-context5", {}, 0, false, 1, "leaf-p256"},
        {"pad100", {}, 0, false, 1, "leaf-p256"},
        {"inner20", {}, kVNetTlsFailed, false, 1, "leaf-p256"},
        {"len16641", {}, kVNetTlsFailed, false, 1, "leaf-p256"},
        // TLS 1.2 after a protocol_version alert.
        {"downgrd01", {}, kVNetTlsFailed, false, 2, "leaf-p256"},
        {"downgrd00", {}, kVNetTlsFailed, false, 2, "leaf-p256"},
        {"cert-status12", {}, kVNetTlsFailed, false, 2, "leaf-p256"},
        {"nst12", {}, kVNetTlsFailed, false, 2, "leaf-p256"},
        {"warnings4", {}, 0, true, 2, "leaf-p256"},
        {"warnings5", {}, kVNetTlsFailed, false, 2, "leaf-p256"},
        {"ccs02", {}, kVNetTlsFailed, false, 2, "leaf-p256"},
        {"ske-scheme-0804", {}, kVNetTlsFailed, false, 2, "leaf-p256"},
        {"sh-extensions", {}, 0, true, 2, "leaf-p256"},
        {"normal", {"--tls12", "--scheme", "0603"}, 0, true, 2, "leaf-p521"},
        {"normal", {"--tls12", "--scheme", "0401"}, 0, true, 2, "leaf-rsa2048"},
        {"normal", {"--tls12"}, 0, true, 2, "leaf-rsa2048"},
    };
    Peer p256("leaf-p256", {}, "p256"), p521("leaf-p521", {}, "p521"), rsa("leaf-rsa2048", {}, "rsa");
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.scenario) + " " + row.leaf +
                     (row.extra.empty() ? "" : " " + row.extra.back()));
        std::vector<std::string> options = {"--scenario", row.scenario};
        options.insert(options.end(), row.extra.begin(), row.extra.end());
        Peer &peer = std::string(row.leaf) == "leaf-p521"      ? p521
                     : std::string(row.leaf) == "leaf-rsa2048" ? rsa
                                                               : p256;
        ASSERT_NE(peer.port, 0) << ReadText(peer.log);
        ASSERT_TRUE(peer.Use(options)) << peer.seen;
        nettest::RunInCoroutine([&](VEventLoop *loop) {
            VTlsClient client(loop);
            Trust(&client);
            const char *alpn[] = {"h2", "http/1.1"};
            client.SetAlpn(alpn, 2);
            uint64_t started = VOsMonotonicMs();
            bool ok = client.Connect("localhost", (uint16_t)peer.port, kHandshakeLimitMs);
            EXPECT_LT(VOsMonotonicMs() - started, kHandshakeLimitMs)
                << "ended on its content, not the time-out";
            ASSERT_EQ(ok, row.result == 0) << client.result << "\n" << ReadText(peer.log);
            EXPECT_EQ(client.result, row.result);
            if (!ok)
                return;
            EXPECT_EQ(client.tls12, row.tls12);
            auto [text, last] = ReadAll(&client, 5);
            EXPECT_EQ(text, "hello") << last;
        });
        EXPECT_EQ(peer.Count("connection"), row.connections);
        if (row.result == 0)
            EXPECT_TRUE(peer.WaitFor("finished ok", 2000)) << peer.seen;
        if (std::string(row.scenario) == "cr-context5")
            EXPECT_TRUE(peer.WaitFor("context echoed", 2000)) << peer.seen;
    }
}

TEST(VTlsScriptedPeer, RecordsAfterTheHandshake) {
    struct Row {
        const char *scenario;
        const char *text; // what reads deliver before the last answer
        int last;         // the answer that ends reading, 1 when "hello" completes it
    } rows[] = {
        {"empty-appdata", "hello", 1}, {"nst-split", "hello", 1},       {"appdata-mid-message", "", -51},
        {"keyupdate-2byte", "", -51},  {"post-hs-cr", "", -51},         {"fatal-alert0", "", 0},
        {"fatal-alert0-12", "", -51},  {"hello-request12", "hello", 1},
    };
    Peer peer("leaf-p256", {}, "after");
    ASSERT_NE(peer.port, 0) << ReadText(peer.log);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.scenario);
        ASSERT_TRUE(peer.Use({"--scenario", row.scenario})) << peer.seen;
        nettest::RunInCoroutine([&](VEventLoop *loop) {
            VTlsClient client(loop);
            Trust(&client);
            ASSERT_TRUE(client.Connect("localhost", (uint16_t)peer.port, kScriptedTimeoutMs)) << client.result;
            auto [text, last] = ReadAll(&client, 5);
            EXPECT_EQ(text, row.text);
            EXPECT_EQ(row.last == 1 ? 1 : last, row.last);
        });
    }
}

// LiveRow is a connection the scripted peer completes, or fails at its ServerHello so that TLS 1.2 follows.
struct LiveRow {
    const char *scenario;
    int pskLength; // a stored ticket with a PSK of this length, 0 for none
    bool tls12;    // the TLS 1.3 attempt failed at its ServerHello and TLS 1.2 followed
};

// ConnectLive plays |row| against |peer|: the handshake completes (on a second connection after a failed
// ServerHello), no stored ticket is taken, and the application data arrives.
void ConnectLive(Peer *peer, const LiveRow &row) {
    SCOPED_TRACE(row.scenario);
    ASSERT_TRUE(peer->Use({"--scenario", row.scenario})) << peer->seen;
    nettest::RunInCoroutine([&](VEventLoop *loop) {
        VTlsTicketCache cache;
        VTlsClient client(loop);
        Trust(&client);
        if (row.pskLength > 0) {
            uint8_t ticket[16] = {1, 2, 3}, psk[48] = {9};
            ASSERT_TRUE(cache.Store("localhost", (uint16_t)peer->port, ticket, sizeof(ticket), psk,
                                    (uint32_t)row.pskLength, 0x1301, 3600, 7, VOsMonotonicMs()));
            client.ticketCache = &cache;
        }
        ASSERT_TRUE(client.Connect("localhost", (uint16_t)peer->port, kScriptedTimeoutMs)) << client.result;
        EXPECT_EQ(client.tls12, row.tls12);
        EXPECT_FALSE(client.pskAccepted);
        if (!row.tls12)
            EXPECT_TRUE(client.state->hybridGenerated);
        auto [text, last] = ReadAll(&client, 5);
        EXPECT_EQ(text, "hello") << last;
    });
    EXPECT_EQ(peer->Count("connection"), row.tls12 ? 2 : 1);
}

const LiveRow kHybridRows[] = {
    {"hybrid", 0, false},
    {"hybrid-short", 0, true},
};

TEST(VTlsScriptedPeer, HybridShareAndStoredTicketsLive) {
    Peer peer("leaf-p256", {}, "live");
    ASSERT_NE(peer.port, 0) << ReadText(peer.log);
    for (const LiveRow &row : kHybridRows) {
        ConnectLive(&peer, row);
        EXPECT_EQ(peer.Count("ml-kem by "), 1) << peer.seen;
    }
    for (const LiveRow &row : {LiveRow{"psk-identity1", 32, false}, LiveRow{"psk-accept", 48, true}})
        ConnectLive(&peer, row);
}

// The hybrid rows with the peer's ML-KEM half forced onto the node stand-in (@noble/post-quantum), which serves
// on machines whose python3 has no ML-KEM.
TEST(VTlsScriptedPeer, HybridShareLiveWithTheNodeStandIn) {
    Peer peer("leaf-p256", {}, "live-node", true);
    ASSERT_NE(peer.port, 0) << ReadText(peer.log);
    for (const LiveRow &row : kHybridRows) {
        ConnectLive(&peer, row);
        EXPECT_EQ(peer.Count("ml-kem by node"), 1) << peer.seen << ReadText(peer.log);
    }
}

TEST(VTlsScriptedPeer, BrokenStalledAndByteSizedRecordsEndInTime) {
    struct Row {
        const char *name;
        std::vector<std::string> options;
        bool ok;
    } rows[] = {
        {"a record cut short", {"--scenario", "truncated"}, false},
        {"a record above 18432 bytes", {"--scenario", "oversize"}, false},
        {"a stall before the ServerHello", {"--tls12", "--stall-after", "0"}, false},
        {"a stall after the ServerHello", {"--tls12", "--stall-after", "1"}, false},
        {"a stall after the Certificate", {"--tls12", "--stall-after", "2"}, false},
        {"a stall after the ServerKeyExchange", {"--tls12", "--stall-after", "3"}, false},
        {"the TLS 1.2 flight in single-byte records", {"--tls12", "--split", "1"}, true},
    };
    Peer peer("leaf-p256", {}, "bad");
    ASSERT_NE(peer.port, 0) << ReadText(peer.log);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(peer.Use(row.options)) << peer.seen;
        nettest::RunInCoroutine([&](VEventLoop *loop) {
            VTlsClient client(loop);
            Trust(&client);
            uint64_t started = VOsMonotonicMs();
            bool ok =
                client.Connect("localhost", (uint16_t)peer.port, row.ok ? kHandshakeLimitMs : kStallLimitMs);
            EXPECT_LT(VOsMonotonicMs() - started, row.ok ? kHandshakeLimitMs : kStallBoundMs)
                << "the time-out holds per read";
            ASSERT_EQ(ok, row.ok) << client.result;
            EXPECT_EQ(client.result, ok ? 0 : kVNetTlsFailed);
            EXPECT_LE(client.state->input.GetSize(), 65536) << "no buffer was made for an announced record";
        });
    }
}

} // namespace
