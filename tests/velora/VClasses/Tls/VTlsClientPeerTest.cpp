// The TLS 1.3 client against openssl s_server on loopback: suites and groups with the key log compared line
// for line with the server's, ALPN, records of a large write, KeyUpdate both ways, close_notify both ways,
// CertificateVerify of every key kind, chain and host rules, pins, and session tickets. Each test runs its
// rows against servers started for it; the certificates are made with the openssl command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <utility>
#include <string>
#include <vector>

#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Net/VNetResult.h"
#include "velora/VClasses/Net/VTlsTicketCache.h"
#include "velora/VClasses/Tls/TlsPeerSupport.h"
#include "velora/VClasses/Tls/VCertStoreInternal.h"
#include "velora/VClasses/Tls/VTlsClientInternal.h"

using namespace tlspeer;

namespace {

// Given to each Connect and to single Read calls. ReadExactly passes it anew on every turn of its
// loop, so a reply that arrives in many pieces may take longer than this in total.
constexpr uint32_t kTimeoutMs = 5000;

// ReadExactly reads |count| bytes or fails.
std::string ReadExactly(VTlsClient *client, size_t count) {
    std::string got;
    uint8_t buffer[8192];
    // A Read may answer with part of the data, so the pieces are appended until |count| is
    // reached. The last piece is kept whole: the result can be longer than |count|, and a caller's
    // equality check then also catches surplus bytes.
    while (got.size() < count) {
        int n = client->Read(buffer, sizeof(buffer), kTimeoutMs);
        // Zero (the peer closed) and a negative answer both end the loop. ADD_FAILURE does not
        // leave the function, so the caller still gets the short string and its own comparison
        // shows what had arrived.
        if (n <= 0) {
            ADD_FAILURE() << "read answered " << n << " after " << got.size() << " bytes";
            break;
        }
        got.append(reinterpret_cast<char *>(buffer), (size_t)n);
    }
    return got;
}

// Two servers are shared by the rows: one takes x25519 and knows three ALPN names, the other is
// limited to P-256 and has no ALPN list. Every row opens a connection of its own, so its offer
// cannot affect the next one.
TEST(VTlsClientPeer, SuitesGroupsAlpnAndTheKeyLog) {
    SServer x25519("leaf-p256", {"-rev", "-alpn", "h2,http/1.1,foo"}, "x25519");
    SServer p256("leaf-p256", {"-rev", "-groups", "P-256"}, "p256");
    ASSERT_NE(x25519.port, 0) << ReadText(x25519.log);
    ASSERT_NE(p256.port, 0) << ReadText(p256.log);
    struct Row {
        const char *name;
        SServer *server;
        std::vector<uint16_t> suites;
        bool hybrid;
        std::vector<const char *> alpn;
        uint16_t suite;
        const char *negotiated;
    } rows[] = {
        {"0x1301 with the hybrid offered", &x25519, {0x1301}, true, {}, 0x1301, ""},
        {"0x1302, SHA-384 secrets", &x25519, {0x1302}, true, {"h2", "http/1.1"}, 0x1302, "h2"},
        {"0x1303", &x25519, {0x1303}, false, {"http/1.1"}, 0x1303, "http/1.1"},
        {"the client's order is followed", &x25519, {0x1303, 0x1301, 0x1302}, true, {"foo"}, 0x1303, "foo"},
        {"P-256 only at the server, which answers no ALPN", &p256, {0x1301, 0x1302}, true, {"h2"}, 0x1301, ""},
        {"P-256 without the hybrid", &p256, {0x1302}, false, {}, 0x1302, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // An ASSERT inside the lambda returns from the lambda only. A row whose connect fails is
        // reported under its trace name and the loop goes on with the next row.
        nettest::RunInCoroutine([&](VEventLoop *loop) {
            // Exists before Connect, so that it is in place when the handshake derives its
            // secrets; its lines are compared with the server's key log at the end.
            KeyLogLines keys;
            VTlsClient client(loop);
            Trust(&client);
            ASSERT_TRUE(client.SetCipherSuites(row.suites.data(), (int)row.suites.size()));
            client.offerHybrid = row.hybrid;
            client.SetAlpn(row.alpn.data(), (int)row.alpn.size());
            ASSERT_TRUE(client.Connect("localhost", (uint16_t)row.server->port, kTimeoutMs))
                << "result " << client.result;
            EXPECT_EQ(client.state->suite, row.suite);
            EXPECT_STREQ(client.GetAlpn(), row.negotiated);
            // The hybrid key is generated because it is offered, whatever the server picks: the
            // P-256 row with hybrid set expects true as well, although that server cannot choose
            // the hybrid.
            EXPECT_EQ(client.state->hybridGenerated, row.hybrid);
            EXPECT_EQ(client.Write(reinterpret_cast<const uint8_t *>("abc\n"), 4), 4);
            // With -rev the server returns the line reversed and leaves the newline at its end, so
            // "abc\n" becomes "cba\n". This takes application data through the keys of both
            // directions before the logs are compared.
            EXPECT_EQ(ReadExactly(&client, 4), "cba\n");
            EXPECT_TRUE(keys.MatchesServer(row.server->keylog));
            client.Close();
        });
    }
}

// TracedClientHello is the server's -trace account of the last ClientHello in |trace|: each extension's name
// (as "name(number)") with the numbers its lines end in, and the cipher suites, in the order they came.
struct TracedClientHello {
    // Four upper-case hex digits per suite without a prefix, such as "1303".
    std::vector<std::string> suites;
    // A vector of pairs and not a map, because the order of the extensions is itself checked.
    std::vector<std::pair<std::string, std::vector<std::string>>> extensions;
    // The text from "session_id" to the end of its line, so the traced length can be compared
    // along with the value.
    std::string sessionId;

    // Walks the trace line by line. A line is a suite, the heading of an extension, or text whose
    // numbers belong to the latest heading. When there is no ClientHello all fields stay empty,
    // and the comparisons in the test fail.
    explicit TracedClientHello(const std::string &trace) {
        std::smatch m;
        // The search runs from the end because the file holds all connections of a server: for a
        // resumed row this picks the second hello, the one with the ticket.
        size_t start = trace.rfind("ClientHello, Length=");
        if (start == std::string::npos)
            return;
        // The hello ends where the next record starts. If none follows, |end| is npos and the
        // length is far too large, which substr cuts down to the rest of the text.
        size_t end = trace.find("Record\n", start);
        std::vector<std::string> lines = tlstest::Split(trace.substr(start, end - start), '\n');
        static const std::regex extension("extension_type=([a-z_]+\\([0-9]+\\))");
        // Captures the two bytes of a suite apart, so that "{0x13, 0x03}" can be joined to "1303".
        static const std::regex suite("\\{0x([0-9A-F]{2}), 0x([0-9A-F]{2})\\}");
        // Accepts a parenthesised decimal, a four-digit hex value or a length, and captures it
        // without the parentheses: "(772)" gives "772", "(0x0403)" gives "0x0403" and "(len=32)"
        // gives "len=32".
        static const std::regex number("\\(([0-9]+|0x[0-9a-f]{4}|len=[0-9]+)\\)");
        bool inSuites = false;
        for (const std::string &line : lines) {
            if (line.find("session_id") != std::string::npos)
                sessionId = line.substr(line.find("session_id"));
            // Set by the cipher_suites line and kept for the lines after it until
            // compression_methods clears it, so a pair of bytes in braces elsewhere is not taken
            // for a suite.
            inSuites = (inSuites || line.find("cipher_suites") != std::string::npos) &&
                       line.find("compression_methods") == std::string::npos;
            if (inSuites && std::regex_search(line, m, suite)) {
                suites.push_back(m[1].str() + m[2].str());
            } else if (std::regex_search(line, m, extension)) {
                // A heading opens an entry with no values. The numbers on the heading line itself
                // are not collected, since the branch below is skipped for it.
                extensions.push_back({m[1].str(), {}});
            } else if (!extensions.empty()) {
                // One line can hold several numbers, and they are kept in the order of the text.
                // The iterator points into |line|, which must therefore stay a reference to the
                // stored string and not become a temporary.
                for (auto it = std::sregex_iterator(line.begin(), line.end(), number); it != std::sregex_iterator(); ++it)
                    extensions.back().second.push_back((*it)[1].str());
            }
        }
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto &e : extensions)
            names.push_back(e.first);
        return names;
    }
    // An unknown name gives an empty list, the same as an extension whose lines had no numbers.
    // Only Names() tells the two apart, which is why the test compares the names too.
    std::vector<std::string> Values(const std::string &name) const {
        for (const auto &e : extensions)
            if (e.first == name)
                return e.second;
        return {};
    }
};

// Compares the hello as openssl parsed it, not as the client believes it sent it. All comparisons
// are of whole vectors, so a changed order, an extra entry or a missing one each fail.
TEST(VTlsClientPeer, ClientHelloAsTheServerTracesIt) {
    struct Row {
        const char *name;
        bool hybrid;
        bool resumed; // the traced ClientHello is a second one, offering the first session's ticket
        // Left empty, it keeps the client's default suites; |tracedSuites| then shows what these
        // are.
        std::vector<uint16_t> suites;
        // |shares| holds a group number followed by its key length. The 1216 bytes of the hybrid
        // are 1184 of ML-KEM-768 and 32 of X25519; the 65 of P-256 are a format byte and two
        // 32-byte coordinates.
        std::vector<std::string> tracedSuites, groups, shares;
    } rows[] = {
        {"with the hybrid share",
         true,
         false,
         {0x1303, 0x1301},
         {"1303", "1301"},
         {"4588", "29", "23"},
         {"4588", "len=1216", "29", "len=32", "23", "len=65"}},
        {"without it, offering a ticket",
         false,
         true,
         {},
         {"1301", "1302", "1303"},
         {"29", "23"},
         {"29", "len=32", "23", "len=65"}},
    };
    int index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row has its own trace file and server name from the same |index|, which is raised
        // only when the server is made on the next line.
        std::string trace = File("hello-trace-" + std::to_string(index) + ".txt");
        SServer server("leaf-p256", {"-rev", "-trace", "-msgfile", trace}, "hello" + std::to_string(index++));
        ASSERT_NE(server.port, 0) << ReadText(server.log);
        // One cache per row, living outside the connection loop: the first connection fills it and
        // the second offers from it, while a ticket of one row cannot reach the next row's server.
        VTlsTicketCache cache;
        for (int connection = 0; connection < (row.resumed ? 2 : 1); ++connection) {
            nettest::RunInCoroutine([&](VEventLoop *loop) {
                VTlsClient client(loop);
                Trust(&client);
                client.offerHybrid = row.hybrid;
                client.ticketCache = &cache;
                if (!row.suites.empty())
                    ASSERT_TRUE(client.SetCipherSuites(row.suites.data(), (int)row.suites.size()));
                const char *alpn[] = {"h2", "http/1.1"};
                client.SetAlpn(alpn, 2);
                ASSERT_TRUE(client.Connect("localhost", (uint16_t)server.port, kTimeoutMs)) << client.result;
                // A round trip takes the server's tickets.
                EXPECT_EQ(client.Write(reinterpret_cast<const uint8_t *>("ab\n"), 3), 3);
                EXPECT_EQ(ReadExactly(&client, 3), "ba\n");
                // Connection 0 starts with an empty cache and has nothing to offer. Connection 1,
                // made only in a resumed row, must offer the ticket that the first round trip
                // brought in.
                EXPECT_EQ(client.pskOffered, connection == 1);
                client.Close();
            });
        }
        // The trace is read after the server has stopped, when it writes no more to the file.
        server.Stop();
        TracedClientHello hello(ReadText(trace));
        EXPECT_EQ(hello.sessionId, "session_id (len=0): ");
        EXPECT_EQ(hello.suites, row.tracedSuites);
        // The list is in wire order. The two PSK extensions are added at the end, as TLS 1.3
        // requires pre_shared_key to be the last extension of a ClientHello.
        std::vector<std::string> names = {"supported_versions(43)", "supported_groups(10)",
                                          "signature_algorithms(13)", "key_share(51)", "server_name(0)",
                                          "application_layer_protocol_negotiation(16)", "status_request(5)"};
        if (row.resumed) {
            names.push_back("psk_key_exchange_modes(45)");
            names.push_back("psk(41)"); // pre_shared_key, last
            // Mode 1 is psk_dhe_ke: a resumed session still does a key exchange, so the hello
            // carries key shares in this row too.
            EXPECT_EQ(hello.Values("psk_key_exchange_modes(45)"), std::vector<std::string>{"1"});
        }
        EXPECT_EQ(hello.Names(), names);
        // 772 is 0x0304, TLS 1.3, and it is the only version offered.
        EXPECT_EQ(hello.Values("supported_versions(43)"), std::vector<std::string>{"772"});
        EXPECT_EQ(hello.Values("supported_groups(10)"), row.groups);
        std::vector<std::string> schemes = {"0x0403", "0x0804", "0x0807", "0x0503", "0x0805", "0x0603", "0x0806"};
        EXPECT_EQ(hello.Values("signature_algorithms(13)"), schemes);
        EXPECT_EQ(hello.Values("key_share(51)"), row.shares);
    }
}

