// Both readiness flavours run the same socket scenarios and must report the same bits; the flavour choice by
// VELORA_IO_BACKEND; the wake pipe.
#include "velora/VClasses/Async/VIoBackend.h"
#include "velora/VClasses/Async/VEpollPoller.h"
#include "velora/VClasses/Async/VWakePipe.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Tags handed to the backend as user values.
int gTagA, gTagB;

// An end of -1 is not open, and the destructor leaves it alone. A copy would close the same
// descriptors a second time, so pairs must not be copied.
struct SocketPair {
    int a = -1, b = -1;
    SocketPair() {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends) == 0) {
            a = ends[0];
            b = ends[1];
        }
    }
    ~SocketPair() {
        if (a >= 0)
            close(a);
        if (b >= 0)
            close(b);
    }
};

// EventsFor polls once and returns the bits reported for |user| (0 if none, -1 if the wait failed); a user
// reported twice fails the test.
int EventsFor(VIoBackend *backend, void *user, int timeoutMs = 0) {
    // The backend reports a result by its user value and leaves the socket field at -1, so callers
    // must tell their sockets apart by the user value.
    VIoReady results[64];
    int n = VIoBackend::Wait(backend, results, 64, timeoutMs);
    if (n < 0)
        return -1;
    int bits = 0, seen = 0;
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(results[i].socket, -1);
        if (results[i].user == user) {
            bits = results[i].events;
            ++seen;
        }
    }
    // An EXPECT and not an ASSERT, since gtest's ASSERT macros return without a value and so fit
    // only void functions.
    EXPECT_LE(seen, 1);
    return bits;
}

// Each TEST_P below runs once per flavour name, with a new backend for each run, so no watch
// carries over from one test to the next. SetUp also checks that "select" alone gives the poll
// flavour.
class VIoBackendFlavourTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        backend = VIoBackend::CreateFor(GetParam());
        ASSERT_NE(backend, nullptr);
        ASSERT_EQ(VIoBackend::IsPollFlavour(backend), std::string(GetParam()) == "select");
    }
    void TearDown() override { VIoBackend::Destroy(backend); }
    VIoBackend *backend = nullptr;
};

TEST_P(VIoBackendFlavourTest, SocketPairLifecycle) {
    SocketPair pair;
    ASSERT_GE(pair.a, 0);
    ASSERT_TRUE(VIoBackend::Add(backend, pair.a, VIoRead | VIoWrite, &gTagA));
    EXPECT_FALSE(VIoBackend::Add(backend, pair.a, VIoRead, &gTagA)) << "a socket is watched once";
    EXPECT_FALSE(VIoBackend::Add(backend, -1, VIoRead, &gTagA));
    // A new pair has room to send and nothing to read, so of the two events asked for only writing
    // is reported.
    EXPECT_EQ(EventsFor(backend, &gTagA), VIoWrite);

    ASSERT_EQ(write(pair.b, "xy", 2), 2);
    EXPECT_EQ(EventsFor(backend, &gTagA), VIoRead | VIoWrite);
    EXPECT_EQ(EventsFor(backend, &gTagA), VIoRead | VIoWrite) << "readiness is level-style";

    // Modify replaces both the events and the user value: from here on results carry gTagB, and
    // the socket, though still writable, is no longer reported for that.
    ASSERT_TRUE(VIoBackend::Modify(backend, pair.a, VIoRead, &gTagB));
    EXPECT_EQ(EventsFor(backend, &gTagB), VIoRead);
    char buffer[8];
    ASSERT_EQ(read(pair.a, buffer, sizeof(buffer)), 2);
    // The read took both bytes, so nothing asked for is left to report.
    EXPECT_EQ(EventsFor(backend, &gTagB), 0);

    // The peer shuts its sending half: readable (the read sees the end) and hung up.
    ASSERT_EQ(shutdown(pair.b, SHUT_WR), 0);
    EXPECT_EQ(EventsFor(backend, &gTagB), VIoRead | VIoHangUp);

    ASSERT_TRUE(VIoBackend::Remove(backend, pair.a));
    EXPECT_FALSE(VIoBackend::Remove(backend, pair.a));
    EXPECT_FALSE(VIoBackend::Modify(backend, pair.a, VIoRead, &gTagA));
    // The result is 0 and not -1: a wait with no sockets left and a zero timeout is an empty one,
    // not a failed one.
    EXPECT_EQ(EventsFor(backend, &gTagB), 0);
}

