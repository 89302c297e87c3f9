// Tests of the operating-system layer: the open-flag table with its refusals, file facts against python3's
// os.stat/os.lstat, directory reading with a name that is not UTF-8, the environment cache, the locale name,
// clocks, a name taken only while it is free, and the signal table with real faults.
#include "velora/VClasses/Base/VOsLayer.h"

#include "OsTestSupport.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using ostest::ReadText;
using ostest::TempDir;
using ostest::WriteText;

namespace {

// Runs the layer's calls against fresh temporary folders and compares the outcome with tables,
// with what python3 reports for the same paths, or with the way a child process ends. Each open
// row gives a starting file and flags; its test opens the file, may read, writes two bytes and
// then compares the whole content. Errno, descriptor 0, the environment and signal handlers are
// shared by the process, so tests set them just before the call they check. Real faults run in
// death-test children, which leaves the test process alive.
struct OpenCase {
    const char *name;
    uint32_t flags;
    bool exists;          // the file holds "abc" before the call
    bool opens;           // a descriptor comes back
    const char *readBack; // what a read right after opening returns (null: do not read)
    const char *after;    // the file after writing "XY" (or untouched when the open fails)
};

// The last column depends on the file position. A plain write starts at 0 and turns abc into XYc,
// while the read-write row first reads three bytes and so ends as abcXY. Append goes to the end
// with or without a read. An empty read-back string means a read that must return nothing, unlike
// null, which skips the read.
const OpenCase kOpenCases[] = {
    {"read existing", kVOsOpenRead, true, true, "abc", "abc"},
    {"read missing", kVOsOpenRead, false, false, nullptr, "<missing>"},
    {"write existing overwrites in place", kVOsOpenWrite, true, true, nullptr, "XYc"},
    {"write missing without create", kVOsOpenWrite, false, false, nullptr, "<missing>"},
    {"create missing", kVOsOpenWrite | kVOsOpenCreate, false, true, nullptr, "XY"},
    {"create existing keeps the rest", kVOsOpenWrite | kVOsOpenCreate, true, true, nullptr, "XYc"},
    {"create exclusive on existing fails", kVOsOpenWrite | kVOsOpenCreate | kVOsOpenExclusive, true, false,
     nullptr, "abc"},
    {"create exclusive on missing", kVOsOpenWrite | kVOsOpenCreate | kVOsOpenExclusive, false, true, nullptr,
     "XY"},
    {"create truncate", kVOsOpenWrite | kVOsOpenCreate | kVOsOpenTruncate, true, true, nullptr, "XY"},
    {"truncate existing", kVOsOpenWrite | kVOsOpenTruncate, true, true, nullptr, "XY"},
    {"truncate missing", kVOsOpenWrite | kVOsOpenTruncate, false, false, nullptr, "<missing>"},
    {"read-write truncate", kVOsOpenReadWrite | kVOsOpenTruncate, true, true, "", "XY"},
    {"truncate without write access is refused", kVOsOpenRead | kVOsOpenTruncate, true, false, nullptr,
     "abc"},
    {"create truncate without write access is refused", kVOsOpenRead | kVOsOpenCreate | kVOsOpenTruncate,
     true, false, nullptr, "abc"},
    {"append alone appends", kVOsOpenAppend, true, true, nullptr, "abcXY"},
    {"append with read reads and appends", kVOsOpenAppend | kVOsOpenRead, true, true, "abc", "abcXY"},
    {"append with write truncate", kVOsOpenAppend | kVOsOpenWrite | kVOsOpenTruncate, true, true, nullptr,
     "XY"},
    {"read-write keeps content", kVOsOpenReadWrite, true, true, "abc", "abcXY"},
};

TEST(OsLayer, OpenFlagTable) {
    for (const OpenCase &c : kOpenCases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row keeps a file created by one row from standing in for the
        // missing file of the next.
        TempDir dir;
        std::string path = dir / "f.txt";
        if (c.exists)
            WriteText(path, "abc");
        int fd = VOsOpen(path.c_str(), c.flags);
        ASSERT_EQ(fd >= 0, c.opens);
        if (fd >= 0) {
            EXPECT_GT(fd, 2);
            // Without this flag the descriptor would stay open in a program started through exec.
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
            if (c.readBack) {
                char buffer[16] = {};
                int n = VOsRead(fd, buffer, sizeof buffer);
                // A failed read returns a negative count, which would become a huge length if it
                // were handed to the string.
                EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), c.readBack);
            }
            // Append counts as write access even without a write flag. On a read-only descriptor
            // the write must answer -1 and leave abc in place.
            bool writable = c.flags & (kVOsOpenWrite | kVOsOpenReadWrite | kVOsOpenAppend);
            EXPECT_EQ(VOsWrite(fd, "XY", 2), writable ? 2 : -1);
            VOsClose(fd);
        }
        // Checked for failed opens too: a refused truncate must not have emptied the file on its
        // way to the refusal.
        EXPECT_EQ(ReadText(path), c.after);
    }
}

