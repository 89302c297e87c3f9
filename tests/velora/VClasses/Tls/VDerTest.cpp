// The DER element reader and the certificate accessors on hand-made structures: the length and tag rules
// that make an element unreadable, and the spans and copies the accessors answer.
#include "velora/VClasses/Tls/VDer.h"
#include "velora/VClasses/Tls/VX509Cert.h"

#include <gtest/gtest.h>

#include "velora/VClasses/Tls/TlsTestSupport.h"

using namespace tlstest;

namespace {

TEST(VDer, HeaderRulesTable) {
    struct Case {
        const char *hex;
        int header; // -1 refused
        // Content length expected from an accepted row. Refused rows hold 0 here, but that 0 is
        // not compared: the loop checks that the reader left its own starting value in place.
        int length;
    } cases[] = {
        {"0200", 2, 0},
        {"0201ff", 2, 1},
        {"04817f" /* long form for 127 */, -1, 0},
        {"048105aabbccddee", -1, 0},          // long form below 128
        {"04820090", -1, 0},                  // leading zero length byte
        {"0480", -1, 0},                      // indefinite
        {"04850000000001", -1, 0},            // five length bytes
        {"1f0100", -1, 0},                    // high tag number
        {"bf0100", -1, 0},                    // high tag number, constructed context class
        {"0403aabb", -1, 0},                  // content longer than the input
        {"04", -1, 0},                        // one byte
        {"0481", -1, 0},                      // length byte missing
    };
    for (const Case &c : cases) {
        Bytes bytes = FromHex(c.hex);
        // The outputs start at marker values. No real content length is -7, so finding -7 after a
        // refusal shows that the reader did not write the length before it gave up.
        uint8_t tag = 0x55;
        int length = -7;
        int header = VDerReadHeader(bytes.data(), (int)bytes.size(), &tag, &length);
        EXPECT_EQ(header, c.header) << c.hex;
        if (c.header >= 0)
            EXPECT_EQ(length, c.length) << c.hex;
        else
            EXPECT_EQ(length, -7) << c.hex << ": output written on failure";
    }
    // 128 content bytes need 0x81; 256 need 0x82.
    Bytes big = Tlv(0x04, Bytes(300, 0xAB));
    uint8_t tag;
    int length;
    // 300 is 0x012C, so Tlv writes 04 82 01 2C and the header takes 4 bytes, 304 with the content.
    // Passing one byte less leaves 299 content bytes for a stated 300, which must be refused
    // rather than shortened.
    EXPECT_EQ(VDerReadHeader(big.data(), (int)big.size(), &tag, &length), 4);
    EXPECT_EQ(length, 300);
    EXPECT_EQ(VDerReadHeader(big.data(), (int)big.size() - 1, &tag, &length), -1);
    EXPECT_EQ(VDerReadHeader(nullptr, 4, &tag, &length), -1);
}

// Walks a list of three elements laid out as 4 + 5 + 4 bytes. VDerNext moves the cursor past a
// whole element, so after the first call it stands on the OID at offset 4, and the checks that
// follow depend on that position.
TEST(VDer, NextIntegerAndOid) {
    Bytes list = Cat({Tlv(0x02, FromHex("00c1")), Oid("2b6570"), Tlv(0x02, FromHex("0001"))});
    const uint8_t *cursor = list.data();
    const uint8_t *end = list.data() + list.size();
    uint8_t tag;
    const uint8_t *content;
    int length;
    ASSERT_TRUE(VDerNext(&cursor, end, &tag, &content, &length));
    EXPECT_EQ(tag, 0x02);
    EXPECT_EQ(length, 2);
    int size = 0;
    // The size answered is that of the whole element, 2 header bytes plus 3 content bytes, so a
    // caller can step over the OID. The two-byte prefix 2b65 must not match, because the lengths
    // have to agree as well as the bytes.
    EXPECT_TRUE(VDerMatchOid(cursor, (int)(end - cursor), FromHex("2b6570").data(), 3, &size));
    EXPECT_EQ(size, 5);
    EXPECT_FALSE(VDerMatchOid(cursor, (int)(end - cursor), FromHex("2b65").data(), 2, &size));
    // An element reaching past |end| is refused and the cursor stays.
    const uint8_t *before = cursor;
    // The OID needs 5 bytes and the end is set 3 bytes after the cursor.
    EXPECT_FALSE(VDerNext(&cursor, cursor + 3, &tag, &content, &length));
    EXPECT_EQ(cursor, before);

    uint8_t value[4];
    int valueLength;
    // One leading zero is dropped; a lone zero stays.
    EXPECT_EQ(VDerReadInteger(list.data(), (int)list.size(), value, 4, &valueLength), 4);
    // The content 00 c1 comes out as the single byte C1, while the return value 4 still counts the
    // encoded element with its header and the dropped zero.
    EXPECT_EQ(valueLength, 1);
    EXPECT_EQ(value[0], 0xC1);
    Bytes zero = Tlv(0x02, Bytes{0});
    EXPECT_EQ(VDerReadInteger(zero.data(), (int)zero.size(), value, 4, &valueLength), 3);
    EXPECT_EQ(valueLength, 1);
    Bytes empty = Tlv(0x02, Bytes{});
    // An INTEGER without content has no value and is refused, unlike the lone zero above. The
    // five-byte value after it is refused because the buffer holds 4 bytes; it is not cut to fit.
    EXPECT_EQ(VDerReadInteger(empty.data(), (int)empty.size(), value, 4, &valueLength), -1);
    Bytes wide = Tlv(0x02, FromHex("0102030405"));
    EXPECT_EQ(VDerReadInteger(wide.data(), (int)wide.size(), value, 4, &valueLength), -1);
}

TEST(VX509Cert, AccessorsOnAHandMadeCertificate) {
    Bytes cert = FakeCert({}, "subject-name");
    const uint8_t *span;
    int spanLength;
    ASSERT_TRUE(VX509GetSubjectName(cert.data(), (int)cert.size(), &span, &spanLength));
    // The spans point into the certificate's own bytes, so it must outlive them. A name span
    // covers the whole element with tag and length, which is why it equals the output of Name; the
    // serial span below covers the content alone, 1 byte instead of 3.
    EXPECT_EQ(Bytes(span, span + spanLength), Name("subject-name"));
    ASSERT_TRUE(VX509GetIssuerName(cert.data(), (int)cert.size(), &span, &spanLength));
    EXPECT_EQ(Bytes(span, span + spanLength), Name("issuer"));
    ASSERT_TRUE(VX509GetSerialNumber(cert.data(), (int)cert.size(), &span, &spanLength));
    EXPECT_EQ(spanLength, 1);
    uint8_t key[64];
    ASSERT_TRUE(VX509GetP256Key(cert.data(), (int)cert.size(), key));
    // FakeCert's point is 04 followed by 64 bytes of 0x11. Reading 0x11 first shows that the
    // uncompressed-point marker is left out and the key holds just the two 32-byte coordinates.
    EXPECT_EQ(key[0], 0x11);
    uint8_t other[132];
    // The getters for other key types must refuse a P-256 key instead of copying bytes of the
    // wrong kind.
    EXPECT_FALSE(VX509GetP384Key(cert.data(), (int)cert.size(), other));
    EXPECT_FALSE(VX509GetEd25519Key(cert.data(), (int)cert.size(), other));

    VX509Cert record;
    ASSERT_TRUE(VX509Cert::Parse(cert.data(), (int)cert.size(), &record));
    EXPECT_EQ(record.keyType, kX509KeyP256);
    EXPECT_EQ(record.hasSubjectHash, 1);

    // A trailing byte makes the certificate unreadable as a whole.
    Bytes trailing = cert;
    trailing.push_back(0);
    const uint8_t *tbs;
    int tbsLength;
    EXPECT_FALSE(VX509SplitCert(trailing.data(), (int)trailing.size(), &tbs, &tbsLength));
    const uint8_t *oid, *signature;
    int oidLength, signatureLength;
    EXPECT_FALSE(VX509GetSignature(trailing.data(), (int)trailing.size(), &oid, &oidLength, &signature,
                                   &signatureLength));
    EXPECT_TRUE(VX509GetSignature(cert.data(), (int)cert.size(), &oid, &oidLength, &signature, &signatureLength));
    // The OID span is content only: 8 bytes, without the 06 08 header that the builder put before
    // them.
    EXPECT_EQ(ToHex(oid, oidLength), "2a8648ce3d040302");
}

TEST(VX509Cert, EmptySubjectAndVersionOneLayout) {
    // Version 1 (no [0]) with an empty subject: same element indices, no subject hash.
    Bytes alg = Seq({Oid("2b6570")});
    Bytes spki = Seq({Seq({Oid("2b6570")}), Tlv(0x03, Cat({Bytes{0}, Bytes(32, 0x42)}))});
    Bytes validity = Seq({Tlv(0x17, Text("200101000000Z")), Tlv(0x17, Text("300101000000Z"))});
    // The serial comes first here, where FakeCert has the [0] version element. A reader that
    // skipped one element without looking at its tag would take the algorithm for the serial and
    // miss the 7 expected below.
    Bytes tbs = Seq({Tlv(0x02, Bytes{7}), alg, Name("issuer"), validity, Seq({}), spki});
    Bytes cert = Seq({tbs, alg, Tlv(0x03, Cat({Bytes{0}, Bytes(64, 1)}))});
    VX509Cert record;
    ASSERT_TRUE(VX509Cert::Parse(cert.data(), (int)cert.size(), &record));
    EXPECT_EQ(record.keyType, kX509KeyEd25519);
    EXPECT_EQ(record.ed25519Key[31], 0x42);
    EXPECT_EQ(record.hasSubjectHash, 0);
    const uint8_t *serial;
    int serialLength;
    ASSERT_TRUE(VX509GetSerialNumber(cert.data(), (int)cert.size(), &serial, &serialLength));
    EXPECT_EQ(serial[0], 7);
}

// RsaCert wraps an RSAPublicKey of the given integers into a certificate shape.
Bytes RsaCert(const Bytes &modulus, const Bytes &exponent, bool nullParameters = true) {
    // The integers go in as raw content, so the caller supplies any sign byte. The flag affects
    // the key's algorithm alone; the signature algorithm keeps its NULL, so a refusal can be tied
    // to the key. The signature is a dummy, which is enough because Parse does not verify it.
    Bytes algorithm = nullParameters ? Seq({Oid("2a864886f70d010101"), Bytes{0x05, 0x00}})
                                     : Seq({Oid("2a864886f70d010101")});
    Bytes key = Seq({Tlv(0x02, modulus), Tlv(0x02, exponent)});
    Bytes spki = Seq({algorithm, Tlv(0x03, Cat({Bytes{0}, key}))});
    Bytes alg = Seq({Oid("2a864886f70d01010b"), Bytes{0x05, 0x00}});
    Bytes validity = Seq({Tlv(0x17, Text("200101000000Z")), Tlv(0x17, Text("300101000000Z"))});
    Bytes tbs = Seq({Tlv(0x02, Bytes{1}), alg, Name("i"), validity, Name("s"), spki});
    return Seq({tbs, alg, Tlv(0x03, Bytes{0, 1})});
}

TEST(VX509Cert, RsaKeyCapacities) {
    Bytes modulus4096(513, 0xC5);
    modulus4096[0] = 0; // the sign byte of a 4096-bit modulus
    Bytes e = {0x01, 0x00, 0x01};
    VX509Cert record;
    Bytes cert = RsaCert(modulus4096, e);
    ASSERT_TRUE(VX509Cert::Parse(cert.data(), (int)cert.size(), &record));
    EXPECT_EQ(record.keyType, kX509KeyRsa);
    // The 513 content bytes lose their leading zero, leaving 4096 / 8 = 512 bytes of modulus.
    EXPECT_EQ(record.rsaModulusLength, 512);
    EXPECT_EQ(record.rsaExponentLength, 3);

    // 601 bytes with no leading zero to drop. This and the 9-byte exponent below must make Parse
    // fail as a whole, not yield a record with a shortened key.
    Bytes tooLong(601, 0xC5);
    cert = RsaCert(tooLong, e);
    EXPECT_FALSE(VX509Cert::Parse(cert.data(), (int)cert.size(), &record));
    cert = RsaCert(modulus4096, Bytes(9, 0x01));
    EXPECT_FALSE(VX509Cert::Parse(cert.data(), (int)cert.size(), &record));
    // Same modulus and exponent as the accepted certificate, so the absent NULL parameters are the
    // one difference that can cause the refusal.
    cert = RsaCert(modulus4096, e, false);
    EXPECT_FALSE(VX509Cert::Parse(cert.data(), (int)cert.size(), &record));
}

} // namespace
