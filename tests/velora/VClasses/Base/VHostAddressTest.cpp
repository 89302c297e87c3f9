// The one reading of numeric hosts: each spelling's verdict (a name, an address, or refused) and its
// dotted-decimal form, and for every spelling the system's own number reader (inet_aton, which getaddrinfo
// uses) accepts, the same address: what the host check reads is what a connection would reach.
#include "velora/VClasses/Base/VHostAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Row {
    const char *host;
    int verdict;        // 0 a name, 1 an address, -1 refused
    const char *dotted; // the address's text for verdict 1
};

const Row kRows[] = {
    {"127.0.0.1", 1, "127.0.0.1"},
    {"127.0.0.010", 1, "127.0.0.8"}, // octal, as the system resolver reads it
    {"127.1", 1, "127.0.0.1"},
    {"127.0.1", 1, "127.0.0.1"},
    {"2130706433", 1, "127.0.0.1"},
    {"0x7f.1", 1, "127.0.0.1"},
    {"0X7F.0.0.1", 1, "127.0.0.1"},
    {"0x7f000001", 1, "127.0.0.1"},
    {"0177.0.0.1", 1, "127.0.0.1"},
    {"192.168.001.010", 1, "192.168.1.8"},
    {"1.256", 1, "1.0.1.0"}, // the last part fills three bytes
    {"0xffffffff", 1, "255.255.255.255"},
    {"4294967295", 1, "255.255.255.255"},
    {"0", 1, "0.0.0.0"},
    {"0x", 1, "0.0.0.0"},
    {"127.0.0.1.", 1, "127.0.0.1"}, // one final empty label is dropped
    {"4294967296", -1, nullptr},
    {"99999999999999999999999", -1, nullptr},
    {"256.0.0.1", -1, nullptr},
    {"1.2.3.256", -1, nullptr},
    {"1.2.65536", -1, nullptr},
    {"1.2.3.4.5", -1, nullptr},
    {"example.123", -1, nullptr},
    {"a.0x1f", -1, nullptr},
    {"09.1.1.1", -1, nullptr}, // 9 is no octal digit
    {"1.2.3.09", -1, nullptr},
    {"0x1g.1", -1, nullptr},
    {"1..2", -1, nullptr},
    {".1", -1, nullptr},
    {"example.com", 0, nullptr},
    {"localhost", 0, nullptr},
    {"123.example", 0, nullptr},
    {"0x7g", 0, nullptr},
    {"1.2.3.4a", 0, nullptr},
    {"example.com.", 0, nullptr},
    {".", 0, nullptr},
    {"127.0.0.1..", 0, nullptr}, // only one final empty label is dropped: the last label is empty, no number
    {"", 0, nullptr},
};

TEST(VHostAddress, EverySpellingHasOneReading) {
    for (const Row &row : kRows) {
        int length = static_cast<int>(std::strlen(row.host));
        uint8_t address[4] = {9, 9, 9, 9};
        int verdict = VHostReadIPv4(row.host, length, address);
        ASSERT_EQ(verdict, row.verdict) << row.host;
        EXPECT_EQ(VHostEndsInNumber(row.host, length), row.verdict != 0) << row.host;
        if (verdict != 1) {
            EXPECT_FALSE(VHostIsCanonicalIPv4(row.host, length)) << row.host;
            continue;
        }
        char text[kVHostIPv4TextCapacity];
        int textLength = VHostFormatIPv4(address, text);
        EXPECT_EQ(std::string(text, textLength), row.dotted) << row.host;
        EXPECT_EQ(VHostIsCanonicalIPv4(row.host, length), std::strcmp(row.host, row.dotted) == 0) << row.host;
        EXPECT_TRUE(VHostIsCanonicalIPv4(text, textLength)) << row.host;
    }
}

TEST(VHostAddress, AgreesWithTheSystemNumberReader) {
    int compared = 0;
    for (const Row &row : kRows) {
        in_addr system;
        if (inet_aton(row.host, &system) == 0)
            continue;
        // Whatever the system would connect to, this reading names the same address (never refuses it, never
        // takes it for a name).
        uint8_t address[4];
        ASSERT_EQ(VHostReadIPv4(row.host, static_cast<int>(std::strlen(row.host)), address), 1) << row.host;
        EXPECT_EQ(std::memcmp(address, &system.s_addr, 4), 0) << row.host;
        ++compared;
    }
    EXPECT_GE(compared, 12);
}

} // namespace