// ReceivedRecordHeaders lists the headers of the records s_server -msg reports as received, in hex.
std::vector<std::string> ReceivedRecordHeaders(const std::string &msg) {
    std::vector<std::string> headers;
    // "<<<" marks what the server received. The captured 14 characters are the five header bytes
    // as hex pairs with four spaces between them: 5 * 2 + 4.
    static const std::regex header("<<< [^\\n]*RecordHeader \\[length 0005\\]\\n +([0-9a-f ]{14})");
    for (auto it = std::sregex_iterator(msg.begin(), msg.end(), header); it != std::sregex_iterator(); ++it)
        headers.push_back((*it)[1].str());
    return headers;
}

// The order matters: |rev| has served only the large write when its messages are searched for the
// record headers and the close_notify. The "CLOSE" connection to the same server comes after that.
TEST(VTlsClientPeer, LargeWritesKeyUpdatesAndClosing) {
    SServer rev("leaf-p256", {"-rev", "-msg"}, "rev");
    // Without -rev, the lines the test sends to this server's input go out as data or act as its
    // commands, which the KeyUpdate part below needs.
    SServer plain("leaf-p256", {"-ign_eof", "-msg"}, "plain");
    SServer padded("leaf-p256", {"-rev", "-record_padding", "512"}, "padded");
    SServer fragments("leaf-p256", {"-rev", "-max_send_frag", "512"}, "fragments");
    for (SServer *server : {&rev, &plain, &padded, &fragments})
        ASSERT_NE(server->port, 0) << ReadText(server->log);
    // 400 lines of 99 letters: three records of 16384, 16384 and 7232 bytes, each line comes back reversed
    // (from the padded server in records padded to 512-byte multiples, from the other in 512-byte fragments).
    std::string sent, expected;
    for (int i = 0; i < 400; ++i) {
        std::string line(99, (char)('a' + i % 26));
        // Without a differing first letter the line would be a palindrome and an unreversed echo
        // would pass. "Xbbb" must come back as "bbbX".
        line[0] = 'X';
        sent += line + "\n";
        expected += std::string(line.rbegin(), line.rend()) + "\n";
    }
    for (SServer *server : {&padded, &fragments, &rev}) {
        nettest::RunInCoroutine([&](VEventLoop *loop) {
            KeyLogLines keys;
            VTlsClient client(loop);
            Trust(&client);
            ASSERT_TRUE(client.Connect("127.0.0.1", (uint16_t)server->port, kTimeoutMs)) << client.result;
            // Taken after the handshake, so the difference counts just the records of the one
            // Write.
            uint64_t before = client.state->clientAppSeq;
            EXPECT_EQ(client.Write(reinterpret_cast<const uint8_t *>(sent.data()), 40000), 40000);
            // 40000 bytes at up to 16384 per record give 16384 + 16384 + 7232, thus three sequence
            // numbers.
            EXPECT_EQ(client.state->clientAppSeq - before, 3u);
            EXPECT_EQ(ReadExactly(&client, 40000), expected);
            EXPECT_TRUE(keys.MatchesServer(server->keylog));
            client.Close();
            // After our own Close both directions are finished: Write and Read answer -1, where an
            // orderly end by the peer gives 0 first.
            EXPECT_EQ(client.Write(reinterpret_cast<const uint8_t *>("x"), 1), -1);
            uint8_t byte;
            EXPECT_EQ(client.Read(&byte, 1, 100), -1);
        });
    }
    rev.Drain(500);
    std::vector<std::string> headers = ReceivedRecordHeaders(rev.seen);
    // Type, version and length of each record. 16384 + 17 is 16401, hex 4011, and 7232 + 17 is
    // 7249, hex 1c51.
    std::vector<std::string> large = {"17 03 03 40 11", "17 03 03 40 11", "17 03 03 1c 51"};
    // The three headers must be adjacent and in order, but may stand anywhere in the list, since
    // the handshake and the close_notify add records before and after them.
    EXPECT_NE(std::search(headers.begin(), headers.end(), large.begin(), large.end()), headers.end())
        << "16384 + 16384 + 7232 bytes, each with 17 bytes of type and tag";
    // The server saw our close_notify.
    EXPECT_TRUE(rev.WaitFor("<<< TLS 1.3, Alert \\[length 0002\\], warning close_notify", 3000)) << rev.seen;
    nettest::RunInCoroutine([&](VEventLoop *loop) {
        VTlsClient client(loop);
        Trust(&client);
        ASSERT_TRUE(client.Connect("localhost", (uint16_t)rev.port, kTimeoutMs)) << client.result;
        // "CLOSE" makes the server end the session with its close_notify: 0, then -1 for every later read.
        EXPECT_EQ(client.Write(reinterpret_cast<const uint8_t *>("CLOSE\n"), 6), 6);
        uint8_t buffer[16];
        EXPECT_EQ(client.Read(buffer, sizeof(buffer), kTimeoutMs), 0);
        EXPECT_EQ(client.Read(buffer, sizeof(buffer), 100), -1);
        EXPECT_TRUE(client.closed);
    });

    nettest::RunInCoroutine([&](VEventLoop *loop) {
        VTlsClient client(loop);
        Trust(&client);
        ASSERT_TRUE(client.Connect("localhost", (uint16_t)plain.port, kTimeoutMs)) << client.result;
        // A KeyUpdate that asks for ours ("K"), then one that does not ("k"); data flows both ways after each.
        for (const char *command : {"K\n", "k\n"}) {
            uint8_t keyBefore[32];
            // A copy of our sending key. It changes only if the client answers with a KeyUpdate of
            // its own, so comparing it later tells whether it did.
            std::memcpy(keyBefore, client.state->clientAppKey, 32);
            plain.Send(command);
            // The server reads its input in one piece: the command must arrive alone, so the next line goes
            // only once the server traced the KeyUpdate it sent.
            EXPECT_TRUE(plain.WaitFor(">>> TLS 1.3, Handshake \\[length [0-9a-f]+\\], KeyUpdate", kTimeoutMs))
                << plain.seen;
            // Cleared so that the wait in the second round cannot be met by the KeyUpdate line of
            // the first.
            plain.seen.clear();
            plain.Send("after\n");
            // This line is encrypted under the server's new key, so reading it shows that the
            // client moved its receiving key. It also ensures that the KeyUpdate, which came
            // earlier in the stream, has been handled before our key is compared.
            EXPECT_EQ(ReadExactly(&client, 6), "after\n");
            bool ours = std::memcmp(keyBefore, client.state->clientAppKey, 32) != 0;
            EXPECT_EQ(ours, command[0] == 'K') << command;
            // The reverse check: the server can show "ping" only if it decrypts with the key we
            // now send under, the new one after "K" and the old one after "k".
            EXPECT_EQ(client.Write(reinterpret_cast<const uint8_t *>("ping\n"), 5), 5);
            EXPECT_TRUE(plain.WaitFor("ping", 3000)) << plain.seen;
            plain.seen.clear();
        }
    });
}

