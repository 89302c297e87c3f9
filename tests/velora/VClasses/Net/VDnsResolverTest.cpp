// The name resolver: immediate answers for literals, the worker and its hand-over to the caller's loop, time-
// outs, the cache (letter case, lifetime, eviction), loops that vanish before their answer, and shutdown. A
// stand-in for the system lookup (through the resolver's test seam) answers reserved .test names with fixed
// addresses, optionally after a delay, and counts its calls; one test asks the system for localhost.
#include "velora/VClasses/Net/VDnsResolver.h"

#include "NetTestSupport.h"
#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VTime.h"
#include "velora/VClasses/Net/VDnsResolverInternal.h"

#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>
#include <thread>

using nettest::RunInCoroutine;

namespace {

// How long a test waits for the worker to store an answer in the cache (generous: a busy machine is slow),
// and how often it looks.
constexpr int kCachedAnswerWaitMs = 30000;
constexpr int kCachedAnswerPollMs = 5;

std::atomic<int> gLookups{0};
std::atomic<int> gDelayMs{0};
std::atomic<uint64_t> gClockOffset{0};

uint64_t TestClock() {
    return VTimeNowMonotonicMs() + gClockOffset.load();
}

// StandIn answers every name ending in ".test" with 192.0.2.1, 2001:db8::1 and 192.0.2.1 again (a repeat the
// resolver drops), and every other name with nothing.
VSockAddrList *StandIn(const char *host, uint16_t port, int) {
    ++gLookups;
    if (int delay = gDelayMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    size_t length = strlen(host);
    if (length < 5 || strcmp(host + length - 5, ".test") != 0)
        return nullptr;
    const char *literals[] = {"192.0.2.1", "2001:db8::1", "192.0.2.1"};
    VSockAddrList *head = nullptr;
    VSockAddrList **tail = &head;
    for (const char *literal : literals) {
        VSockAddrList *item = static_cast<VSockAddrList *>(VMalloc(sizeof(VSockAddrList)));
        VSockAddr::FromLiteral(&item->addr, literal, port);
        item->next = nullptr;
        *tail = item;
        tail = &item->next;
    }
    return head;
}

class VDnsResolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        VDnsSetLookupForTest(StandIn);
        VDnsSetClockForTest(TestClock);
        VDnsClearCacheForTest();
        gLookups = 0;
        gDelayMs = 0;
        gClockOffset = 0;
    }
    void TearDown() override {
        VDnsResolver::Shutdown(); // waits for lookups still running
        VDnsSetLookupForTest(nullptr);
        VDnsSetClockForTest(nullptr);
    }

    // WaitForCachedAnswer turns |loop| until the cache holds an answer for |host| (true), or a generous bound
    // passed (false): the worker stores an answer after its lookup returned.
    static bool WaitForCachedAnswer(VEventLoop *loop, const char *host) {
        VSockAddr cached[kVDnsMaxAddresses];
        for (int waited = 0; waited < kCachedAnswerWaitMs; waited += kCachedAnswerPollMs) {
            if (VDnsResolver::LookupCached(host, 0, cached, kVDnsMaxAddresses, nullptr) > 0)
                return true;
            VCoroutine::Sleep(loop, kCachedAnswerPollMs);
        }
        return VDnsResolver::LookupCached(host, 0, cached, kVDnsMaxAddresses, nullptr) > 0;
    }

    static int32_t ResolveOn(VEventLoop *loop, const char *host, int32_t family, uint32_t timeoutMs,
                             VSockAddr *out = nullptr) {
        VSockAddr local[kVDnsMaxAddresses];
        VDnsQuery query(loop);
        return query.Resolve(host, out ? out : local, kVDnsMaxAddresses, family, timeoutMs);
    }
};

