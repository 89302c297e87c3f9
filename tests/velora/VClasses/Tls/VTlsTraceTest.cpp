// The published TLS 1.3 example handshakes (RFC 8448 sections 3 to 6) reproduced byte for byte through the
// key schedule, the record functions and the codec, and the QUIC initial secrets of RFC 9001 Appendix A.1
// through HKDF-Expand-Label. The values are read from tests/data/tls/rfc8448-traces.txt.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "velora/VClasses/Crypto/PublicKey/VX25519.h"
#include "velora/VClasses/Crypto/Symmetric/CryptoTestSupport.h"
#include "velora/VClasses/Tls/VHkdf.h"
#include "velora/VClasses/Tls/VTls13KeySchedule.h"
#include "velora/VClasses/Tls/VTls13Record.h"
#include "velora/VClasses/Tls/VTlsCodec.h"

namespace {

using crypto_test::Bytes;
using crypto_test::ToHex;

// Trace holds the named values of the fixture file.
struct Trace {
    // Keyed by the text before " = " in the fixture, prefix included, such as "s3.client_hello".
    // If a name occurs twice, the later line replaces the earlier one.
    std::map<std::string, Bytes> values;
    // Reads the whole fixture into a string, then parses it line by line. A line "name = 00 1d"
    // becomes the entry "name" with the two bytes 00 and 1d.
    Trace() {
        std::istringstream in(crypto_test::ReadFile(VELORA_TEST_DATA_DIR "/tls/rfc8448-traces.txt"));
        std::string line;
        while (std::getline(in, line)) {
            size_t eq = line.find(" = ");
            // The npos test has to come before the substr calls below: npos + 3 wraps round to 2,
            // so a line without a separator would be read as hex from its third character.
            if (line.empty() || line[0] == '#' || eq == std::string::npos)
                continue;
            std::string hex;
            // Spaces are dropped before decoding, so the fixture may group its hex digits freely.
            for (char c : line.substr(eq + 3))
                if (c != ' ')
                    hex += c;
            values[line.substr(0, eq)] = crypto_test::FromHex(hex);
        }
    }
    // A missing name is recorded as a test failure, but the test goes on with an empty value. The
    // fallback is static because the caller receives a reference that must outlive this call.
    const Bytes &operator[](const std::string &name) const {
        auto it = values.find(name);
        if (it == values.end()) {
            ADD_FAILURE() << "missing trace value " << name;
            static const Bytes empty;
            return empty;
        }
        return it->second;
    }
};

const Trace &T() {
    // Built on the first call and then shared by the tests. Nothing changes the map afterwards, so
    // references taken from it stay valid for the rest of the run.
    static Trace trace;
    return trace;
}

std::string Hex(const Bytes &b) {
    return ToHex(b);
}

// Hashes the named handshake messages in the order given, as if they were one string. Order
// matters: swapping two names gives another digest. The values must include their 4-byte handshake
// headers, because the TLS transcript covers them.
Bytes Digest(std::initializer_list<const char *> names) {
    VTlsTranscript transcript;
    // 32 is the hash length, matching the SHA-256 functions used beside this helper and the
    // 32-byte output below.
    transcript.Start(32);
    for (const char *name : names)
        transcript.Add(T()[name].data(), (int)T()[name].size());
    Bytes out(32);
    transcript.Final(out.data());
    return out;
}

// Joins the named messages without separators, which is how several handshake messages share one
// record and how they enter the transcript.
Bytes CatNames(std::initializer_list<const char *> names) {
    Bytes out;
    for (const char *name : names)
        out.insert(out.end(), T()[name].begin(), T()[name].end());
    return out;
}

// Follows one handshake from the x25519 secret to the ticket PSK. Later steps take the computed
// secrets rather than the fixture's, so one wrong early value makes the checks after it fail as
// well; look at the first failure.
TEST(VTlsTrace, SimpleHandshakeKeySchedule) {
    const Trace &t = T();
    // The x25519 share of the ClientHello (its last key_share bytes) with the server's private key.
    const Bytes &ch = t["s3.client_hello"];
    const uint8_t *clientShare = nullptr;
    // Searches for group 0x001d (x25519) followed by key length 0x0020 and points just past those
    // four bytes. There is no break, so the last match wins. The bound keeps the 4-byte compare
    // inside the message.
    for (size_t i = 0; i + 8 < ch.size(); ++i)
        if (std::memcmp(ch.data() + i, "\x00\x1d\x00\x20", 4) == 0)
            clientShare = ch.data() + i + 4;
    ASSERT_NE(clientShare, nullptr);
    uint8_t shared[32];
    ASSERT_TRUE(VX25519SharedSecret(t["s3.server_private"].data(), clientShare, shared));
    EXPECT_EQ(ToHex(shared, 32), Hex(t["s3.shared_secret"]));

    uint8_t early[32], handshake[32], helloHash[32], cHs[32], sHs[32];
    // No PSK is offered in this handshake, hence null and length 0. The resumed handshake test
    // passes a real PSK to the same function.
    ASSERT_TRUE(VTls13EarlySecretSha256(nullptr, 0, early));
    EXPECT_EQ(ToHex(early, 32), Hex(t["s3.early_secret"]));
    ASSERT_TRUE(VTls13HandshakeSecretSha256(early, shared, 32, handshake));
    EXPECT_EQ(ToHex(handshake, 32), Hex(t["s3.handshake_secret"]));
    const Bytes &sh = t["s3.server_hello"];
    ASSERT_TRUE(VTls13HelloHashSha256(ch.data(), (int)ch.size(), sh.data(), (int)sh.size(), helloHash));
    EXPECT_EQ(ToHex(helloHash, 32), Hex(t["s3.hello_hash"]));
    // Both directions use the same secret and hello hash; the label alone separates the client's
    // traffic secret from the server's.
    ASSERT_TRUE(VTls13DeriveSecret(handshake, "c hs traffic", helloHash, 32, cHs));
    ASSERT_TRUE(VTls13DeriveSecret(handshake, "s hs traffic", helloHash, 32, sHs));
    EXPECT_EQ(ToHex(cHs, 32), Hex(t["s3.client_hs_traffic"]));
    EXPECT_EQ(ToHex(sHs, 32), Hex(t["s3.server_hs_traffic"]));

    uint8_t key[32], iv[12], finishedKey[32];
    // 16 is the AES-128 key length, so the first 16 bytes of the 32-byte key buffer are compared.
    // The IV has 12 bytes, the GCM nonce length.
    ASSERT_TRUE(VTls13TrafficKeySha256(cHs, 16, key, iv));
    EXPECT_EQ(ToHex(key, 16) + ToHex(iv, 12), Hex(t["s3.client_hs_key"]) + Hex(t["s3.client_hs_iv"]));
    ASSERT_TRUE(VTls13TrafficKeySha256(sHs, 16, key, iv));
    EXPECT_EQ(ToHex(key, 16) + ToHex(iv, 12), Hex(t["s3.server_hs_key"]) + Hex(t["s3.server_hs_iv"]));
    ASSERT_TRUE(VTls13FinishedKeySha256(sHs, finishedKey));
    EXPECT_EQ(ToHex(finishedKey, 32), Hex(t["s3.server_finished_key"]));
    ASSERT_TRUE(VTls13FinishedKeySha256(cHs, finishedKey));
    EXPECT_EQ(ToHex(finishedKey, 32), Hex(t["s3.client_finished_key"]));

    // The server Finished over the transcript through CertificateVerify; a changed byte fails the check.
    Bytes throughCv = Digest({"s3.client_hello", "s3.server_hello", "s3.encrypted_extensions", "s3.certificate",
                              "s3.certificate_verify"});
    // Skips the 4-byte handshake header (one type byte, three length bytes) and leaves the 32
    // bytes of verify data.
    Bytes serverVerify(t["s3.server_finished"].begin() + 4, t["s3.server_finished"].end());
    EXPECT_TRUE(VTls13CheckFinishedSha256(sHs, throughCv.data(), serverVerify.data(), 32));
    // Flips one bit in the last byte, so a comparison that stopped before byte 31 would be caught.
    serverVerify[31] ^= 1;
    EXPECT_FALSE(VTls13CheckFinishedSha256(sHs, throughCv.data(), serverVerify.data(), 32));

    // This hash now includes the server Finished. It feeds both the client's Finished and the
    // application secrets, whereas the server's own Finished had to stop at CertificateVerify.
    Bytes throughSf = Digest({"s3.client_hello", "s3.server_hello", "s3.encrypted_extensions", "s3.certificate",
                              "s3.certificate_verify", "s3.server_finished"});
    EXPECT_EQ(Hex(throughSf), Hex(t["s3.server_finished_hash"]));
    uint8_t verify[32];
    // The client Finished is keyed from the client handshake traffic secret, not from an
    // application secret, although the transcript already runs through the server Finished.
    ASSERT_TRUE(VTls13FinishedSha256(cHs, throughSf.data(), verify));
    EXPECT_EQ(ToHex(verify, 32), Hex(t["s3.client_verify_data"]));

    // The secrets have 48 bytes and the keys 32, room for suites with SHA-384 and AES-256. Suite
    // 0x1301 uses SHA-256 and AES-128, so the first 32 and 16 bytes are compared.
    uint8_t master[48], cAp[48], sAp[48], cKey[32], cIv[12], sKey[32], sIv[12];
    ASSERT_TRUE(VTls13DeriveAppSecrets(0x1301, handshake, throughSf.data(), master, cAp, sAp, cKey, cIv, sKey, sIv));
    EXPECT_EQ(ToHex(master, 32), Hex(t["s3.master_secret"]));
    EXPECT_EQ(ToHex(cAp, 32), Hex(t["s3.client_ap_traffic"]));
    EXPECT_EQ(ToHex(sAp, 32), Hex(t["s3.server_ap_traffic"]));
    EXPECT_EQ(ToHex(cKey, 16) + ToHex(cIv, 12), Hex(t["s3.client_ap_key"]) + Hex(t["s3.client_ap_iv"]));
    EXPECT_EQ(ToHex(sKey, 16) + ToHex(sIv, 12), Hex(t["s3.server_ap_key"]) + Hex(t["s3.server_ap_iv"]));

    // The fixture holds the client's verify data without a header, so it is added here: type 20
    // (Finished) and the 24-bit length 32.
    Bytes clientFinished = {20, 0, 0, 32};
    clientFinished.insert(clientFinished.end(), verify, verify + 32);
    // Digest takes fixture names only, and the client Finished was built here, so this transcript
    // is fed by hand.
    VTlsTranscript transcript;
    transcript.Start(32);
    Bytes all = CatNames({"s3.client_hello", "s3.server_hello", "s3.encrypted_extensions", "s3.certificate",
                     "s3.certificate_verify", "s3.server_finished"});
    transcript.Add(all.data(), (int)all.size());
    transcript.Add(clientFinished.data(), (int)clientFinished.size());
    uint8_t throughCf[32], resumption[32], psk[32];
    transcript.Final(throughCf);
    EXPECT_EQ(ToHex(throughCf, 32), Hex(t["s3.client_finished_hash"]));
    // The resumption secret needs the transcript through the client Finished. Passing throughSf,
    // which served for the application secrets, would give a different value.
    ASSERT_TRUE(VTls13ResumptionMasterSha256(master, throughCf, resumption));
    EXPECT_EQ(ToHex(resumption, 32), Hex(t["s3.resumption_master"]));
    // The nonce carried by this trace's ticket. The records test reads it from the decrypted
    // NewSessionTicket and must reach the same PSK.
    const uint8_t nonce[2] = {0, 0};
    ASSERT_TRUE(VTls13TicketPskSha256(resumption, nonce, 2, psk));
    EXPECT_EQ(ToHex(psk, 32), Hex(t["s3.ticket_psk"]));
}

// Opens |record| and expects |content| of |type|; seals |content| again and expects the record itself.
void RoundTrip(const Bytes &key, const Bytes &iv, uint64_t sequence, uint8_t type, const Bytes &content,
               const Bytes &record) {
    // 16384 bytes is the largest plaintext a TLS record may carry.
    Bytes opened(16384);
    int openedLength = 0;
    uint8_t openedType = 0;
    // A failed ASSERT here leaves RoundTrip but not the calling test, which continues with its
    // next record.
    ASSERT_TRUE(VTls13OpenRecordAes128Gcm(key.data(), iv.data(), sequence, record.data(), (int)record.size(),
                                          opened.data(), &openedLength, &openedType));
    EXPECT_EQ(openedType, type);
    EXPECT_EQ(ToHex(opened.data(), (size_t)openedLength), Hex(content));
    // Sealing adds 22 bytes: 5 of record header, 1 of inner content type and 16 of GCM tag. The
    // 50-byte application data below thus becomes a 72-byte record.
    Bytes sealed(content.size() + 22);
    int sealedLength = 0;
    ASSERT_TRUE(VTls13SealRecordAes128Gcm(key.data(), iv.data(), sequence, type, content.data(), (int)content.size(),
                                          sealed.data(), &sealedLength));
    // Byte equality can be demanded because AES-GCM is deterministic for a given key, nonce,
    // header and plaintext; the sealed record must also carry no padding.
    EXPECT_EQ(ToHex(sealed.data(), (size_t)sealedLength), Hex(record));
    // The sequence number is part of the nonce: the neighbour refuses the record.
    EXPECT_FALSE(VTls13OpenRecordAes128Gcm(key.data(), iv.data(), sequence + 1, record.data(), (int)record.size(),
                                           opened.data(), &openedLength, &openedType));
}

TEST(VTlsTrace, SimpleHandshakeRecordsByteForByte) {
    const Trace &t = T();
    // The server sends these four messages in a single record of type 22 (handshake), so they are
    // joined before sealing.
    Bytes flight = CatNames({"s3.encrypted_extensions", "s3.certificate", "s3.certificate_verify", "s3.server_finished"});
    RoundTrip(t["s3.server_hs_key"], t["s3.server_hs_iv"], 0, 22, flight, t["s3.server_flight_record"]);
    Bytes clientFinished = {20, 0, 0, 32};
    clientFinished.insert(clientFinished.end(), t["s3.client_verify_data"].begin(), t["s3.client_verify_data"].end());
    // Sequence 0 again: each direction has its own key and counts its records separately.
    RoundTrip(t["s3.client_hs_key"], t["s3.client_hs_iv"], 0, 22, clientFinished, t["s3.client_finished_record"]);

    // The server's NewSessionTicket (application key, record 0): its nonce gives the ticket PSK of the trace.
    const Bytes &nstRecord = t["s3.new_session_ticket_record"];
    Bytes nst(16384);
    int nstLength = 0;
    uint8_t type = 0;
    ASSERT_TRUE(VTls13OpenRecordAes128Gcm(t["s3.server_ap_key"].data(), t["s3.server_ap_iv"].data(), 0,
                                          nstRecord.data(), (int)nstRecord.size(), nst.data(), &nstLength, &type));
    ASSERT_EQ(type, 22);
    uint8_t messageType = 0;
    int bodyLength = 0;
    ASSERT_TRUE(VTlsParseHandshakeHeader(nst.data(), nstLength, &messageType, &bodyLength));
    ASSERT_EQ(messageType, kTlsNewSessionTicket);
    // The record must hold exactly one message: 4 header bytes plus the body account for all of
    // the opened bytes.
    ASSERT_EQ(bodyLength + 4, nstLength);
    uint32_t lifetime = 0, ageAdd = 0;
    const uint8_t *nonce = nullptr, *ticket = nullptr;
    int nonceLength = 0, ticketLength = 0;
    ASSERT_TRUE(VTls13ParseNewSessionTicket(nst.data() + 4, bodyLength, &lifetime, &ageAdd, &nonce, &nonceLength,
                                            &ticket, &ticketLength));
    uint8_t psk[32];
    // Uses the fixture's resumption secret, so this check does not depend on the key schedule
    // test.
    ASSERT_TRUE(VTls13TicketPskSha256(t["s3.resumption_master"].data(), nonce, nonceLength, psk));
    EXPECT_EQ(ToHex(psk, 32), Hex(t["s3.ticket_psk"]));
    // Copies just the opened bytes, since nst itself is a 16384-byte buffer.
    RoundTrip(t["s3.server_ap_key"], t["s3.server_ap_iv"], 0, 22, Bytes(nst.begin(), nst.begin() + nstLength),
              nstRecord);

    // The application data of the trace: the 50 bytes 0x00 to 0x31, sent by both sides.
    Bytes data;
    for (int i = 0; i < 50; ++i)
        data.push_back((uint8_t)i);
    RoundTrip(t["s3.client_ap_key"], t["s3.client_ap_iv"], 0, 23, data, t["s3.client_app_record"]);
    // The server is at sequence 1 because its ticket used 0 under the same application key; the
    // client's first application record is still 0. The alerts below continue at 1 for the client
    // and 2 for the server.
    RoundTrip(t["s3.server_ap_key"], t["s3.server_ap_iv"], 1, 23, data, t["s3.server_app_record"]);
    // Alert level 1 (warning) and description 0 (close_notify), sent as record type 21.
    const Bytes closeNotify = {1, 0};
    RoundTrip(t["s3.client_ap_key"], t["s3.client_ap_iv"], 1, 21, closeNotify, t["s3.client_alert_record"]);
    RoundTrip(t["s3.server_ap_key"], t["s3.server_ap_iv"], 2, 21, closeNotify, t["s3.server_alert_record"]);
}

// Continues from the first trace: its ticket PSK starts the key schedule, and the binder proves
// knowledge of it. The binder covers the ClientHello only up to the binders list, since it cannot
// cover itself.
TEST(VTlsTrace, ResumedHandshakeBinder) {
    const Trace &t = T();
    const Bytes &ch = t["s4.client_hello"];
    uint8_t early[32], binderKey[32], finishedKey[32], partialHash[32], binder[32];
    ASSERT_TRUE(VTls13EarlySecretSha256(t["s3.ticket_psk"].data(), 32, early));
    EXPECT_EQ(ToHex(early, 32), Hex(t["s4.early_secret"]));
    ASSERT_TRUE(VTls13BinderKeySha256(early, binderKey));
    EXPECT_EQ(ToHex(binderKey, 32), Hex(t["s4.binder_key"]));
    ASSERT_TRUE(VTls13FinishedKeySha256(binderKey, finishedKey));
    EXPECT_EQ(ToHex(finishedKey, 32), Hex(t["s4.binder_finished_key"]));

    // pre_shared_key is the last extension: rewrite it from its ticket and age and find the truncation point.
    size_t extStart = 0;
    // Looks for type 0x0029 whose length field ends exactly at the end of the message. The length
    // condition rejects chance occurrences of 00 29 in random or key bytes.
    for (size_t i = 0; i + 4 <= ch.size(); ++i)
        if (ch[i] == 0x00 && ch[i + 1] == 0x29 && ((size_t)ch[i + 2] << 8 | ch[i + 3]) + 4 == ch.size() - i)
            extStart = i;
    ASSERT_NE(extStart, 0u);
    // Offsets inside the extension: type at 0, length at 2, identity list length at 4, ticket
    // length at 6, ticket at 8. The 4-byte big-endian age follows the ticket.
    const uint8_t *ticket = ch.data() + extStart + 8;
    int ticketLength = (ch[extStart + 6] << 8) | ch[extStart + 7];
    const uint8_t *agePos = ticket + ticketLength;
    uint32_t age = ((uint32_t)agePos[0] << 24) | ((uint32_t)agePos[1] << 16) | ((uint32_t)agePos[2] << 8) | agePos[3];
    Bytes ext(512);
    int binderOffset = 0;
    int extLength = VTls13WritePreSharedKeyExt(&ticket, &ticketLength, &age, 1, 32, ext.data(), (int)ext.size(),
                                               &binderOffset);
    ASSERT_EQ(extLength, (int)(ch.size() - extStart));
    Bytes expected(ch.begin() + (long)extStart, ch.end());
    // The writer leaves the binder as zeros, because it can be computed only after the text before
    // it is fixed. The expected copy is blanked in its last 32 bytes to match.
    std::memset(expected.data() + expected.size() - 32, 0, 32);
    EXPECT_EQ(ToHex(ext.data(), (size_t)extLength), Hex(expected));
    // binderOffset counts from the start of the extension and lies just past the 2-byte binders
    // list length. Stepping back 2 excludes that length too, so the hash omits the last 35 bytes:
    // 2 + 1 + 32.
    size_t partial = extStart + (size_t)binderOffset - 2;
    EXPECT_EQ(partial, 477u);

    VTlsTranscript transcript;
    transcript.Start(32);
    transcript.Add(ch.data(), (int)partial);
    transcript.Final(partialHash);
    EXPECT_EQ(ToHex(partialHash, 32), Hex(t["s4.partial_hash"]));
    ASSERT_TRUE(VTls13BinderSha256(binderKey, partialHash, binder));
    EXPECT_EQ(ToHex(binder, 32), Hex(t["s4.binder"]));
    // Checks the binder also against the tail of the ClientHello, where the client really sent it.
    EXPECT_EQ(ToHex(binder, 32), ToHex(ch.data() + ch.size() - 32, 32));

    // The server's answer selects identity 0.
    const Bytes &sh = t["s4.server_hello"];
    const uint8_t *selected = nullptr;
    int selectedLength = 0;
    // The parser takes the message body, so the 4-byte handshake header is skipped. The
    // extension's content is a 2-byte index into the offered identities.
    ASSERT_TRUE(VTls13FindServerHelloExtension(sh.data() + 4, (int)sh.size() - 4, kTlsExtPreSharedKey, &selected,
                                               &selectedLength));
    EXPECT_EQ(ToHex(selected, (size_t)selectedLength), "0000");
}

TEST(VTlsTrace, HelloRetryRequestRefusedAndItsSecondServerHelloRead) {
    const Trace &t = T();
    uint8_t random[32], share[128];
    uint16_t suite = 0, group = 0, version = 0;
    int shareLength = 0;
    const Bytes &hrr = t["s5.hello_retry_request"];
    // A HelloRetryRequest has the same message type and layout as a ServerHello and differs by a
    // fixed random value, so the parser has to recognise it and return false.
    EXPECT_FALSE(VTls13ParseServerHello(hrr.data() + 4, (int)hrr.size() - 4, random, &suite, &group, share,
                                        (int)sizeof(share), &shareLength, &version));
    const Bytes &sh = t["s5.server_hello"];
    ASSERT_TRUE(VTls13ParseServerHello(sh.data() + 4, (int)sh.size() - 4, random, &suite, &group, share,
                                       (int)sizeof(share), &shareLength, &version));
    EXPECT_EQ(suite, 0x1301);
    EXPECT_EQ(group, kTlsGroupSecp256r1);
    // An uncompressed P-256 point: the marker 0x04, then 32 bytes each for X and Y, 65 in all.
    EXPECT_EQ(shareLength, 65);
    EXPECT_EQ(share[0], 0x04);
    EXPECT_EQ(version, 0x0304);
}

TEST(VTlsTrace, ClientAuthenticationMessages) {
    const Trace &t = T();
    const Bytes &request = t["s6.certificate_request"];
    const uint8_t *context = nullptr, *schemes = nullptr;
    // contextLength starts at -1 so that the expected 0 proves the parser wrote it.
    int contextLength = -1, schemeCount = 0;
    ASSERT_TRUE(VTls13ParseCertificateRequest(request.data() + 4, (int)request.size() - 4, &context, &contextLength,
                                              &schemes, &schemeCount));
    EXPECT_EQ(contextLength, 0);
    // Counts schemes, not bytes: at two bytes each, 15 schemes take 30 bytes. The four bytes
    // checked next are the first two schemes, 0x0403 and 0x0503.
    EXPECT_EQ(schemeCount, 15);
    EXPECT_EQ(ToHex(schemes, 4), "04030503");
    // The client's Certificate rebuilt from its one DER certificate and the empty context.
    const Bytes &message = t["s6.client_certificate"];
    // Skips 11 bytes: handshake header 4, empty context's length byte 1, list length 3,
    // certificate length 3. The length below also drops the 2-byte empty extensions field that
    // follows the certificate.
    const uint8_t *cert = message.data() + 4 + 1 + 3 + 3;
    int certLength = (int)message.size() - (4 + 1 + 3 + 3) - 2;
    Bytes body(message.size());
    int n = VTls13WriteCertificateBody(context, contextLength, &cert, &certLength, 1, body.data(), (int)body.size());
    ASSERT_EQ(n, (int)message.size() - 4);
    EXPECT_EQ(ToHex(body.data(), (size_t)n), ToHex(message.data() + 4, message.size() - 4));
    // With room for one byte less than the body needs, the writer must return -1 rather than a
    // truncated length.
    EXPECT_EQ(VTls13WriteCertificateBody(context, contextLength, &cert, &certLength, 1, body.data(), n - 1), -1);
}

TEST(VTlsTrace, QuicInitialSecretsThroughExpandLabel) {
    const Trace &t = T();
    uint8_t initial[32];
    // The salt is 20 bytes and the connection ID 8; the ID is the input key material, not the
    // salt.
    ASSERT_TRUE(VHkdfExtractSha256(t["q.initial_salt"].data(), 20, t["q.dcid"].data(), 8, initial));
    EXPECT_EQ(ToHex(initial, 32), Hex(t["q.initial_secret"]));
    // The prefix selects the fixture names: "q.client" with "_key" appended reads "q.client_key".
    struct Side {
        const char *label, *prefix;
    } sides[] = {{"client in", "q.client"}, {"server in", "q.server"}};
    for (const Side &side : sides) {
        std::string p = side.prefix;
        uint8_t secret[32], key[16], iv[12], hp[16];
        // Labels are passed without the "tls13 " prefix that HKDF-Expand-Label puts in front. The
        // context is empty, hence null and 0.
        ASSERT_TRUE(VTls13ExpandLabelSha256(initial, side.label, nullptr, 0, secret, 32));
        EXPECT_EQ(ToHex(secret, 32), Hex(t[p + "_initial"])) << side.label;
        ASSERT_TRUE(VTls13ExpandLabelSha256(secret, "quic key", nullptr, 0, key, 16));
        ASSERT_TRUE(VTls13ExpandLabelSha256(secret, "quic iv", nullptr, 0, iv, 12));
        ASSERT_TRUE(VTls13ExpandLabelSha256(secret, "quic hp", nullptr, 0, hp, 16));
        EXPECT_EQ(ToHex(key, 16), Hex(t[p + "_key"])) << side.label;
        EXPECT_EQ(ToHex(iv, 12), Hex(t[p + "_iv"])) << side.label;
        EXPECT_EQ(ToHex(hp, 16), Hex(t[p + "_hp"])) << side.label;
    }
}

} // namespace