TEST(VTlsClientPeer, CertificateVerifyOfEveryKeyKind) {
    Require("leaves");
    struct Row {
        const char *leaf;
        std::vector<std::string> extra;
        // The signature scheme expected in the CertificateVerify; it is not looked at when the
        // handshake is to fail.
        uint16_t scheme;
        bool accepted;
    } rows[] = {
        {"leaf-p256", {}, 0x0403, true},
        {"leaf-p384", {}, 0x0503, true},
        {"leaf-p521", {}, 0x0603, true},
        {"leaf-ed25519", {}, 0x0807, true},
        {"leaf-rsa2048", {}, 0x0804, true},
        {"leaf-rsa4096", {"-sigalgs", "rsa_pss_rsae_sha384"}, 0x0805, true},
        {"leaf-rsa2048", {"-sigalgs", "rsa_pss_rsae_sha512"}, 0x0806, true},
        // An RSA-PSS key signs with rsa_pss_pss_*, which the client does not offer: no handshake.
        {"leaf-rsapss", {}, 0, false},
    };
    int index = 0;
    for (const Row &row : rows) {
        // The CI sample: one ECDSA, the Ed25519, one RSA-PSS and the refused RSA-PSS key.
        if (!FullMatrix() && (index == 1 || index == 2 || index == 5 || index == 6)) {
            ++index;
            continue;
        }
        SCOPED_TRACE(std::string(row.leaf) + " " + std::to_string(row.scheme));
        // A copy, because the row is const and -rev is needed in addition to its own options.
        std::vector<std::string> extra = row.extra;
        extra.push_back("-rev");
        SServer server(row.leaf, extra, "cv" + std::to_string(index++));
        ASSERT_NE(server.port, 0) << ReadText(server.log);
        nettest::RunInCoroutine([&](VEventLoop *loop) {
            KeyLogLines keys;
            VTlsClient client(loop);
            Trust(&client);
            bool ok = client.Connect("localhost", (uint16_t)server.port, kTimeoutMs);
            EXPECT_EQ(ok, row.accepted) << client.result;
            if (!ok) {
                EXPECT_EQ(client.result, kVNetTlsFailed);
                // Leaves only the lambda. Without a handshake there is no CertificateVerify to
                // inspect, and the remaining rows still run.
                return;
            }
            // The stored message starts with its 4-byte handshake header (type and 24-bit length),
            // and the scheme follows in bytes 4 and 5, high byte first: 04 03 is 0x0403. The size
            // is asserted first because those bytes are indexed directly.
            ASSERT_GE(client.state->certificateVerify.GetSize(), 6);
            EXPECT_EQ((client.state->certificateVerify.Data()[4] << 8) |
                          client.state->certificateVerify.Data()[5],
                      row.scheme);
            EXPECT_EQ(client.Write(reinterpret_cast<const uint8_t *>("abc\n"), 4), 4);
            EXPECT_EQ(ReadExactly(&client, 4), "cba\n");
            EXPECT_TRUE(keys.MatchesServer(server.keylog));
        });
    }
}

