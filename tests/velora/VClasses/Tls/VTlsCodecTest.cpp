// The handshake message codec: ServerHello, CertificateRequest, NewSessionTicket and KeyUpdate readers on
// hand-made bodies (the limits as tables), and the ClientHello, ALPN, pre_shared_key and Certificate writers
// byte for byte.
#include "velora/VClasses/Tls/VTlsCodec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "velora/VClasses/Tls/TlsTestSupport.h"

using namespace tlstest;

namespace {

// Writes the low 16 bits with the high byte first, the order of TLS integers; 0x0304 becomes 03
// 04.
Bytes U16(int v) {
    return Bytes{(uint8_t)(v >> 8), (uint8_t)v};
}

// Frames the data as an extension: type, 16-bit length, data. Ext(0x2B, U16(0x0304)) gives 00 2b
// 00 02 03 04.
Bytes Ext(int type, const Bytes &data) {
    return Cat({U16(type), U16((int)data.size()), data});
}

// ServerHello builds a body with the given session id, compression and extensions.
Bytes ServerHello(const Bytes &extensions, int sessionLength = 32, int compression = 0) {
    // The fixed random differs from the special value that marks a HelloRetryRequest, so the
    // bodies are read as ordinary ServerHellos.
    Bytes random(32, 0x42);
    // The session id has as many bytes as its length byte says. A length of 33 is therefore
    // consistent and can be refused only for being above 32.
    return Cat({U16(0x0303), random, Bytes{(uint8_t)sessionLength}, Bytes((size_t)sessionLength, 0x55),
                U16(0x1301), Bytes{(uint8_t)compression}, U16((int)extensions.size()), extensions});
}

// Runs the parser with outputs of its own, so that a table row needs only a body. The share buffer
// holds 1300 bytes, and the length starts at 0 so that it is defined when the parser gives up
// early.
bool ParseHello(const Bytes &body, int *shareLength = nullptr) {
    uint8_t random[32], share[1300];
    uint16_t suite, group, version;
    int length = 0;
    bool ok = VTls13ParseServerHello(body.data(), (int)body.size(), random, &suite, &group, share, sizeof share,
                                     &length, &version);
    if (shareLength)
        *shareLength = length;
    return ok;
}

TEST(VTlsCodec, ServerHelloTable) {
    // These two extensions are valid, and most rows below keep one or both of them unchanged, so
    // that a refusal points at the one thing the row alters.
    Bytes versions = Ext(0x2B, U16(0x0304));
    // Group 0x1D is X25519, whose share is 32 bytes.
    Bytes share = Ext(0x33, Cat({U16(0x1D), U16(32), Bytes(32, 9)}));
    int shareLength = 0;
    EXPECT_TRUE(ParseHello(ServerHello(Cat({versions, share})), &shareLength));
    EXPECT_EQ(shareLength, 32);
    struct {
        const char *what;
        Bytes body;
    } refused[] = {
        {"supported_versions of length 3", ServerHello(Cat({Ext(0x2B, Bytes{3, 4, 0}), share}))},
        {"no supported_versions", ServerHello(share)},
        {"TLS 1.2 selected", ServerHello(Cat({Ext(0x2B, U16(0x0303)), share}))},
        {"HelloRetryRequest key_share", ServerHello(Cat({versions, Ext(0x33, U16(0x1D))}))},
        {"compression 1", ServerHello(Cat({versions, share}), 32, 1)},
        {"session id of 33", ServerHello(Cat({versions, share}), 33)},
        {"share length disagrees", ServerHello(Cat({versions, Ext(0x33, Cat({U16(0x1D), U16(31), Bytes(32, 9)}))}))},
        {"empty share", ServerHello(Cat({versions, Ext(0x33, Cat({U16(0x1D), U16(0)}))}))},
        {"truncated extension", [&] {
             Bytes b = ServerHello(Cat({versions, share}));
             b[b.size() - 40] ^= 0;
             // Cutting the last byte leaves the length of the block and of the final extension one
             // larger than the bytes that are there.
             b.resize(b.size() - 1);
             return b;
         }()},
    };
    for (const auto &c : refused)
        EXPECT_FALSE(ParseHello(c.body)) << c.what;
    // Bytes after the extension block are ignored; a share above the capacity is refused.
    Bytes trailing = ServerHello(Cat({versions, share}));
    trailing.push_back(0);
    EXPECT_TRUE(ParseHello(trailing));
    const uint8_t *data;
    int length;
    // The search by type must tolerate the extra byte too. It returns the extension's data without
    // the 4-byte header, hence the length 2.
    EXPECT_TRUE(VTls13FindServerHelloExtension(trailing.data(), (int)trailing.size(), 0x2B, &data, &length));
    EXPECT_EQ(length, 2);
}

TEST(VTlsCodec, CertificateRequestTicketsKeyUpdateAndStatus) {
    Bytes sigalgs = Ext(0x0D, Cat({U16(4), U16(0x0403), U16(0x0804)}));
    // The leading zero is an empty request context; the 16-bit length of the extension block
    // follows.
    Bytes good = Cat({Bytes{0}, U16((int)sigalgs.size()), sigalgs});
    const uint8_t *context, *schemes;
    int contextLength, count;
    ASSERT_TRUE(VTls13ParseCertificateRequest(good.data(), (int)good.size(), &context, &contextLength, &schemes,
                                              &count));
    // The count is in schemes, not bytes: a list of 4 bytes holds two.
    EXPECT_EQ(count, 2);
    // The block is well formed but carries only a status_request extension. TLS 1.3 requires
    // signature_algorithms in this message, so the request is refused.
    Bytes none = Cat({Bytes{0}, U16(4), Ext(0x05, Bytes{})});
    EXPECT_FALSE(VTls13ParseCertificateRequest(none.data(), (int)none.size(), &context, &contextLength, &schemes,
                                               &count));
    // Schemes take two bytes each, so a list of 3 bytes cannot be divided into them even though
    // its lengths agree.
    Bytes odd = Ext(0x0D, Cat({U16(3), Bytes{4, 3, 8}}));
    Bytes oddBody = Cat({Bytes{0}, U16((int)odd.size()), odd});
    EXPECT_FALSE(VTls13ParseCertificateRequest(oddBody.data(), (int)oddBody.size(), &context, &contextLength,
                                               &schemes, &count));

    // In order: lifetime 0x1C20, which is 7200 seconds, the age offset, a nonce of two bytes, a
    // ticket of three and an empty extension block.
    Bytes ticket = Cat({Bytes{0, 0, 0x1C, 0x20}, Bytes{1, 2, 3, 4}, Bytes{2, 0, 0}, U16(3), Bytes{7, 7, 7}, U16(0)});
    uint32_t lifetime, ageAdd;
    const uint8_t *nonce, *ticketBytes;
    int nonceLength, ticketLength;
    ASSERT_TRUE(VTls13ParseNewSessionTicket(ticket.data(), (int)ticket.size(), &lifetime, &ageAdd, &nonce,
                                            &nonceLength, &ticketBytes, &ticketLength));
    EXPECT_EQ(lifetime, 7200u);
    EXPECT_EQ(ageAdd, 0x01020304u);
    EXPECT_EQ(nonceLength, 2);
    EXPECT_EQ(ticketLength, 3);
    Bytes trailing = ticket;
    // The ticket reader demands that the body ends with the extensions, unlike the ServerHello
    // reader, which ignores a byte after them.
    trailing.push_back(0);
    EXPECT_FALSE(VTls13ParseNewSessionTicket(trailing.data(), (int)trailing.size(), &lifetime, &ageAdd, &nonce,
                                             &nonceLength, &ticketBytes, &ticketLength));
    // Its lengths are consistent, but a ticket of zero bytes could not be offered later as an
    // identity.
    Bytes empty = Cat({Bytes{0, 0, 0x1C, 0x20}, Bytes{1, 2, 3, 4}, Bytes{2, 0, 0}, U16(0), U16(0)});
    EXPECT_FALSE(VTls13ParseNewSessionTicket(empty.data(), (int)empty.size(), &lifetime, &ageAdd, &nonce,
                                             &nonceLength, &ticketBytes, &ticketLength));

    uint8_t request;
    // The value 2 is outside the two defined ones, 0 and 1. The pair starts with a valid 0 and
    // fails for its length alone.
    const uint8_t one = 1, two = 2, pair[2] = {0, 0};
    EXPECT_TRUE(VTls13ParseKeyUpdate(&one, 1, &request));
    EXPECT_FALSE(VTls13ParseKeyUpdate(&two, 1, &request));
    EXPECT_FALSE(VTls13ParseKeyUpdate(pair, 2, &request));

    // Status type 1 is OCSP, followed by a 24-bit length and the response.
    Bytes status = Cat({Bytes{1, 0, 0, 3}, Bytes{0x30, 1, 0}});
    const uint8_t *response;
    int responseLength;
    EXPECT_TRUE(VTlsParseCertificateStatus(status.data(), (int)status.size(), &response, &responseLength));
    EXPECT_EQ(responseLength, 3);
    // The announced length is now one more than the three bytes present, so accepting it would
    // read past the end.
    status[3] = 4;
    EXPECT_FALSE(VTlsParseCertificateStatus(status.data(), (int)status.size(), &response, &responseLength));
}

TEST(VTlsCodec, Writers) {
    const char *names[] = {"h2", "http/1.1"};
    int lengths[] = {2, 8};
    uint8_t out[128];
    int n = VTls13WriteAlpnExt(names, lengths, 2, out, sizeof out);
    // The 18 bytes are the 4-byte extension header, a 2-byte list length and two names with a
    // length byte each, 3 and 9 bytes. The fields read 14 for the extension and 12 for the list.
    ASSERT_EQ(n, 18);
    EXPECT_EQ(ToHex(out, 18), "0010000e000c02683208687474702f312e31");
    const uint8_t *name;
    int nameLength;
    // The reader takes the extension's data without its header, hence the offset of 4, and gives
    // back the first name.
    ASSERT_TRUE(VTlsParseAlpnExt(out + 4, n - 4, &name, &nameLength));
    EXPECT_EQ(std::string((const char *)name, (size_t)nameLength), "h2");

    // The capacity equals the size needed, so this also checks that an exact fit is accepted.
    EXPECT_EQ(VTlsWriteStatusRequestExt(out, 9), 9);
    EXPECT_EQ(ToHex(out, 9), "000500050100000000");
    const uint8_t mode = 1;
    EXPECT_EQ(VTls13WritePskModesExt(&mode, 1, out, sizeof out), 6);
    EXPECT_EQ(ToHex(out, 6), "002d00020101");

    Bytes ticket(5, 0xAB);
    const uint8_t *tickets[] = {ticket.data()};
    int ticketLengths[] = {5};
    uint32_t ages[] = {0x01020304};
    int offset = 0;
    n = VTls13WritePreSharedKeyExt(tickets, ticketLengths, ages, 1, 32, out, sizeof out, &offset);
    // The sum is the extension header, the identities length, one identity (2 for its length, 5 of
    // ticket, 4 of age), the binders length and one binder of 32 bytes with its length byte: 52 in
    // all.
    ASSERT_EQ(n, 4 + 2 + 11 + 2 + 33);
    // The offset, 19, points at the length byte of the first binder, just behind the length of the
    // binder list; the binder itself starts one byte later.
    EXPECT_EQ(offset, 4 + 2 + 11 + 2);
    EXPECT_EQ(ToHex(out, offset), "00290030000b0005ababababab010203040021");
    EXPECT_EQ(out[offset], 32);

    Bytes cert(10, 0xCE);
    const uint8_t *certs[] = {cert.data()};
    int certLengths[] = {10};
    n = VTls13WriteCertificateBody(nullptr, 0, certs, certLengths, 1, out, sizeof out);
    // An empty context, then the list length 15: a 3-byte length, the 10 bytes of certificate and
    // an empty extension block of 2.
    EXPECT_EQ(ToHex(out, (size_t)n), "0000000f00000a" + ToHex(cert) + "0000");
    // With no certificate the body is just the empty context and a 24-bit list length of 0, the
    // form in which a client declines a CertificateRequest.
    n = VTls13WriteCertificateBody(nullptr, 0, nullptr, nullptr, 0, out, sizeof out);
    EXPECT_EQ(ToHex(out, (size_t)n), "00000000");
}

TEST(VTlsCodec, ClientHelloLayoutAndServerNameCut) {
    uint8_t x25519[32] = {1}, p256[32] = {0};
    // The scalar is big-endian, so this makes it 7. Any value from 1 up to the group order less
    // one would do, but zero has no public point.
    p256[31] = 7;
    uint8_t random[32] = {};
    std::string longName(300, 'n');
    std::vector<uint8_t> out(4096);
    int n = VTls13BuildClientHello(x25519, p256, random, out.data(), (int)out.size(), longName.c_str(), nullptr, 0,
                                   nullptr, 0, nullptr);
    ASSERT_GT(n, 0);
    EXPECT_EQ(out[0], 1);
    // The 24-bit length counts what follows the 4-byte message header.
    EXPECT_EQ((out[1] << 16) | (out[2] << 8) | out[3], n - 4);
    // The empty session id, then the suites 13 01 13 02 13 03 and compression 01 00.
    EXPECT_EQ(ToHex(out.data() + 4 + 2 + 32, 10), "00000613011302130301");
    // Steps over the header, version, random, session id length, the suites with their length, the
    // compression field and the block's own length. That length sits in the two bytes just before
    // the block, which is why it is read at -2 and -1.
    const uint8_t *block = out.data() + 4 + 2 + 32 + 1 + 8 + 2 + 2;
    int blockLength = (block[-2] << 8) | block[-1];
    const uint8_t *data;
    int length;
    ASSERT_TRUE(VTlsFindExtension(block, blockLength, 0x0000, &data, &length));
    // The 300-character name is cut to 255. The other 5 bytes are the list length, the name type
    // and the name length.
    EXPECT_EQ(length, 255 + 5);
    ASSERT_TRUE(VTlsFindExtension(block, blockLength, 0x000A, &data, &length));
    EXPECT_EQ(ToHex(data, (size_t)length), "0004001d0017");
    ASSERT_TRUE(VTlsFindExtension(block, blockLength, 0x000D, &data, &length));
    // The list length 0x0e is 14 bytes, seven schemes of two bytes.
    EXPECT_EQ(ToHex(data, (size_t)length), "000e04030804080705030805060308" "06");
    // With the hybrid share first.
    Bytes hybrid(1216, 0x33);
    n = VTls13BuildClientHello(x25519, p256, random, out.data(), (int)out.size(), "a.example", nullptr, 0, nullptr,
                               0, hybrid.data());
    ASSERT_GT(n, 1216);
    // The message was rebuilt in the same buffer, so the block and its length must be found again.
    // The offsets still hold because the fields before the block keep their sizes.
    block = out.data() + 4 + 2 + 32 + 1 + 8 + 2 + 2;
    blockLength = (block[-2] << 8) | block[-1];
    ASSERT_TRUE(VTlsFindExtension(block, blockLength, 0x000A, &data, &length));
    // The hybrid group 0x11ec now leads, and the list length grows from 4 to 6.
    EXPECT_EQ(ToHex(data, (size_t)length), "000611ec001d0017");
    // A P-256 scalar of zero gives no point.
    uint8_t zero[32] = {};
    EXPECT_EQ(VTls13BuildClientHello(x25519, zero, random, out.data(), (int)out.size(), nullptr, nullptr, 0,
                                     nullptr, 0, nullptr),
              -1);
    // 100 bytes cannot hold the 51 bytes before the extensions plus key shares of 32 and 65, so
    // the writer must report -1 instead of a cut message.
    EXPECT_EQ(VTls13BuildClientHello(x25519, p256, random, out.data(), 100, nullptr, nullptr, 0, nullptr, 0,
                                     nullptr),
              -1);
}

} // namespace
