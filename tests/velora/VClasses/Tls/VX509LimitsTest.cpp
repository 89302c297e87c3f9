// The limits of certificate acceptance on hand-made structures: name-constraint values against the names of
// the certificates below them (dNSName and iPAddress subtrees, the forms that refuse), PEM bundles with
// certificates larger than 4096 bytes and the count of refused blocks, and the server_name extension, which
// never carries an IP literal. Whole chains are in VX509ChainPeerTest against openssl verify.
#include "velora/VClasses/Tls/VCertStore.h"
#include "velora/VClasses/Tls/VTls12Handshake.h"
#include "velora/VClasses/Tls/VTlsCodec.h"
#include "velora/VClasses/Tls/VX509NameConstraints.h"

#include <gtest/gtest.h>

#include <cstring>

#include "velora/VClasses/Tls/TlsTestSupport.h"

using namespace tlstest;

namespace x509limits {

Bytes Subtree(uint8_t tag, const Bytes &base) {
    return Seq({Tlv(tag, base)});
}

Bytes DnsTree(const std::string &base) {
    return Subtree(0x82, Text(base));
}

Bytes IpTree(const std::string &hex) {
    return Subtree(0x87, FromHex(hex));
}

// Constraints builds a NameConstraints value from the subtrees of each list (an empty list is left out).
Bytes Constraints(const std::vector<Bytes> &permitted, const std::vector<Bytes> &excluded) {
    Bytes inner;
    for (const auto *list : {&permitted, &excluded}) {
        if (list->empty())
            continue;
        Bytes trees;
        for (const Bytes &t : *list)
            trees.insert(trees.end(), t.begin(), t.end());
        Bytes one = Tlv(list == &permitted ? 0xA0 : 0xA1, trees);
        inner.insert(inner.end(), one.begin(), one.end());
    }
    return Tlv(0x30, inner);
}

// Leaf is a certificate-shaped structure (issuer "issuer", so never self-issued) with these subjectAltName
// entries (tag and contents).
Bytes Leaf(const std::vector<std::pair<uint8_t, Bytes>> &names) {
    Bytes list;
    for (const auto &n : names) {
        Bytes one = Tlv(n.first, n.second);
        list.insert(list.end(), one.begin(), one.end());
    }
    return FakeCert({Extension("551d11", Tlv(0x30, list))});
}

std::pair<uint8_t, Bytes> Dns(const std::string &name) {
    return {0x82, Text(name)};
}

std::pair<uint8_t, Bytes> Ip(const std::string &hex) {
    return {0x87, FromHex(hex)};
}

bool Allows(const Bytes &value, const Bytes &cert) {
    const uint8_t *certs[] = {cert.data()};
    int lengths[] = {(int)cert.size()};
    return VX509CheckNameConstraints(value.data(), (int)value.size(), certs, lengths, 1);
}

TEST(VX509NameConstraints, DnsSubtreeTable) {
    struct Row {
        const char *name;
        const char *base;
        bool within;
    } rows[] = {
        {"example.com", "example.com", true},      {"www.example.com", "example.com", true},
        {"a.b.EXAMPLE.com", "Example.COM", true},  {"wwwexample.com", "example.com", false},
        {"example.com", "www.example.com", false}, {"example.com", ".example.com", false},
        {"www.example.com", ".example.com", true}, {"anything.at.all", "", true},
        {"*.example.com", "example.com", true},    {"example.org", "example.com", false},
        // One final dot is the fully qualified spelling of the same name, on either side or both.
        {"example.com.", "example.com", true},     {"example.com", "example.com.", true},
        {"example.com.", "example.com.", true},    {"www.example.com.", "example.com", true},
        {"www.example.com", ".example.com.", true}, {"example.com.", ".example.com", false},
        {"wwwexample.com.", "example.com", false}, {"example.org.", "example.com.", false},
        {"anything.at.all", ".", true},             {"example.com..", "example.com", false},
    };
    for (const Row &r : rows)
        EXPECT_EQ(VX509DnsNameWithin(r.name, (int)std::strlen(r.name), r.base, (int)std::strlen(r.base)),
                  r.within)
            << r.name << " in " << r.base;
}

TEST(VX509NameConstraints, SubtreesAgainstNames) {
    Bytes net24 = IpTree("c0000200ffffff00");                                                 // 192.0.2.0/24
    Bytes v6net = IpTree("20010db8000000000000000000000000ffffffff000000000000000000000000"); // 2001:db8::/32
    struct Row {
        const char *what;
        Bytes value;
        Bytes cert;
        bool allowed;
    } rows[] = {
        {"dNSName inside a permitted tree", Constraints({DnsTree("example.com")}, {}),
         Leaf({Dns("www.example.com")}), true},
        {"every dNSName must be inside", Constraints({DnsTree("example.com")}, {}),
         Leaf({Dns("www.example.com"), Dns("www.example.org")}), false},
        {"any of several permitted trees", Constraints({DnsTree("example.org"), DnsTree("example.com")}, {}),
         Leaf({Dns("www.example.com")}), true},
        {"wildcard inside a permitted tree", Constraints({DnsTree("example.com")}, {}),
         Leaf({Dns("*.example.com")}), true},
        {"excluded tree", Constraints({}, {DnsTree("bad.example.com")}), Leaf({Dns("x.bad.example.com")}),
         false},
        {"wildcard standing for an excluded name", Constraints({}, {DnsTree("www.example.com")}),
         Leaf({Dns("*.example.com")}), false},
        {"wildcard beside a deeper excluded name", Constraints({}, {DnsTree("a.b.example.com")}),
         Leaf({Dns("*.example.com")}), true},
        {"address inside a permitted net", Constraints({net24}, {}), Leaf({Ip("c0000207")}), true},
        {"address outside the permitted net", Constraints({net24}, {}), Leaf({Ip("c6336407")}), false},
        {"dNSName holding an outside address", Constraints({net24}, {}), Leaf({Dns("198.51.100.7")}), false},
        {"names of another kind are not limited", Constraints({net24}, {}), Leaf({Dns("www.example.com")}),
         true},
        {"IPv4 address against IPv6 permitted nets only", Constraints({v6net}, {}), Leaf({Ip("c0000207")}),
         false},
        {"IPv6 address inside", Constraints({v6net}, {}), Leaf({Ip("20010db8000000000000000000000001")}),
         true},
        {"excluded net", Constraints({}, {net24}), Leaf({Ip("c0000201")}), false},
        {"dotted name in an excluded tree", Constraints({}, {DnsTree("bad.example.com")}),
         Leaf({Dns("www.example.com"), Dns("bad.example.com.")}), false},
        {"name in a dotted excluded tree", Constraints({}, {DnsTree("bad.example.com.")}),
         Leaf({Dns("x.bad.example.com")}), false},
        {"dotted wildcard standing for an excluded name", Constraints({}, {DnsTree("www.example.com")}),
         Leaf({Dns("*.example.com.")}), false},
        {"dotted name in a permitted tree", Constraints({DnsTree("example.com")}, {}),
         Leaf({Dns("www.example.com.")}), true},
        {"name in a dotted permitted tree", Constraints({DnsTree("example.com.")}, {}),
         Leaf({Dns("www.example.com")}), true},
        {"IPv4-mapped address in an excluded IPv4 net", Constraints({}, {net24}),
         Leaf({Ip("00000000000000000000ffffc0000207")}), false},
        {"IPv4-mapped address written as a dNSName", Constraints({}, {net24}),
         Leaf({Dns("::ffff:192.0.2.7")}), false},
        {"IPv4-mapped address outside the excluded net", Constraints({}, {net24}),
         Leaf({Ip("00000000000000000000ffffc6336407")}), true},
        {"IPv4-compatible address is no mapped one", Constraints({}, {net24}),
         Leaf({Ip("000000000000000000000000c0000207")}), true},
        // Allowed only when allowed as both addresses: an IPv6 permitted net must take it as well.
        {"IPv4-mapped address under IPv4 permitted nets only", Constraints({net24}, {}),
         Leaf({Ip("00000000000000000000ffffc0000207")}), false},
        {"IPv4-mapped address inside permitted nets of both kinds",
         Constraints({net24, IpTree("00000000000000000000ffff00000000ffffffffffffffffffffffff00000000")}, {}),
         Leaf({Ip("00000000000000000000ffffc0000207")}), true},
        {"IPv4-mapped address of another net under permitted nets of both kinds",
         Constraints({net24, IpTree("00000000000000000000ffff00000000ffffffffffffffffffffffff00000000")}, {}),
         Leaf({Ip("00000000000000000000ffffc6336407")}), false},
        // A dNSName in another spelling of an address names that address (the host check reads it so).
        {"short form of an excluded address", Constraints({}, {IpTree("7f000000ff000000")}),
         Leaf({Dns("localhost"), Dns("127.1")}), false},
        {"single number of an excluded address", Constraints({}, {IpTree("7f000000ff000000")}),
         Leaf({Dns("2130706433")}), false},
        {"hex form of an excluded address", Constraints({}, {IpTree("7f000000ff000000")}),
         Leaf({Dns("0x7f.1")}), false},
        {"octal form of an excluded address", Constraints({}, {IpTree("7f000000ff000000")}),
         Leaf({Dns("0177.0.0.1")}), false},
        {"dotted address in an excluded net", Constraints({}, {IpTree("7f000000ff000000")}),
         Leaf({Dns("127.0.0.1.")}), false},
        {"short form outside a permitted net", Constraints({net24}, {}), Leaf({Dns("192.0.775")}), false},
        {"short form inside a permitted net", Constraints({net24}, {}), Leaf({Dns("192.0.519")}), true},
        {"IPv6 address beside an excluded IPv4 net", Constraints({}, {net24}),
         Leaf({Ip("00000000000000000000000000000001")}), true},
        {"iPAddress entry of 8 bytes", Constraints({net24}, {}), Leaf({Ip("c0000207c0000207")}), false},
        {"no subjectAltName at all", Constraints({DnsTree("example.com")}, {}), FakeCert({}), true},
        // Forms that cannot be decided refuse, whatever the names.
        {"directoryName subtree", Constraints({Subtree(0xA4, Seq({}))}, {}), Leaf({Dns("www.example.com")}),
         false},
        {"rfc822Name subtree", Constraints({DnsTree("example.com"), Subtree(0x81, Text("example.com"))}, {}),
         Leaf({Dns("www.example.com")}), false},
        {"URI subtree", Constraints({}, {Subtree(0x86, Text("example.com"))}), Leaf({Dns("www.example.com")}),
         false},
        {"otherName subtree",
         Constraints({Subtree(0xA0, Cat({Oid("2b0601"), Tlv(0xA0, Tlv(0x05, {}))}))}, {}),
         Leaf({Dns("www.example.com")}), false},
        // Malformed values refuse.
        {"empty NameConstraints", Tlv(0x30, {}), Leaf({Dns("www.example.com")}), false},
        {"empty permitted list", Tlv(0x30, Tlv(0xA0, {})), Leaf({Dns("www.example.com")}), false},
        {"subtree with a minimum",
         Tlv(0x30, Tlv(0xA0, Seq({Tlv(0x82, Text("example.com")), Tlv(0x80, Bytes{0})}))),
         Leaf({Dns("www.example.com")}), false},
        {"subtree with a maximum",
         Tlv(0x30, Tlv(0xA0, Seq({Tlv(0x82, Text("example.com")), Tlv(0x81, Bytes{1})}))),
         Leaf({Dns("www.example.com")}), false},
        {"address subtree of 6 bytes", Constraints({IpTree("c00002ffff00")}, {}), Leaf({Ip("c0000207")}),
         false},
        {"mask that is no prefix", Constraints({IpTree("c0000200ff00ff00")}, {}), Leaf({Ip("c0000207")}),
         false},
        {"excluded before permitted",
         Tlv(0x30, Cat({Tlv(0xA1, DnsTree("a.example")), Tlv(0xA0, DnsTree("example"))})),
         Leaf({Dns("www.example.com")}), false},
        {"a byte after the lists", Cat({Constraints({DnsTree("example.com")}, {}), Bytes{0}}),
         Leaf({Dns("www.example.com")}), false},
    };
    for (const Row &r : rows)
        EXPECT_EQ(Allows(r.value, r.cert), r.allowed) << r.what;
}

TEST(VX509NameConstraints, SelfIssuedIntermediatesAreNotChecked) {
    // FakeCert's issuer is "issuer": a certificate named "issuer" is self-issued, one named otherwise is not.
    Bytes value = Constraints({DnsTree("example.com")}, {});
    Bytes leaf = Leaf({Dns("www.example.com")});
    Bytes outsideNames =
        FakeCert({Extension("551d11", Tlv(0x30, Tlv(0x82, Text("www.example.org"))))}, "issuer");
    Bytes outsideOther =
        FakeCert({Extension("551d11", Tlv(0x30, Tlv(0x82, Text("www.example.org"))))}, "other");
    const uint8_t *certs[] = {leaf.data(), outsideNames.data()};
    int lengths[] = {(int)leaf.size(), (int)outsideNames.size()};
    EXPECT_TRUE(VX509CheckNameConstraints(value.data(), (int)value.size(), certs, lengths, 2));
    certs[1] = outsideOther.data();
    lengths[1] = (int)outsideOther.size();
    EXPECT_FALSE(VX509CheckNameConstraints(value.data(), (int)value.size(), certs, lengths, 2));
    // The first certificate is always checked, self-issued or not.
    certs[0] = outsideNames.data();
    lengths[0] = (int)outsideNames.size();
    EXPECT_FALSE(VX509CheckNameConstraints(value.data(), (int)value.size(), certs, lengths, 1));
}

TEST(VCertStore, AddPemReadsLargeCertificatesAndCountsRefusals) {
    const Pki &pki = Pki::Get("chains");
    std::string big = crypto_test::ReadFile(pki.File("big-leaf.pem"));
    ASSERT_GT(pki.Der("big-leaf").size(), 4096u);
    std::string text = big + "-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----\n" +
                       "-----BEGIN PRIVATE KEY-----\nAQID\n-----END PRIVATE KEY-----\n" + big +
                       "-----BEGIN CERTIFICATE-----\nnot closed";
    VCertStore store = {};
    int added = -1, refused = -1;
    EXPECT_TRUE(VCertStore::AddPem(&store, text.data(), (int)text.size(), &added, &refused));
    EXPECT_EQ(added, 2);
    EXPECT_EQ(refused, 2); // the broken block and the block that never ends; the key is no certificate
    ASSERT_EQ(store.count, 2);
    VX509Cert parsed;
    Bytes der = pki.Der("big-leaf");
    ASSERT_TRUE(VX509Cert::Parse(der.data(), (int)der.size(), &parsed));
    EXPECT_EQ(std::memcmp(&store.records[0], &parsed, sizeof(VX509Cert)), 0);
    VCertStore::Clear(&store);

    // A store stores the name constraints of the anchors that have some, and only theirs.
    Bytes constrained = pki.Der("nc-anchor-crit-dns-permitted");
    Bytes plain = pki.Der("py-root");
    ASSERT_TRUE(VCertStore::AddDer(&store, plain.data(), (int)plain.size()));
    EXPECT_EQ(store.constraintsLength, 0);
    EXPECT_EQ(store.constraints, nullptr);
    ASSERT_TRUE(VCertStore::AddDer(&store, constrained.data(), (int)constrained.size()));
    EXPECT_TRUE(store.records[1].hasNameConstraints);
    EXPECT_GT(store.records[1].nameConstraintsLength, 0);
    EXPECT_EQ(store.constraintsLength, store.records[1].nameConstraintsLength);
    EXPECT_FALSE(store.records[0].hasNameConstraints);
    VCertStore::Clear(&store);
}

TEST(VTlsServerName, IpLiteralsSendNoServerName) {
    struct Row {
        const char *name;
        bool sent;
    } rows[] = {
        {"localhost", true}, {"a.example", true},    {"127.0.0.1", false}, {"[::1]", false},
        {"::1", false},      {"2001:db8::7", false}, {"1.2.3", false},     {"1.2.3.4.example", true},
        {"127.1", false},    {"0x7f.1", false},      {"1.2.3.4.5", false}, {"123.example", true},
    };
    uint8_t x25519[32], p256[32], random[32];
    std::memset(x25519, 7, 32);
    std::memset(p256, 9, 32);
    std::memset(random, 1, 32);
    for (const Row &r : rows) {
        int length = (int)std::strlen(r.name);
        EXPECT_EQ(VTlsServerNameLength(r.name, length), r.sent ? length : 0) << r.name;
        // TLS 1.3: the extension is there or not.
        Bytes out(4096);
        int n = VTls13BuildClientHello(x25519, p256, random, out.data(), (int)out.size(), r.name, nullptr, 0,
                                       nullptr, 0, nullptr);
        ASSERT_GT(n, 0) << r.name;
        const uint8_t *block = out.data() + 4 + 2 + 32 + 1 + 8 + 2 + 2;
        int blockLength = (block[-2] << 8) | block[-1];
        const uint8_t *data;
        int dataLength;
        EXPECT_EQ(VTlsFindExtension(block, blockLength, 0x0000, &data, &dataLength), r.sent) << r.name;
        // TLS 1.2: the message is as long as one without a host when nothing is sent.
        int withHost =
            VTls12BuildClientHello(random, r.name, length, out.data(), (int)out.size(), nullptr, 0);
        int without = VTls12BuildClientHello(random, nullptr, 0, out.data(), (int)out.size(), nullptr, 0);
        EXPECT_EQ(withHost, r.sent ? without + length + 9 : without) << r.name;
    }
}

} // namespace x509limits
