// The single instance: the record reader against whole, split, oversize and garbage input, and the protocol
// between real processes over the lock and the socket (order, answers, another user refused, a peer that
// trickles bytes while others are served, a first instance killed with SIGKILL replaced by the next start).
#include "Apps/Folvia/win/FVSingleInstance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Recorded {
    std::vector<std::string> records; // "raise" or the path
    bool answer = true;
};

bool Record(int32_t kind, const char *path, void *user) {
    Recorded *recorded = static_cast<Recorded *>(user);
    recorded->records.push_back(kind == kFVInstanceRaise        ? std::string("raise")
                                : kind == kFVInstanceDiff       ? std::string("diff")
                                : kind == kFVInstanceNotHanded ? "not handed: " + std::string(path)
                                                                : std::string(path));
    return recorded->answer;
}

std::string Encode(int32_t kind, const char *path) {
    VStringA out;
    EXPECT_TRUE(FVInstanceEncodeRecord(kind, path, &out));
    return std::string(out.CStr(), static_cast<size_t>(out.GetLength()));
}

std::string Header(const char *tag, uint32_t length) {
    std::string out(tag, 4);
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((length >> (8 * i)) & 0xFF);
    return out;
}

// Feed gives |bytes| to a fresh reader in pieces of |piece| bytes; false when the reader refused them.
bool Feed(const std::string &bytes, size_t piece, Recorded *recorded, std::string *answers) {
    FVInstanceReader reader;
    FVInstanceReaderInit(&reader);
    VStringA out;
    bool ok = true;
    for (size_t at = 0; ok && at < bytes.size(); at += piece) {
        size_t n = std::min(piece, bytes.size() - at);
        ok = FVInstanceReaderFeed(&reader, reinterpret_cast<const uint8_t *>(bytes.data() + at),
                                  static_cast<int32_t>(n), Record, recorded, &out);
    }
    *answers = std::string(out.CStr(), static_cast<size_t>(out.GetLength()));
    return ok;
}

TEST(FVSingleInstanceTest, RecordsArriveInOrderInAnyPieces) {
    std::string stream = Encode(kFVInstanceRaise, nullptr) + Encode(kFVInstancePath, "/tmp/a b.txt") +
                         Encode(kFVInstancePath, "/tmp/\xE4\xB8\xAD.md");
    for (size_t piece : {stream.size(), static_cast<size_t>(1), static_cast<size_t>(3), static_cast<size_t>(9)}) {
        SCOPED_TRACE(piece);
        Recorded recorded;
        std::string answers;
        EXPECT_TRUE(Feed(stream, piece, &recorded, &answers));
        EXPECT_EQ(recorded.records, (std::vector<std::string>{"raise", "/tmp/a b.txt", "/tmp/\xE4\xB8\xAD.md"}));
        EXPECT_EQ(answers, std::string(3, '\x01'));
    }
    // A diff after two paths asks to compare them.
    Recorded diffed;
    std::string diffAnswers;
    EXPECT_TRUE(Feed(Encode(kFVInstanceRaise, nullptr) + Encode(kFVInstancePath, "/a") +
                         Encode(kFVInstancePath, "/b") + Encode(kFVInstanceDiff, nullptr),
                     5, &diffed, &diffAnswers));
    EXPECT_EQ(diffed.records, (std::vector<std::string>{"raise", "/a", "/b", "diff"}));
    // A count of the paths a later start could not hand over.
    Recorded counted;
    std::string countAnswers;
    EXPECT_TRUE(Feed(Encode(kFVInstanceRaise, nullptr) + Encode(kFVInstancePath, "/a") +
                         Encode(kFVInstanceNotHanded, "4"),
                     3, &counted, &countAnswers));
    EXPECT_EQ(counted.records, (std::vector<std::string>{"raise", "/a", "not handed: 4"}));
    Recorded refusing;
    refusing.answer = false;
    std::string answers;
    EXPECT_TRUE(Feed(Encode(kFVInstancePath, "/x"), 64, &refusing, &answers));
    EXPECT_EQ(answers, std::string(1, '\x00'));
}

