// Host names and IP literals against subjectAltName, on hand-made certificates: the wildcard rules, the IP
// rules, and the IP text parsers (IPv6 checked against inet_pton where both must agree).
#include "velora/VClasses/Tls/VX509Host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "velora/VClasses/Tls/TlsTestSupport.h"

using namespace tlstest;

namespace {

struct Entry {
    uint8_t tag; // 0x82 dNSName, 0x87 iPAddress
    Bytes value;
};

Entry Dns(const std::string &name) {
    return {0x82, Text(name)};
}

Entry Ip(const std::string &hex) {
    return {0x87, FromHex(hex)};
}

Bytes CertWithNames(const std::vector<Entry> &entries, bool criticalFlag = false) {
    Bytes names;
    for (const Entry &e : entries) {
        Bytes one = Tlv(e.tag, e.value);
        names.insert(names.end(), one.begin(), one.end());
    }
    return FakeCert({Extension("551d0e", Tlv(0x04, Bytes{1, 2})),
                     Extension("551d11", Tlv(0x30, names), criticalFlag ? 0xFF : -1)});
}

bool Matches(const Bytes &cert, const std::string &host) {
    return VX509MatchHost(cert.data(), (int)cert.size(), host.data(), (int)host.size());
}

TEST(VX509Host, NameAndWildcardTable) {
    struct Case {
        std::vector<Entry> names;
        const char *host;
        bool match;
    } cases[] = {
        {{Dns("www.example.com")}, "www.example.com", true},
        {{Dns("www.example.com")}, "WWW.Example.COM", true},
        {{Dns("www.example.com")}, "www.example.com.", false},
        {{Dns("*.example.com")}, "a.example.com", true},
        {{Dns("*.EXAMPLE.com")}, "Abc.example.COM", true},
        {{Dns("*.example.com")}, "example.com", false},
        {{Dns("*.example.com")}, "a.b.example.com", false},
        {{Dns("*.example.com")}, ".example.com", false},
        {{Dns("*.com")}, "example.com", false},
        {{Dns("*.")}, "a.", false},
        {{Dns("w*.example.com")}, "www.example.com", false},
        {{Dns("*.*.example.com")}, "a.b.example.com", false},
        {{Dns("**.example.com")}, "a.example.com", false},
        {{Dns("*.example..com")}, "a.example..com", false},
        {{Dns("*.example.com.")}, "a.example.com.", false},
        {{Dns("*.example.com")}, "*.example.com", false},
        {{Dns("a.example.com"), Dns("*.example.com")}, "b.example.com", true},
        {{Ip("7f000001"), Dns("b.example.com")}, "b.example.com", true},
        {{Dns("")}, "", false},
        {{}, "a.example.com", false},
        // An underscore is no host-name character: neither in the entry nor in the host.
        {{Dns("a_b.example.com")}, "a_b.example.com", false},
        {{Dns("*.example.com")}, "a_b.example.com", false},
        {{Dns("a-b.example.com")}, "a-b.example.com", true},
    };
    for (const Case &c : cases) {
        Bytes cert = CertWithNames(c.names);
        EXPECT_EQ(Matches(cert, c.host), c.match) << c.host << " against " << ToHex(cert);
    }
    // Multi-byte UTF-8 compares as bytes; a 256-byte entry is never used.
    EXPECT_TRUE(Matches(CertWithNames({Dns("b\xC3\xA9.example")}), "b\xC3\xA9.example"));
    EXPECT_FALSE(Matches(CertWithNames({Dns("b\xC3\xA9.example")}), "b\xC3\x89.example"));
    std::string longName(252, 'a');
    longName += ".com";
    EXPECT_FALSE(Matches(CertWithNames({Dns(longName)}), longName));
    // A critical subjectAltName reads the same.
    EXPECT_TRUE(Matches(CertWithNames({Dns("x.example")}, true), "x.example"));
}

TEST(VX509Host, IpLiteralTable) {
    struct Case {
        std::vector<Entry> names;
        const char *host;
        bool match;
    } cases[] = {
        {{Ip("c0000207")}, "192.0.2.7", true},
        {{Ip("c0000207")}, "192.000.002.007", true},
        {{Ip("c0000208")}, "192.0.2.7", false},
        {{Dns("192.0.2.7")}, "192.0.2.7", true},
        {{Ip("00000000000000000000000000000001")}, "[::1]", true},
        {{Ip("00000000000000000000000000000001")}, "::1", true},
        {{Dns("[::1]")}, "[::1]", true},
        {{Dns("[::1]")}, "::1", false},
        {{Ip("0000000000000000"), Ip("c0000209")}, "192.0.2.9", false}, // an 8-byte entry fails at once
        {{Ip("c0000209"), Ip("0000000000000000")}, "192.0.2.9", true},  // unless the match comes first
        {{Ip("c0000209")}, "192.0.2.9.", true}, // one final dot: the same address, as the URL split reads it
        {{Ip("20010db8000000000000000000000001")}, "[2001:DB8::1]", true},
        {{Ip("00000000000000000000ffffc0000201")}, "::ffff:192.0.2.1", true},
        {{Ip("c0000201")}, "::ffff:192.0.2.1", false},
    };
    for (const Case &c : cases) {
        Bytes cert = CertWithNames(c.names);
        EXPECT_EQ(Matches(cert, c.host), c.match) << c.host;
    }
}

TEST(VX509Host, NumericSpellingsAreReadAsTheAddressConnectedTo) {
    // A host that ends in a number is the address the system resolver would connect to (127.0.0.010 is
    // 127.0.0.8), never a name to compare as text; one that is no valid address matches nothing.
    struct Case {
        std::vector<Entry> names;
        const char *host;
        bool match;
    } cases[] = {
        {{Ip("7f00000a")}, "127.0.0.010", false},
        {{Ip("7f00000a")}, "127.0.0.8", false},
        {{Ip("7f00000a")}, "127.0.0.10", true},
        {{Ip("7f000008")}, "127.0.0.010", true},
        {{Ip("7f000001")}, "127.1", true},
        {{Ip("7f000001")}, "2130706433", true},
        {{Ip("7f000001")}, "0x7f.1", true},
        {{Ip("7f000001")}, "0x7f000001", true},
        {{Dns("127.1")}, "127.1", false},
        {{Dns("127.1")}, "127.0.0.1", false},
        {{Dns("2130706433")}, "2130706433", false},
        {{Dns("0x7f.1")}, "0x7f.1", false},
        {{Dns("127.0.0.1")}, "127.1", true}, // the dotted text of the address it reads
        {{Dns("1.2.3.4.5")}, "1.2.3.4.5", false},
        {{Dns("example.123")}, "example.123", false},
        {{Dns("123.example")}, "123.example", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Matches(CertWithNames(c.names), c.host), c.match) << c.host;
}

TEST(VX509Host, NoSubjectAltNameMatchesNothing) {
    Bytes cert = FakeCert({Extension("551d0e", Tlv(0x04, Bytes{1}))}, "www.example.com");
    EXPECT_FALSE(Matches(cert, "www.example.com"));
    Bytes none = FakeCert({}, "www.example.com");
    EXPECT_FALSE(Matches(none, "www.example.com"));
}

TEST(VX509Host, Ipv4Parser) {
    struct Case {
        const char *text;
        const char *hex; // null: refused
    } cases[] = {
        {"1.2.3.4", "01020304"},     {"255.255.255.255", "ffffffff"}, {"010.0.0.1", "0a000001"},
        {"256.0.0.1", nullptr},      {"1.2.3", nullptr},              {"1.2.3.4.5", nullptr},
        {"1..3.4", nullptr},         {"1.2.3.4 ", nullptr},           {"0001.2.3.4", nullptr},
        {".1.2.3", nullptr},         {"1.2.3.", nullptr},             {"a.b.c.d", nullptr},
    };
    for (const Case &c : cases) {
        uint8_t out[4] = {9, 9, 9, 9};
        bool ok = VX509ParseIpv4(c.text, (int)std::strlen(c.text), out);
        EXPECT_EQ(ok, c.hex != nullptr) << c.text;
        if (ok && c.hex)
            EXPECT_EQ(ToHex(out, 4), c.hex) << c.text;
    }
}

TEST(VX509Host, Ipv6ParserAgreesWithInetPton) {
    const char *texts[] = {
        "::", "::1", "1::", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8", "1::8", "fe80::1:2",
        "FFFF:ffff::", "::ffff:1.2.3.4", "1:2:3:4:5:6:1.2.3.4", "1::1.2.3.4", "0:0:0:0:0:0:0:0", "1:2:3:4:5:6:7",
        "1:2:3:4:5:6:7:8:9", ":1::2", "1::2:", ":", ":::", "1:::2", "1::2::3", "12345::", "g::", "1:2:3:4:5:6:7:1.2.3.4",
        "::1.2.3", "1.2.3.4::", "::1.2.3.4.5", "1:2:3:4:5:6:7:8::", "::1:2:3:4:5:6:7:8", "1:",
    };
    for (const char *text : texts) {
        uint8_t ours[16], theirs[16];
        bool ok = VX509ParseIpv6(text, (int)std::strlen(text), ours);
        bool expected = inet_pton(AF_INET6, text, theirs) == 1;
        EXPECT_EQ(ok, expected) << text;
        if (ok && expected)
            EXPECT_EQ(ToHex(ours, 16), ToHex(theirs, 16)) << text;
    }
}

TEST(VX509Host, BracketsAndKinds) {
    uint8_t out[16];
    int length = 0;
    EXPECT_TRUE(VX509ParseIpAddress("[::1]", 5, out, &length));
    EXPECT_EQ(length, 16);
    EXPECT_TRUE(VX509ParseIpAddress("10.0.0.1", 8, out, &length));
    EXPECT_EQ(length, 4);
    EXPECT_FALSE(VX509ParseIpAddress("[]", 2, out, &length));
    EXPECT_FALSE(VX509ParseIpAddress("[::1", 4, out, &length));
    EXPECT_FALSE(VX509ParseIpAddress("fe80::1%eth0", 12, out, &length));
    EXPECT_FALSE(VX509ParseIpAddress("example.com", 11, out, &length));
}

} // namespace
