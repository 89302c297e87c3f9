// The resolver and the connection race on the system's real lookup path. Each scenario runs this test program
// again inside a private network and mount namespace (`unshare --net --mount`): loopback is brought up, a
// hosts file, a resolv.conf naming 127.0.0.1 and an nsswitch.conf ("files dns") are mounted over the
// machine's, and a DNS peer (tests/data/net/dns_peer.py, python3-dnslib) answers on 127.0.0.1:53 and logs every
// question. Nothing of the machine's own configuration changes. Where no namespace can be made the scenarios
// are skipped with a message; the resolver's logic is covered without them by the stand-in tests.
#include "tests/velora/VClasses/Base/OsTestSupport.h"
#include "velora/VClasses/Net/VDnsResolver.h"
#include "velora/VClasses/Net/VSocket.h"
#include "velora/VClasses/Net/VTcpStream.h"

#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

using nettest::RunInCoroutine;

namespace {

const char kNetChildScenario[] = "VELORA_NET_CHILD_SCENARIO";
const char kNetChildDir[] = "VELORA_NET_CHILD_DIR";

bool WriteText(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

std::string ReadText(const std::string &path) {
    std::string text;
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    fclose(f);
    return text;
}

// QuestionCount counts the lines "NAME TYPE" the DNS peer logged.
int QuestionCount(const std::string &dir, const std::string &line) {
    std::string log = ReadText(dir + "/questions.log");
    int count = 0;
    for (size_t at = 0; (at = log.find(line + "\n", at)) != std::string::npos; at += line.size())
        if (at == 0 || log[at - 1] == '\n')
            ++count;
    return count;
}

// RunScenario runs the child test for |scenario| in a fresh namespace; false when none can be made.
bool RunScenario(const std::string &scenario, std::string *output) {
    std::string probe;
    if (ostest::Shell("unshare --net --mount true", &probe) != 0)
        return false;
    char pattern[] = "/tmp/velora-dns-XXXXXX";
    if (!mkdtemp(pattern))
        return false;
    std::string dir = pattern;
    EXPECT_TRUE(WriteText(dir + "/hosts", "127.0.0.1 localhost\n::1 localhost\n192.0.2.50 fromhosts.test\n"));
    EXPECT_TRUE(WriteText(dir + "/resolv.conf", "nameserver 127.0.0.1\noptions timeout:5 attempts:1\n"));
    EXPECT_TRUE(WriteText(dir + "/nsswitch.conf", "hosts: files dns\n"));
    std::string peer = std::string(VELORA_TEST_DATA_DIR) + "/net/dns_peer.py";
    std::string inside =
        "ip link set lo up && "
        "mount --bind " + dir + "/hosts /etc/hosts && "
        "mount --bind " + dir + "/resolv.conf /etc/resolv.conf && "
        "mount --bind " + dir + "/nsswitch.conf /etc/nsswitch.conf && "
        "{ /usr/bin/python3 " + peer + " 127.0.0.1 53 " + dir + "/questions.log > " + dir + "/peer.out 2>&1 & "
        "peer=$!; "
        "for i in $(seq 300); do grep -q ready " + dir + "/peer.out && break; sleep 0.1; done; "
        "env " + kNetChildScenario + "=" + scenario + " " + kNetChildDir + "=" + dir + " '" + ostest::SelfPath() +
        "' --gtest_filter=VDnsNamespacePeer.Child; status=$?; kill $peer; cat " + dir + "/peer.out; "
        "exit $status; }";
    int status = ostest::Shell("unshare --net --mount sh -c '" + inside + "'", output);
    EXPECT_EQ(status, 0) << scenario << ":\n" << *output;
    std::string removed;
    ostest::Shell("rm -rf '" + dir + "'", &removed);
    return true;
}

std::set<std::string> Texts(const VSockAddr *addresses, int32_t count) {
    std::set<std::string> texts;
    for (int32_t i = 0; i < count; ++i) {
        char text[INET6_ADDRSTRLEN] = {};
        bool ipv6 = addresses[i].family == kVFamilyIPv6;
        inet_ntop(ipv6 ? AF_INET6 : AF_INET, addresses[i].address, text, sizeof text);
        texts.insert(text);
    }
    return texts;
}

int32_t Resolve(VEventLoop *loop, const char *host, int32_t family, uint32_t timeoutMs, VSockAddr *out) {
    VDnsQuery query(loop);
    return query.Resolve(host, out, kVDnsMaxAddresses, family, timeoutMs);
}

// LookupsScenario: several A and AAAA answers, the hosts file first, an unknown name, a time-out that still
// fills the cache, and letter case keyed apart.
void LookupsScenario(const std::string &dir) {
    RunInCoroutine([&](VEventLoop *loop) {
        VSockAddr out[kVDnsMaxAddresses];
        int32_t count = Resolve(loop, "multi.test", 0, 5000, out);
        EXPECT_EQ(Texts(out, count),
                  (std::set<std::string>{"192.0.2.1", "192.0.2.2", "2001:db8::1", "2001:db8::2"}));
        count = Resolve(loop, "multi.test", 4, 5000, out);
        EXPECT_EQ(Texts(out, count), (std::set<std::string>{"192.0.2.1", "192.0.2.2"}));
        count = Resolve(loop, "multi.test", 6, 5000, out);
        EXPECT_EQ(Texts(out, count), (std::set<std::string>{"2001:db8::1", "2001:db8::2"}));
        EXPECT_EQ(QuestionCount(dir, "multi.test. A"), 1) << "the family filters are answered from the cache";

        count = Resolve(loop, "fromhosts.test", 0, 5000, out);
        EXPECT_EQ(Texts(out, count), (std::set<std::string>{"192.0.2.50"}));
        EXPECT_EQ(QuestionCount(dir, "fromhosts.test. A"), 0) << "the hosts file answers first";
        EXPECT_EQ(Resolve(loop, "nothere.test", 0, 5000, out), 0);

        EXPECT_EQ(Resolve(loop, "MULTI.test", 4, 5000, out), 2);
        EXPECT_EQ(QuestionCount(dir, "multi.test. A"), 2) << "another spelling is another cache entry";

        EXPECT_EQ(Resolve(loop, "slow.test", 0, 1, out), 0) << "the answer comes after 400 ms";
    });
    // The abandoned lookup still fills the cache: wait for it there, then resolve without a new question.
    VSockAddr cached[kVDnsMaxAddresses];
    int32_t cachedCount = 0;
    for (int i = 0; i < 1500 && cachedCount == 0; ++i) { // up to 30 s
        cachedCount = VDnsResolver::LookupCached("slow.test", 0, cached, kVDnsMaxAddresses, nullptr);
        if (cachedCount == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(cachedCount, 1);
    int asked = QuestionCount(dir, "slow.test. A");
    EXPECT_EQ(asked, 1);
    RunInCoroutine([&](VEventLoop *loop) {
        VSockAddr out[kVDnsMaxAddresses];
        int32_t count = Resolve(loop, "slow.test", 4, 50, out);
        EXPECT_EQ(Texts(out, count), (std::set<std::string>{"192.0.2.9"}));
    });
    EXPECT_EQ(QuestionCount(dir, "slow.test. A"), asked);
}

// AcceptedOn answers which of |listeners| holds a connection: its index, or -1.
int AcceptedOn(const int *listeners, int count) {
    std::vector<pollfd> fds;
    for (int i = 0; i < count; ++i)
        fds.push_back({listeners[i], POLLIN, 0});
    if (poll(fds.data(), fds.size(), 2000) <= 0)
        return -1;
    for (int i = 0; i < count; ++i) {
        if (fds[i].revents & POLLIN) {
            int c = accept(listeners[i], nullptr, nullptr);
            if (c >= 0)
                close(c);
            return i;
        }
    }
    return -1;
}

// RaceScenario: a name with one IPv4 and one IPv6 loopback address, both listening. The race starts with
// IPv6 only while the probe target has a route, which the namespace gains half-way.
void RaceScenario() {
    int listeners[2] = {-1, -1};
    uint16_t port = 0;
    const char *literals[2] = {"127.0.0.1", "::1"};
    for (int i = 0; i < 2; ++i) {
        VSockAddr address;
        VSockAddr::FromLiteral(&address, literals[i], port);
        listeners[i] = VSocketOpen(i == 1, kVSockStream);
        ASSERT_TRUE(VSocketBind(listeners[i], &address)) << literals[i];
        ASSERT_EQ(listen(listeners[i], 8), 0);
        ASSERT_TRUE(VSocketLocalAddress(listeners[i], &address));
        port = address.port;
    }
    VNetSetIPv6ProbeTarget("2001:db8::99");
    struct Row {
        const char *routeCommand;
        bool routed;
        int winner;
    } rows[] = {
        {nullptr, false, 0},
        {"ip -6 route add 2001:db8::/32 dev lo", true, 1},
    };
    for (const Row &row : rows) {
        if (row.routeCommand) {
            std::string output;
            ASSERT_EQ(ostest::Shell(row.routeCommand, &output), 0) << output;
        }
        EXPECT_EQ(VNetHasIPv6Route(), row.routed);
        RunInCoroutine([&](VEventLoop *loop) {
            VTcpStream stream(loop);
            ASSERT_TRUE(stream.Connect("dual.test", port, 5000));
            EXPECT_EQ(AcceptedOn(listeners, 2), row.winner) << "route " << row.routed;
        });
    }
    VNetSetIPv6ProbeTarget(nullptr);
    for (int s : listeners)
        VSocketClose(s);
}

} // namespace

TEST(VDnsNamespacePeer, LookupsThroughTheSystemResolverAndARealDnsPeer) {
    std::string output;
    if (!RunScenario("lookups", &output))
        GTEST_SKIP() << "no network namespace can be made here (unshare --net --mount)";
}

TEST(VDnsNamespacePeer, RaceStartsWithIPv6OnlyWhenTheProbeTargetHasARoute) {
    std::string output;
    if (!RunScenario("race", &output))
        GTEST_SKIP() << "no network namespace can be made here (unshare --net --mount)";
}

// Child is the part that runs inside the namespace; on its own it has nothing to do.
TEST(VDnsNamespacePeer, Child) {
    const char *scenario = getenv(kNetChildScenario);
    const char *dir = getenv(kNetChildDir);
    if (!scenario || !dir)
        GTEST_SKIP() << "runs only inside the namespace its parent test makes";
    if (std::string(scenario) == "lookups")
        LookupsScenario(dir);
    else if (std::string(scenario) == "race")
        RaceScenario();
    else
        FAIL() << "unknown scenario " << scenario;
    VDnsResolver::Shutdown();
}
