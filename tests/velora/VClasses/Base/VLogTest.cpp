// Tests of the logger: the exact line format and its cuts, the level routing to standard output and standard
// error, colours only on a terminal (checked through a pseudo-terminal), and the breadcrumb hook.
#include "velora/VClasses/Base/VLog.h"

#include "OsTestSupport.h"

#include <errno.h>
#include <fcntl.h>
#include <regex>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Formats single lines into a buffer, then runs the printing calls with standard output and
// standard error swapped for pipes or a pseudo-terminal, and compares the bytes that arrive. The
// swapped descriptors and the breadcrumb hook belong to the whole process, so a test that changes
// them puts them back before it checks the result. The expected text takes its thread id from the
// thread that formats the line, and clock digits are matched by shape or left out, since they
// differ from run to run.
std::string Line(VLogLevel level, const char *tag, const char *file, int line, const char *message,
                 int size = kVLogLineMax) {
    std::vector<char> buffer(size > 0 ? size : 1, '#');
    int n = VLogFormatLine(buffer.data(), size, level, tag, file, line, message);
    return std::string(buffer.data(), n);
}

std::string Tid() {
    return std::to_string(gettid());
}

TEST(Log, LineFormatTable) {
    struct Case {
        VLogLevel level;
        const char *tag, *file;
        int line;
        const char *message;
        std::string tail; // everything after the clock
    } cases[] = {
        {kVLogWarning, "VScheduler", "velora/VClasses/Async/VScheduler.cpp", 57, "alive\n",
         "][T:" + Tid() + "][W][VScheduler] alive\n (VScheduler.cpp:57)\n"},
        {kVLogInfo, "", "a\\b/c.cpp", 1, "m", "][T:" + Tid() + "][I] m (c.cpp:1)\n"},
        {kVLogInfo, nullptr, "a/b\\c.cpp", 2, "m", "][T:" + Tid() + "][I] m (c.cpp:2)\n"},
        {kVLogError, "t", nullptr, -5, "m", "][T:" + Tid() + "][E][t] m (:-5)\n"},
        {kVLogFatal, nullptr, "f", 0, "", "][T:" + Tid() + "][F]  (f:0)\n"},
        {kVLogTrace, nullptr, "f", 9, "x", "][T:" + Tid() + "][T] x (f:9)\n"},
        {kVLogDebug, nullptr, "f", 9, "x", "][T:" + Tid() + "][D] x (f:9)\n"},
    };
    // The pattern covers 13 characters: the bracket, eight for 12:34:56 and four for .789. The
    // tail therefore starts at index 13 with the closing bracket.
    std::regex clock("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d");
    for (const Case &c : cases) {
        std::string line = Line(c.level, c.tag, c.file, c.line, c.message);
        // A shorter line must stop the test here, because substr(13) throws when the start lies
        // past the end.
        ASSERT_GE(line.size(), 13u);
        EXPECT_TRUE(std::regex_search(line, clock)) << line;
        EXPECT_EQ(line.substr(13), c.tail);
    }
}

TEST(Log, LongLinesAreCutAndStillEndWithALineFeed) {
    std::string message(3000, 'm');
    std::string line = Line(kVLogInfo, "tag", "file.cpp", 1, message.c_str());
    EXPECT_EQ(line.size(), 2047u);
    EXPECT_EQ(line.back(), '\n');
    // An m right before the line feed shows that the cut also took the source location, which
    // would have followed the message.
    EXPECT_EQ(line[line.size() - 2], 'm');
    EXPECT_EQ(Line(kVLogInfo, nullptr, "f", 1, "m", 1), "");
    EXPECT_EQ(VLogFormatLine(nullptr, 100, kVLogInfo, nullptr, nullptr, 0, "m"), 0);
    std::string tiny = Line(kVLogInfo, nullptr, "f", 1, "message", 8);
    // Eight bytes hold seven characters and the terminator: the bracket, five clock characters
    // such as 12:34, and the line feed. Comparing only hours and minutes keeps the seconds of the
    // two calls out of it.
    EXPECT_EQ(tiny, "[" + Line(kVLogInfo, nullptr, "f", 1, "m").substr(1, 5) + "\n");
}

// Capture runs |body| with standard output and standard error sent to two pipes and returns what each got.
std::pair<std::string, std::string> Capture(const std::function<void()> &body) {
    // Text still buffered by stdio would otherwise be flushed into the pipes later and be counted
    // as output of the body.
    fflush(stdout);
    fflush(stderr);
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    int savedOut = dup(1), savedErr = dup(2);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Nothing reads the pipes until the body returns, so its output must fit in a pipe's buffer or
    // the write blocks forever. The largest user writes 320 lines of under 100 bytes, less than
    // 32,000 in all.
    body();
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    // A read reports end of file only once every write end is closed. The dup2 calls above dropped
    // the copies at 1 and 2, and these are the last ones.
    close(out[1]);
    close(err[1]);
    auto drain = [](int fd) {
        std::string text;
        char chunk[4096];
        ssize_t n;
        while ((n = read(fd, chunk, sizeof chunk)) > 0)
            text.append(chunk, n);
        close(fd);
        return text;
    };
    std::string o = drain(out[0]);
    return {o, drain(err[0])};
}

