// The TLS client's session rules without a server: a client put into the connected state over a socketpair,
// whose other end the test writes records to with known keys. Reading piecewise, alerts, empty records,
// post-handshake messages split over records or out of place, KeyUpdate answers, a failed write, closing;
// and the options, trust anchors, chain ordering and signing refusals.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "velora/VClasses/Async/VIoBackend.h"
#include "velora/VClasses/Net/NetTestSupport.h"
#include "velora/VClasses/Net/VSocket.h"
#include "velora/VClasses/Net/VTcpStream.h"
#include "velora/VClasses/Net/VTlsTicketCache.h"
#include "velora/VClasses/Tls/TlsTestSupport.h"
#include "velora/VClasses/Tls/VTls13KeySchedule.h"
#include "velora/VClasses/Tls/VTls13Record.h"
#include "velora/VClasses/Tls/VTlsClientInternal.h"
#include "velora/VClasses/Tls/VTlsCodec.h"

using tlstest::Bytes;

namespace {

// Session is a client in the connected state (suite 0x1301, fixed application secrets) over a socketpair.
struct Session {
    VTlsClient client;
    // A value of -1 means there is nothing to close: the pair could not be made, or the test has
    // already closed its end. The destructor closes the descriptor otherwise.
    int peer = -1;
    uint64_t serverSeq = 0; // records the test has sealed towards the client
    // Only the first 32 bytes are filled, the secret length that goes with SHA-256 in suite
    // 0x1301.
    uint8_t serverSecret[48] = {};
    uint8_t serverKey[32] = {}, serverIv[12] = {};

    // Puts in place by hand what a handshake would have left behind: the stream, the connected
    // flag, the suite, and the secrets and keys of both directions. If socketpair fails it returns
    // early with peer still -1.
    explicit Session(VEventLoop *loop) : client(loop) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            return;
        client.stream = new VTcpStream(loop);
        client.stream->socket = fds[0];
        // Only the client's end becomes non-blocking. The test's end still blocks, so a Receive
        // for a record the client has not written would wait in read.
        VSocketSetNonBlocking(fds[0], true);
        client.stream->WatchSocket(VIoRead);
        peer = fds[1];
        client.connected = true;
        client.state->suite = 0x1301;
        client.state->hashLength = 32;
        // The server secret is the bytes 1 to 32 and the client secret the bytes 100 to 131. Other
        // tests in this file rebuild the client pattern on their own to derive the keys they
        // expect, so a change here must be made there too.
        for (int i = 0; i < 32; ++i) {
            serverSecret[i] = (uint8_t)(i + 1);
            client.state->clientAppSecret[i] = (uint8_t)(100 + i);
        }
        std::memcpy(client.state->serverAppSecret, serverSecret, 32);
        // The test's sealing key and the client's opening key come from this one derivation, with
        // a 16-byte key for AES-128. Both sides must hold the same key and IV or no record would
        // open.
        VTls13TrafficKeySha256(serverSecret, 16, serverKey, serverIv);
        std::memcpy(client.state->serverAppKey, serverKey, 16);
        std::memcpy(client.state->serverAppIv, serverIv, 12);
        VTls13TrafficKeySha256(client.state->clientAppSecret, 16, client.state->clientAppKey,
                               client.state->clientAppIv);
    }
    ~Session() {
        if (peer >= 0)
            close(peer);
    }