TEST(VTlsClientPeer, ChainHostAndPinRows) {
    Require("rows");
    Require("sha1");
    // SHA-256 of the leaf's SubjectPublicKeyInfo in Base64, from openssl.
    std::string pin;
    tlstest::Shell("openssl x509 -in '" + File("leaf-p256.pem") +
                       "' -pubkey -noout | openssl pkey -pubin -outform DER | openssl dgst -sha256 -binary | base64",
                   &pin);
    // The command's output ends in a line break, which would otherwise become part of the pin and
    // keep it from matching.
    while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r'))
        pin.pop_back();
    // The order in these files is the order in which the server sends the certificates after the
    // leaf. The first two put the issuer of the leaf first; wrong-order.pem has the same
    // certificates as inter-root.pem the other way round.
    tlstest::WriteBytes(File("inter-root.pem"), ReadText(File("inter.pem")) + ReadText(File("root.pem")));
    tlstest::WriteBytes(File("inter-oldroot.pem"), ReadText(File("inter.pem")) + ReadText(File("oldroot.pem")));
    tlstest::WriteBytes(File("wrong-order.pem"), ReadText(File("root.pem")) + ReadText(File("inter.pem")));
    tlstest::WriteBytes(File("inter2-chain.pem"), ReadText(File("inter2.pem")) + ReadText(File("inter.pem")));
    struct Row {
        const char *name;
        const char *leaf;
        std::vector<std::string> extra;
        const char *host;
        // Pins separated by ";". One match is enough: the good row puts an entry that does not
        // match before the real pin.
        std::string pins;
        // Turns off the chain and host checks but not the pins: a wrong host is accepted with it,
        // while a wrong pin still gives kVNetPinMismatch.
        bool skipVerify;
        int result; // 0: accepted
    } rows[] = {
        {"good chain", "leaf-p256", {}, "localhost", "", false, 0},
        {"IP address in the SAN", "leaf-p256", {}, "127.0.0.1", "", false, 0},
        {"missing intermediate", "leaf-p256", {"-no-chain"}, "localhost", "", false, kVNetCertRejected},
        {"trailing root sent along", "leaf-p256", {"-no-chain", "-cert_chain", File("inter-root.pem")}, "localhost", "",
         false, 0},
        {"trailing SHA-1 self-signed root", "leaf-p256", {"-no-chain", "-cert_chain", File("inter-oldroot.pem")},
         "localhost", "", false, kVNetCertRejected},
        {"wrong order", "leaf-p256", {"-no-chain", "-cert_chain", File("wrong-order.pem")}, "localhost", "", false,
         kVNetCertRejected},
        {"pathlen exceeded", "leaf-pathlen", {"-no-chain", "-cert_chain", File("inter2-chain.pem")}, "localhost", "",
         false, kVNetCertRejected},
        {"clientAuth-only EKU", "leaf-eku", {}, "localhost", "", false, kVNetCertRejected},
        {"unknown critical extension", "leaf-crit", {}, "localhost", "", false, kVNetCertRejected},
        {"Certificate message over 16 KiB", "leaf-big", {}, "localhost", "", false, 0},
        {"wildcard", "leaf-wild", {}, "a.example.test", "", false, 0},
        {"wildcard, other host", "leaf-wild", {}, "b.a.example.test", "", false, kVNetCertRejected},
        {"CN-only leaf", "leaf-cnonly", {}, "localhost", "", false, kVNetCertRejected},
        {"pin good", "leaf-p256", {}, "localhost", "x;" + pin, false, 0},
        {"pin wrong", "leaf-p256", {}, "localhost", "AAAA", false, kVNetPinMismatch},
        {"pin wrong with skip-verify", "leaf-p256", {}, "localhost", "AAAA", true, kVNetPinMismatch},
        {"skip-verify with a wrong host", "leaf-p256", {}, "other.test", "", true, 0},
        {"leaf not yet valid", "leaf-future", {}, "localhost", "", false, kVNetCertRejected},
        {"expired leaf", "leaf-expired", {}, "localhost", "", false, kVNetCertRejected},
    };
    int index = 0;
    for (const Row &row : rows) {
        // The CI sample: every other row (the table alternates accepting and refusing ones).
        if (!FullMatrix() && index % 2 == 1) {
            ++index;
            continue;
        }
        SCOPED_TRACE(row.name);
        SServer server(row.leaf, row.extra, "chain" + std::to_string(index++));
        ASSERT_NE(server.port, 0) << ReadText(server.log);
        nettest::RunInCoroutine([&](VEventLoop *loop) {
            VTlsClient client(loop);
            Trust(&client);
            client.SetPinnedKeys(row.pins.c_str());
            client.SetSkipVerify(row.skipVerify);
            // The address to dial and the name to check are given apart, so names such as
            // a.example.test are tried against the loopback server without being resolved.
            bool ok = client.ConnectTo("127.0.0.1", (uint16_t)server.port, row.host, kTimeoutMs);
            EXPECT_EQ(ok, row.result == 0);
            EXPECT_EQ(client.result, row.result);
            // The row is found by its name, so the two strings must be changed together. A record
            // carries at most 16384 bytes of plaintext, so a larger message shows that the client
            // joins a Certificate from several records.
            if (ok && std::string(row.name) == "Certificate message over 16 KiB")
                EXPECT_GT(client.state->certificate.GetSize(), 16384);
        });
    }
}