TEST(Log, LevelsGoToTheirStreamsWithoutColourOffATerminal) {
    auto [out, err] = Capture([] {
        // An arbitrary value that must survive all four calls, so logging on an error path does
        // not disturb the caller's errno.
        errno = 4321;
        VLogPrint(kVLogDebug, "t", __FILE__, 1, "debug %d\n", 1);
        VLogPrint(kVLogWarning, "t", __FILE__, 2, "warn %s", "w");
        VLogPrint(kVLogError, nullptr, __FILE__, 3, "error %u", 7u);
        VLogPrint(kVLogFatal + 1, nullptr, __FILE__, 4, "beyond");
        EXPECT_EQ(errno, 4321);
    });
    EXPECT_EQ(out.find("debug"), std::string::npos);
    EXPECT_NE(out.find("[W][t] warn w (VLogTest.cpp:2)\n"), std::string::npos) << out;
    EXPECT_NE(err.find("[E] error 7 (VLogTest.cpp:3)\n"), std::string::npos) << err;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
    // Both searches must fail. The unsigned sum wraps in the same way on each side, so the
    // comparison holds.
    EXPECT_EQ(out.find("beyond") + err.find("beyond"), 2 * std::string::npos);
    std::string big(5000, 'x');
    auto [bigOut, bigErr] = Capture([&] { VLogPrint(kVLogInfo, nullptr, "f", 1, "%s", big.c_str()); });
    EXPECT_EQ(bigOut.size(), 2047u) << "a message beyond the stack buffer is formatted on the heap and cut";
}

TEST(Log, ColoursOnlyOnATerminal) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    // The slave side can be opened only after it has been granted and unlocked, so these two calls
    // come before the open.
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    fflush(stdout);
    int savedOut = dup(1);
    dup2(slave, 1);
    VLogPrint(kVLogWarning, nullptr, "f.cpp", 5, "on a terminal");
    dup2(savedOut, 1);
    close(savedOut);
    char buffer[512];
    // The slave stays open until this read is done, since Linux can answer EIO on a master whose
    // slave side has no descriptor left.
    ssize_t n = read(master, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    std::string text(buffer, n);
    EXPECT_EQ(text.substr(0, 5), "\x1b[93m") << "yellow for a warning";
    EXPECT_NE(text.find("on a terminal (f.cpp:5)"), std::string::npos);
    EXPECT_NE(text.find("\x1b[0m"), std::string::npos);
    close(slave);
    close(master);
}

TEST(Log, LinesFromManyThreadsNeverInterleave) {
    auto [out, err] = Capture([] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; t++) {
            threads.emplace_back([t] {
                for (int i = 0; i < 40; i++)
                    VLogPrint(kVLogInfo, "mt", "f.cpp", t, "thread %d line %d %s", t, i,
                              "xxxxxxxxxxxxxxxxxxxxxxxx");
            });
        }
        for (std::thread &t : threads)
            t.join();
    });
    // The thread index is written twice, in the message and as the line number. Bytes mixed from
    // two threads break the shape or make the two captured digits differ; one digit is enough for
    // threads 0 to 7.
    std::regex shape(
        "^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]\\[T:\\d+\\]\\[I\\]\\[mt\\] thread (\\d) line \\d+ x{24} "
        "\\(f\\.cpp:(\\d)\\)$");
    std::istringstream lines(out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        EXPECT_EQ(m[1], m[2]);
        count++;
    }
    EXPECT_EQ(count, 8 * 40);
}

// The hook is a lambda without captures, so what it collects has to live outside the test body.
std::string gCrumbs;

TEST(Log, BreadcrumbHook) {
    gCrumbs.clear();
    VAddBreadcrumb("bridge", "nobody listens", nullptr);
    VSetBreadcrumbHook([](const char *category, const char *message, const char *detail) {
        // Building a string from a null pointer is undefined, so a missing detail is spelled out
        // instead.
        gCrumbs += std::string(category) + "|" + message + "|" + (detail ? detail : "(null)") + ";";
    });
    VAddBreadcrumb("bridge", "fs.open", nullptr);
    VAddBreadcrumb("ui", "click", "button");
    VSetBreadcrumbHook(nullptr);
    VAddBreadcrumb("bridge", "dropped", nullptr);
    EXPECT_EQ(gCrumbs, "bridge|fs.open|(null);ui|click|button;");
}

} // namespace
