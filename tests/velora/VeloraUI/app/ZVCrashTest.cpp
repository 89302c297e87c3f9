// Crash reporter: the breadcrumb ring in-process, and whole reports from forked children that install the
// reporter and then fault. Each child gets a fresh roaming data folder ($XDG_CONFIG_HOME) and its standard
// error redirected to a file; the parent checks the exit signal, the report lines, where the files landed,
// and names the faulting function with addr2line from the reported module offset.
#include "velora/VeloraUI/app/ZVCrash.h"
#include "velora/VeloraUI/app/ZVCrashInternal.h"

#include "velora/VClasses/Base/OsTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using ostest::ReadText;
using ostest::TempDir;

// Breadcrumbs.

std::vector<std::string> Lines(const std::string &text) {
    // A final newline adds no empty last line: "a\nb\n" gives two lines, and empty text gives
    // none.
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The buffer is static and shared by all calls, so the result is copied out before the next call
// overwrites it. The copy takes its length from the return value and does not look for a
// terminator.
std::string FormattedBreadcrumbs() {
    static char buffer[kZVCrashReportBytes];
    int n = ZVCrash::FormatBreadcrumbs(buffer, sizeof buffer);
    return std::string(buffer, (size_t)n);
}

// BreadcrumbLines returns the record lines of the breadcrumb section (without its title).
std::vector<std::string> BreadcrumbLines() {
    std::vector<std::string> lines = Lines(FormattedBreadcrumbs());
    EXPECT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Breadcrumbs (recent actions before crash):");
    lines.erase(lines.begin());
    return lines;
}

// RecordText returns what a line shows after the category: "  [#n +tms tid=i] [cat] TEXT".
std::string RecordText(const std::string &line) {
    // The first search finds the gap between the number bracket and the category bracket; adding 3
    // steps past it, so the second search finds the end of the category. "  [#9 +0ms tid=5]
    // [bridge] folvia.call9" gives "folvia.call9".
    size_t at = line.find("] [");
    at = line.find("] ", at + 3);
    return at == std::string::npos ? line : line.substr(at + 2);
}

TEST(ZVCrashBreadcrumbs, NoneRecordedShowsNone) {
    // The ring belongs to the whole process, so each breadcrumb test starts with a reset; without
    // it, records from an earlier test would show up and the numbers would not start at #1.
    ZVCrashResetBreadcrumbs();
    EXPECT_EQ(FormattedBreadcrumbs(), "Breadcrumbs (recent actions before crash):\n  <none>\n");
    ZVCrash::AddBreadcrumb("bridge", "", "detail");
    ZVCrash::AddBreadcrumb("bridge", nullptr, "detail");
    EXPECT_EQ(FormattedBreadcrumbs(), "Breadcrumbs (recent actions before crash):\n  <none>\n")
        << "an empty text records nothing";
    // A null category is shown as "app", and a null detail leaves out the ": " part. The number #1
    // expected below also proves that the two refused calls above used up no number.
    ZVCrash::AddBreadcrumb(nullptr, "first", nullptr);
    std::vector<std::string> lines = BreadcrumbLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(  \[#1 \+\d+ms tid=\d+\] \[app\] first)")))
        << lines[0];
}

TEST(ZVCrashBreadcrumbs, RingKeepsTheLast32OldestFirst) {
    ZVCrashResetBreadcrumbs();
    // With 40 records in 32 places, #1 to #8 are overwritten and the oldest one left is 40 - 32 +
    // 1 = #9, which is where the expected numbers start.
    for (int i = 1; i <= 40; ++i)
        ZVCrash::AddBreadcrumb("bridge", ("folvia.call" + std::to_string(i)).c_str(), nullptr);
    std::vector<std::string> lines = BreadcrumbLines();
    ASSERT_EQ(lines.size(), 32u);
    for (int i = 0; i < 32; ++i) {
        int number = 9 + i;
        std::string expected = "  [#" + std::to_string(number) + " +";
        EXPECT_EQ(lines[i].substr(0, expected.size()), expected);
        EXPECT_EQ(RecordText(lines[i]), "folvia.call" + std::to_string(number));
    }
}

TEST(ZVCrashBreadcrumbs, FieldsAreCutAndLineEndsBecomeSpaces) {
    ZVCrashResetBreadcrumbs();
    std::string category30(30, 'c');
    std::string text100(100, 't');
    std::string detail200(200, 'd');
    // The fields are cut to 23, 63 and 159 characters. The closing "] " and the ": " in the
    // expected text must follow directly after the cut, so a longer category or text would not
    // match.
    ZVCrash::AddBreadcrumb(category30.c_str(), text100.c_str(), detail200.c_str());
    // Each carriage return and each newline becomes a space of its own, so "a\r\nb" turns into "a
    // b" with two spaces. A line end that survived would split the record and break the count of
    // two lines below.
    ZVCrash::AddBreadcrumb("a\r\nb", "line\none\rtwo", "x\ny");
    std::vector<std::string> lines = BreadcrumbLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("] [" + std::string(23, 'c') + "] " + std::string(63, 't') + ": " +
                            std::string(159, 'd')),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("] [a  b] line one two: x y"), std::string::npos) << lines[1];
}

TEST(ZVCrashBreadcrumbs, SecretLikeTextsAreRedacted) {
    struct Case {
        const char *text;
        bool redacted;
    };
    // Matching ignores case and looks inside words, so "shoPINg" and "spinner" are redacted
    // because they contain "pin". The word "key" alone is not enough: "keyboard" and "key without
    // quotes" stay, while the quoted "Key" is redacted.
    const Case cases[] = {
        {"MNEMONIC words", true},
        {"privateKey", true},
        {"Private_Key", true},
        {"PassPhrase", true},
        {"user PASSWORD", true},
        {"SeCrEt", true},
        {"KeyHex", true},
        {"seed phrase", true},
        {"ApiKey", true},
        {"API_KEY", true},
        {"{\"Key\":1}", true},
        {"Token", true},
        {"Pin_Code", true},
        {"shoPINg", true},
        {"Bearer x", true},
        {"AUTHORIZATION", true},
        {"Cookie", true},
        {"AccessKey", true},
        {"access_KEY", true},
        {"XPRV", true},
        {"WIF", true},
        {"KeyStore", true},
        {"spinner", true},
        {"folvia.openFile", false},
        {"keyboard", false},
        {"key without quotes", false},
        {"tab_1001 saved", false},
    };
    for (const Case &c : cases) {
        ZVCrashResetBreadcrumbs();
        ZVCrash::AddBreadcrumb("bridge", c.text, nullptr);
        // The same string is tried as text and as detail, since both fields are filtered. A
        // redacted detail is replaced as a whole but leaves the text before it, so the line still
        // starts with "plain: ".
        ZVCrash::AddBreadcrumb("bridge", "plain", c.text);
        std::vector<std::string> lines = BreadcrumbLines();
        ASSERT_EQ(lines.size(), 2u);
        std::string shownText = RecordText(lines[0]);
        std::string shownDetail = RecordText(lines[1]);
        EXPECT_EQ(shownText, c.redacted ? kZVCrashRedacted : c.text) << c.text;
        EXPECT_EQ(shownDetail, std::string("plain: ") + (c.redacted ? kZVCrashRedacted : c.text)) << c.text;
    }
}

TEST(ZVCrashBreadcrumbs, ConcurrentRecordersLeaveThe32NewestNumbers) {
    ZVCrashResetBreadcrumbs();
    constexpr int kThreads = 4;
    constexpr int kEach = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kEach; ++i)
                ZVCrash::AddBreadcrumb("bridge", "folvia.getState", nullptr);
        });
    for (std::thread &t : threads)
        t.join();
    // The ring is read only after all threads are joined, so no record is still being written and
    // the result is exact.
    std::vector<std::string> lines = BreadcrumbLines();
    ASSERT_EQ(lines.size(), 32u);
    for (int i = 0; i < 32; ++i) {
        // 4 threads with 5000 records each take the numbers 1 to 20000, so the lines must run from
        // 20000 - 31 = #19969 to #20000. A number lost or given twice would break the sequence.
        std::string expected = "  [#" + std::to_string(kThreads * kEach - 31 + i) + " +";
        EXPECT_EQ(lines[i].substr(0, expected.size()), expected);
        EXPECT_EQ(RecordText(lines[i]), "folvia.getState");
    }
}

