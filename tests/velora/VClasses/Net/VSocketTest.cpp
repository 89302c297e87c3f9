// Address records and the socket wrappers, exercised on loopback sockets only.
#include "velora/VClasses/Net/VSocket.h"
#include "velora/VClasses/Base/VErrorCode.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// Loopback TCP listener on an ephemeral port.
struct Listener {
    // -1 means no open socket, and the destructor then leaves it alone. A test that closes this
    // socket itself must put -1 back, or the number would be closed twice, perhaps after the
    // system has given it to another socket.
    int s = -1;
    // Holds the address to bind at first, then the one actually bound, which clients connect to.
    VSockAddr addr{};
    Listener() {
        s = VSocketOpen(false, kVSockStream);
        // Port 0 lets the system choose a free port, so tests running side by side do not collide.
        VSockAddr::FromLiteral(&addr, "127.0.0.1", 0);
        // Each step needs the one before it. Reading the local address back replaces port 0 with
        // the chosen port; if a step fails the port stays 0, which a test can check.
        if (s >= 0 && VSocketBind(s, &addr) && listen(s, 4) == 0)
            VSocketLocalAddress(s, &addr);
    }
    ~Listener() {
        if (s >= 0)
            VSocketClose(s);
    }
};

// A connected loopback TCP pair: client and accepted server end.
struct TcpPair {
    // Members are destroyed after the destructor body has run, so the listener closes after both
    // ends of the connection.
    Listener listener;
    int client = -1;
    int server = -1;
    TcpPair() {
        client = VSocketOpen(false, kVSockStream);
        // One thread can do both halves: the system completes the connection into the listen
        // queue, and accept picks it up afterwards. If the connect fails, server stays -1 and the
        // test has to check for it.
        if (VSocketConnect(client, &listener.addr))
            server = accept(listener.s, nullptr, nullptr);
    }
    ~TcpPair() {
        if (client >= 0)
            VSocketClose(client);
        if (server >= 0)
            VSocketClose(server);
    }
};

} // namespace

TEST(VSockAddrTest, LiteralParsing) {
    // Family 0 means the text is no address literal. Brackets must come as a pair around an IPv6
    // address, and a port in the text is refused because the port is a separate argument.
    struct Case {
        const char *text;
        uint8_t family;
    } cases[] = {{"192.0.2.1", 4}, {"fd00::1", 6},        {"[fd00::1]", 6},
                 {"fe80::1%3", 6}, {"[fe80::1%eth0]", 6}, {"[fd00::1]:80", 0},
                 {"fd00::1]", 0},  {"example.org", 0},    {"", 0},
                 {"[]", 0},        {"192.0.2.1:80", 0},   {"[192.0.2.1", 0}};
    for (const Case &c : cases) {
        VSockAddr addr;
        VSockAddr::FromLiteral(&addr, c.text, 443);
        EXPECT_EQ(addr.family, c.family) << c.text;
        if (c.family)
            EXPECT_EQ(addr.port, 443) << c.text;
    }
    // An IPv4 address fills the first four bytes in written order, and IPv6Bytes answers null for
    // it.
    VSockAddr v4;
    VSockAddr::FromLiteral(&v4, "192.0.2.1", 1);
    const uint8_t expected[4] = {192, 0, 2, 1};
    EXPECT_EQ(memcmp(v4.address, expected, 4), 0);
    EXPECT_EQ(VSockAddr::IPv6Bytes(&v4), nullptr);

    // Full-length forms parse; a 64th character of the address itself is refused.
    std::string longText = "0000:0000:0000:0000:0000:0000:0000:0001";
    VSockAddr addr;
    VSockAddr::FromLiteral(&addr, longText.c_str(), 0);
    EXPECT_EQ(addr.family, 6);
    std::string zone = "fe80::1%" + std::string(kVSockLiteralMax, 'z');
    VSockAddr::FromLiteral(&addr, zone.c_str(), 0);
    EXPECT_EQ(addr.family, 6) << "a long zone suffix is skipped, not counted";
    std::string sixtyFour = "1.2.3.4" + std::string(kVSockLiteralMax + 1 - 7, '0');
    VSockAddr::FromLiteral(&addr, sixtyFour.c_str(), 0);
    EXPECT_EQ(addr.family, 0);
    VSockAddr::FromLiteral(&addr, nullptr, 0);
    EXPECT_EQ(addr.family, 0);
}