// The system road (no own anchors, no pins): the bundle is a test file. It takes the longest good prefix of
// the chain, so a trailing unrelated SHA-1 root is ignored, and an anchor's own signature is never checked, so
// a root self-signed with SHA-1 still anchors its leaf (on the own-store road too).
TEST(VTlsClientPeer, SystemRoadPrefixAndSha1Anchors) {
    Require("sha1");
    // Written here as well, so that this test does not depend on another one having run before it.
    tlstest::WriteBytes(File("inter-oldroot.pem"), ReadText(File("inter.pem")) + ReadText(File("oldroot.pem")));
    // Named variables, because the rows keep pointers to them.
    const std::string rootBundle = File("root.pem"), oldBundle = File("oldroot.pem");
    struct Row {
        const char *name;
        const char *leaf;
        std::vector<std::string> extra;
        const std::string *bundle;
        bool ownStore; // the bundle's root added as an own anchor instead
        int result;
    } rows[] = {
        {"trailing SHA-1 root behind a good chain", "leaf-p256",
         {"-no-chain", "-cert_chain", File("inter-oldroot.pem")}, &rootBundle, false, 0},
        {"leaf under a SHA-1 self-signed root in the bundle", "leaf-oldroot", {"-no-chain"}, &oldBundle, false, 0},
        {"the same root as an own anchor", "leaf-oldroot", {"-no-chain"}, &oldBundle, true, 0},
        {"that leaf against a bundle without its root", "leaf-oldroot", {"-no-chain"}, &rootBundle, false,
         kVNetCertRejected},
    };
    int index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const char *paths[] = {row.bundle->c_str()};
        // Replaces the system bundle for the connections that follow. It is set for each row
        // before the client is made.
        VCertStoreSetBundlePathsForTesting(paths, 1);
        SServer server(row.leaf, row.extra, "system" + std::to_string(index++));
        ASSERT_NE(server.port, 0) << ReadText(server.log);
        nettest::RunInCoroutine([&](VEventLoop *loop) {
            VTlsClient client(loop);
            client.SetUseSystemTrust(true);
            // Here the root comes from the client's own anchors, so the same leaf is judged on the
            // other road.
            if (row.ownStore)
                Trust(&client, "oldroot.pem");
            bool ok = client.Connect("localhost", (uint16_t)server.port, kTimeoutMs);
            EXPECT_EQ(ok, row.result == 0);
            EXPECT_EQ(client.result, row.result);
        });
    }
    // The override outlasts the test body, so it is taken back here; later tests in the process
    // would otherwise still get the test bundle.
    VCertStoreSetBundlePathsForTesting(nullptr, 0);
}