TEST(OsLayer, OpenRefusesDirectoriesInvalidPathsAndStaysOffStandardStreams) {
    TempDir dir;
    // The kernel lets a folder be opened for reading, so EISDIR here has to come from the layer's
    // own check.
    EXPECT_EQ(VOsOpen(dir.path.c_str(), kVOsOpenRead), -1);
    EXPECT_EQ(errno, EISDIR);
    // The byte FF occurs in no UTF-8 text, though a Linux file system would usually accept it in a
    // name. The create flag makes a missed check visible as a file on disk.
    std::string bad = dir / "bad\xFFname";
    EXPECT_EQ(VOsOpen(bad.c_str(), kVOsOpenWrite | kVOsOpenCreate), -1);
    EXPECT_EQ(access(bad.c_str(), F_OK), -1) << "an invalid path must fail before touching the disk";
    VFileStat st;
    EXPECT_FALSE(VOsStat(bad.c_str(), &st));
    EXPECT_EQ(VOsOpen(nullptr, kVOsOpenRead), -1);
    EXPECT_EQ(VOsOpen("", kVOsOpenRead), -1);

    // With standard input closed, the kernel would hand out 0: the layer moves the file above 2.
    std::string path = dir / "x";
    WriteText(path, "x");
    // The kernel hands out the lowest free number, so closing 0 makes it the next candidate. The
    // saved copy is put back before any check runs.
    int savedStdin = dup(0);
    close(0);
    int fd = VOsOpen(path.c_str(), kVOsOpenRead);
    dup2(savedStdin, 0);
    close(savedStdin);
    EXPECT_GT(fd, 2);
    VOsClose(fd);
}

