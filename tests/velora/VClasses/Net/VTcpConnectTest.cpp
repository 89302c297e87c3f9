// Connecting by host name: the family interleaving, the connection race (refusals, a first address that
// drops the SYN, the 16-attempt cap), the shared time budget, and the SOCKS4/4a/5 handshakes against a python3
// fake that records the request bytes and against microsocks and dante started by the test. Names resolve
// through a stand-in for the system lookup (the resolver's test seam); only loopback addresses are contacted.
#include "velora/VClasses/Net/VTcpStream.h"

#include "NetTestSupport.h"
#include "velora/VClasses/Async/VCoroutine.h"
#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Net/VDnsResolver.h"
#include "velora/VClasses/Net/VDnsResolverInternal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using nettest::Peer;
using nettest::RunInCoroutine;
using nettest::StreamPeer;

namespace {

// How long ConnectStandIn sleeps before it answers. It is atomic because a test writes it while a
// lookup on another thread may still be sleeping, as when a 5 s lookup outlives the 2 s the
// connect gives it.
std::atomic<int> gLookupDelayMs{0};

VSockAddrList *Append(VSockAddrList **tail, const char *literal) {
    VSockAddrList *item = static_cast<VSockAddrList *>(VMalloc(sizeof(VSockAddrList)));
    VSockAddr::FromLiteral(&item->addr, literal, 0);
    item->next = nullptr;
    *tail = item;
    return item;
}

// ConnectStandIn answers "v4.test" with 127.0.0.1, "dual.test" with ::1 then 127.0.0.1, and nothing else.
VSockAddrList *ConnectStandIn(const char *host, uint16_t, int) {
    // The delay comes before the name is compared, so it applies to unknown names too.
    if (int delay = gLookupDelayMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // The head stays null for a name that matches neither branch; the tests expect such an empty
    // answer to surface as kVNetNoName.
    VSockAddrList *head = nullptr;
    if (strcmp(host, "v4.test") == 0) {
        Append(&head, "127.0.0.1");
    } else if (strcmp(host, "dual.test") == 0) {
        VSockAddrList *first = Append(&head, "::1");
        Append(&first->next, "127.0.0.1");
    }
    return head;
}

// Builds an address from a numeric literal, so no lookup is involved. Port 0 is used for binding,
// where it lets the kernel pick a free port.
VSockAddr Loopback(uint16_t port, const char *literal = "127.0.0.1") {
    VSockAddr address;
    VSockAddr::FromLiteral(&address, literal, port);
    return address;
}

// ConnectListener is a loopback listener with |backlog|; a full accept queue makes the kernel drop further SYNs.
struct ConnectListener {
    int s = -1;
    // Stays 0 unless bind, listen and reading the address back succeed in that order, so 0 marks a
    // listener that did not come up.
    uint16_t port = 0;
    explicit ConnectListener(int backlog = 8, const char *literal = "127.0.0.1") {
        VSockAddr address = Loopback(0, literal);
        // The socket's family follows the literal: "::1" opens an IPv6 socket, the default an IPv4
        // one. Binding to port 0 makes the kernel choose, and VSocketLocalAddress then overwrites
        // the address with the chosen port.
        s = VSocketOpen(address.family == kVFamilyIPv6, kVSockStream);
        if (VSocketBind(s, &address) && listen(s, backlog) == 0 && VSocketLocalAddress(s, &address))
            port = address.port;
    }
    ~ConnectListener() { VSocketClose(s); }
};

// RefusedPort returns a loopback port nobody listens on (connects to it are refused).
uint16_t RefusedPort() {
    // The socket is bound to learn a free port number but does not listen, so closing it leaves
    // the port ready for a new bind. The proxy tests rely on that: they hand the number to a proxy
    // that then listens there.
    int s = VSocketOpen(false, kVSockStream);
    VSockAddr address = Loopback(0);
    VSocketBind(s, &address);
    VSocketLocalAddress(s, &address);
    VSocketClose(s);
    return address.port;
}

// SilentListener is a listener whose accept queue is full: a first client fills it, later SYNs are dropped.
struct SilentListener : ConnectListener {
    // The client connection that occupies the queue. Nothing accepts it, so it stays queued while
    // the listener is open.
    int filler = -1;
    // With a backlog of 0, Linux still queues one finished connection, and the filler takes that
    // place. It has to connect here, before a test dials the port, or the test's own connection
    // would be the one that succeeds.
    SilentListener() : ConnectListener(0) {
        filler = VSocketOpen(false, kVSockStream);
        VSockAddr address = Loopback(port);
        VSocketConnect(filler, &address);
    }
    ~SilentListener() { VSocketClose(filler); }
};

// Counts directory entries, not descriptors: ".", ".." and the descriptor opendir itself holds are
// included. With 0, 1 and 2 open the result is 6. The surplus is the same in every call, so
// compare two results and don't read one as an absolute number.
int OpenDescriptors() {
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dir && readdir(dir))
        ++count;
    if (dir)
        closedir(dir);
    return count;
}

class VTcpConnectTest : public ::testing::Test {
protected:
    void SetUp() override {
        VDnsSetLookupForTest(ConnectStandIn);
        VDnsClearCacheForTest();
        gLookupDelayMs = 0;
    }
    void TearDown() override {
        VDnsResolver::Shutdown();
        VDnsSetLookupForTest(nullptr);
        VNetSetIPv6ProbeTarget(nullptr);
    }
};

// Lower-case hex, two digits a byte, to match the lines the fake proxy prints: "h" (0x68) becomes
// "68".
std::string HexOf(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned so that bytes from 0x80 up give a shift result of 8 to 15; a
    // signed char would index before the start of the table.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The families take turns, each keeping its own order, and when one runs out the rest of the other
// follows unchanged. In the third case the single IPv6 address goes first, then the three IPv4
// ones in input order. The last case shows that a preference for an absent family changes nothing.
TEST(VTcpInterleaveTest, AlternatesFamiliesStartingWithThePreferredOne) {
    struct Case {
        std::vector<const char *> input;
        bool preferIPv6;
        std::vector<const char *> expected;
    } cases[] = {
        {{"10.0.0.1", "10.0.0.2", "::3", "::4"}, true, {"::3", "10.0.0.1", "::4", "10.0.0.2"}},
        {{"10.0.0.1", "10.0.0.2", "::3", "::4"}, false, {"10.0.0.1", "::3", "10.0.0.2", "::4"}},
        {{"10.0.0.1", "10.0.0.2", "10.0.0.3", "::4"}, true, {"::4", "10.0.0.1", "10.0.0.2", "10.0.0.3"}},
        {{"::1", "10.0.0.1", "::2", "::3", "::4"}, false, {"10.0.0.1", "::1", "::2", "::3", "::4"}},
        {{"::1", "::2"}, false, {"::1", "::2"}},
    };
    for (const Case &c : cases) {
        // The output has as many entries as the input: the function reorders addresses and neither
        // drops nor adds one.
        std::vector<VSockAddr> in(c.input.size()), out(c.input.size()), want(c.input.size());
        for (size_t i = 0; i < c.input.size(); ++i) {
            VSockAddr::FromLiteral(&in[i], c.input[i], 0);
            VSockAddr::FromLiteral(&want[i], c.expected[i], 0);
        }
        VTcpInterleaveFamilies(in.data(), static_cast<int32_t>(in.size()), c.preferIPv6, out.data());
        for (size_t i = 0; i < in.size(); ++i)
            EXPECT_TRUE(VSockAddr::Equals(&out[i], &want[i])) << c.input[0] << " case, position " << i;
    }
}

// Parts are read as decimal even with leading zeros, so "010" is 10 and not octal 8, and "00255"
// is accepted because the value counts, not the number of digits. Exactly four non-empty parts of
// at most 255 are needed, with no sign, hex prefix or trailing dot.
TEST(VTcpInterleaveTest, DottedIPv4AsTheSocksClientsReadIt) {
    struct Case {
        const char *text;
        bool ok;
        uint8_t bytes[4];
    } cases[] = {{"192.0.2.1", true, {192, 0, 2, 1}},   {"010.001.0.00255", true, {10, 1, 0, 255}},
                 {"256.0.0.1", false, {}},              {"1.2.3", false, {}},
                 {"1.2.3.4.5", false, {}},              {"1..3.4", false, {}},
                 {"1.2.3.4.", false, {}},               {"+1.2.3.4", false, {}},
                 {"0x1.2.3.4", false, {}},              {"", false, {}}};
    for (const Case &c : cases) {
        // Filled with 9, a value that neither accepted case expects, so a byte the parser failed
        // to write shows up in the comparison. For rejected text the contents are not checked.
        uint8_t out[4] = {9, 9, 9, 9};
        EXPECT_EQ(VTcpParseDottedIPv4(c.text, out), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(memcmp(out, c.bytes, 4), 0) << c.text;
    }
}

TEST_F(VTcpConnectTest, ConnectByNameRacesBothFamiliesAndPrefersTheRoutedOne) {
    ConnectListener v4;
    RunInCoroutine([&](VEventLoop *loop) {
        // ::1 is routed, so IPv6 goes first; nothing listens there on this port and the IPv4 address wins.
        VNetSetIPv6ProbeTarget("::1");
        VTcpStream stream(loop);
        EXPECT_TRUE(stream.Connect("dual.test", v4.port, 3000));
        EXPECT_EQ(stream.result, kVNetOk);
        EXPECT_GE(stream.resolveMs, 0);
        VTcpStream unknown(loop);
        EXPECT_FALSE(unknown.Connect("unknown.test", v4.port, 3000));
        EXPECT_EQ(unknown.result, kVNetNoName);
        // A thread restricted to IPv6 resolves only IPv6 addresses, and nothing listens on ::1 here.
        int32_t previous = VTcpStream::SetThreadFamily(6);
        // The stream takes its family from the thread when it is constructed. The thread's setting
        // is restored before Connect runs, and the connect is still expected to use IPv6 only.
        VTcpStream sixOnly(loop);
        VTcpStream::SetThreadFamily(previous);
        EXPECT_FALSE(sixOnly.Connect("dual.test", v4.port, 3000));
        // "dual.test" shrinks to ::1, which is an address, so the refusal counts as a failed
        // connect and not as an unknown name.
        EXPECT_EQ(sixOnly.result, kVNetConnectFailed);
        VTcpStream v4Only(loop);
        // The same restriction set on one stream directly, without touching the thread's setting.
        v4Only.family = 4;
        EXPECT_FALSE(v4Only.Connect("::1", v4.port, 3000));
        EXPECT_EQ(v4Only.result, kVNetNoName) << "a literal of the excluded family resolves to nothing";
    });
}

TEST_F(VTcpConnectTest, SystemLookupOfLocalhost) {
    VDnsSetLookupForTest(nullptr);
    ConnectListener v4;
    RunInCoroutine([&](VEventLoop *loop) {
        VTcpStream stream(loop);
        EXPECT_TRUE(stream.Connect("localhost", v4.port, 3000));
    });
}

TEST_F(VTcpConnectTest, AllRefusedFailsAsSoonAsTheLastFails) {
    // Sixteen refusals: waiting out the stagger after each would take 15 staggers (3.75 s); at once they take
    // a few milliseconds, so half of that bound leaves a busy machine plenty.
    constexpr int kRefused = 16;
    RunInCoroutine([&](VEventLoop *loop) {
        std::vector<VSockAddr> addresses;
        for (int i = 0; i < kRefused; ++i)
            addresses.push_back(Loopback(RefusedPort()));
        VTcpStream stream(loop);
        uint64_t started = VOsMonotonicMs();
        // ConnectRace takes ready addresses, so no lookup time is in the measurement. The limit
        // works out as 15 * 250 / 2 = 1875 ms, far below the 30 s budget.
        EXPECT_FALSE(stream.ConnectRace(addresses.data(), kRefused, 30000));
        EXPECT_LT(VOsMonotonicMs() - started, (kRefused - 1) * kVTcpRaceStaggerMs / 2)
            << "refusals start the next attempt at once";
        EXPECT_EQ(stream.result, kVNetConnectFailed);
        // result holds the general outcome, while lastError keeps the socket error behind it, here
        // the refusal.
        EXPECT_EQ(stream.lastError, kVErrConnectionRefused);
    });
}

TEST_F(VTcpConnectTest, OnlyTheFirstSixteenAddressesAreTried) {
    ConnectListener open;
    RunInCoroutine([&](VEventLoop *loop) {
        std::vector<VSockAddr> addresses;
        uint16_t refused = RefusedPort();
        // Indexes 0 to 15 are refused and 16 to 19 reach the open listener, so a race that looked
        // past its sixteenth entry would succeed.
        for (int i = 0; i < 16; ++i)
            addresses.push_back(Loopback(refused));
        for (int i = 0; i < 4; ++i)
            addresses.push_back(Loopback(open.port));
        VTcpStream stream(loop);
        EXPECT_FALSE(stream.ConnectRace(addresses.data(), 20, 5000));
        EXPECT_EQ(stream.result, kVNetConnectFailed);
        VTcpStream second(loop);
        // Starting at index 4, the same array offers 12 refused addresses and then the open ones,
        // so the thirteenth attempt connects. This shows that the first failure came from the cap
        // and not from the addresses.
        EXPECT_TRUE(second.ConnectRace(addresses.data() + 4, 16, 5000)) << "the 17th address works";
    });
}

TEST_F(VTcpConnectTest, SecondAddressWinsAfterTheStaggerWhenTheFirstDropsTheSyn) {
    SilentListener silent;
    ConnectListener open;
    // Counted once both listeners exist, so their sockets are in both counts and a difference can
    // only come from the race.
    int before = OpenDescriptors();
    RunInCoroutine([&](VEventLoop *loop) {
        VSockAddr addresses[2] = {Loopback(silent.port), Loopback(open.port)};
        VTcpStream stream(loop);
        uint64_t started = VOsMonotonicMs();
        ASSERT_TRUE(stream.ConnectRace(addresses, 2, 30000));
        uint64_t took = VOsMonotonicMs() - started;
        // The 10 ms of slack allows for timer and clock rounding. A shorter time would mean the
        // second attempt did not wait for the first.
        EXPECT_GE(took, kVTcpRaceStaggerMs - 10);
        EXPECT_LT(took, 15000u) << "the second attempt started at the stagger, not at the budget's end";
        sockaddr_storage storage;
        socklen_t length = sizeof(storage);
        // The peer's port tells which attempt won. Both addresses are IPv4, so reading the storage
        // as sockaddr_in is valid.
        ASSERT_EQ(getpeername(stream.socket, reinterpret_cast<sockaddr *>(&storage), &length), 0);
        EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in *>(&storage)->sin_port), open.port);
        // Gives back the winner's descriptor before the second count, which leaves a forgotten
        // loser as the thing that count would reveal.
        stream.Close();
    });
    EXPECT_EQ(OpenDescriptors(), before) << "the losing attempt's socket was closed";
}

TEST_F(VTcpConnectTest, TimeBudgetIsSharedBetweenLookupAndConnect) {
    SilentListener silent;
    RunInCoroutine([&](VEventLoop *loop) {
        // The lookup may take half of the budget: 2 s of a 6 s budget leaves 4 s for the connect, so the
        // whole call takes the budget; a connect given a budget of its own would take 8 s.
        gLookupDelayMs = 2000;
        // The silent listener makes the connect phase run until its time is up, so the total shows
        // how much of the budget was left after the lookup.
        VTcpStream stream(loop);
        uint64_t started = VOsMonotonicMs();
        EXPECT_FALSE(stream.Connect("v4.test", silent.port, 6000));
        uint64_t took = VOsMonotonicMs() - started;
        EXPECT_EQ(stream.result, kVNetTimedOut);
        EXPECT_EQ(stream.lastError, kVErrTimedOut);
        EXPECT_GE(stream.resolveMs, 1990);
        EXPECT_GE(took, 5990u);
        // Lies between the shared budget of 6 s and the 8 s that separate budgets would take.
        EXPECT_LT(took, 7500u);
        // With 4 s the lookup gets 2 s; a 5 s lookup misses it and the name counts as not resolved, after the
        // lookup's share rather than the whole budget.
        VDnsClearCacheForTest();
        // The cache had to be emptied first: "v4.test" was resolved above, and a cached answer
        // would return without this delay.
        gLookupDelayMs = 5000;
        VTcpStream shortBudget(loop);
        started = VOsMonotonicMs();
        EXPECT_FALSE(shortBudget.Connect("v4.test", silent.port, 4000));
        EXPECT_EQ(shortBudget.result, kVNetNoName);
        // Lies between the lookup's 2 s share and the full 4 s, so waiting out the whole budget
        // fails the check.
        EXPECT_LT(VOsMonotonicMs() - started, 3800u);
    });
}

// SOCKS against the recording fake.

struct SocksCase {
    const char *name;
    int version; // 4 or 5
    // The behaviour word passed to the fake, such as "ok", "reject" or "truncated".
    const char *reply;
    const char *target;
    uint16_t targetPort;
    const char *user;     // SOCKS4 user id, SOCKS5 user
    const char *password; // SOCKS5 only
    bool proxyResolves;   // SOCKS4 only
    bool ok;
    // One entry per message, in sending order. An empty list means the requests of that case are
    // not compared.
    std::vector<std::string> lines; // expected request lines, hex
};

TEST_F(VTcpConnectTest, SocksPeerRequestsMatchTheWireFormatAndBadRepliesFail) {
    const SocksCase cases[] = {
        {"socks4 address", 4, "ok", "192.0.2.7", 0x1234, "bob", nullptr, false, true,
         {"04011234c0000207626f6200"}},
        {"socks4a name", 4, "ok", "host.test", 80, nullptr, nullptr, true, true,
         {"0401005000000001" "00" + HexOf("host.test") + "00"}},
        {"socks4 resolved here", 4, "ok", "v4.test", 80, "", nullptr, false, true, {"040100507f00000100"}},
        {"socks4 rejected", 4, "reject", "192.0.2.7", 80, nullptr, nullptr, false, false, {"04010050c000020700"}},
        {"socks4 wrong version", 4, "badversion", "192.0.2.7", 80, nullptr, nullptr, false, false, {}},
        {"socks4 truncated", 4, "truncated", "192.0.2.7", 80, nullptr, nullptr, false, false, {}},
        {"socks5 ipv4", 5, "ok", "192.0.2.7", 443, nullptr, nullptr, false, true,
         {"050100", "05010001c000020701bb"}},
        {"socks5 name", 5, "ok", "host.test", 443, "", "", false, true,
         {"050100", "0501000309" + HexOf("host.test") + "01bb"}},
        {"socks5 bracketed ipv6", 5, "ok", "[2001:db8::5]", 443, nullptr, nullptr, false, true,
         {"050100", "0501000420010db800000000000000000000000501bb"}},
        {"socks5 wrong version", 5, "badversion", "192.0.2.7", 443, nullptr, nullptr, false, false, {"050100"}},
        {"socks5 no method", 5, "method255", "192.0.2.7", 443, nullptr, nullptr, false, false, {"050100"}},
        {"socks5 refused", 5, "reject", "192.0.2.7", 443, nullptr, nullptr, false, false, {}},
        {"socks5 truncated", 5, "truncated", "192.0.2.7", 443, nullptr, nullptr, false, false, {}},
    };
    for (const SocksCase &c : cases) {
        StreamPeer fake({c.version == 4 ? "socks4" : "socks5", c.reply});
        ASSERT_NE(fake.port, 0) << c.name;
        RunInCoroutine([&](VEventLoop *loop) {
            VTcpStream stream(loop);
            bool ok = c.version == 4 ? stream.ConnectSocks4(c.target, c.targetPort, "127.0.0.1", fake.port, c.user,
                                                            c.proxyResolves, 3000)
                                     : stream.ConnectSocks5(c.target, c.targetPort, "127.0.0.1", fake.port, c.user,
                                                            c.password, 3000);
            EXPECT_EQ(ok, c.ok) << c.name;
            // A bad or refusing reply closes the stream but leaves result at kVNetOk, because the
            // TCP connection to the proxy did succeed. Callers therefore have to go by the return
            // value, not by result.
            if (!ok) {
                EXPECT_TRUE(stream.closed) << c.name;
                EXPECT_EQ(stream.result, kVNetOk) << c.name;
            }
            // The fake sends "tunnel" right behind its SOCKS5 reply. A client that read too little
            // of the reply would find leftover reply bytes here, and one that read too much would
            // have swallowed the start of the word.
            if (ok && c.version == 5) {
                uint8_t tunnel[6];
                int32_t got = 0;
                // Read may return fewer bytes than asked for, so the pieces are collected until
                // all six are in.
                while (got < 6) {
                    int32_t r = stream.Read(tunnel + got, 6 - got, 2000);
                    ASSERT_GT(r, 0) << c.name;
                    got += r;
                }
                EXPECT_EQ(memcmp(tunnel, "tunnel", 6), 0) << c.name << ": the reply tail was not consumed exactly";
            }
        });
        for (const std::string &line : c.lines)
            EXPECT_EQ(fake.ReadLine(), line) << c.name;
    }
}

TEST_F(VTcpConnectTest, SocksPeerCredentialsAndTheirLimits) {
    {
        StreamPeer fake({"socks5", "ok", "creds"});
        RunInCoroutine([&](VEventLoop *loop) {
            VTcpStream stream(loop);
            EXPECT_TRUE(stream.ConnectSocks5("192.0.2.7", 80, "127.0.0.1", fake.port, "user", "pass", 3000));
        });
        // Having a user makes the client offer two methods: 00, no authentication, and 02, user
        // and password.
        EXPECT_EQ(fake.ReadLine(), "05020002");
        // The login message is 01, then each text behind its length: 04 "user", 04 "pass".
        EXPECT_EQ(fake.ReadLine(), "010475736572" "0470617373");
    }
    {
        // A one-letter user with an empty password is offered, but cannot be sent once the proxy asks for it.
        StreamPeer fake({"socks5", "ok", "creds"});
        RunInCoroutine([&](VEventLoop *loop) {
            VTcpStream stream(loop);
            EXPECT_FALSE(stream.ConnectSocks5("192.0.2.7", 80, "127.0.0.1", fake.port, "u", "", 3000));
            EXPECT_TRUE(stream.closed);
        });
        EXPECT_EQ(fake.ReadLine(), "05020002");
    }
    RunInCoroutine([&](VEventLoop *loop) {
        VTcpStream stream(loop);
        // One byte more than the 255 that a SOCKS5 length byte can express.
        std::string longName(256, 'a');
        // A user with a null password is refused before dialling, unlike the empty password above,
        // which gets as far as the proxy's request for it.
        EXPECT_FALSE(stream.ConnectSocks5("192.0.2.7", 80, "127.0.0.1", 1, "user", nullptr, 100));
        EXPECT_FALSE(stream.ConnectSocks5(longName.c_str(), 80, "127.0.0.1", 1, nullptr, nullptr, 100));
        EXPECT_FALSE(stream.ConnectSocks4("192.0.2.7", 80, "127.0.0.1", 1, longName.c_str(), false, 100));
        EXPECT_FALSE(stream.ConnectSocks4("", 80, "127.0.0.1", 1, nullptr, false, 100));
        EXPECT_FALSE(stream.closed) << "argument refusals change nothing";
        // No socket was opened, so the four calls failed on their arguments and not on a refused
        // connection to port 1.
        EXPECT_EQ(stream.socket, -1);
    });
}

TEST_F(VTcpConnectTest, StallingSocksProxyEndsWithinTheBudget) {
    for (const char *version : {"socks4", "socks5"}) {
        StreamPeer fake({version, "stall"});
        RunInCoroutine([&](VEventLoop *loop) {
            VTcpStream stream(loop);
            uint64_t started = VOsMonotonicMs();
            // Index 5 is the digit at the end of "socks4" or "socks5".
            bool ok = version[5] == '4'
                          ? stream.ConnectSocks4("192.0.2.7", 80, "127.0.0.1", fake.port, nullptr, false, 300)
                          : stream.ConnectSocks5("192.0.2.7", 80, "127.0.0.1", fake.port, nullptr, nullptr, 300);
            uint64_t took = VOsMonotonicMs() - started;
            EXPECT_FALSE(ok) << version;
            // Running out of time during the handshake does set result, in contrast to a bad
            // reply, which leaves it at kVNetOk.
            EXPECT_EQ(stream.result, kVNetTimedOut) << version;
            EXPECT_EQ(stream.lastError, kVErrTimedOut) << version;
            EXPECT_GE(took, 280u) << version;
            EXPECT_LT(took, 4000u) << version << ": well before the fake ends its 5-second stall";
        });
    }
}

// SOCKS against real proxies.

// TempDir is a fresh folder under the temporary folder, removed with its files.
struct TempDir {
    // Empty when the folder could not be created; the destructor then has nothing to remove.
    std::string path;
    TempDir() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/velora-socks-XXXXXX";
        if (mkdtemp(pattern))
            path = pattern;
    }
    ~TempDir() {
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
};

// WaitForPort waits until something listens on 127.0.0.1:|port| (up to 30 s: a busy machine starts a proxy
// slowly).
bool WaitForPort(uint16_t port) {
    // 1500 tries with 20 ms between them make up the 30 s.
    for (int i = 0; i < 1500; ++i) {
        // Each try opens a new socket, since one whose connect failed cannot be relied on for
        // another attempt. The try that succeeds is closed without sending anything, so the proxy
        // sees one empty connection before the real ones.
        int s = VSocketOpen(false, kVSockStream);
        VSockAddr address = Loopback(port);
        bool ok = VSocketConnect(s, &address);
        VSocketClose(s);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// EchoThrough checks that bytes written through |stream| come back from the echo peer behind the proxy.
void EchoThrough(VTcpStream *stream, const char *label) {
    const char message[] = "through the proxy";
    // Leaves out the terminating zero: 17 bytes are sent and the same number is awaited.
    int32_t length = static_cast<int32_t>(sizeof(message) - 1);
    ASSERT_EQ(stream->Write(reinterpret_cast<const uint8_t *>(message), length), length) << label;
    char back[64] = {};
    int32_t got = 0;
    while (got < length) {
        int32_t r = stream->Read(reinterpret_cast<uint8_t *>(back) + got, length - got, 3000);
        // A failed ASSERT leaves this function only; the calling test body goes on.
        ASSERT_GT(r, 0) << label;
        got += r;
    }
    EXPECT_EQ(std::string(back, static_cast<size_t>(got)), message) << label;
}

// Returns an empty string when the file cannot be opened, so it can be used in a failure message
// even if the proxy wrote no log.
std::string ReadWholeFile(const std::string &path) {
    std::string text;
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
        text.append(buffer, n);
    fclose(f);
    return text;
}

bool HaveProgram(const char *path) {
    return access(path, X_OK) == 0;
}

TEST_F(VTcpConnectTest, MicrosocksPeerTunnelsWithAndWithoutCredentials) {
    if (!HaveProgram("/usr/bin/microsocks"))
        GTEST_SKIP() << "microsocks is not installed";
    for (bool credentials : {false, true}) {
        StreamPeer echo({"echo"});
        // The port has to be chosen before the start because it goes on the proxy's command line;
        // WaitForPort then makes sure the proxy has taken it.
        uint16_t port = RefusedPort();
        std::vector<std::string> argv = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
        if (credentials)
            argv.insert(argv.end(), {"-u", "alice", "-P", "s3cret"});
        Peer proxy(argv);
        ASSERT_TRUE(WaitForPort(port));
        RunInCoroutine([&](VEventLoop *loop) {
            VTcpStream stream(loop);
            ASSERT_TRUE(stream.ConnectSocks5("127.0.0.1", echo.port, "127.0.0.1", port,
                                             credentials ? "alice" : nullptr, credentials ? "s3cret" : nullptr,
                                             3000));
            EchoThrough(&stream, credentials ? "microsocks with credentials" : "microsocks");
            if (credentials) {
                // Without this check a proxy that ignored its credentials would pass as well. It
                // applies to the second round only, as the first proxy runs without a login.
                VTcpStream wrong(loop);
                EXPECT_FALSE(wrong.ConnectSocks5("127.0.0.1", echo.port, "127.0.0.1", port, "alice", "wrong", 3000));
            }
        });
    }
}

TEST_F(VTcpConnectTest, DantePeerTunnelsSocks4AndSocks5) {
    if (!HaveProgram("/usr/sbin/danted"))
        GTEST_SKIP() << "dante-server is not installed";
    if (geteuid() != 0)
        GTEST_SKIP() << "dante needs root for its privileged user";
    for (int version : {4, 5}) {
        StreamPeer echo({"echo"});
        ASSERT_NE(echo.port, 0);
        // Declared before the proxy so that it is destroyed after it: the daemon keeps its log and
        // pid file in this folder.
        TempDir dir;
        uint16_t port = RefusedPort();
        std::string config = dir.path + "/danted.conf";
        FILE *f = fopen(config.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f,
                "logoutput: %s/danted.log\n"
                "internal: 127.0.0.1 port = %u\n"
                "external: 127.0.0.1\n"
                "clientmethod: none\n"
                "socksmethod: none\n"
                "user.privileged: root\n"
                "user.unprivileged: nobody\n"
                "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 log: error connect }\n"
                "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 log: error connect\n protocol: tcp }\n",
                dir.path.c_str(), port);
        // Closing flushes the buffered text, so it has to happen before the daemon starts and
        // reads its configuration.
        fclose(f);
        Peer proxy({"/usr/sbin/danted", "-f", config, "-p", dir.path + "/danted.pid"});
        proxy.stopSignal = SIGTERM;
        ASSERT_TRUE(WaitForPort(port));
        // The daemon listens before its worker processes are up; on a loaded machine the first request can
        // wait seconds for them, so the limit here is generous (the proxy's speed is not under test).
        const uint32_t limitMs = 20000;
        RunInCoroutine([&](VEventLoop *loop) {
            VTcpStream stream(loop);
            bool ok = version == 4
                          ? stream.ConnectSocks4("127.0.0.1", echo.port, "127.0.0.1", port, "tester", false, limitMs)
                          : stream.ConnectSocks5("127.0.0.1", echo.port, "127.0.0.1", port, nullptr, nullptr, limitMs);
            // The message is built only when the assertion fails, so the log is read at that
            // moment, while the folder still exists.
            ASSERT_TRUE(ok) << "dante SOCKS" << version << " result " << static_cast<int>(stream.result)
                            << " error " << static_cast<int>(stream.lastError) << ", its log:\n"
                            << ReadWholeFile(dir.path + "/danted.log");
            EchoThrough(&stream, version == 4 ? "dante SOCKS4" : "dante SOCKS5");
        }, 3 * limitMs);
    }
}

} // namespace