// A recorder held off the processor after it took its number stores later than the recorders after it: its
// record must not cover a newer one in the same slot, and a newer one must cover it.
TEST(ZVCrashBreadcrumbs, ALateRecorderNeverCoversANewerRecord) {
    ZVCrashResetBreadcrumbs();
    for (int i = 0; i < 40; ++i)
        ZVCrash::AddBreadcrumb("bridge", "folvia.getState", nullptr);
    // The record is built and stored by hand, because AddBreadcrumb picks the number itself and
    // could not replay an old one.
    ZVCrashBreadcrumb late;
    ZVCrashFillBreadcrumb(&late, 1, 0, "bridge", "late", nullptr);
    // Numbers 32 apart share a slot: 8, 40 and 72 all fall into slot 7. The text "late" shows
    // which store won, since every other record says "folvia.getState".
    ZVCrashStoreBreadcrumb(8, late);  // slot 7 holds #40
    ZVCrashStoreBreadcrumb(40, late); // the same number again
    ZVCrashStoreBreadcrumb(72, late); // a newer one than #40 covers it
    std::vector<std::string> lines = BreadcrumbLines();
    ASSERT_EQ(lines.size(), 32u);
    for (int i = 0; i < 32; ++i) {
        // Only the last line differs: at i = 31 the number would be 40, but #72 has taken that
        // slot. The other lines keep #9 to #39.
        int number = 9 + i == 40 ? 72 : 9 + i;
        std::string expected = "  [#" + std::to_string(number) + " +";
        EXPECT_EQ(lines[i].substr(0, expected.size()), expected);
        EXPECT_EQ(RecordText(lines[i]), number == 72 ? "late" : "folvia.getState");
    }
}