TEST(OsLayer, WritingToAClosedPipeFailsInsteadOfEndingTheProcess) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // With no reader left, a write raises SIGPIPE, whose default action ends the process. The test
    // expects an ordinary error return instead.
    close(ends[0]);
    EXPECT_EQ(VOsWrite(ends[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(ends[1]);
}

TEST(OsLayer, DescriptorFunctionsRefuseBadArguments) {
    char b[4];
    EXPECT_EQ(VOsRead(-1, b, 4), -1);
    EXPECT_EQ(VOsWrite(-1, "x", 1), -1);
    // An empty or null buffer answers 0 before the descriptor matters. The positional write below
    // is stricter: null with a length of 1 is -1, and only a length of 0 gives 0.
    EXPECT_EQ(VOsWrite(-1, "x", 0), 0);
    EXPECT_EQ(VOsWrite(-1, nullptr, 1), 0);
    EXPECT_EQ(VOsWriteAt(-1, "x", 1, 0), -1);
    EXPECT_FALSE(VOsFlush(-1));
    EXPECT_EQ(VOsSeek(-1, 0, 0), -1);

    TempDir dir;
    int fd = VOsOpen((dir / "w").c_str(), kVOsOpenReadWrite | kVOsOpenCreate);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(VOsWriteAt(fd, "x", -1, 0), -1);
    EXPECT_EQ(VOsWriteAt(fd, "x", 1, -1), -1);
    EXPECT_EQ(VOsWriteAt(fd, nullptr, 1, 0), -1);
    EXPECT_EQ(VOsWriteAt(fd, "x", 0, 0), 0);
    // Five bytes at offset 10 of an empty file make a size of 15, and the ten bytes skipped read
    // back as zeros.
    EXPECT_EQ(VOsWriteAt(fd, "hello", 5, 10), 5);
    EXPECT_EQ(VOsFileSize(fd), 15);
    EXPECT_EQ(VOsSeek(fd, 0, 1), 0) << "a positional write leaves the file position alone";
    // Origin 2 is the end of the file, so the result is 15 - 3 = 12. Origin 3 must be refused by
    // the layer, because Linux itself gives that number a meaning (SEEK_DATA).
    EXPECT_EQ(VOsSeek(fd, -3, 2), 12);
    EXPECT_EQ(VOsSeek(fd, 0, 3), -1);
    EXPECT_TRUE(VOsFlush(fd));
    VOsClose(fd);
    EXPECT_EQ(ReadText(dir / "w"), std::string(10, '\0') + "hello");
}

// Builds a tree with a file, a hidden file, a folder, links to both, a dangling link and an old file.
void MakeFactsTree(const TempDir &dir) {
    WriteText(dir / "file.txt", "hello world");
    WriteText(dir / ".hidden", "h");
    mkdir((dir / "folder").c_str(), 0755);
    WriteText(dir / "folder/inner", "1234");
    // The link targets are relative and resolve against the folder that holds the link, so the
    // tree works wherever the temporary folder lies.
    symlink("file.txt", (dir / "link-file").c_str());
    symlink("folder", (dir / "link-folder").c_str());
    symlink("nowhere", (dir / "dangling").c_str());
    WriteText(dir / "old", "o");
    // 400 days of 86400 seconds give -34,560,000, a time the layer is expected to report as 0.
    struct timespec times[2] = {{-86400 * 400, 0}, {-86400 * 400, 0}}; // before 1970
    utimensat(AT_FDCWD, (dir / "old").c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// When ok is false the other fields are zeros printed by the script and carry no facts.
struct PyFacts {
    bool ok;
    bool isDir, isLink;
    int64_t size, atime, mtime;
};

std::map<std::string, PyFacts> PythonFacts(const TempDir &dir, const std::vector<std::string> &names,
                                           bool follow) {
    // The folder path is pasted between single quotes and the names are split at white space, so
    // neither may hold characters that break this. A failed stat still prints seven columns, which
    // keeps the reading loop in step. Floor division rounds times before 1970 down, so -0.5
    // becomes -1.
    std::string script =
        "import os, sys\n"
        "for name in sys.stdin.read().split():\n"
        "    p = os.path.join('" +
        dir.path +
        "', name)\n"
        "    try:\n"
        "        s = os.stat(p) if " +
        std::string(follow ? "True" : "False") +
        " else os.lstat(p)\n"
        "    except OSError:\n"
        "        print(name, 0, 0, 0, 0, 0, 0); continue\n"
        "    import stat\n"
        "    print(name, 1, int(stat.S_ISDIR(s.st_mode)), int(stat.S_ISLNK(s.st_mode)), s.st_size, "
        "int(s.st_atime // 1), int(s.st_mtime // 1))\n";
    std::string input;
    for (const std::string &n : names)
        input += n + "\n";
    std::istringstream out(ostest::RunPython(script, input));
    std::map<std::string, PyFacts> facts;
    std::string name;
    int ok, isDir, isLink;
    int64_t size, atime, mtime;
    while (out >> name >> ok >> isDir >> isLink >> size >> atime >> mtime)
        facts[name] = PyFacts{ok != 0, isDir != 0, isLink != 0, size, atime, mtime};
    return facts;
}

// Narrowing permissions acts only on the user's own folders and regular files themselves: a link is not
// followed (its target keeps its bits) and a FIFO is refused without waiting for a writer.
// A name is taken only while it is free: a file, a link (even one that leads nowhere) or a folder at the name
// stays as it is and the call answers EEXIST, the file it would have moved keeping its own name; a free name
// is taken, the old name gone.
TEST(OsLayer, TakeFreeNameNeverReplaces) {
    TempDir dir;
    // The names given to the call under test are relative to this descriptor.
    const int folder = VOsOpenDirAt(-1, dir.path.c_str());
    ASSERT_GE(folder, 0);
    struct Row {
        const char *name;
        const char *make; // what stands at the name first: "file", "link", "dangling", "folder" or "" (free)
    };
    const Row rows[] = {
        {"file", "file"}, {"link", "link"}, {"dangling", "dangling"}, {"folder", "folder"}, {"free", ""}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string from = std::string("new-") + row.name;
        const std::string to = std::string("at-") + row.name;
        WriteText(dir / from, "the new file\n");
        // The link row points at this file. Its unchanged text later shows that nothing was
        // written through the link.
        WriteText(dir / "other", "another program's file\n");
        const std::string make = row.make;
        if (make == "file")
            WriteText(dir / to, "another program's file\n");
        else if (make == "link")
            ASSERT_EQ(0, symlink((dir / "other").c_str(), (dir / to).c_str()));
        else if (make == "dangling")
            ASSERT_EQ(0, symlink((dir / "nowhere").c_str(), (dir / to).c_str()));
        else if (make == "folder")
            ASSERT_EQ(0, mkdir((dir / to).c_str(), 0700));
        // Cleared so that an EEXIST left by an earlier call cannot satisfy the check below.
        errno = 0;
        const bool taken = VOsTakeFreeNameAt(folder, from.c_str(), to.c_str());
        struct stat at;
        // The entry itself is examined, since following a dangling link would fail although the
        // name is taken.
        ASSERT_EQ(0, lstat((dir / to).c_str(), &at));
        if (make.empty()) {
            EXPECT_TRUE(taken);
            EXPECT_EQ("the new file\n", ReadText(dir / to));
            EXPECT_EQ("<missing>", ReadText(dir / from));
            continue;
        }
        EXPECT_FALSE(taken);
        EXPECT_EQ(EEXIST, errno);
        EXPECT_EQ("the new file\n", ReadText(dir / from));
        EXPECT_EQ("another program's file\n", ReadText(dir / "other"));
        if (make == "file")
            EXPECT_EQ("another program's file\n", ReadText(dir / to));
        else if (make == "folder")
            EXPECT_TRUE(S_ISDIR(at.st_mode));
        else
            EXPECT_TRUE(S_ISLNK(at.st_mode));
    }
    VOsClose(folder);
}

TEST(OsLayer, RestrictModeTouchesOnlyOwnFoldersAndRegularFiles) {
    TempDir dir;
    mkdir((dir / "folder").c_str(), 0755);
    ostest::WriteText(dir / "file", "x");
    // The mode given at creation passes through the umask, so the starting bits are set
    // explicitly.
    chmod((dir / "file").c_str(), 0644);
    ASSERT_EQ(0, symlink((dir / "file").c_str(), (dir / "link").c_str()));
    ASSERT_EQ(0, mkfifo((dir / "fifo").c_str(), 0644));
    // The rows build on each other: the file is narrowed to 0600 first, and the link row then asks
    // for 0000 and expects the target still at 0600. Had the link been followed, the target would
    // read 0000.
    const struct {
        const char *name;
        uint32_t mode;
        bool done;
        const char *checked; // whose bits to read afterwards (links followed)
        unsigned bits;
    } cases[] = {
        {"folder", 0700, true, "folder", 0700},
        {"file", 0600, true, "file", 0600},
        {"link", 0000, false, "file", 0600},
        {"fifo", 0600, false, "fifo", 0644},
        {"missing", 0600, false, "missing", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.done, VOsRestrictMode((dir / c.name).c_str(), c.mode)) << c.name;
        // Zeroed because stat fails for the missing name, and the row then expects bits of 0.
        struct stat st = {};
        stat((dir / c.checked).c_str(), &st);
        EXPECT_EQ(c.bits, st.st_mode & 0777u) << c.name;
    }
}

TEST(OsLayerPeer, StatAndLStatAgreeWithPython) {
    TempDir dir;
    MakeFactsTree(dir);
    const std::vector<std::string> names = {"file.txt",    ".hidden",  "folder", "folder/inner", "link-file",
                                            "link-folder", "dangling", "old",    "missing"};
    for (bool follow : {true, false}) {
        std::map<std::string, PyFacts> expected = PythonFacts(dir, names, follow);
        // Every name must have come back from python, or the lookup below would quietly insert an
        // empty record and compare against that.
        ASSERT_EQ(expected.size(), names.size());
        for (const std::string &name : names) {
            SCOPED_TRACE(name + (follow ? " (stat)" : " (lstat)"));
            const PyFacts &py = expected[name];
            VFileStat st;
            // Filling the record with a nonzero pattern proves that a failed call really clears
            // it, rather than leaving a record that was zero already.
            memset(&st, 0x5A, sizeof st);
            std::string path = dir / name;
            bool ok = follow ? VOsStat(path.c_str(), &st) : VOsLStat(path.c_str(), &st);
            ASSERT_EQ(ok, py.ok);
            if (!ok) {
                VFileStat zero = {};
                EXPECT_EQ(memcmp(&st, &zero, sizeof st), 0) << "a failed call leaves the record zeroed";
                continue;
            }
            EXPECT_EQ(st.isLink, py.isLink ? 1 : 0);
            // A link counts only as a link, even when it leads to a folder. This matters in the
            // lstat round; in the stat round python has followed the link and reports the target.
            EXPECT_EQ(st.isDir, (!py.isLink && py.isDir) ? 1 : 0);
            EXPECT_EQ(st.isFile, (!py.isLink && !py.isDir) ? 1 : 0);
            // Folders are reported with size 0, whereas python passes on the size the file system
            // gives the folder itself.
            EXPECT_EQ(st.size, py.isDir && !py.isLink ? 0 : py.size);
            // Times before 1970 are raised to 0, which the file named old exercises with its
            // negative time.
            EXPECT_EQ(st.lastWriteTime, py.mtime < 0 ? 0 : py.mtime);
            EXPECT_EQ(st.lastAccessTime, py.atime < 0 ? 0 : py.atime);
            EXPECT_EQ(st.isHidden, name == ".hidden" ? 1 : 0);
            EXPECT_GE(st.creationTime, 0);
        }
    }
}

// A look at a path tells a device, a FIFO or a socket from a regular file and a folder (through a link too).
TEST(OsLayer, StatTellsSpecialFilesApart) {
    TempDir dir;
    WriteText(dir / "file", "x");
    mkdir((dir / "folder").c_str(), 0755);
    ASSERT_EQ(0, mkfifo((dir / "fifo").c_str(), 0600));
    // The look follows this link, so it must report the FIFO behind it as special.
    symlink("fifo", (dir / "link-fifo").c_str());
    const struct {
        std::string path;
        uint8_t isSpecial;
    } cases[] = {
        {dir / "file", 0}, {dir / "folder", 0}, {dir / "fifo", 1}, {dir / "link-fifo", 1}, {"/dev/null", 1}};
    for (const auto &c : cases) {
        VFileStat st;
        ASSERT_TRUE(VOsStat(c.path.c_str(), &st)) << c.path;
        EXPECT_EQ(c.isSpecial, st.isSpecial) << c.path;
    }
}

TEST(OsLayer, DirectoryListingReportsNonUtf8NamesInsteadOfEnding) {
    TempDir dir;
    MakeFactsTree(dir);
    WriteText(dir / "bad\xFF\xFEname", "x");
    WriteText(dir / "\xE4\xBD\xA0\xE5\xA5\xBD.txt", "ok"); // valid UTF-8 (two CJK characters)
    int fd = open((dir / "sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Extending the file without writing gives it a length of 8,388,608 bytes but no data blocks.
    // The size and the allocated bytes can therefore be told apart below.
    ASSERT_EQ(ftruncate(fd, 8 << 20), 0);
    close(fd);

    int error = -1;
    VOsDir *listing = VOsOpenDir(dir.path.c_str(), &error);
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(error, kVOsDirOk);
    std::set<std::string> valid, invalid;
    VOsDirEntry entry;
    std::map<std::string, VOsDirEntryFacts> facts;
    while (VOsReadDir(listing, &entry)) {
        (entry.validUtf8 ? valid : invalid).insert(entry.name);
        EXPECT_EQ((int)strlen(entry.name), entry.nameLength);
        VOsDirEntryFacts f;
        // Facts are asked for by name within the open listing, and this must work for the name
        // that is not UTF-8 as well.
        EXPECT_TRUE(VOsDirStat(listing, entry.name, &f)) << entry.name;
        facts[entry.name] = f;
    }
    // The loop ends both at the last entry and on a read error, and only this call tells the two
    // apart.
    EXPECT_FALSE(VOsDirFailedRead(listing));
    VOsCloseDir(listing);
    EXPECT_EQ(invalid, std::set<std::string>{"bad\xFF\xFEname"});
    // Seven names come from the tree, plus the CJK file and the sparse one. The file inside the
    // folder is absent, as the listing does not descend.
    EXPECT_EQ(valid.size(), 9u) << "every other name, and no '.' or '..'";
    EXPECT_TRUE(facts["link-folder"].stat.isLink);
    // The entry is described as a link, and a separate field tells whether it leads to a folder. A
    // dangling link answers false there.
    EXPECT_TRUE(facts["link-folder"].linkTargetIsDir);
    EXPECT_FALSE(facts["link-file"].linkTargetIsDir);
    EXPECT_FALSE(facts["dangling"].linkTargetIsDir);
    EXPECT_TRUE(facts["folder"].stat.isDir);
    EXPECT_TRUE(facts[".hidden"].stat.isHidden);
    EXPECT_EQ(facts["sparse"].stat.size, 8 << 20);
    EXPECT_LT(facts["sparse"].allocatedBytes, (uint64_t)(8 << 20));

    EXPECT_EQ(VOsOpenDir((dir / "missing").c_str(), &error), nullptr);
    EXPECT_EQ(error, kVOsDirNotFound);
    EXPECT_EQ(VOsOpenDir((dir / "file.txt").c_str(), &error), nullptr);
    EXPECT_EQ(error, kVOsDirFailed);
    // C0 80 is an overlong form of the zero byte, which UTF-8 forbids, so the path is refused.
    EXPECT_EQ(VOsOpenDir("bad\xC0\x80", &error), nullptr);
}

TEST(OsLayer, EnvironmentCacheKeepsValuesAlive) {
    setenv("VELORA_TEST_ENV", "first", 1);
    errno = 1234;
    const char *a = VGetEnv("VELORA_TEST_ENV");
    EXPECT_EQ(errno, 1234);
    const char *b = VGetEnv("VELORA_TEST_ENV");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b) << "an unchanged value comes back as the same pointer";
    setenv("VELORA_TEST_ENV", "second", 1);
    const char *c = VGetEnv("VELORA_TEST_ENV");
    ASSERT_NE(c, nullptr);
    // A changed value gets new storage. The first pointer must still read as first, because
    // callers may keep what they were given across a change of the environment.
    EXPECT_NE(a, c);
    EXPECT_STREQ(a, "first");
    EXPECT_STREQ(c, "second");
    setenv("VELORA_TEST_ENV", "", 1);
    // A variable set to the empty string is different from an unset one: the first gives an empty
    // string, the second null.
    ASSERT_NE(VGetEnv("VELORA_TEST_ENV"), nullptr);
    EXPECT_STREQ(VGetEnv("VELORA_TEST_ENV"), "");
    unsetenv("VELORA_TEST_ENV");
    EXPECT_EQ(VGetEnv("VELORA_TEST_ENV"), nullptr);
    EXPECT_EQ(VGetEnv(""), nullptr);
    EXPECT_EQ(VGetEnv(nullptr), nullptr);
    EXPECT_EQ(VGetEnv("A=B"), nullptr);
    EXPECT_EQ(VGetEnv(std::string(300, 'A').c_str()), nullptr);
}

TEST(OsLayer, UserLocaleNameTable) {
    // LC_ALL wins over LC_MESSAGES, which wins over LANG, and an empty value is passed over. From
    // zh_CN.UTF-8 the part after the dot goes and the underscore becomes a hyphen, giving zh-CN; a
    // size of 3 leaves room only for zh and the terminator. Where no language is found, the buffer
    // still receives en but the result is false.
    struct Case {
        const char *lcAll, *lcMessages, *lang;
        int size;
        const char *expected;
        bool result;
    } cases[] = {
        {nullptr, nullptr, "zh_CN.UTF-8", 64, "zh-CN", true},
        {nullptr, nullptr, "zh_CN.UTF-8", 3, "zh", true},
        {nullptr, nullptr, "en_US@euro", 64, "en-US", true},
        {"de_DE.UTF-8", "fr_FR", "zh_CN", 64, "de-DE", true},
        {"", "fr_FR.UTF-8", "zh_CN", 64, "fr-FR", true},
        {nullptr, nullptr, "C", 64, "en", false},
        {nullptr, nullptr, "POSIX", 64, "en", false},
        {nullptr, nullptr, "C.UTF-8", 64, "en", false},
        {nullptr, nullptr, nullptr, 64, "en", false},
        {nullptr, nullptr, ".UTF-8", 64, "en", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.lang ? c.lang : "(unset)") + " size " + std::to_string(c.size));
        // Null removes the variable instead of setting it to empty, so the table can test both
        // states.
        auto set = [](const char *name, const char *value) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        };
        set("LC_ALL", c.lcAll);
        set("LC_MESSAGES", c.lcMessages);
        set("LANG", c.lang);
        char buffer[64];
        EXPECT_EQ(VOsUserLocaleName(buffer, c.size), c.result);
        EXPECT_STREQ(buffer, c.expected);
    }
    // Even the two-letter fallback needs three bytes with its terminator, so a size of 2 must
    // leave the buffer unwritten.
    char untouched[4] = "xyz";
    EXPECT_FALSE(VOsUserLocaleName(untouched, 2));
    EXPECT_STREQ(untouched, "xyz");
    EXPECT_FALSE(VOsUserLocaleName(nullptr, 64));
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
}

TEST(OsLayer, ClocksSleepAndBackTrace) {
    // A monotonic clock is unaffected by changes to the wall clock, so the difference can be held
    // against the requested sleep.
    uint64_t start = VOsMonotonicMs();
    VOsSleepMs(30);
    uint64_t elapsed = VOsMonotonicMs() - start;
    EXPECT_GE(elapsed, 30u);
    int64_t now = VOsUnixTime();
    EXPECT_GT(now, 1700000000);
    EXPECT_LE(now, (int64_t)time(nullptr) + 1);
    void *frames[32];
    EXPECT_GT(VCaptureBackTrace(frames, 32), 1);
    EXPECT_EQ(VCaptureBackTrace(nullptr, 32), 0);
    EXPECT_EQ(VCaptureBackTrace(frames, 0), 0);
    EXPECT_EQ(VOsThreadId(), (uint32_t)gettid());
}

TEST(OsLayer, ExecutablePathIsWholeOrNothing) {
    char path[4096];
    int n = VOsExecutablePath(path, sizeof path);
    ASSERT_GT(n, 0);
    EXPECT_EQ(path[0], '/');
    EXPECT_EQ(access(path, X_OK), 0);
    char tiny[8];
    EXPECT_EQ(VOsExecutablePath(tiny, sizeof tiny), -1) << "never a truncated path";
}

// Signals: a handler for a framework number sees the real fault, and the process still ends by that signal.

void SayNumber(int number) {
    // A local array lets the digits be patched in place at indexes 8 and 9; number 4 becomes 04.
    // Output goes through write, which may be called inside a signal handler, unlike printf.
    char text[] = "handler NN\n";
    text[8] = (char)('0' + number / 10);
    text[9] = (char)('0' + number % 10);
    (void)!write(2, text, sizeof text - 1);
}

// The faults are made in assembly so that the sanitizers' own checks cannot catch them first.
void DivideByZero() {
    // Loads 7, extends its sign into edx and divides by a zeroed ecx. The processor raises a
    // divide error, which Linux delivers as SIGFPE.
    asm volatile("xorl %%ecx, %%ecx\n\tmovl $7, %%eax\n\tcltd\n\tidivl %%ecx" ::: "eax", "ecx", "edx");
}

void StoreToNull() {
    // Stores to absolute address 0, which is not mapped, so the kernel delivers SIGSEGV.
    asm volatile("movl $1, 0" ::: "memory");
}

TEST(OsLayerDeathTest, RealFaultsReachFrameworkHandlersAndStillEndTheProcess) {
    // This style starts the test binary afresh for each child instead of continuing from a fork,
    // which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            VSignal(kVSigIll, SayNumber);
            __builtin_trap();
        },
        testing::KilledBySignal(SIGILL), "handler 04");
    EXPECT_EXIT(
        {
            VSignal(kVSigFpe, SayNumber);
            DivideByZero();
        },
        testing::KilledBySignal(SIGFPE), "handler 08");
    EXPECT_EXIT(
        {
            VSignal(kVSigSegv, SayNumber);
            StoreToNull();
        },
        testing::KilledBySignal(SIGSEGV), "handler 11");
    // The handler receives the framework's number 22, although SIGABRT is 6 on Linux. The exit
    // status still carries the real signal.
    EXPECT_EXIT(
        {
            VSignal(kVSigAbrt, SayNumber);
            abort();
        },
        testing::KilledBySignal(SIGABRT), "handler 22");
    // SIGBUS shares the framework's segment-fault entry, so the handler reports 11 while the
    // process ends by SIGBUS.
    EXPECT_EXIT(
        {
            VSignal(kVSigSegv, SayNumber);
            raise(SIGBUS);
        },
        testing::KilledBySignal(SIGBUS), "handler 11");
    EXPECT_EXIT(VRaise(kVSigAbrt), testing::KilledBySignal(SIGABRT), "");
}

// The fault filter sees faults the kernel raised, before the signal table, and decides whether the table's
// handler runs; signals sent by a process never reach it. The process ends by the original signal either way.
int SayFilter(int realSignal, void *signalInfo, void *machineContext) {
    // The digits sit at indexes 7 and 8, and ctx at 10 to 12. If either pointer is missing, dashes
    // replace ctx and the expected pattern no longer matches.
    char text[] = "filter NN ctx\n";
    text[7] = (char)('0' + realSignal / 10);
    text[8] = (char)('0' + realSignal % 10);
    if (!signalInfo || !machineContext)
        text[10] = text[11] = text[12] = '-';
    (void)!write(2, text, sizeof text - 1);
    return kVFaultEndProcess;
}

// Prints the same line but lets the fault go on to the table, so a test can see both outputs in
// order.
int SayFilterAndContinue(int realSignal, void *signalInfo, void *machineContext) {
    SayFilter(realSignal, signalInfo, machineContext);
    return kVFaultContinue;
}

TEST(OsLayerDeathTest, FaultFilterSeesKernelFaultsFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char segv[32], fpe[32], trap[32];
    // The anchors demand that nothing but the filter's line was written, which proves the table's
    // handler stayed silent. The pattern for the divide error instead requires the handler's line
    // right after the filter's.
    snprintf(segv, sizeof segv, "^filter %02d ctx\n$", SIGSEGV);
    snprintf(fpe, sizeof fpe, "filter %02d ctx\nhandler 08", SIGFPE);
    snprintf(trap, sizeof trap, "^filter %02d ctx\n$", SIGTRAP);
    EXPECT_EXIT(
        {
            VSignal(kVSigSegv, SayNumber);
            VSetFaultFilter(SayFilter);
            StoreToNull();
        },
        testing::KilledBySignal(SIGSEGV), segv)
        << "a filter that ends the process skips the table's handler";
    EXPECT_EXIT(
        {
            VSignal(kVSigFpe, SayNumber);
            VSetFaultFilter(SayFilterAndContinue);
            DivideByZero();
        },
        testing::KilledBySignal(SIGFPE), fpe);
    // The saved instruction pointer already lies behind int3. Returning would carry on with the
    // next instruction, whereas the null store above would fault again.
    EXPECT_EXIT(
        {
            VSetFaultFilter(SayFilter);
            asm volatile("int3");
        },
        testing::KilledBySignal(SIGTRAP), trap)
        << "a trap is past its instruction: it is raised again, not resumed";
    EXPECT_EXIT(
        {
            VSignal(kVSigSegv, SayNumber);
            VSetFaultFilter(SayFilter);
            raise(SIGSEGV);
        },
        testing::KilledBySignal(SIGSEGV), "^handler 11\n$")
        << "a sent signal goes to the table only";
    // The order matters here: the filter is set first, and resetting the table entry afterwards
    // must not take the filter away.
    EXPECT_EXIT(
        {
            VSetFaultFilter(SayFilter);
            VSignal(kVSigSegv, kVSignalDefault);
            StoreToNull();
        },
        testing::KilledBySignal(SIGSEGV), segv)
        << "a default table entry keeps the filter's handler";
}

TEST(OsLayer, SignalTableAndRaise) {
    // The numbers 0 and 32 lie outside the table, and the refusal is -1 cast to a handler, a value
    // distinct from the default and ignore entries.
    EXPECT_EQ(VSignal(0, kVSignalIgnore), (VSignalHandler)-1);
    EXPECT_EQ(VSignal(32, kVSignalIgnore), (VSignalHandler)-1);
    EXPECT_EQ(VRaise(0), -1);
    EXPECT_EQ(VRaise(32), -1);
    // Static because the handler lambda has no captures, and cleared on the next line so that a
    // repeated run in one process starts from zero.
    static int calls = 0;
    calls = 0;
    VSignalHandler counting = [](int n) { calls += n; };
    EXPECT_EQ(VSignal(15, counting), kVSignalDefault);
    EXPECT_EQ(VRaise(15), 0);
    EXPECT_EQ(calls, 15);
    // Setting an entry returns the previous one. Getting the counting handler back shows that the
    // raise did not reset the entry to default.
    EXPECT_EQ(VSignal(15, kVSignalIgnore), counting);
    EXPECT_EQ(VRaise(15), 0);
    // Each call adds the signal number, so one delivery of 15 gives 15. An ignored raise must
    // leave that sum alone while still returning 0.
    EXPECT_EQ(calls, 15);
    VSignal(15, kVSignalDefault);
}

} // namespace