// The steps build on each other: one cache is filled by the first session, used by the second,
// must keep its ticket through the two refused connects, and finally gives it up to be tried on
// another server.
TEST(VTlsClientPeer, TicketsResumeAndAreWithheldOrRefused) {
    SServer first("leaf-p256", {"-rev"}, "ticket1");
    ASSERT_NE(first.port, 0);
    VTlsTicketCache cache;
    // |session| connects to |server| and, when connected, checks one round trip and the key log (for a
    // resumed session too: the PSK enters the schedule).
    auto session = [&](const SServer &server, bool pins, bool skip, bool *resumed, bool *offered) {
        nettest::RunInCoroutine([&](VEventLoop *loop) {
            KeyLogLines keys;
            VTlsClient client(loop);
            Trust(&client);
            client.ticketCache = &cache;
            client.SetSkipVerify(skip);
            if (pins)
                client.SetPinnedKeys("AAAA;BBBB");
            bool ok = client.Connect("localhost", (uint16_t)server.port, kTimeoutMs);
            if (pins) {
                // The two pins match no key of the server, so the connect has to fail.
                EXPECT_FALSE(ok);
            } else {
                ASSERT_TRUE(ok) << client.result;
                *resumed = client.pskAccepted;
                // Holds both ways: a resumed session has no Certificate message, and a full
                // handshake must have one.
                EXPECT_EQ(client.state->certificate.GetSize() == 0, client.pskAccepted);
                // A round trip takes the tickets that came after the handshake.
                EXPECT_EQ(client.Write(reinterpret_cast<const uint8_t *>("ab\n"), 3), 3);
                EXPECT_EQ(ReadExactly(&client, 3), "ba\n");
                EXPECT_TRUE(keys.MatchesServer(server.keylog));
            }
            *offered = client.pskOffered;
            client.Close();
        });
    };
    bool resumed = false, offered = false;
    session(first, false, false, &resumed, &offered);
    EXPECT_FALSE(offered);
    EXPECT_FALSE(resumed);
    // The ticket arrives after the handshake. It is in the cache by now because the session read
    // the server's reply.
    EXPECT_EQ(cache.count, 1);
    session(first, false, false, &resumed, &offered);
    EXPECT_TRUE(offered);
    EXPECT_TRUE(resumed) << "connection 2 resumes without a Certificate";
    // Pins withhold the ticket.
    session(first, true, false, &resumed, &offered);
    EXPECT_FALSE(offered);
    EXPECT_EQ(cache.count, 1) << "the withheld ticket stays";
    // Requiring a stapled status withholds it too (the server staples nothing: 91).
    nettest::RunInCoroutine([&](VEventLoop *loop) {
        VTlsClient client(loop);
        Trust(&client);
        client.ticketCache = &cache;
        client.statusRequired = true;
        EXPECT_FALSE(client.Connect("localhost", (uint16_t)first.port, kTimeoutMs));
        EXPECT_EQ(client.result, kVNetStatusMissing);
        EXPECT_FALSE(client.pskOffered);
    });
    EXPECT_EQ(cache.count, 1);
    // A session that skipped verification stores none.
    VTlsTicketCache empty;
    nettest::RunInCoroutine([&](VEventLoop *loop) {
        VTlsClient client(loop);
        client.ticketCache = &empty;
        // No anchors are added: with verification off the connect succeeds without them. The
        // separate cache makes the count depend on this session alone.
        client.SetSkipVerify(true);
        ASSERT_TRUE(client.Connect("localhost", (uint16_t)first.port, kTimeoutMs));
        EXPECT_EQ(client.Write(reinterpret_cast<const uint8_t *>("ab\n"), 3), 3);
        EXPECT_EQ(ReadExactly(&client, 3), "ba\n");
        EXPECT_EQ(empty.count, 0);
    });
    // A new server process does not know the ticket: a full handshake follows.
    first.Stop();
    SServer second("leaf-p256", {"-rev"}, "ticket2");
    ASSERT_NE(second.port, 0);
    VTlsTicket moved;
    // Tickets are filed under host and port and the new server has another port. The ticket is
    // therefore taken out under the old port and stored under the new one, or the client would
    // have nothing to offer.
    ASSERT_TRUE(cache.Take("localhost", (uint16_t)first.port, VOsMonotonicMs(), &moved));
    // Suite, lifetime, age offset and issue time go along unchanged, so the ticket is still seen
    // with its real age and only the server differs.
    ASSERT_TRUE(cache.Store("localhost", (uint16_t)second.port, moved.ticket.Data(), (uint32_t)moved.ticket.GetSize(),
                            moved.psk, moved.pskLength, moved.suite, moved.lifetime, moved.ageAdd, moved.issuedMs));
    session(second, false, false, &resumed, &offered);
    EXPECT_TRUE(offered);
    // |resumed| was true after the second session, so false here was written by this one: the
    // server passed over the ticket, and |session| has checked that a Certificate came and that
    // data and key log agree.
    EXPECT_FALSE(resumed);
}