// Reports from crashing children.

// The faulting functions. They are kept out of line (so addr2line names them) and out of the undefined-
// behaviour checks of the sanitizer build (which would stop the child before the fault).
#define CRASHER extern "C" __attribute__((noinline, no_sanitize("undefined"))) void

CRASHER CrashWriteNull() {
    // The pointer itself is volatile, so the compiler must load it and may not assume it is null;
    // otherwise it could drop the store or replace it with a trap, and the signal would change.
    volatile int *volatile target = nullptr;
    *target = 1;
}

CRASHER CrashReadNull() {
    // Here the volatile pointee matters as well: it keeps the load, whose value nobody uses.
    volatile int *volatile source = nullptr;
    volatile int value = *source;
    (void)value;
}

CRASHER CrashJumpToDataPage() {
    // The page can be read and written but not executed, so the fault comes from fetching the
    // first instruction. By then the instruction pointer is already inside the page, which is why
    // this case names no function in the table.
    void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    memset(page, 0xC3, 4096); // "ret" bytes: only the missing execute right stops them
    void (*volatile jump)() = (void (*)())page;
    jump();
}

CRASHER CrashDivideByZero() {
    // The dividend is 7 (cltd extends eax into edx) and the divisor in ecx is 0, so idivl raises
    // the processor's divide error. Assembly is used because a division by zero in C++ is
    // undefined and might never reach the processor.
    asm volatile("xorl %%ecx, %%ecx\n\tmovl $7, %%eax\n\tcltd\n\tidivl %%ecx" ::: "eax", "ecx", "edx");
}

CRASHER CrashAbort() {
    abort();
}

CRASHER CrashTrap() {
    __builtin_trap();
}

CRASHER CrashBreakpoint() {
    // The processor reports this trap with the instruction pointer already past the int3, so
    // CheckFaultReport does not compare the fault address with RIP for SIGTRAP.
    asm volatile("int3");
}

CRASHER CrashRecurse(int depth) {
    // Each level uses at least 512 bytes, so an 8 MiB stack is exhausted after at most 16384
    // calls. The volatile writes keep the array from being optimised away.
    volatile char frame[512];
    frame[0] = (char)depth;
    CrashRecurse(depth + 1);
    frame[1] = 0; // keeps the call from becoming a jump
}

CRASHER CrashRecurseForever() {
    CrashRecurse(0);
}

CRASHER CrashOnSecondThread() {
    pthread_t thread;
    pthread_create(
        &thread, nullptr,
        [](void *) -> void * {
            // The fault happens on a thread other than the one that called Install, so the
            // reporter must cover threads started later. The function to be named is
            // CrashWriteNull, not the one that started the thread.
            CrashWriteNull();
            return nullptr;
        },
        nullptr);
    pthread_join(thread, nullptr);
}