TEST_F(VDnsResolverTest, OtherSpellingsOfNumbersAreRefusedAtOnceAndQueueNothing) {
    // Each of these the system resolver would read as an address of its own choosing (or look up as a name
    // that the certificate check reads differently); none may reach it.
    const char *hosts[] = {"127.1",        "0x7f.1",      "2130706433",    "127.0.0.010",    "0x7f000001",
                           "1.2.3.4.5",    "example.123", "127.0.0.1.",    "127.0.0.1%eth0", "[127.0.0.1]",
                           "127.1 x.test", "a:b.test",    "1.2.3.4\t.test"};
    int64_t queued = VDnsEnqueuedJobsForTest();
    RunInCoroutine([&](VEventLoop *loop) {
        for (const char *host : hosts) {
            EXPECT_EQ(ResolveOn(loop, host, 0, 2000), 0) << host;
            VSockAddr out[1];
            uint8_t found = 0;
            EXPECT_EQ(VDnsResolver::LookupCached(host, 0, out, 1, &found), 0) << host;
            EXPECT_EQ(found, 1) << host << ": the refusal is the final answer";
        }
    });
    EXPECT_EQ(VDnsEnqueuedJobsForTest(), queued);
    EXPECT_EQ(gLookups.load(), 0);
}

TEST_F(VDnsResolverTest, LiteralsAnswerAtOnceAndQueueNothing) {
    int64_t queued = VDnsEnqueuedJobsForTest();
    RunInCoroutine([&](VEventLoop *loop) {
        VSockAddr out[kVDnsMaxAddresses];
        EXPECT_EQ(ResolveOn(loop, "127.0.0.1", 6, 0), 0);
        EXPECT_EQ(ResolveOn(loop, "[::1]", 4, 0), 0);
        ASSERT_EQ(ResolveOn(loop, "127.0.0.1", 4, 0, out), 1);
        EXPECT_EQ(out[0].family, kVFamilyIPv4);
        ASSERT_EQ(ResolveOn(loop, "fe80::1%2", 0, 0, out), 1);
        EXPECT_EQ(out[0].family, kVFamilyIPv6);
    });
    EXPECT_EQ(VDnsEnqueuedJobsForTest(), queued);
    EXPECT_EQ(gLookups.load(), 0);
}

TEST_F(VDnsResolverTest, WorkerAnswersInOrderWithoutRepeatsAndFiltersByFamily) {
    RunInCoroutine([&](VEventLoop *loop) {
        VSockAddr out[kVDnsMaxAddresses];
        ASSERT_EQ(ResolveOn(loop, "two.test", 0, 2000, out), 2);
        EXPECT_EQ(out[0].family, kVFamilyIPv4);
        EXPECT_EQ(out[1].family, kVFamilyIPv6);
        EXPECT_EQ(out[0].port, 0);
        ASSERT_EQ(ResolveOn(loop, "two.test", 6, 2000, out), 1);
        EXPECT_EQ(out[0].family, kVFamilyIPv6);
        EXPECT_EQ(ResolveOn(loop, "unknown.invalid", 0, 2000), 0);
        VSockAddr one;
        VDnsQuery query(loop);
        EXPECT_EQ(query.Resolve("two.test", &one, 1, 0, 2000), 1) << "max caps the answer";
    });
    EXPECT_EQ(gLookups.load(), 2) << "the second and fourth answers come from the cache";
}

TEST_F(VDnsResolverTest, AnswerIsSharedAcrossLoopsOnOtherThreads) {
    RunInCoroutine([&](VEventLoop *loop) { EXPECT_EQ(ResolveOn(loop, "shared.test", 0, 2000), 2); });
    std::thread other([&] {
        RunInCoroutine([&](VEventLoop *loop) { EXPECT_EQ(ResolveOn(loop, "shared.test", 4, 2000), 1); });
    });
    other.join();
    EXPECT_EQ(gLookups.load(), 1);
}