TEST(VSockAddrTest, EqualsIgnoresPortsAndNeedsAFamily) {
    VSockAddr a, b, c, empty1, empty2;
    VSockAddr::FromLiteral(&a, "10.0.0.1", 80);
    VSockAddr::FromLiteral(&b, "10.0.0.1", 443);
    // The IPv4-mapped IPv6 form of the same address is not equal, since its family differs.
    VSockAddr::FromLiteral(&c, "::ffff:10.0.0.1", 80);
    // Two cleared records have identical contents but must not match, or two failed parses would
    // look like the same peer.
    VSockAddr::Clear(&empty1);
    VSockAddr::Clear(&empty2);
    EXPECT_TRUE(VSockAddr::Equals(&a, &b));
    EXPECT_FALSE(VSockAddr::Equals(&a, &c));
    EXPECT_FALSE(VSockAddr::Equals(&empty1, &empty2));
    VSockAddr any;
    VSockAddr::SetAny(&any, true, 8080);
    EXPECT_EQ(any.family, 6);
    EXPECT_EQ(any.port, 8080);
    ASSERT_NE(VSockAddr::IPv6Bytes(&any), nullptr);
    // Sixteen zero bytes are the IPv6 wildcard address "::".
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(any.address[i], 0);
}

TEST(VSocketTest, LocalPathLengthsAndAbstractNames) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char dirTemplate[] = "/tmp/vsockXXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    std::string dir = dirTemplate;
    // A path needs room for its terminating NUL, so kVSockPathSize - 1 characters is the longest
    // that binds.
    struct Case {
        size_t length;
        bool binds;
    } cases[] = {{kVSockPathSize - 1, true}, {kVSockPathSize, false}};
    for (const Case &c : cases) {
        // The directory and the slash count towards the length, and the filler makes up the rest.
        std::string path = dir + "/" + std::string(c.length - dir.size() - 1, 'p');
        ASSERT_EQ(path.size(), c.length);
        VSockAddr addr;
        VSockAddr::Clear(&addr);
        addr.family = kVFamilyLocal;
        // The minimum keeps the copy within kVSockPathSize bytes. The longer path fills them
        // without a NUL, which is what the bind has to notice.
        memcpy(addr.path, path.data(), std::min(path.size(), size_t(kVSockPathSize)));
        int s = VSocketCreate(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(s, 0);
        EXPECT_EQ(VSocketBind(s, &addr), c.binds) << c.length;
        VSocketClose(s);
        // Closing a bound local socket leaves its file behind, and the rmdir at the end needs an
        // empty directory.
        unlink(path.c_str());
    }
    VSockAddr abstractName;
    VSockAddr::Clear(&abstractName);
    abstractName.family = kVFamilyLocal;
    // A leading "@" is a common way to write Linux abstract socket names; the bind refuses it.
    strcpy(abstractName.path, "@velora-test");
    int s = VSocketCreate(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_FALSE(VSocketBind(s, &abstractName));
    VSockAddr empty;
    VSockAddr::Clear(&empty);
    EXPECT_FALSE(VSocketBind(s, &empty));
    VSocketClose(s);
    rmdir(dir.c_str());
}

TEST(VSocketTest, LoopbackTransferAndNegativeLengths) {
    TcpPair pair;
    ASSERT_GE(pair.server, 0);
    EXPECT_TRUE(VSocketSetNoDelay(pair.client, true));
    EXPECT_EQ(VSocketSend(pair.client, "hello", 5), 5);
    // Zero-filled, so the five received bytes form a terminated string for the comparison.
    char buffer[16] = {};
    EXPECT_EQ(VSocketRecv(pair.server, buffer, sizeof(buffer)), 5);
    EXPECT_STREQ(buffer, "hello");

    // A negative length is refused before the system sees it, and the buffer stays untouched.
    char guard[4] = {'g', 'g', 'g', 'g'};
    // Leaves one byte waiting, so a receive that went ahead despite the negative length would have
    // something to store. The receive of that byte further down shows that the refused call did
    // not consume it.
    EXPECT_EQ(VSocketSend(pair.client, "x", 1), 1);
    // Cleared first, so the code read afterwards comes from this call and not from an earlier one.
    errno = 0;
    EXPECT_EQ(VSocketRecv(pair.server, guard, -1), -1);
    EXPECT_EQ(VLastError(), kVErrInvalidArgument);
    EXPECT_EQ(guard[0], 'g');
    errno = 0;
    EXPECT_EQ(VSocketSend(pair.client, guard, -4), -1);
    EXPECT_EQ(VErrorFromErrno(VSocketLastError()), kVErrInvalidArgument);
    EXPECT_EQ(VSocketRecv(pair.server, guard, 4), 1);

    // Non-blocking receive with nothing pending reports would-block.
    EXPECT_TRUE(VSocketSetNonBlocking(pair.server, true));
    EXPECT_EQ(VSocketRecv(pair.server, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(VLastError(), kVErrWouldBlock);

    // The peer closed: the receive sees the end, a send fails with broken pipe instead of a signal.
    VSocketClose(pair.client);
    // Keeps the destructor of the pair from closing the same number again.
    pair.client = -1;
    // Back to blocking, so the receive waits for the peer's close instead of reporting
    // would-block.
    EXPECT_TRUE(VSocketSetNonBlocking(pair.server, false));
    EXPECT_EQ(VSocketRecv(pair.server, buffer, sizeof(buffer)), 0);
    int sent = 0;
    // The first send after the close can still succeed, because the system learns of the peer's
    // reset later; hence several tries. The timing also decides which of the two error codes below
    // appears.
    for (int i = 0; i < 8 && sent >= 0; ++i)
        sent = VSocketSend(pair.server, buffer, sizeof(buffer));
    EXPECT_EQ(sent, -1);
    VErrorCode code = VLastError();
    EXPECT_TRUE(code == kVErrBrokenPipe || code == kVErrConnectionReset) << code;
}

TEST(VSocketTest, NonBlockingConnectReportsInProgressThenPendingError) {
    Listener listener;
    ASSERT_GT(listener.addr.port, 0);
    int s = VSocketOpen(false, kVSockStream);
    ASSERT_TRUE(VSocketSetNonBlocking(s, true));
    // A loopback connect may finish at once, so the in-progress code is checked just when the call
    // returns false.
    if (!VSocketConnect(s, &listener.addr))
        EXPECT_EQ(VErrorFromErrno(VSocketLastError()), kVErrInProgress);
    // The socket becomes writable when the connect has ended, in success or failure; the pending
    // error then tells which, with 0 for success.
    pollfd entry = {s, POLLOUT, 0};
    ASSERT_EQ(poll(&entry, 1, 2000), 1);
    EXPECT_EQ(VSocketPendingError(s), 0);
    VSocketClose(s);

    // A port nobody listens on: the pending error is a refusal.
    VSockAddr closed = listener.addr;
    VSocketClose(listener.s);
    listener.s = -1;
    s = VSocketOpen(false, kVSockStream);
    ASSERT_TRUE(VSocketSetNonBlocking(s, true));
    EXPECT_FALSE(VSocketConnect(s, &closed));
    entry = {s, POLLOUT, 0};
    ASSERT_EQ(poll(&entry, 1, 2000), 1);
    EXPECT_EQ(VErrorFromSockErr(VSocketPendingError(s)), kVErrConnectionRefused);
    VSocketClose(s);
    EXPECT_EQ(VSocketClose(-1), -1);
    EXPECT_EQ(VSocketPendingError(-1), -1);
}

TEST(VSocketTest, LookupOfLoopbackNamesAndLiterals) {
    // The last argument limits the family to 4 or 6, and 0 takes either. The caller owns the
    // returned list.
    VSockAddrList *list = VSockAddrList::Lookup("127.0.0.1", 8080, 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->addr.family, 4);
    EXPECT_EQ(list->addr.port, 8080);
    // Frees the entries after the first and clears its link; the first stays valid and still needs
    // Delete.
    VSockAddrList::FreeTail(list);
    EXPECT_EQ(list->next, nullptr);
    VSockAddrList::Delete(list);
    // A literal of the other family gives no list, as does a null host.
    EXPECT_EQ(VSockAddrList::Lookup("127.0.0.1", 80, 6), nullptr);
    EXPECT_EQ(VSockAddrList::Lookup(nullptr, 80, 0), nullptr);
    list = VSockAddrList::Lookup("localhost", 1, 4);
    // The machine may not resolve localhost, so an empty result is accepted here, and Delete below
    // must cope with null.
    if (list) {
        for (VSockAddrList *item = list; item; item = item->next)
            EXPECT_EQ(item->addr.family, 4);
    }
    VSockAddrList::Delete(list);
}

TEST(VSocketTest, OnlyCanonicalNumbersAndPlainNamesReachTheSystemResolver) {
    // Number-like text counts as a literal in its canonical spelling and is otherwise refused,
    // never passed on as a name. Even "127.0.0.1." is refused here, although VHttpSplitUrl accepts
    // it and rewrites it without the dot.
    const struct {
        const char *host;
        int kind;
    } rows[] = {
        {"127.0.0.1", kVLookupLiteral},   {"::1", kVLookupLiteral},         {"[::1]", kVLookupLiteral},
        {"fe80::1%2", kVLookupLiteral},   {"localhost", kVLookupName},      {"example.com", kVLookupName},
        {"123.example", kVLookupName},    {"127.0.0.010", kVLookupRefused}, {"127.1", kVLookupRefused},
        {"2130706433", kVLookupRefused},  {"0x7f.1", kVLookupRefused},      {"0x7f000001", kVLookupRefused},
        {"1.2.3.4.5", kVLookupRefused},   {"example.123", kVLookupRefused}, {"127.0.0.1.", kVLookupRefused},
        {"[127.0.0.1]", kVLookupRefused}, {"127.0.0.1%1", kVLookupRefused}, {"127.1 x", kVLookupRefused},
        {"a:b", kVLookupRefused},         {"[a]", kVLookupRefused},         {"", kVLookupRefused},
    };
    for (const auto &row : rows)
        EXPECT_EQ(VSockAddrList::LookupKind(row.host), row.kind) << row.host;
    EXPECT_EQ(VSockAddrList::LookupKind(nullptr), kVLookupRefused);
    // getaddrinfo itself would answer 127.0.0.1 for each of these.
    for (const char *host : {"127.1", "0x7f.1", "2130706433", "0177.0.0.1", "127.0.0.1 x"})
        EXPECT_EQ(VSockAddrList::Lookup(host, 443, 0), nullptr) << host;
}

TEST(VSocketTest, IPv6RouteProbeToLoopback) {
    // The probe target is a setting; one that is no literal never counts as a route. (Whether the loopback
    // is routed depends on the machine, so it is called but not judged.)
    VNetSetIPv6ProbeTarget("::1");
    VNetHasIPv6Route();
    VNetSetIPv6ProbeTarget("not an address");
    EXPECT_FALSE(VNetHasIPv6Route());
    // The probe target outlives this test, so the unusable text is replaced before the test ends.
    VNetSetIPv6ProbeTarget(nullptr);
}