CRASHER CrashTwoThreadsAtOnce() {
    // Both threads spin until the counter reaches 2, so their faults come as close together as
    // possible. The counter is never reset; this works because it is only raised in a forked
    // child, and each new child starts with the parent's untouched 0.
    static std::atomic<int> ready{0};
    auto body = [](void *) -> void * {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        CrashWriteNull();
        return nullptr;
    };
    pthread_t a, b;
    pthread_create(&a, nullptr, body, nullptr);
    pthread_create(&b, nullptr, body, nullptr);
    pthread_join(a, nullptr);
    pthread_join(b, nullptr);
}

// Outcome is what a crashing child left behind.
struct Outcome {
    // The raw value from waitpid; read it through WIFSIGNALED and WTERMSIG.
    int status = 0;
    pid_t pid = 0;
    std::string latest;                   // crash_latest.log
    std::vector<std::string> reportNames; // files in "crashes"
    // Empty if no report was written. Which file is first depends on the folder order, so the
    // content is only clear when reportNames holds exactly one name.
    std::string report;                   // the (first) report file
    std::string standardError;
    // Permission bits only; 0 means that the folder was not found.
    int folderMode = 0;
    int reportMode = 0;
};

// The child sets up its surroundings, installs the reporter and runs |crash|; the parent waits for
// its end and collects the files. |home| must outlive the call and should be new for each child,
// since reports left by an earlier one would be counted too.
Outcome RunCrashingChild(const TempDir &home, void (*crash)()) {
    std::string errPath = home / "stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
        // No core file is wanted from a child that is meant to crash.
        struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // The variable must be set before Install, which creates the crash folder below it.
        setenv("XDG_CONFIG_HOME", home.path.c_str(), 1);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        ZVCrash::Install("TestApp", "CrashTest");
        // This becomes breadcrumb #2, because Install records #1 itself; CheckCommonReport relies
        // on both numbers.
        ZVCrash::AddBreadcrumb("bridge", "folvia.saveFile", "tab_1001");
        crash();
        // Reached only if |crash| returns. The parent then sees a normal exit, and the WIFSIGNALED
        // checks fail. _exit skips the exit handlers and buffered output inherited from the test
        // process.
        _exit(0);
    }
    Outcome out;
    out.pid = pid;
    // The child has ended once this returns, so the files read below can no longer change.
    waitpid(pid, &out.status, 0);
    // The folder name is the second argument given to Install.
    std::string base = home / "CrashTest";
    out.latest = ReadText(base + "/crash_latest.log");
    out.standardError = ReadText(errPath);
    struct stat st;
    if (stat((base + "/crashes").c_str(), &st) == 0)
        out.folderMode = st.st_mode & 0777;
    if (DIR *dir = opendir((base + "/crashes").c_str())) {
        while (dirent *e = readdir(dir)) {
            // Skips "." and "..", along with any hidden file.
            if (e->d_name[0] != '.')
                out.reportNames.push_back(e->d_name);
        }
        closedir(dir);
    }
    if (!out.reportNames.empty()) {
        std::string path = base + "/crashes/" + out.reportNames[0];
        out.report = ReadText(path);
        if (stat(path.c_str(), &st) == 0)
            out.reportMode = st.st_mode & 0777;
    }
    return out;
}

// The pattern has to match a whole line, including leading spaces, and literal brackets, dots and
// plus signs must be escaped.
bool HasLine(const std::string &text, const std::string &pattern) {
    std::regex re(pattern);
    for (const std::string &line : Lines(text)) {
        if (std::regex_match(line, re))
            return true;
    }
    return false;
}

// Returns the group from the first matching line. No match gives an empty string, so callers check
// for that before they use the value.
std::string LineMatch(const std::string &text, const std::string &pattern, int group) {
    std::regex re(pattern);
    std::smatch m;
    for (const std::string &line : Lines(text)) {
        if (std::regex_match(line, m, re))
            return m[group].str();
    }
    return "";
}