TEST_F(VDnsResolverTest, TimedOutLookupStillFillsTheCache) {
    // The lookup takes two seconds; the query gives up after 1 ms, long before it.
    gDelayMs = 2000;
    RunInCoroutine([&](VEventLoop *loop) {
        uint64_t started = VTimeNowMonotonicMs();
        EXPECT_EQ(ResolveOn(loop, "slow.test", 0, 1), 0);
        EXPECT_LT(VTimeNowMonotonicMs() - started, 1500u) << "the query waited for the lookup";
        ASSERT_TRUE(WaitForCachedAnswer(loop, "slow.test"));
        int64_t queued = VDnsEnqueuedJobsForTest();
        EXPECT_EQ(ResolveOn(loop, "slow.test", 0, 1), 2);
        EXPECT_EQ(VDnsEnqueuedJobsForTest(), queued);
    });
    EXPECT_EQ(gLookups.load(), 1);
}

TEST_F(VDnsResolverTest, CallerThatGaveUpIsPostedNothing) {
    // The caller's loop outlives its coroutine without running again, as a loop that ends does: an answer
    // posted to it for a caller that timed out would never run, and its job would never be freed.
    gDelayMs = 300;
    VEventLoop loop;
    {
        VScheduler scheduler(&loop);
        struct Context {
            VEventLoop *loop;
            bool done;
        } context = {&loop, false};
        ASSERT_TRUE(scheduler.Spawn(
            [](void *arg) -> void * {
                Context *c = static_cast<Context *>(arg);
                EXPECT_EQ(ResolveOn(c->loop, "late.test", 0, 1), 0);
                c->done = true;
                c->loop->Stop();
                return nullptr;
            },
            &context, 256 * 1024));
        loop.Run();
        ASSERT_TRUE(context.done);
    }
    VDnsResolver::Shutdown(); // the worker ends after its lookup has returned and its answer was handled
    EXPECT_EQ(gLookups.load(), 1);
    EXPECT_FALSE(loop.RunOnce(0, true)) << "a completion was posted for a caller that had given up";
}

TEST_F(VDnsResolverTest, CacheKeysOnExactBytesAndExpiresAfterItsLifetime) {
    RunInCoroutine([&](VEventLoop *loop) {
        EXPECT_EQ(ResolveOn(loop, "Case.test", 0, 2000), 2);
        EXPECT_EQ(ResolveOn(loop, "case.test", 0, 2000), 2);
        EXPECT_EQ(gLookups.load(), 2) << "names differing in letter case are cached apart";
        gClockOffset = kVDnsCacheLifetimeMs - 1000;
        EXPECT_EQ(ResolveOn(loop, "case.test", 0, 2000), 2);
        EXPECT_EQ(gLookups.load(), 2);
        gClockOffset = kVDnsCacheLifetimeMs + 1;
        EXPECT_EQ(ResolveOn(loop, "case.test", 0, 2000), 2);
        EXPECT_EQ(gLookups.load(), 3) << "an expired answer is looked up again";
    });
}

TEST_F(VDnsResolverTest, FullCacheReplacesTheEntryThatExpiresFirst) {
    RunInCoroutine([&](VEventLoop *loop) {
        // 64 names, each stored 1 ms later than the one before.
        for (int i = 0; i < kVDnsCacheSize; ++i) {
            gClockOffset = static_cast<uint64_t>(i);
            std::string name = "n" + std::to_string(i) + ".test";
            ASSERT_EQ(ResolveOn(loop, name.c_str(), 0, 2000), 2);
        }
        gClockOffset = 100;
        ASSERT_EQ(ResolveOn(loop, "n64.test", 0, 2000), 2);
        int before = gLookups.load();
        EXPECT_EQ(ResolveOn(loop, "n1.test", 0, 2000), 2);
        EXPECT_EQ(ResolveOn(loop, "n63.test", 0, 2000), 2);
        EXPECT_EQ(ResolveOn(loop, "n64.test", 0, 2000), 2);
        EXPECT_EQ(gLookups.load(), before) << "only the earliest entry made room";
        EXPECT_EQ(ResolveOn(loop, "n0.test", 0, 2000), 2);
        EXPECT_EQ(gLookups.load(), before + 1);
    });
}