    // Send seals |content| as |type| towards the client (several contents may share one write).
    Bytes Seal(uint8_t type, const Bytes &content) {
        // A sealed record grows by 22 bytes: 5 of header, 1 for the inner content type and 16 for
        // the tag.
        Bytes record(content.size() + 22);
        int length = 0;
        // The sequence number goes into the nonce and advances with each call, so records must be
        // sent in the order they were sealed. A test that changes serverKey must also set
        // serverSeq back to 0.
        EXPECT_TRUE(VTls13SealRecordAes128Gcm(serverKey, serverIv, serverSeq++, type, content.data(),
                                              (int)content.size(), record.data(), &length));
        record.resize((size_t)length);
        return record;
    }
    // Expects one write to take the whole buffer, which fits the short records these tests send.
    void Send(const Bytes &bytes) { ASSERT_EQ(write(peer, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
    void SendRecord(uint8_t type, const Bytes &content) { Send(Seal(type, content)); }

    // Receive opens the next record the client wrote with its application key |key|/|iv| and |sequence|.
    Bytes Receive(const uint8_t *key, const uint8_t *iv, uint64_t sequence, uint8_t *type) {
        uint8_t head[5];
        EXPECT_EQ(read(peer, head, 5), 5);
        // Bytes 3 and 4 of the header hold the length of what follows, high byte first. The header
        // itself is kept in the record because the opening call gets the whole record.
        int length = (head[3] << 8) | head[4];
        Bytes record(head, head + 5);
        record.resize(5 + (size_t)length);
        size_t got = 5;
        // A stream socket may hand over a record in parts, so the loop reads until the announced
        // length is there. An early end leaves zeros at the tail, and opening the record then
        // fails the test.
        while (got < record.size()) {
            ssize_t n = read(peer, record.data() + got, record.size() - got);
            if (n <= 0)
                break;
            got += (size_t)n;
        }
        Bytes content(16384);
        int contentLength = 0;
        // Opening succeeds only with the key, IV and sequence number the client sealed with, so a
        // passing Receive also proves which key was in use and how many records went before.
        EXPECT_TRUE(VTls13OpenRecordAes128Gcm(key, iv, sequence, record.data(), (int)record.size(), content.data(),
                                              &contentLength, type));
        content.resize((size_t)contentLength);
        return content;
    }
};

Bytes Ticket(uint8_t nonce) {
    // lifetime 3600, age_add 7, nonce of one byte, ticket "TK", no extensions.
    Bytes body = {0, 0, 0x0E, 0x10, 0, 0, 0, 7, 1, nonce, 0, 2, 'T', 'K', 0, 0};
    // The body is 16 bytes, so its length fits the last byte of the 24-bit length field and the
    // message is 20 bytes in all.
    Bytes m = {kTlsNewSessionTicket, 0, 0, (uint8_t)body.size()};
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

TEST(VTlsClientSession, PiecewiseReadsAlertsAndEmptyRecords) {
    nettest::RunInCoroutine([](VEventLoop *loop) {
        Session s(loop);
        Bytes hundred(100);
        for (int i = 0; i < 100; ++i)
            hundred[i] = (uint8_t)i;
        // One record of 100 bytes feeds ten reads of 10, whose first bytes are 0, 10, 20 and so on
        // up to 90. A read that dropped or repeated plaintext would break that series.
        s.SendRecord(23, hundred);
        uint8_t buffer[10];
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(s.client.Read(buffer, 10, 1000), 10);
            EXPECT_EQ(buffer[0], 10 * i);
            if (i == 0)
                EXPECT_EQ(s.client.state->inputFill, 0) << "the other nine come from the plaintext held";
        }
        // user_canceled is ignored and an empty record skipped; then data.
        Bytes all = s.Seal(21, {1, 90});
        // The sealing order here matches the order in which the three records are joined below;
        // they carry sequence numbers 1, 2 and 3 after the 100-byte record's 0.
        Bytes empty = s.Seal(23, {});
        Bytes data = s.Seal(23, {'o', 'k'});
        all.insert(all.end(), empty.begin(), empty.end());
        all.insert(all.end(), data.begin(), data.end());
        // With the three records in one write, a single Read has to step over the alert and the
        // empty record. Returning 0 for the empty one would look like the end of the stream.
        s.Send(all);
        ASSERT_EQ(s.client.Read(buffer, 10, 1000), 2);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 2), "ok");
        // A close_notify at level 2 still answers 0 (the level is not read); then every call answers -1.
        s.SendRecord(21, {2, 0});
        EXPECT_EQ(s.client.Read(buffer, 10, 1000), 0);
        EXPECT_EQ(s.client.Read(buffer, 10, 1000), -1);
        EXPECT_EQ(s.client.Write(buffer, 1), -1);
    });
    nettest::RunInCoroutine([](VEventLoop *loop) {
        Session s(loop);
        // Alert 40 is handshake_failure. Unlike close_notify, which answers 0, it must reach the
        // caller as an error.
        s.SendRecord(21, {2, 40});
        uint8_t buffer[10];
        EXPECT_EQ(s.client.Read(buffer, 10, 1000), -51) << "a fatal alert";
        EXPECT_TRUE(s.client.closed);
    });
}

TEST(VTlsClientSession, PostHandshakeMessages) {
    // Each row sends its handshake contents, one record apiece, and states what the Read that
    // follows must answer: 2 for the two bytes of data, or -51 when the session has to end.
    struct Row {
        const char *name;
        std::vector<Bytes> records; // handshake contents, then "ok" as data
        int answer;
    };
    Bytes ticket = Ticket(5);
    // The cut after 7 bytes falls behind the 4-byte message header and inside the lifetime field,
    // so the client knows the full length but must keep the first part until the next record.
    Bytes firstHalf(ticket.begin(), ticket.begin() + 7), secondHalf(ticket.begin() + 7, ticket.end());
    // The message is well formed: an empty context, then 8 bytes of extensions holding
    // signature_algorithms with the one scheme 0x0403. Its bytes therefore give no reason to
    // refuse it, only its place after the handshake.
    Bytes certificateRequest = {kTlsCertificateRequest, 0, 0, 11, 0, 0, 8, 0, 13, 0, 4, 0, 2, 4, 3};
    // The header's length of 2 agrees with the body, so the fault is the body size itself: a
    // KeyUpdate carries exactly one byte.
    Bytes badKeyUpdate = {kTlsKeyUpdate, 0, 0, 2, 0, 0};
    Row rows[] = {
        {"a ticket split over two records", {firstHalf, secondHalf}, 2},
        {"a post-handshake CertificateRequest", {certificateRequest}, -51},
        {"a KeyUpdate body of two bytes", {badKeyUpdate}, -51},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        nettest::RunInCoroutine([&](VEventLoop *loop) {
            // The cache is declared before the session so that it outlives the client, which holds
            // a pointer to it.
            VTlsTicketCache cache;
            Session s(loop);
            s.client.ticketCache = &cache;
            // No handshake ran, so the test itself marks the resumption secret as usable and fills
            // in the server's name and port.
            s.client.state->resumptionValid = true;
            s.client.serverName = "example.test";
            s.client.port = 443;
            for (const Bytes &content : row.records)
                s.SendRecord(22, content);
            // The data record gives the Read something to return after the ticket. In the refused
            // rows it would turn the answer into 2 if the client merely ignored the bad message.
            s.SendRecord(23, {'o', 'k'});
            uint8_t buffer[10];
            EXPECT_EQ(s.client.Read(buffer, 10, 1000), row.answer);
            if (row.answer > 0)
                EXPECT_EQ(cache.count, 1) << "the ticket was stored";
        });
    }
    // Application data while half a message is pending.
    nettest::RunInCoroutine([&](VEventLoop *loop) {
        Session s(loop);
        s.SendRecord(22, firstHalf);
        // TLS 1.3 forbids other record types between the parts of one handshake message, so the
        // data must not be delivered even though its record opens correctly.
        s.SendRecord(23, {'x'});
        uint8_t buffer[10];
        EXPECT_EQ(s.client.Read(buffer, 10, 1000), -51);
    });
}

TEST(VTlsClientSession, KeyUpdateAnswersUnderTheOldKeyThenSwitches) {
    nettest::RunInCoroutine([](VEventLoop *loop) {
        Session s(loop);
        // Ten one-byte writes use up client sequence numbers 0 to 9. The answer to the KeyUpdate
        // must then be number 10, which shows that the counter runs on under the old key.
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(s.client.Write(reinterpret_cast<const uint8_t *>("d"), 1), 1);
        // The old key and IV are copied now because the Read below replaces them in the client's
        // state.
        uint8_t oldKey[16], oldIv[12];
        std::memcpy(oldKey, s.client.state->clientAppKey, 16);
        std::memcpy(oldIv, s.client.state->clientAppIv, 12);
        uint8_t type = 0;
        for (uint64_t i = 0; i < 10; ++i)
            s.Receive(oldKey, oldIv, i, &type);
        // The last byte, 1, is update_requested: the client has to change its reading key and also
        // answer with a KeyUpdate of its own.
        s.SendRecord(22, {kTlsKeyUpdate, 0, 0, 1, 1});
        // The server's next records use its updated key.
        uint8_t next[32];
        // The KeyUpdate itself went out under the old key. Only after it does the test move to the
        // next secret, derive a fresh key and IV from it and restart the sequence at 0.
        ASSERT_TRUE(VTls13NextTrafficSecretSha256(s.serverSecret, next));
        VTls13TrafficKeySha256(next, 16, s.serverKey, s.serverIv);
        s.serverSeq = 0;
        s.SendRecord(23, {'n', 'e', 'w'});
        uint8_t buffer[8];
        // One Read handles the KeyUpdate, sends the answer and opens the data under the server's
        // new key, so the 3 bytes prove that the reading side has switched.
        ASSERT_EQ(s.client.Read(buffer, 8, 1000), 3);
        // Record 11 is the answer under the old key; the next data uses the new key from sequence 0.
        Bytes answer = s.Receive(oldKey, oldIv, 10, &type);
        EXPECT_EQ(type, 22);
        // Type 0x18 is KeyUpdate, the length is 1 and the last byte is 0, update_not_requested.
        // Answering with a request would make the two sides update in turn without end.
        EXPECT_EQ(tlstest::ToHex(answer), "1800000100");
        ASSERT_EQ(s.client.Write(reinterpret_cast<const uint8_t *>("z"), 1), 1);
        uint8_t clientNext[32], newKey[16], newIv[12];
        uint8_t base[32];
        // The starting secret is rebuilt from its pattern, since the copy in the client's state
        // has moved on by now.
        for (int i = 0; i < 32; ++i)
            base[i] = (uint8_t)(100 + i);
        ASSERT_TRUE(VTls13NextTrafficSecretSha256(base, clientNext));
        VTls13TrafficKeySha256(clientNext, 16, newKey, newIv);
        Bytes z = s.Receive(newKey, newIv, 0, &type);
        EXPECT_EQ(std::string(z.begin(), z.end()), "z");
    });
}

TEST(VTlsClientSession, HandshakeTrailersTakeTicketsButNoUpdateRequest) {
    nettest::RunInCoroutine([](VEventLoop *loop) {
        VTlsTicketCache cache;
        Session s(loop);
        s.client.ticketCache = &cache;
        s.client.state->resumptionValid = true;
        s.client.serverName = "example.test";
        Bytes ticket = Ticket(1);
        // AppendPending puts the message straight into the client's handshake buffer, so
        // HandlePending is tested without records or keys.
        ASSERT_TRUE(s.client.AppendPending(ticket.data(), (int)ticket.size()));
        EXPECT_EQ(s.client.HandlePending(true), 1);
        EXPECT_EQ(cache.count, 1);
        // These are the same five bytes that the connected session in the KeyUpdate test accepts;
        // here the argument true makes the difference.
        const uint8_t request[5] = {kTlsKeyUpdate, 0, 0, 1, 1};
        ASSERT_TRUE(s.client.AppendPending(request, 5));
        EXPECT_EQ(s.client.HandlePending(true), 0) << "no KeyUpdate may precede the client's Finished";
        // A session that skipped verification stores no ticket.
        VTlsTicketCache other;
        s.client.ticketCache = &other;
        s.client.skipVerify = true;
        // Drops what the refused KeyUpdate may have left in the buffer, so that the ticket starts
        // a message of its own.
        s.client.state->pendingLength = 0;
        ASSERT_TRUE(s.client.AppendPending(ticket.data(), (int)ticket.size()));
        // Not storing the ticket is no error, so the answer is still 1. The resumption flag is
        // still true, which leaves skipVerify as the reason for the empty cache.
        EXPECT_EQ(s.client.HandlePending(false), 1);
        EXPECT_EQ(other.count, 0);
    });
}

TEST(VTlsClientSession, AFailedWriteEndsTheSessionAndCloseSendsOneNotify) {
    nettest::RunInCoroutine([](VEventLoop *loop) {
        Session s(loop);
        close(s.peer);
        // Keeps the destructor from closing the same descriptor number a second time.
        s.peer = -1;
        // 40000 bytes exceed two full records of 16384, so the write spans at least three.
        std::vector<uint8_t> data(40000, 'a');
        int32_t n = s.client.Write(data.data(), 40000);
        EXPECT_LT(n, 40000);
        EXPECT_EQ(s.client.Write(data.data(), 10), -1) << "nothing more after a failed record";
        uint8_t buffer[4];
        EXPECT_EQ(s.client.Read(buffer, 4, 100), -1);
    });
    nettest::RunInCoroutine([](VEventLoop *loop) {
        Session s(loop);
        s.client.Close();
        // The second call must add no further alert; the read for the end of the stream below
        // would otherwise find more bytes.
        s.client.Close();
        uint8_t type = 0;
        uint8_t key[16], iv[12];
        // The bytes 0x64 to 0x83 are the client secret 100 to 131. The key is derived from this
        // literal because Close has wiped the secrets in the state.
        VTls13TrafficKeySha256(reinterpret_cast<const uint8_t *>("\x64\x65\x66\x67\x68\x69\x6a\x6b\x6c\x6d\x6e\x6f"
                                                                 "\x70\x71\x72\x73\x74\x75\x76\x77\x78\x79\x7a\x7b"
                                                                 "\x7c\x7d\x7e\x7f\x80\x81\x82\x83"),
                               16, key, iv);
        Bytes alert = s.Receive(key, iv, 0, &type);
        EXPECT_EQ(type, 21);
        // Level 1 is warning and description 0 is close_notify.
        EXPECT_EQ(tlstest::ToHex(alert), "0100");
        uint8_t more;
        EXPECT_EQ(read(s.peer, &more, 1), 0) << "one close_notify, then the end of the stream";
        uint8_t zero[32] = {};
        EXPECT_EQ(std::memcmp(s.client.state->clientAppKey, zero, 32), 0) << "secrets wiped";
    });
}

TEST(VTlsClientOptions, SuitesAlpnAnchorsAndChains) {
    // No event loop is needed, since nothing in this test gets as far as opening a connection.
    VTlsClient client(nullptr);
    // The repeated 0x1303 and the unknown 0x00FF drop out and the order of the rest stays, which
    // leaves 0x1303 and then 0x1301.
    const uint16_t suites[] = {0x1303, 0x1303, 0x1301, 0x00FF};
    ASSERT_TRUE(client.SetCipherSuites(suites, 4));
    EXPECT_EQ(client.state->suiteCount, 2);
    EXPECT_EQ(client.state->suites[0], 0x1303);
    EXPECT_EQ(client.state->suites[1], 0x1301);
    // A list with no supported suite is refused as a whole, and the two suites chosen before stay
    // in force.
    const uint16_t none[] = {0x00FF};
    EXPECT_FALSE(client.SetCipherSuites(none, 1));
    EXPECT_EQ(client.state->suiteCount, 2);

    // An Ed25519 SubjectPublicKeyInfo twice keeps one key; PEM text starting at offset 300 is not PEM.
    Bytes spki = crypto_test::FromHex("302a300506032b6570032100" + std::string(64, 'a'));
    EXPECT_TRUE(client.AddTrustAnchor(spki.data(), (int)spki.size()));
    EXPECT_TRUE(client.AddTrustAnchor(spki.data(), (int)spki.size()));
    EXPECT_EQ(client.state->trustedKeyCount, 1);
    std::string late = std::string(300, ' ') + "-----BEGIN CERTIFICATE-----\n";
    EXPECT_FALSE(client.AddTrustAnchor(reinterpret_cast<const uint8_t *>(late.data()), (int)late.size()));

    // Connecting after Close is refused and leaves the result.
    client.Close();
    // 77 is a marker: finding it again shows that the refused call did not write to the result.
    client.result = 77;
    EXPECT_FALSE(client.Connect("localhost", 443, 100));
    EXPECT_EQ(client.result, 77);
}

TEST(VTlsCredentials, SplitChainsAndSchemes) {
    // The first element has a short-form length. The second wraps 200 bytes and so needs the long
    // form, which makes the pair cover both.
    Bytes a = tlstest::Seq({tlstest::Tlv(0x02, Bytes{1})});
    Bytes b = tlstest::Seq({tlstest::Tlv(0x04, Bytes(200, 7))});
    const uint8_t *certs[17];
    int lengths[17];
    Bytes two = tlstest::Cat({a, b});
    EXPECT_EQ(VTlsSplitCertificates(two.data(), (int)two.size(), certs, lengths, 17), 2);
    Bytes trailing = tlstest::Cat({two, Bytes{0, 0}});
    EXPECT_EQ(VTlsSplitCertificates(trailing.data(), (int)trailing.size(), certs, lengths, 17), -1);
    // The length 128 is written in two bytes, 00 80, where DER demands the shorter 81 80. The body
    // is filled up to exactly 128 bytes so that only the encoding is at fault.
    Bytes nonMinimal = {0x30, 0x82, 0x00, 0x80};
    nonMinimal.resize(4 + 128, 1);
    EXPECT_EQ(VTlsSplitCertificates(nonMinimal.data(), (int)nonMinimal.size(), certs, lengths, 17), -1);
    // The arrays have room for 17 entries, so the refusal comes from a limit on the chain and not
    // from the capacity passed in.
    Bytes seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen.insert(seventeen.end(), a.begin(), a.end());
    EXPECT_EQ(VTlsSplitCertificates(seventeen.data(), (int)seventeen.size(), certs, lengths, 17), -1);

    VTlsCredentials p256, rsa, ed;
    p256.keyType = kTlsKeyP256;
    rsa.keyType = kTlsKeyRsa;
    ed.keyType = kTlsKeyEd25519;
    // The list holds the schemes 0x0804 and 0x0403, and the count passed is 2 schemes, not 4
    // bytes. P-256 has to pass over the first entry, RSA takes it, and Ed25519 finds no match and
    // gets 0.
    const uint8_t list[] = {0x08, 0x04, 0x04, 0x03};
    EXPECT_EQ(VTlsCredentials::ChooseScheme(&p256, list, 2), 0x0403);
    EXPECT_EQ(VTlsCredentials::ChooseScheme(&rsa, list, 2), 0x0804);
    EXPECT_EQ(VTlsCredentials::ChooseScheme(&ed, list, 2), 0);
    VTlsCredentials p384;
    p384.keyType = kTlsKeyP384;
    // Sets the big-endian scalar to 1, the smallest valid private key.
    p384.ecPrivate[47] = 1;
    // 104 bytes is the longest DER signature for P-384: two integers of up to 49 bytes with 2
    // bytes of header each, inside a 2-byte sequence header.
    uint8_t out[104];
    int outLength = 0;
    EXPECT_FALSE(VTlsCredentials::Sign(&p384, 0x0403, list, 4, out, sizeof(out), &outLength));
    // One byte less than the maximum is refused up front, although a given signature may turn out
    // shorter. The call before it fails for another reason: 0x0403 belongs to P-256.
    EXPECT_FALSE(VTlsCredentials::Sign(&p384, 0x0503, list, 4, out, 103, &outLength));
    EXPECT_TRUE(VTlsCredentials::Sign(&p384, 0x0503, list, 4, out, 104, &outLength));
}

} // namespace