TEST(FVSingleInstanceTest, BrokenRecordsCloseTheConnectionBeforeAnythingIsHandled) {
    std::string maxPath(kFVInstanceMaxRecordBytes - 1, 'p');
    std::string paths16;
    for (int i = 0; i < kFVInstanceMaxPathRecords; ++i)
        paths16 += Encode(kFVInstancePath, ("/p" + std::to_string(i)).c_str());
    struct Case {
        const char *name;
        std::string bytes;
        size_t handledBefore;
    } cases[] = {
        {"unknown tag", Header("ZVXX", 3) + std::string("ab\0", 3), 0},
        {"raise with a length", Header("ZVRA", 1) + "x", 0},
        {"second raise", Encode(kFVInstanceRaise, nullptr) + Encode(kFVInstanceRaise, nullptr), 1},
        {"oversize path", Header("ZVFV", kFVInstanceMaxRecordBytes + 1) + std::string(10, 'a'), 0},
        {"huge length", Header("ZVFV", 0xFFFFFFFFu), 0},
        {"empty path", Header("ZVFV", 1) + std::string(1, '\0'), 0},
        {"no length", Header("ZVFV", 0), 0},
        {"no final NUL", Header("ZVFV", 3) + "abc", 0},
        {"NUL inside", Header("ZVFV", 4) + std::string("a\0b\0", 4), 0},
        {"seventeenth path", paths16 + Encode(kFVInstancePath, "/p16"), 16},
        {"diff before two paths", Encode(kFVInstancePath, "/a") + Encode(kFVInstanceDiff, nullptr), 1},
        {"diff with a length",
         Encode(kFVInstancePath, "/a") + Encode(kFVInstancePath, "/b") + Header("ZVDI", 1) + "x", 2},
        {"second diff",
         Encode(kFVInstancePath, "/a") + Encode(kFVInstancePath, "/b") + Encode(kFVInstanceDiff, nullptr) +
             Encode(kFVInstanceDiff, nullptr),
         3},
        {"count of no digits", Header("ZVNO", 1) + std::string(1, '\0'), 0},
        {"count not in digits", Header("ZVNO", 3) + std::string("4a\0", 3), 0},
        {"count without its NUL", Header("ZVNO", 2) + "42", 0},
        {"count of ten digits", Header("ZVNO", 11) + std::string("1234567890\0", 11), 0},
        {"second count", Encode(kFVInstanceNotHanded, "1") + Encode(kFVInstanceNotHanded, "2"), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorded recorded;
        std::string answers;
        EXPECT_FALSE(Feed(c.bytes, c.bytes.size(), &recorded, &answers));
        EXPECT_EQ(recorded.records.size(), c.handledBefore);
    }
    // The largest path fits; a longer one cannot even be encoded.
    Recorded recorded;
    std::string answers;
    EXPECT_TRUE(Feed(Encode(kFVInstancePath, maxPath.c_str()), 1000, &recorded, &answers));
    EXPECT_EQ(recorded.records.size(), 1u);
    VStringA out;
    EXPECT_FALSE(FVInstanceEncodeRecord(kFVInstancePath, (maxPath + "p").c_str(), &out));
    EXPECT_FALSE(FVInstanceEncodeRecord(kFVInstancePath, "", &out));
    for (const char *count : {"", "12a", "-1", "1234567890"})
        EXPECT_FALSE(FVInstanceEncodeRecord(kFVInstanceNotHanded, count, &out)) << count;
    EXPECT_EQ(out.GetLength(), 0);
}

// Two processes. The test process is the first instance; children are later starts or hostile peers.

class FVSingleInstanceProcessTest : public testing::Test {
protected:
    std::string folder;
    Recorded recorded;
    std::vector<pid_t> children;

    void SetUp() override {
        char pattern[] = "/tmp/fvinstance_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = std::string(pattern) + "/penmora";
    }
    void TearDown() override {
        for (pid_t child : children) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        FVInstanceRelease();
        std::string parent = folder.substr(0, folder.rfind('/'));
        std::string command = "rm -rf '" + parent + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }

    bool BecomeFirst() {
        return FVInstanceAcquire(folder.c_str()) == kFVInstanceFirst &&
               FVInstanceListen(folder.c_str(), Record, &recorded);
    }

    // Spawn runs |body| in a child process whose exit status is the body's result.
    pid_t Spawn(const std::function<int()> &body) {
        pid_t pid = fork();
        if (pid == 0)
            _exit(body());
        children.push_back(pid);
        return pid;
    }

    // Wait turns the main loop until |pid| ends and returns its exit status (-1 after 60 s, a generous bound
    // for a busy machine).
    int Wait(pid_t pid) {
        gint64 end = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
        while (g_get_monotonic_time() < end) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                children.erase(std::find(children.begin(), children.end(), pid));
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            g_usleep(2000);
        }
        return -1;
    }

    // PumpFor turns the main loop for |milliseconds|.
    void PumpFor(int milliseconds) {
        gint64 end = g_get_monotonic_time() + static_cast<gint64>(milliseconds) * 1000;
        while (g_get_monotonic_time() < end) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            g_usleep(2000);
        }
    }

    // RawConnect connects to the socket as a peer that speaks for itself.
    int RawConnect() {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::string path = FVInstanceSocketPath(folder.c_str()).CStr();
        memcpy(address.sun_path, path.c_str(), path.size());
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof(address)) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
};