int CountOf(const std::string &text, const std::string &needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

std::string ExeBaseName() {
    // readlink adds no terminator, so one byte is kept free for it. On failure n is -1, the path
    // becomes empty and so does the result.
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = 0;
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// FunctionAt asks addr2line which function holds |offset| of this test program.
std::string FunctionAt(const std::string &offset) {
    // The process id is written out because /proc/self would mean addr2line itself when that
    // command runs. The child was forked from this program, so an offset from its report fits this
    // executable.
    std::string command = "addr2line -f -C -e /proc/" + std::to_string(getpid()) + "/exe " + offset;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "";
    // With -f the first output line is the function name; the source position after it is not
    // read.
    char line[1024] = {0};
    if (!fgets(line, sizeof line, pipe))
        line[0] = 0;
    pclose(pipe);
    std::string name = line;
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    return name;
}

// CheckCommonReport checks the lines every report has, and where it landed.
void CheckCommonReport(const Outcome &out) {
    // The checks below index reportNames[0], so the function must stop here if there is no report.
    // ASSERT leaves only this helper: the calling test carries on.
    ASSERT_EQ(out.reportNames.size(), 1u) << "exactly one report file";
    EXPECT_TRUE(std::regex_match(out.reportNames[0],
                                 std::regex(R"(crash-\d{8}-\d{6}-)" + std::to_string(out.pid) + R"(\.log)")))
        << out.reportNames[0];
    EXPECT_EQ(out.report, out.latest) << "crash_latest.log holds the same report";
    EXPECT_EQ(out.folderMode, 0700);
    EXPECT_EQ(out.reportMode, 0600);
    const std::string &r = out.report;
    // rfind with position 0 can match only at the very start, so this tests for a prefix without
    // searching the rest of the report.
    EXPECT_TRUE(r.rfind(std::string(80, '=') + "\nZelvan Crash Diagnostic Report (ZVCrash)\n" +
                            std::string(80, '=') + "\n",
                        0) == 0)
        << r;
    EXPECT_TRUE(HasLine(r, "App        : TestApp"));
    EXPECT_TRUE(HasLine(r, R"(Process ID : )" + std::to_string(out.pid) + R"( \(Thread ID: \d+\))"));
    EXPECT_TRUE(HasLine(r, R"(Breadcrumbs \(recent actions before crash\):)"));
    EXPECT_TRUE(HasLine(r, R"(  \[#1 \+\d+ms tid=\d+\] \[init\] ZVCrash::Install: TestApp)"));
    EXPECT_TRUE(HasLine(r, R"(  \[#2 \+\d+ms tid=\d+\] \[bridge\] folvia\.saveFile: tab_1001)"));
    EXPECT_TRUE(HasLine(r, R"(Stack Trace \(Module \+ RVA\):)"));
    EXPECT_TRUE(HasLine(r, R"(  #00 0x[0-9A-F]{16} \(\S+\+0x[0-9A-F]+\))"));
    // 81 is the rule of 80 signs plus its newline. A report that was cut off would not end with
    // it.
    EXPECT_TRUE(r.size() > 81 && r.compare(r.size() - 81, 81, std::string(80, '=') + "\n") == 0);

    // The timestamp is local time: libc's conversion back must land near now.
    std::string stamp = LineMatch(r, R"(Timestamp  : (\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}))", 1);
    ASSERT_FALSE(stamp.empty());
    struct tm tm = {};
    ASSERT_NE(strptime(stamp.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr);
    // -1 lets mktime work out whether daylight saving time applies. With the 0 left by the
    // initialiser, a summer time stamp would be 3600 seconds off and exceed the limit of 120.
    tm.tm_isdst = -1;
    EXPECT_LT(llabs((long long)(mktime(&tm) - time(nullptr))), 120) << stamp;
    // Turns "YYYY-MM-DD HH:MM:SS" into "YYYYMMDD-HHMMSS". In the file name those 15 characters
    // follow the 6 of "crash-".
    std::string compact = stamp.substr(0, 4) + stamp.substr(5, 2) + stamp.substr(8, 2) + "-" +
                          stamp.substr(11, 2) + stamp.substr(14, 2) + stamp.substr(17, 2);
    EXPECT_EQ(out.reportNames[0].substr(6, 15), compact) << "the file name carries the same local time";
}

// A fault the kernel raised: exception lines, registers, the faulting module, and a copy on standard error.
struct FaultCase {
    const char *name;
    void (*crash)();
    int signal;
    // A pattern for HasLine, as is accessLine; |function| is compared as plain text.
    const char *exceptionLine;
    const char *accessLine; // null: no access line
    const char *function;   // null: the fault is not inside a function of this program
};

void CheckFaultReport(const FaultCase &c, const Outcome &out) {
    // The reporter must not swallow the fault: after the report is written, the process still has
    // to die from the original signal, so that a parent sees the true cause.
    ASSERT_TRUE(WIFSIGNALED(out.status)) << c.name << " status " << out.status;
    EXPECT_EQ(WTERMSIG(out.status), c.signal) << c.name;
    CheckCommonReport(out);
    const std::string &r = out.report;
    EXPECT_TRUE(HasLine(r, c.exceptionLine)) << c.name << "\n" << r;
    EXPECT_TRUE(HasLine(r, R"(Fault Addr : 0x[0-9A-F]{16})")) << c.name;
    if (c.accessLine)
        EXPECT_TRUE(HasLine(r, c.accessLine)) << c.name << "\n" << r;
    else
        EXPECT_FALSE(HasLine(r, "Access Viol: .*")) << c.name;
    // A "Reason" line belongs to the signal road, so it must not appear for a fault the kernel
    // raised.
    EXPECT_FALSE(HasLine(r, "Reason .*")) << c.name;
    EXPECT_TRUE(HasLine(r, "Registers  :"));
    EXPECT_TRUE(HasLine(r, R"(  RIP=0x[0-9A-F]{16} RSP=0x[0-9A-F]{16} RBP=0x[0-9A-F]{16})"));
    EXPECT_TRUE(
        HasLine(r, R"(  RAX=0x[0-9A-F]{16} RBX=0x[0-9A-F]{16} RCX=0x[0-9A-F]{16} RDX=0x[0-9A-F]{16})"));
    EXPECT_TRUE(
        HasLine(r, R"(  RSI=0x[0-9A-F]{16} RDI=0x[0-9A-F]{16} R8 =0x[0-9A-F]{16} R9 =0x[0-9A-F]{16})"));
    // The comparison is exact, so anything else the child prints on standard error fails the test
    // too.
    EXPECT_EQ(out.standardError, r) << c.name << ": the fault road copies the report to standard error";
    std::string faultAddress = LineMatch(r, R"(Fault Addr : (0x[0-9A-F]{16}))", 1);
    std::string rip = LineMatch(r, R"(  RIP=(0x[0-9A-F]{16}) .*)", 1);
    if (c.signal != SIGTRAP)
        EXPECT_EQ(faultAddress, rip) << c.name;
    // Splits "module+offset" in two: the module is compared with this program's name, and the
    // offset goes to addr2line.
    std::string module = LineMatch(r, R"(Fault Mod  : (\S+)\+(0x[0-9A-F]+))", 1);
    std::string offset = LineMatch(r, R"(Fault Mod  : (\S+)\+(0x[0-9A-F]+))", 2);
    ASSERT_FALSE(module.empty()) << c.name << "\n" << r;
    if (c.function) {
        EXPECT_EQ(module, ExeBaseName()) << c.name;
        EXPECT_EQ(FunctionAt(offset), c.function) << c.name << " at " << offset;
    }
}

TEST(ZVCrashReport, KernelFaultsTakeTheFilterRoad) {
    const FaultCase cases[] = {
        {"null write", CrashWriteNull, SIGSEGV, R"(Exception  : 0xC0000005 \(EXCEPTION_ACCESS_VIOLATION\))",
         "Access Viol: WRITE to 0x0000000000000000", "CrashWriteNull"},
        {"null read", CrashReadNull, SIGSEGV, R"(Exception  : 0xC0000005 \(EXCEPTION_ACCESS_VIOLATION\))",
         "Access Viol: READ from 0x0000000000000000", "CrashReadNull"},
        {"jump to data", CrashJumpToDataPage, SIGSEGV,
         R"(Exception  : 0xC0000005 \(EXCEPTION_ACCESS_VIOLATION\))",
         "Access Viol: EXECUTE at 0x[0-9A-F]{16}", nullptr},
        {"divide by zero", CrashDivideByZero, SIGFPE,
         R"(Exception  : 0xC0000094 \(EXCEPTION_INT_DIVIDE_BY_ZERO\))", nullptr, "CrashDivideByZero"},
        {"trap", CrashTrap, SIGILL, R"(Exception  : 0xC000001D \(EXCEPTION_ILLEGAL_INSTRUCTION\))", nullptr,
         "CrashTrap"},
        {"breakpoint", CrashBreakpoint, SIGTRAP, R"(Exception  : 0x80000003 \(EXCEPTION_BREAKPOINT\))",
         nullptr, "CrashBreakpoint"},
        {"second thread", CrashOnSecondThread, SIGSEGV,
         R"(Exception  : 0xC0000005 \(EXCEPTION_ACCESS_VIOLATION\))",
         "Access Viol: WRITE to 0x0000000000000000", "CrashWriteNull"},
    };
    for (const FaultCase &c : cases) {
        // Each case gets its own folder, so the check for exactly one report counts only this
        // child's file.
        TempDir home;
        Outcome out = RunCrashingChild(home, c.crash);
        CheckFaultReport(c, out);
        EXPECT_TRUE(HasLine(out.report, "Symbolic Stack Trace:")) << c.name;
    }
}

TEST(ZVCrashReport, JumpReportsTheTargetAsFaultAddress) {
    TempDir home;
    Outcome out = RunCrashingChild(home, CrashJumpToDataPage);
    std::string faultAddress = LineMatch(out.report, R"(Fault Addr : (0x[0-9A-F]{16}))", 1);
    std::string touched = LineMatch(out.report, R"(Access Viol: EXECUTE at (0x[0-9A-F]{16}))", 1);
    EXPECT_FALSE(touched.empty());
    // A jump moves the instruction pointer before the fetch fails, so the place of the fault and
    // the address touched are the same.
    EXPECT_EQ(faultAddress, touched);
    EXPECT_TRUE(HasLine(out.report, R"(Fault Mod  : <unknown>\+0x0)")) << "an anonymous page is in no module";
}

TEST(ZVCrashReport, UnboundedRecursionIsAStackOverflow) {
    TempDir home;
    // A handler cannot run on a stack that has no room left, so getting a report here depends on
    // the handler having a stack of its own.
    Outcome out = RunCrashingChild(home, CrashRecurseForever);
    FaultCase c = {"recursion",       CrashRecurseForever,
                   SIGSEGV,           R"(Exception  : 0xC00000FD \(EXCEPTION_STACK_OVERFLOW\))",
                   "Access Viol: .*", nullptr};
    // The access line belongs to access violations only.
    c.accessLine = nullptr;
    // With a null accessLine the check is reversed: an "Access Viol" line would now fail the test,
    // although the signal is the same SIGSEGV as for a bad pointer.
    CheckFaultReport(c, out);
    EXPECT_EQ(LineMatch(out.report, R"(Fault Mod  : (\S+)\+(0x[0-9A-F]+))", 1), ExeBaseName());
    // The stack runs out inside CrashRecurse itself, so that name is expected and not
    // CrashRecurseForever, which made the first call.
    EXPECT_EQ(FunctionAt(LineMatch(out.report, R"(Fault Mod  : (\S+)\+(0x[0-9A-F]+))", 2)), "CrashRecurse");
    EXPECT_FALSE(HasLine(out.report, "Symbolic Stack Trace:")) << "an overflowed stack skips the symbols";
}

TEST(ZVCrashReport, AbortTakesTheSignalRoad) {
    TempDir home;
    Outcome out = RunCrashingChild(home, CrashAbort);
    ASSERT_TRUE(WIFSIGNALED(out.status));
    EXPECT_EQ(WTERMSIG(out.status), SIGABRT);
    CheckCommonReport(out);
    EXPECT_TRUE(HasLine(out.report, R"(Reason     : Fatal signal \(SIGABRT/SIGSEGV/SIGFPE/SIGILL\))"));
    // abort raises its signal in software. There is no faulting instruction, so the exception,
    // register and module lines must all be missing.
    EXPECT_FALSE(HasLine(out.report, "Exception  : .*"));
    EXPECT_FALSE(HasLine(out.report, "Registers  :"));
    EXPECT_FALSE(HasLine(out.report, "Fault Mod  : .*"));
    EXPECT_EQ(out.standardError, "") << "the signal road writes nothing on standard error";
}

TEST(ZVCrashReport, SignalSentByAnotherProcessTakesTheSignalRoad) {
    TempDir home;
    Outcome out = RunCrashingChild(home, [] {
        // The child sends the signal to itself. What counts is that it comes from kill and not
        // from a bad memory access: the same SIGSEGV must now give a "Reason" line and no
        // exception line.
        kill(getpid(), SIGSEGV);
        // Keeps the child from running on to _exit(0), which would look like a normal end.
        pause();
    });
    ASSERT_TRUE(WIFSIGNALED(out.status));
    EXPECT_EQ(WTERMSIG(out.status), SIGSEGV);
    CheckCommonReport(out);
    EXPECT_TRUE(HasLine(out.report, R"(Reason     : Fatal signal \(SIGABRT/SIGSEGV/SIGFPE/SIGILL\))"));
    EXPECT_FALSE(HasLine(out.report, "Exception  : .*"));
    EXPECT_EQ(out.standardError, "");
}

TEST(ZVCrashReport, TwoThreadsFaultingAtOnceWriteOneReport) {
    // The order in which the two threads reach the reporter varies from run to run, so the race is
    // tried three times.
    for (int round = 0; round < 3; ++round) {
        TempDir home;
        Outcome out = RunCrashingChild(home, CrashTwoThreadsAtOnce);
        ASSERT_TRUE(WIFSIGNALED(out.status));
        EXPECT_EQ(WTERMSIG(out.status), SIGSEGV);
        CheckCommonReport(out);
        // The title is counted in the file and on standard error, because a second thread could
        // add its report to either one.
        EXPECT_EQ(CountOf(out.report, "Zelvan Crash Diagnostic Report"), 1);
        EXPECT_EQ(CountOf(out.standardError, "Zelvan Crash Diagnostic Report"), 1);
        EXPECT_TRUE(HasLine(out.report, R"(Fault Mod  : \S+\+0x[0-9A-F]+)")) << "the report was finished";
    }
}

TEST(ZVCrashReport, InstallCreatesThePrivateCrashFolderAndSetsTheFlag) {
    // Only the folder choice is checked here; writing there is not wanted, so no crash follows.
    pid_t pid = fork();
    // Installing happens in a child so that the handlers and the installed flag do not stay in the
    // test process. It also makes the "not installed before" check meaningful.
    if (pid == 0) {
        bool before = ZVCrash::IsInstalled();
        TempDir home;
        setenv("XDG_CONFIG_HOME", home.path.c_str(), 1);
        ZVCrash::Install("", "CrashTest");
        bool folder = access((home / "CrashTest/crashes").c_str(), F_OK) == 0;
        // A failed expectation in the child would not reach the parent's test result, so all three
        // conditions travel back as the exit code, with 0 for success.
        _exit(!before && ZVCrash::IsInstalled() && folder ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ZVCrashReport, AFaultWhileWritingTheReportEndsTheProcessWithoutWaiting) {
    TempDir home;
    time_t start = time(nullptr);
    Outcome out = RunCrashingChild(home, [] {
        // The fault that follows finds a report already begun by the same thread. Waiting for that
        // report to finish would never end, because the thread that should finish it is the one
        // waiting.
        ZVCrashBeginReport(); // as if this thread were in the middle of a report when it faults
        CrashWriteNull();
    });
    ASSERT_TRUE(WIFSIGNALED(out.status));
    EXPECT_EQ(WTERMSIG(out.status), SIGSEGV);
    EXPECT_LT(time(nullptr) - start, 5) << "the thread must not wait for its own report";
    // The first report was only begun and never written, so the folder must hold no file at all.
    EXPECT_TRUE(out.reportNames.empty()) << "no second report";
}

TEST(ZVCrashReport, ExceptionNames) {
    EXPECT_STREQ(ZVCrash::ExceptionName(0xC0000005u), "EXCEPTION_ACCESS_VIOLATION");
    EXPECT_STREQ(ZVCrash::ExceptionName(0xC0000409u), "STATUS_STACK_BUFFER_OVERRUN");
    // A code without a name of its own gets this general name, not null or an empty string.
    EXPECT_STREQ(ZVCrash::ExceptionName(0xC0000091u), "WINDOWS_SEH_EXCEPTION");
}

TEST(ZVCrashReport, ReadableProbeNeverFaults) {
    int value = 42;
    EXPECT_TRUE(ZVCrashIsReadable(&value, sizeof value));
    EXPECT_FALSE(ZVCrashIsReadable(nullptr, 8));
    // Two pages are mapped and the second is then closed to all access, which gives a known border
    // at byte 4096.
    void *page = mmap(nullptr, 8192, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    mprotect((char *)page + 4096, 4096, PROT_NONE);
    EXPECT_TRUE(ZVCrashIsReadable(page, 4096));
    // The range covers bytes 4090 to 4105: the first 6 are readable and the last 10 are not. A
    // probe that tested only the start would wrongly say yes.
    EXPECT_FALSE(ZVCrashIsReadable((char *)page + 4090, 16)) << "a range running into a guard page";
    munmap(page, 8192);
}

} // namespace