TEST(VTlsClientPeer, StapledStatus) {
    struct Row {
        const char *name;
        // With nullptr the server is started without -status_file and staples nothing.
        const char *file; // the stapled answer, or none
        bool required;
        // 0 good, 1 revoked, 2 unknown as in OCSP, and -1 for no stapled answer. Compared only
        // when the connect succeeds, so in the refused rows it just documents the case.
        int status;
        // Revoked is refused even though no status is required. Unknown is refused only when one
        // is, and then with the same result as a missing answer.
        int result; // 0: accepted
    } rows[] = {
        {"good", "ocsp-good.der", true, 0, 0},
        {"revoked", "ocsp-revoked.der", false, 1, kVNetCertRejected},
        {"unknown, not required", "ocsp-unknown.der", false, 2, 0},
        {"unknown, required", "ocsp-unknown.der", true, 2, kVNetStatusMissing},
        {"none, required", nullptr, true, -1, kVNetStatusMissing},
    };
    int index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> extra = {"-rev"};
        if (row.file) {
            extra.push_back("-status_file");
            extra.push_back(File(row.file));
        }
        SServer server("leaf-p256", extra, "ocsp" + std::to_string(index++));
        ASSERT_NE(server.port, 0) << ReadText(server.log);
        nettest::RunInCoroutine([&](VEventLoop *loop) {
            VTlsClient client(loop);
            Trust(&client);
            client.statusRequired = row.required;
            bool ok = client.Connect("localhost", (uint16_t)server.port, kTimeoutMs);
            EXPECT_EQ(ok, row.result == 0);
            EXPECT_EQ(client.result, row.result);
            if (ok)
                EXPECT_EQ(client.stapledStatus, row.status);
        });
    }
}

} // namespace