TEST_F(VDnsResolverTest, OverlongNameIsRefusedNotCut) {
    std::string prefix(250, 'a');
    prefix.append(".test"); // 255 bytes, a valid stand-in name
    std::string name = prefix;
    name.append(45, 'b');
    RunInCoroutine([&](VEventLoop *loop) {
        EXPECT_EQ(ResolveOn(loop, name.c_str(), 0, 2000), 0);
        EXPECT_EQ(gLookups.load(), 0);
        EXPECT_EQ(ResolveOn(loop, prefix.c_str(), 0, 2000), 2);
        EXPECT_EQ(ResolveOn(loop, name.c_str(), 0, 2000), 0) << "the cached prefix must not answer";
    });
}

TEST_F(VDnsResolverTest, LoopDestroyedBeforeItsAnswerArrives) {
    gDelayMs = 100;
    std::thread caller([&] {
        RunInCoroutine([&](VEventLoop *loop) { EXPECT_EQ(ResolveOn(loop, "gone.test", 0, 1), 0); });
    });
    caller.join(); // its loop is gone while the worker still looks the name up
    RunInCoroutine([&](VEventLoop *loop) {
        ASSERT_TRUE(WaitForCachedAnswer(loop, "gone.test"));
        EXPECT_EQ(ResolveOn(loop, "gone.test", 0, 1), 2);
    });
    EXPECT_EQ(gLookups.load(), 1);
}

TEST_F(VDnsResolverTest, ShutdownTwiceFreesOnceAndTheResolverComesBack) {
    RunInCoroutine([&](VEventLoop *loop) { EXPECT_EQ(ResolveOn(loop, "a.test", 0, 2000), 2); });
    int64_t freed = VDnsResolversFreedForTest();
    VDnsResolver::Shutdown();
    VDnsResolver::Shutdown();
    EXPECT_EQ(VDnsResolversFreedForTest(), freed + 1);
    RunInCoroutine([&](VEventLoop *loop) { EXPECT_EQ(ResolveOn(loop, "a.test", 0, 2000), 2); });
    EXPECT_EQ(gLookups.load(), 2) << "a new resolver starts with an empty cache";
}

TEST(VDnsResolverSystemTest, LocalhostThroughGetaddrinfo) {
    RunInCoroutine([&](VEventLoop *loop) {
        VSockAddr out[kVDnsMaxAddresses];
        VDnsQuery query(loop);
        int32_t n = query.Resolve("localhost", out, kVDnsMaxAddresses, 4, 5000);
        ASSERT_GE(n, 1);
        EXPECT_EQ(out[0].family, kVFamilyIPv4);
        EXPECT_EQ(out[0].address[0], 127);
    });
}

TEST(VDnsFilterFamilyTest, KeepsOrderOfTheWantedFamily) {
    VSockAddr a[4];
    const char *literals[] = {"10.0.0.1", "::1", "10.0.0.2", "::2"};
    for (int i = 0; i < 4; ++i)
        VSockAddr::FromLiteral(&a[i], literals[i], 0);
    VSockAddr copy[4];
    memcpy(copy, a, sizeof(a));
    EXPECT_EQ(VDnsFilterFamily(copy, 4, 0), 4);
    EXPECT_EQ(VDnsFilterFamily(copy, 4, 6), 2);
    EXPECT_EQ(copy[0].address[15], 1);
    EXPECT_EQ(copy[1].address[15], 2);
    EXPECT_EQ(VDnsFilterFamily(copy, 0, 4), 0);
    EXPECT_EQ(VDnsFilterFamily(copy, -3, 0), 0);
}

} // namespace
