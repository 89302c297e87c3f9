// Extension profiles on hand-made certificates: the walker's shape rules (critical BOOLEAN values, extensions
// last), the leaf and CA profiles, pathLenConstraint encodings, and the two responder checks.
#include "velora/VClasses/Tls/VX509Extensions.h"

#include <gtest/gtest.h>

#include "velora/VClasses/Tls/TlsTestSupport.h"

using namespace tlstest;

namespace {

const char kBasic[] = "551d13";
const char kKeyUsage[] = "551d0f";
const char kExtKeyUsage[] = "551d25";
const char kServerAuth[] = "2b06010505070301";
const char kClientAuth[] = "2b06010505070302";
const char kOcspSigning[] = "2b06010505070309";

Bytes CaTrue(const Bytes &pathLen = {}) {
    Bytes inner = Tlv(0x01, Bytes{0xFF});
    if (!pathLen.empty())
        inner = Cat({inner, Tlv(0x02, pathLen)});
    return Extension(kBasic, Tlv(0x30, inner), 0xFF);
}

Bytes KeyUsage(const std::string &bitsHex) {
    return Extension(kKeyUsage, Tlv(0x03, FromHex(bitsHex)), 0xFF);
}

Bytes Eku(std::initializer_list<const char *> oids) {
    Bytes list;
    for (const char *o : oids) {
        Bytes one = Oid(o);
        list.insert(list.end(), one.begin(), one.end());
    }
    return Extension(kExtKeyUsage, Tlv(0x30, list));
}

bool Leaf(const std::vector<Bytes> &exts, int count = 2) {
    Bytes cert = FakeCert(exts);
    return VX509CheckLeafExtensions(cert.data(), (int)cert.size(), count);
}

bool Ca(const std::vector<Bytes> &exts, int position = 0) {
    Bytes cert = FakeCert(exts);
    return VX509CheckCaExtensions(cert.data(), (int)cert.size(), position, kX509PurposeServerAuth);
}

TEST(VX509Extensions, LeafProfileTable) {
    Bytes unknown = Extension("2b0601040183b2230101", Tlv(0x05, Bytes{}), 0xFF);
    Bytes unknownQuiet = Extension("2b0601040183b2230101", Tlv(0x05, Bytes{}));
    struct Case {
        const char *what;
        std::vector<Bytes> exts;
        bool ok;
    } cases[] = {
        {"no extensions", {}, true},
        {"unknown critical", {unknown}, false},
        {"unknown non-critical", {unknownQuiet}, true},
        {"critical flag 0x01", {Extension("551d0e", Tlv(0x04, Bytes{1}), 0x01)}, false},
        {"critical flag of two bytes", {Tlv(0x30, Cat({Oid("551d0e"), Tlv(0x01, Bytes{0xFF, 0xFF}),
                                                       Tlv(0x04, Tlv(0x04, Bytes{1}))}))}, false},
        {"explicit FALSE", {Extension("551d0e", Tlv(0x04, Bytes{1}), 0x00)}, true},
        {"digitalSignature", {KeyUsage("0780")}, true},
        {"keyEncipherment", {KeyUsage("0520")}, true},
        {"keyAgreement", {KeyUsage("0308")}, true},
        {"keyCertSign only", {KeyUsage("0204")}, false},
        {"keyUsage of 4 bytes", {KeyUsage("00800000")}, false},
        {"keyUsage unused bit set", {KeyUsage("0781")}, false},
        {"two keyUsage", {KeyUsage("0780"), KeyUsage("0780")}, false},
        {"serverAuth", {Eku({kServerAuth})}, true},
        {"anyExtendedKeyUsage", {Eku({"551d2500"})}, true},
        {"clientAuth only", {Eku({kClientAuth})}, false},
        {"clientAuth and serverAuth", {Eku({kClientAuth, kServerAuth})}, true},
        {"empty extKeyUsage", {Eku({})}, false},
        {"two extKeyUsage", {Eku({kServerAuth}), Eku({kServerAuth})}, false},
        {"cA FALSE", {Extension(kBasic, Tlv(0x30, Bytes{}), 0xFF)}, true},
        {"cA TRUE in a chain", {CaTrue()}, false},
        {"two basicConstraints", {Extension(kBasic, Tlv(0x30, Bytes{})), Extension(kBasic, Tlv(0x30, Bytes{}))},
         false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Leaf(c.exts), c.ok) << c.what;
    // cA TRUE alone still needs a valid self-signature, which this structure does not carry.
    EXPECT_FALSE(Leaf({CaTrue()}, 1));
}

TEST(VX509Extensions, CaProfileAndPathLength) {
    struct Case {
        const char *what;
        std::vector<Bytes> exts;
        int position;
        bool ok;
    } cases[] = {
        {"cA TRUE", {CaTrue()}, 3, true},
        {"no extensions", {}, 0, false},
        {"no basicConstraints", {KeyUsage("0204")}, 0, false},
        {"cA FALSE", {Extension(kBasic, Tlv(0x30, Bytes{}), 0xFF)}, 0, false},
        {"cA as 0x01", {Extension(kBasic, Tlv(0x30, Tlv(0x01, Bytes{0x01})), 0xFF)}, 0, false},
        {"pathlen 0 issuing the leaf", {CaTrue(Bytes{0})}, 0, true},
        {"pathlen 0 issuing an intermediate", {CaTrue(Bytes{0})}, 1, false},
        {"pathlen 1 at position 1", {CaTrue(Bytes{1})}, 1, true},
        {"pathlen 00 01", {CaTrue(Bytes{0, 1})}, 0, false},
        {"pathlen 00 80", {CaTrue(Bytes{0, 0x80})}, 128, true},
        {"negative pathlen", {CaTrue(Bytes{0xFF})}, 0, false},
        {"five-byte pathlen", {CaTrue(Bytes{1, 0, 0, 0, 0})}, 15, true},
        {"trailing element", {Extension(kBasic, Tlv(0x30, Cat({Tlv(0x01, Bytes{0xFF}), Tlv(0x02, Bytes{1}),
                                                                Tlv(0x02, Bytes{1})})))}, 0, false},
        {"keyCertSign", {CaTrue(), KeyUsage("0204")}, 0, true},
        {"keyUsage without keyCertSign", {CaTrue(), KeyUsage("0780")}, 0, false},
        {"serverAuth", {CaTrue(), Eku({kServerAuth})}, 0, true},
        {"clientAuth only", {CaTrue(), Eku({kClientAuth})}, 0, false},
        {"two basicConstraints", {CaTrue(), CaTrue()}, 0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Ca(c.exts, c.position), c.ok) << c.what;
}

TEST(VX509Extensions, ExtensionsMustEndTbsCertificate) {
    Bytes cert = FakeCert({CaTrue()});
    ASSERT_TRUE(VX509CheckCaExtensions(cert.data(), (int)cert.size(), 0, 1));
    Bytes stray = FakeCert({CaTrue()}, "fake", "200101000000Z", "491231235959Z", Tlv(0x05, Bytes{}));
    EXPECT_FALSE(VX509CheckCaExtensions(stray.data(), (int)stray.size(), 0, 1));
    EXPECT_TRUE(VX509HasUnknownCriticalExtension(stray.data(), (int)stray.size()));
}

TEST(VX509Extensions, ResponderChecks) {
    Bytes noCheck = Extension("2b0601050507300105", Tlv(0x05, Bytes{}), 0xFF);
    Bytes cert = FakeCert({noCheck, KeyUsage("0780"), Eku({kOcspSigning})});
    EXPECT_FALSE(VX509HasUnknownCriticalExtension(cert.data(), (int)cert.size()));
    EXPECT_FALSE(VX509CheckLeafExtensions(cert.data(), (int)cert.size(), 2)); // not known to the leaf profile
    EXPECT_EQ(VX509CheckKeyUsage(cert.data(), (int)cert.size(), kKeyUsageDigitalSignature, 1), 1);
    EXPECT_EQ(VX509CheckKeyUsage(cert.data(), (int)cert.size(), kKeyUsageKeyCertSign, 1), 0);
    EXPECT_TRUE(VX509HasExtendedKeyUsage(cert.data(), (int)cert.size(), FromHex(kOcspSigning).data(), 8));
    EXPECT_FALSE(VX509HasExtendedKeyUsage(cert.data(), (int)cert.size(), FromHex(kServerAuth).data(), 8));

    Bytes bare = FakeCert({});
    EXPECT_EQ(VX509CheckKeyUsage(bare.data(), (int)bare.size(), kKeyUsageDigitalSignature, 7), 7);
    EXPECT_FALSE(VX509HasUnknownCriticalExtension(bare.data(), (int)bare.size()));
    Bytes twice = FakeCert({KeyUsage("0780"), KeyUsage("0780")});
    EXPECT_EQ(VX509CheckKeyUsage(twice.data(), (int)twice.size(), kKeyUsageDigitalSignature, 1), 0);
    Bytes any = FakeCert({Eku({"551d2500"})});
    EXPECT_FALSE(VX509HasExtendedKeyUsage(any.data(), (int)any.size(), FromHex(kOcspSigning).data(), 8));
    Bytes unknown = FakeCert({Extension("2b0601040183b2230101", Tlv(0x05, Bytes{}), 0xFF)});
    EXPECT_TRUE(VX509HasUnknownCriticalExtension(unknown.data(), (int)unknown.size()));
}

} // namespace