TEST_P(VIoBackendFlavourTest, OtherEndClosedAndWatchWithoutEvents) {
    SocketPair pair;
    ASSERT_TRUE(VIoBackend::Add(backend, pair.a, 0, &gTagA));
    EXPECT_EQ(EventsFor(backend, &gTagA), 0) << "nothing asked, nothing wrong";
    close(pair.b);
    // Marks the end as closed. Otherwise the destructor would close the number again, which may
    // belong to another descriptor by then.
    pair.b = -1;
    // Hang-ups are reported whether asked for or not.
    EXPECT_EQ(EventsFor(backend, &gTagA) & VIoHangUp, VIoHangUp);
    ASSERT_TRUE(VIoBackend::Modify(backend, pair.a, VIoRead, &gTagA));
    // The mask leaves the error and write bits out of the check.
    EXPECT_EQ(EventsFor(backend, &gTagA) & (VIoRead | VIoHangUp), VIoRead | VIoHangUp);
}

TEST_P(VIoBackendFlavourTest, RefusedConnectIsWritableWithError) {
    // Find a loopback port nobody listens on: bind one, note it, close it.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    // The port was zero at the bind, so the system picked a free one; this call writes it into the
    // address that the connect below uses.
    getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
    close(probe);

    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // The return value is not looked at. A non-blocking connect normally reports that it is in
    // progress, and the refusal then shows up as readiness, for which the wait below allows 2000
    // ms.
    connect(s, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    ASSERT_TRUE(VIoBackend::Add(backend, s, VIoWrite, &gTagA));
    int bits = EventsFor(backend, &gTagA, 2000);
    EXPECT_EQ(bits & (VIoWrite | VIoError), VIoWrite | VIoError) << bits;
    EXPECT_EQ(bits & VIoRead, 0) << "reading was not asked for";
    VIoBackend::Remove(backend, s);
    close(s);
}

TEST_P(VIoBackendFlavourTest, ManySocketsAndBadArguments) {
    // More sockets than the poll flavour passes from its stack array.
    constexpr int kPairs = 40;
    // The pairs are constructed in place and the vector never grows, so no pair is copied and no
    // descriptor closed twice.
    std::vector<SocketPair> pairs(kPairs);
    std::vector<int> tags(kPairs);
    for (int i = 0; i < kPairs; ++i) {
        ASSERT_TRUE(VIoBackend::Add(backend, pairs[i].a, VIoRead, &tags[i]));
        if (i % 3 == 0)
            ASSERT_EQ(write(pairs[i].b, "z", 1), 1);
    }
    VIoReady results[64];
    int n = VIoBackend::Wait(backend, results, 64, 0);
    // Pairs 0, 3, 6 and so on up to 39 got a byte, which makes (40 + 2) / 3 = 14 ready sockets.
    EXPECT_EQ(n, (kPairs + 2) / 3);
    for (int i = 0; i < n; ++i) {
        // The user value points into tags, so subtracting the start of the array gives the pair's
        // index.
        int index = static_cast<int>(static_cast<int *>(results[i].user) - tags.data());
        EXPECT_EQ(index % 3, 0);
        EXPECT_EQ(results[i].events, VIoRead);
    }
    EXPECT_EQ(VIoBackend::Wait(backend, results, 3, 0), 3) << "max caps the results";
    // Bad arguments give -1, which callers can tell from the 0 of a wait that found nothing.
    EXPECT_EQ(VIoBackend::Wait(backend, nullptr, 64, 0), -1);
    EXPECT_EQ(VIoBackend::Wait(backend, results, 0, 0), -1);
    EXPECT_EQ(VIoBackend::Wait(nullptr, results, 64, 0), -1);
    for (int i = 0; i < kPairs; ++i)
        ASSERT_TRUE(VIoBackend::Remove(backend, pairs[i].a));
}

TEST_P(VIoBackendFlavourTest, WakePipeCoalescesSignals) {
    VWakePipe *pipe = VWakePipe::Create();
    ASSERT_NE(pipe, nullptr);
    // The pipe is watched with a null user value, so its result cannot be confused with a tagged
    // socket's.
    ASSERT_TRUE(VIoBackend::Add(backend, VWakePipe::ReadFd(pipe), VIoRead, nullptr));
    EXPECT_EQ(EventsFor(backend, &gTagA), 0);
    for (int i = 0; i < 10; ++i)
        VWakePipe::Signal(pipe);
    VIoReady results[8];
    // Ten signals still make one result, since readiness is reported per descriptor and not per
    // byte.
    ASSERT_EQ(VIoBackend::Wait(backend, results, 8, 1000), 1);
    EXPECT_EQ(results[0].user, nullptr);
    EXPECT_EQ(results[0].events, VIoRead);
    VWakePipe::Drain(pipe);
    EXPECT_EQ(VIoBackend::Wait(backend, results, 8, 0), 0) << "one drain empties ten signals";
    // The read end leaves the backend before the pipe is destroyed, so the backend does not go on
    // watching a closed descriptor.
    VIoBackend::Remove(backend, VWakePipe::ReadFd(pipe));
    VWakePipe::Destroy(pipe);
    // Each call accepts a null pipe: the first three do nothing, and ReadFd answers -1.
    VWakePipe::Signal(nullptr);
    VWakePipe::Drain(nullptr);
    VWakePipe::Destroy(nullptr);
    EXPECT_EQ(VWakePipe::ReadFd(nullptr), -1);
}

INSTANTIATE_TEST_SUITE_P(Flavours, VIoBackendFlavourTest, ::testing::Values("iocp", "select"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             // The flavour name becomes the end of the test's name, as in
                             // SocketPairLifecycle/select. gtest allows only letters, digits and
                             // underscores there, so a new flavour name must keep to them.
                             return std::string(info.param);
                         });

TEST(VIoBackendTest, FlavourChoiceByEnvironment) {
    // Only the exact text "select" chooses the poll flavour. A different case, a trailing space, a
    // longer text that starts with it, an empty value and an unset variable all give the other
    // one.
    struct Case {
        const char *value; // null: unset
        bool poll;
    } cases[] = {{nullptr, false},
                 {"", false},
                 {"select", true},
                 {"Select", false},
                 {"iocp", false},
                 {"other", false},
                 {"selectselectselect", false},
                 {"select ", false}};
    const char *saved = getenv(kVIoBackendEnv);
    // The text is copied because the loop changes the variable. The pointer itself is still tested
    // at the end, to tell a variable that was unset from one that was empty.
    std::string savedValue = saved ? saved : "";
    for (const Case &c : cases) {
        if (c.value)
            setenv(kVIoBackendEnv, c.value, 1);
        else
            unsetenv(kVIoBackendEnv);
        VIoBackend *backend = VIoBackend::Create();
        ASSERT_NE(backend, nullptr) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(VIoBackend::IsPollFlavour(backend), c.poll) << (c.value ? c.value : "(unset)");
        VIoBackend::Destroy(backend);
    }
    if (saved)
        setenv(kVIoBackendEnv, savedValue.c_str(), 1);
    else
        unsetenv(kVIoBackendEnv);
}

TEST(VIoBackendTest, PollFlavourWithoutSockets) {
    VIoBackend *backend = VIoBackend::CreateFor("select");
    VIoReady results[4];
    // With no socket to watch and no timeout, nothing could ever end this wait. The finite
    // timeouts below simply run out and give 0.
    EXPECT_EQ(VIoBackend::Wait(backend, results, 4, -1), -1) << "an endless wait on nothing fails at once";
    EXPECT_EQ(VIoBackend::Wait(backend, results, 4, 0), 0);
    EXPECT_EQ(VIoBackend::Wait(backend, results, 4, 5), 0);
    VIoBackend::Destroy(backend);
    VIoBackend *epoll = VIoBackend::CreateFor("iocp");
    EXPECT_EQ(VIoBackend::Wait(epoll, results, 4, 0), 0);
    VIoBackend::Destroy(epoll);
}

TEST(VIoBackendTest, EpollTranslationMatchesTheOriginalPoller) {
    // Each row gives the kernel's bits, the events asked for and the expected result. Read and
    // write pass only when asked for, while errors and hang-ups always pass: EPOLLRDHUP gives read
    // and hang-up when reading was asked for, but hang-up alone when nothing was.
    struct Case {
        uint32_t kernel;
        int32_t requested;
        int32_t bits;
    } cases[] = {
        {EPOLLIN, VIoRead, VIoRead},
        {EPOLLIN, VIoWrite, 0},
        {EPOLLOUT, VIoRead | VIoWrite, VIoWrite},
        {EPOLLRDHUP, VIoRead, VIoRead | VIoHangUp},
        {EPOLLRDHUP, 0, VIoHangUp},
        {EPOLLERR, VIoRead, VIoError},
        {EPOLLERR | EPOLLOUT, VIoWrite, VIoWrite | VIoError},
        {EPOLLIN | EPOLLOUT, VIoRead | VIoWrite, VIoRead | VIoWrite},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VEpollPoller::Translate(c.kernel, c.requested), c.bits) << c.kernel << " " << c.requested;
}

} // namespace