// A later start: it finds the lock held and hands over its paths; the exit status encodes the answers
// (the number of bytes that were 1, plus 100 when the hand-off failed).
int LaterStart(const std::string &folder, std::vector<std::string> paths, int32_t notKept = 0) {
    FVInstanceForgetInChild();
    if (FVInstanceAcquire(folder.c_str()) != kFVInstanceSecond)
        return 99;
    VStringA slots[kFVInstanceMaxPathRecords];
    for (size_t i = 0; i < paths.size(); ++i)
        slots[i] = paths[i].c_str();
    VStringA answers;
    if (!FVInstanceHandOff(folder.c_str(), slots, static_cast<int32_t>(paths.size()), &answers, false, notKept))
        return 100;
    int handled = 0;
    for (int i = 0; i < answers.GetLength(); ++i)
        handled += answers[i] == 1;
    return handled;
}

TEST_F(FVSingleInstanceProcessTest, LaterStartHandsOverItsPathsInOrder) {
    ASSERT_TRUE(BecomeFirst());
    pid_t child = Spawn([&] { return LaterStart(folder, {"/tmp/one.txt", "", "/tmp/two.txt"}); });
    EXPECT_EQ(Wait(child), 3); // the raise and two paths answered 1; the empty path is not sent
    EXPECT_EQ(recorded.records, (std::vector<std::string>{"raise", "/tmp/one.txt", "/tmp/two.txt"}));

    // A start with more paths than the program keeps hands over the first ones and how many it left out.
    recorded.records.clear();
    child = Spawn([&] { return LaterStart(folder, {"/tmp/three.txt"}, 4); });
    EXPECT_EQ(Wait(child), 3);
    EXPECT_EQ(recorded.records, (std::vector<std::string>{"raise", "/tmp/three.txt", "not handed: 4"}));

    // The folder and the socket are the user's alone.
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(FVInstanceSocketPath(folder.c_str()).CStr(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST_F(FVSingleInstanceProcessTest, ConnectionOfAnotherUserIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start a peer as another user";
    ASSERT_TRUE(BecomeFirst());
    // Open the folder and the socket to everyone, so that only the peer check stands in the way.
    ASSERT_EQ(chmod(folder.c_str(), 0711), 0);
    ASSERT_EQ(chmod(FVInstanceSocketPath(folder.c_str()).CStr(), 0777), 0);
    std::string parent = folder.substr(0, folder.rfind('/'));
    ASSERT_EQ(chmod(parent.c_str(), 0711), 0);
    pid_t child = Spawn([&] {
        FVInstanceForgetInChild();
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 98;
        VStringA paths[1] = {VStringA("/tmp/evil")};
        VStringA answers;
        // The connection is closed at once: the records may not even go out, and no answer comes.
        FVInstanceHandOff(folder.c_str(), paths, 1, &answers);
        return answers.GetLength();
    });
    EXPECT_EQ(Wait(child), 0);
    EXPECT_TRUE(recorded.records.empty());
}

TEST_F(FVSingleInstanceProcessTest, GarbageAndOversizeRecordsAreDroppedAndServingGoesOn) {
    ASSERT_TRUE(BecomeFirst());
    const std::string bad[] = {
        std::string("GARBAGE!GARBAGE!"),
        Header("ZVFV", kFVInstanceMaxRecordBytes + 1) + std::string(kFVInstanceMaxRecordBytes + 1, 'x'),
    };
    for (const std::string &bytes : bad) {
        int fd = RawConnect();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        // The first instance closes the connection: the peer reads the end without an answer byte.
        char answer = 0;
        ssize_t got = -1;
        int error = EAGAIN;
        for (int i = 0; i < 2000 && got < 0 && error == EAGAIN; ++i) {
            PumpFor(5);
            got = recv(fd, &answer, 1, MSG_DONTWAIT);
            error = got < 0 ? errno : 0;
        }
        // Closed (an orderly end, or a reset when unread bytes were dropped), with no answer byte.
        EXPECT_TRUE(got == 0 || (got < 0 && error == ECONNRESET)) << got << " " << error;
        close(fd);
    }
    pid_t child = Spawn([&] { return LaterStart(folder, {"/tmp/after.txt"}); });
    EXPECT_EQ(Wait(child), 2);
    EXPECT_EQ(recorded.records, (std::vector<std::string>{"raise", "/tmp/after.txt"}));
}

TEST_F(FVSingleInstanceProcessTest, TricklingConnectionDoesNotHoldUpOthers) {
    ASSERT_TRUE(BecomeFirst());
    std::string record = Encode(kFVInstancePath, "/tmp/slow.txt");
    // One byte a second: the record would take 22 s to arrive.
    pid_t slow = Spawn([&] {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::string path = FVInstanceSocketPath(folder.c_str()).CStr();
        memcpy(address.sun_path, path.c_str(), path.size());
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof(address)) != 0)
            return 1;
        for (char byte : record) {
            send(fd, &byte, 1, MSG_NOSIGNAL);
            sleep(1);
        }
        return 0;
    });
    PumpFor(1500); // the slow peer is connected and has sent its first bytes
    gint64 before = g_get_monotonic_time();
    pid_t quick = Spawn([&] { return LaterStart(folder, {"/tmp/a.txt", "/tmp/b.txt"}); });
    EXPECT_EQ(Wait(quick), 3);
    // The later start got every answer in time (its exit code) and long before the slow peer's record could
    // have arrived (22 s); the slow peer got nowhere meanwhile.
    EXPECT_LT(g_get_monotonic_time() - before, 15 * G_USEC_PER_SEC);
    EXPECT_EQ(recorded.records, (std::vector<std::string>{"raise", "/tmp/a.txt", "/tmp/b.txt"}));
    kill(slow, SIGKILL);
    Wait(slow);
}

TEST_F(FVSingleInstanceProcessTest, KilledFirstInstanceIsReplacedByTheNextStart) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t first = Spawn([&] {
        FVInstanceForgetInChild();
        Recorded own;
        if (FVInstanceAcquire(folder.c_str()) != kFVInstanceFirst ||
            !FVInstanceListen(folder.c_str(), Record, &own))
            return 1;
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1)
            return 1;
        for (;;)
            pause();
    });
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(FVInstanceAcquire(folder.c_str()), kFVInstanceSecond);
    kill(first, SIGKILL);
    Wait(first);
    // The kernel dropped the dead process's lock; its socket file is still there and is replaced.
    ASSERT_TRUE(access(FVInstanceSocketPath(folder.c_str()).CStr(), F_OK) == 0);
    ASSERT_TRUE(BecomeFirst());
    pid_t child = Spawn([&] { return LaterStart(folder, {"/tmp/next.txt"}); });
    EXPECT_EQ(Wait(child), 2);
    EXPECT_EQ(recorded.records, (std::vector<std::string>{"raise", "/tmp/next.txt"}));
}

} // namespace
