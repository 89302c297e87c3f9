// Tests of VFile (reads, writes, seeks, dispositions, whole-file reads) and of the atomic writer:
// permissions, long names, links, failures that must leave the target and no temporary file behind, and a
// child process killed at random points while it saves, which must always leave the old or the new contents.
#include "velora/VClasses/Base/VFile.h"
#include "velora/VClasses/Base/VAtomicWrite.h"
#include "velora/VClasses/Base/VOsFaultSeam.h"

#include "FileMetadataTestSupport.h"
#include "OsTestSupport.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <set>
#include <string>

using ostest::ReadText;
using ostest::TempDir;
using ostest::WriteText;

namespace {

std::string AsString(const VBuffer &b) {
    return std::string((const char *)b.Data(), b.GetSize());
}

// Age sets the modification time of |path| (not following a link) |seconds| into the past.
void Age(const std::string &path, int seconds) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::set<std::string> Names(const std::string &folder) {
    std::set<std::string> names;
    DIR *d = opendir(folder.c_str());
    while (dirent *e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] != '.' || (e->d_name[1] && !(e->d_name[1] == '.' && !e->d_name[2])))
            names.insert(e->d_name);
    }
    if (d)
        closedir(d);
    return names;
}

// kDenyNobodyAcl is an access ACL in the kernel's own form: owner rw, the user nobody (65534) nothing, group
// and others r (what "setfacl -m u:nobody:--- f" sets on a 0644 file).
const std::string kDenyNobodyAcl("\x02\0\0\0"
                                 "\x01\0\x06\0\xff\xff\xff\xff"
                                 "\x02\0\0\0\xfe\xff\0\0"
                                 "\x04\0\x04\0\xff\xff\xff\xff"
                                 "\x10\0\x04\0\xff\xff\xff\xff"
                                 "\x20\0\x04\0\xff\xff\xff\xff",
                                 44);


TEST(File, ReadWriteSeekAndEndOfFile) {
    TempDir dir;
    std::string path = dir / "f.bin";
    VFile file;
    int count = 99;
    EXPECT_TRUE(file.Read(4, &count).IsNull());
    EXPECT_EQ(count, -1) << "reading a closed file";
    EXPECT_FALSE(file.Write(VBuffer("x", 1), &count));
    EXPECT_EQ(count, -1);
    EXPECT_FALSE(file.Flush());
    EXPECT_EQ(file.GetSize(), 0);

    ASSERT_TRUE(file.OpenWrite(path.c_str(), kVFileCreateNew));
    EXPECT_TRUE(file.Write(VBuffer(), &count)) << "an empty buffer counts as written";
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(file.Write(VBuffer("hello world", 11), &count));
    EXPECT_EQ(count, 11);
    EXPECT_TRUE(file.Flush());
    EXPECT_EQ(file.GetSize(), 11);
    EXPECT_FALSE(file.OpenWrite(path.c_str(), kVFileCreateNew)) << "the name exists";
    EXPECT_FALSE(file.IsOpen()) << "opening closes what was open first";

    ASSERT_TRUE(file.OpenRead(path.c_str()));
    EXPECT_EQ(AsString(file.Read(5, &count)), "hello");
    EXPECT_EQ(count, 5);
    EXPECT_TRUE(file.Seek(1, 1));
    EXPECT_EQ(AsString(file.Read(100, &count)), "world");
    EXPECT_EQ(count, 5);
    EXPECT_TRUE(file.Read(4, &count).IsNull());
    EXPECT_EQ(count, 0) << "at the end of the file";
    EXPECT_TRUE(file.Read(0, &count).IsNull());
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(file.Seek(-1, 0));
    EXPECT_FALSE(file.Seek(0, 3));
    EXPECT_TRUE(file.Seek(-5, 2));
    char five[5];
    EXPECT_EQ(file.ReadInto(five, 5), 5);
    EXPECT_EQ(std::string(five, 5), "world");
    EXPECT_EQ(file.ReadInto(nullptr, 5), -1);
    EXPECT_EQ(file.ReadInto(five, 0), 0);

    int fd = file.Detach();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_GE(fd, 0);
    file.Attach(fd);
    EXPECT_TRUE(file.SeekToEnd());
    file.Close();
    EXPECT_FALSE(file.OpenRead(""));
    EXPECT_FALSE(file.OpenRead(nullptr));
}

TEST(File, WriteDispositions) {
    struct Case {
        int disposition;
        bool exists;
        bool opens;
        const char *after; // after writing "XY"
    } cases[] = {
        {kVFileCreateNew, false, true, "XY"},
        {kVFileCreateNew, true, false, "abc"},
        {kVFileCreateAlways, true, true, "XY"},
        {kVFileCreateAlways, false, true, "XY"},
        {kVFileOpenExisting, true, true, "XYc"},
        {kVFileOpenExisting, false, false, "<missing>"},
        {kVFileOpenAlways, false, true, "XY"},
        {kVFileOpenAlways, true, true, "XYc"},
        {kVFileTruncateExisting, true, true, "XY"},
        {kVFileTruncateExisting, false, false, "<missing>"},
        {99, true, false, "abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.disposition) + (c.exists ? " existing" : " missing"));
        TempDir dir;
        std::string path = dir / "f";
        if (c.exists)
            WriteText(path, "abc");
        VFile file;
        ASSERT_EQ(file.OpenWrite(path.c_str(), c.disposition), c.opens);
        if (c.opens)
            EXPECT_TRUE(file.Write(VBuffer("XY", 2), nullptr));
        file.Close();
        EXPECT_EQ(ReadText(path), c.after);
    }
}

TEST(File, ReadAllRefusesEmptyAndMissingFiles) {
    TempDir dir;
    WriteText(dir / "empty", "");
    WriteText(dir / "data", std::string(100000, 'q'));
    EXPECT_TRUE(VFile::ReadAll((dir / "empty").c_str()).IsNull());
    EXPECT_TRUE(VFile::ReadAll((dir / "missing").c_str()).IsNull());
    EXPECT_TRUE(VFile::ReadAll("").IsNull());
    EXPECT_TRUE(VFile::ReadAll(dir.path.c_str()).IsNull()) << "a folder is no file";
    EXPECT_EQ(AsString(VFile::ReadAll((dir / "data").c_str())), std::string(100000, 'q'));
    EXPECT_TRUE(VFile::Rename((dir / "data").c_str(), (dir / "moved").c_str()));
    EXPECT_FALSE(VFile::Rename(nullptr, (dir / "x").c_str()));
}

TEST(AtomicWrite, ReplacesContentsAndKeepsPermissions) {
    TempDir dir;
    std::string path = dir / "doc.txt";
    WriteText(path, "old");
    chmod(path.c_str(), 0600);
    ASSERT_TRUE(VWriteFileAtomic(path.c_str(), "new contents", 12));
    EXPECT_EQ(ReadText(path), "new contents");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    std::string script = dir / "run.sh";
    WriteText(script, "#!/bin/sh\n");
    chmod(script.c_str(), 0751);
    ASSERT_TRUE(VWriteFileAtomic(script.c_str(), "#!/bin/sh\necho hi\n", 18));
    ASSERT_EQ(stat(script.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u) << "a script keeps its x bit, even past the umask";

    ASSERT_TRUE(VWriteFileAtomic((dir / "empty").c_str(), nullptr, 0));
    EXPECT_EQ(ReadText(dir / "empty"), "");
    std::string big(3 * 1024 * 1024 + 1, 'z');
    big[1024 * 1024] = 'A';
    big.back() = 'Q';
    ASSERT_TRUE(VWriteFileAtomic((dir / "big").c_str(), big.data(), (uint32_t)big.size()));
    EXPECT_EQ(ReadText(dir / "big"), big);
    EXPECT_EQ(Names(dir.path), (std::set<std::string>{"doc.txt", "run.sh", "empty", "big"}))
        << "no temporary file stays behind";
}

TEST(AtomicWrite, LongNamesAndLinks) {
    TempDir dir;
    std::string longName(250, 'n');
    std::string path = dir / longName;
    ASSERT_TRUE(VWriteFileAtomic(path.c_str(), "a", 1));
    EXPECT_EQ(ReadText(path), "a");
    std::string cjk;
    for (int i = 0; i < 84; i++)
        cjk += "\xE4\xBD\xA0"; // 252 bytes of three-byte characters
    ASSERT_TRUE(VWriteFileAtomic((dir / cjk).c_str(), "b", 1)) << "the shortened stem stays valid UTF-8";
    EXPECT_EQ(ReadText(dir / cjk), "b");

    // A symbolic link is written through: the link stays, the file behind it changes.
    mkdir((dir / "real").c_str(), 0755);
    WriteText(dir / "real/target.conf", "v1");
    symlink("real/target.conf", (dir / "dot.conf").c_str());
    ASSERT_TRUE(VWriteFileAtomic((dir / "dot.conf").c_str(), "v2", 2));
    struct stat st;
    ASSERT_EQ(lstat((dir / "dot.conf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadText(dir / "real/target.conf"), "v2");
    symlink("real/new.conf", (dir / "dangling").c_str());
    ASSERT_TRUE(VWriteFileAtomic((dir / "dangling").c_str(), "v3", 2));
    EXPECT_EQ(ReadText(dir / "real/new.conf"), "v3");
    symlink("loop2", (dir / "loop1").c_str());
    symlink("loop1", (dir / "loop2").c_str());
    EXPECT_FALSE(VWriteFileAtomic((dir / "loop1").c_str(), "x", 1));
    EXPECT_EQ(Names(dir / "real"), (std::set<std::string>{"target.conf", "new.conf"}));
}

TEST(AtomicWrite, FailuresLeaveTargetAndNoTemporaryFile) {
    TempDir dir;
    std::string path = dir / "keep";
    WriteText(path, "precious");
    WriteText(dir / "keep.old", "users own file");
    EXPECT_FALSE(VWriteFileAtomic(path.c_str(), "x", 1, 1)) << "the backup way is not offered";
    EXPECT_FALSE(VWriteFileAtomic(path.c_str(), nullptr, 1));
    EXPECT_FALSE(VWriteFileAtomic("", "x", 1));
    EXPECT_FALSE(VWriteFileAtomic(nullptr, "x", 1));
    EXPECT_FALSE(VWriteFileAtomic((dir / "no/such/folder/f").c_str(), "x", 1));
    EXPECT_FALSE(VWriteFileAtomic((dir / "bad\xFF").c_str(), "x", 1));
    mkdir((dir / "folder").c_str(), 0755);
    EXPECT_FALSE(VWriteFileAtomic((dir / "folder").c_str(), "x", 1)) << "a folder cannot be replaced";
    EXPECT_EQ(ReadText(path), "precious");
    EXPECT_EQ(ReadText(dir / "keep.old"), "users own file");
    EXPECT_EQ(Names(dir.path), (std::set<std::string>{"keep", "keep.old", "folder"}));

    VStringA suffix = VRandomHexSuffix(nullptr);
    ASSERT_EQ(suffix.GetLength(), 37);
    EXPECT_EQ(std::string(suffix.CStr(), 5), ".tmp-");
    EXPECT_EQ(std::string(suffix.CStr() + 5).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_FALSE(suffix.Equals(VRandomHexSuffix(nullptr)));
    EXPECT_EQ(std::string(VRandomHexSuffix(".old-").CStr(), 5), ".old-");
}

// Under the OS layer's fault seam (the sanitizer build): a close that reports a late write error fails the
// save before the rename (the target keeps its bytes, no temporary file stays); a failed flush of the folder
// after the rename is answered as a failure although the new bytes are in place, except on a file system
// that cannot flush a folder at all (EINVAL).
TEST(AtomicWrite, AFailedCloseOrFolderFlushIsAnswered) {
    if (!VOsFaultSeamAvailable())
        GTEST_SKIP() << "the OS layer's fault seam is compiled into the sanitizer build only";
    struct Case {
        VOsFaultCall call;
        int error;
        bool written;
        std::string after;
    };
    const Case cases[] = {
        {kVOsFaultClose, EIO, false, "old"},
        {kVOsFaultClose, ENOSPC, false, "old"},
        {kVOsFaultSyncDir, EIO, false, "new"},
        {kVOsFaultSyncDir, EINVAL, true, "new"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.call) + " fails with " + strerror(c.error));
        TempDir dir;
        std::string path = dir / "doc";
        WriteText(path, "old");
        VOsFaultReset();
        VOsFaultArm(c.call, 1, c.error);
        const bool written = VWriteFileAtomic(path.c_str(), "new", 3);
        const int reason = errno;
        VOsFaultReset();
        EXPECT_EQ(c.written, written);
        if (!written)
            EXPECT_EQ(c.error, reason) << "errno names the failed step";
        EXPECT_EQ(c.after, ReadText(path));
        EXPECT_EQ(Names(dir.path), (std::set<std::string>{"doc"}));
    }
}

// g_takeStep is the step of VReplaceFileAt at which TakeAtStep acts as another account that may rename names
// in the folder; g_takePlant what it puts in place ("file": a file of its own, "link": a link to
// g_takeLinkTo).
VAtomicStep g_takeStep;
std::string g_takePlant, g_takeLinkTo;

// TakeAtStep, at g_takeStep, renames the writer's new file away to "stolen" and puts g_takePlant at its name:
// at the temporary name before the rename, at the target's name after it.
void TakeAtStep(VAtomicStep step, int folder, const char *temporary, const char *name) {
    if (step != g_takeStep)
        return;
    const char *at = step == kVAtomicAfterRename ? name : temporary;
    ASSERT_EQ(0, renameat(folder, at, folder, "stolen"));
    if (g_takePlant == "link") {
        ASSERT_EQ(0, symlinkat(g_takeLinkTo.c_str(), folder, at));
        return;
    }
    const int fd = openat(folder, at, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(8, write(fd, "planted\n", 8));
    close(fd);
}

// KindAt is what |path| is, not followed: "file: <bytes>", "link" or "missing".
std::string KindAt(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "missing";
    return S_ISLNK(st.st_mode) ? "link" : "file: " + ReadText(path);
}

// The new file taken by another account that may rename names in the folder (renamed away, another file or a
// link put at its name): right after it was made, or right before the rename, at the temporary name; right
// after the rename, at the target's name. Only a name that stands for the writer's own file after the rename
// is a write made; a taken temporary name is never renamed over the target nor deleted, and one taken between
// the last look and the rename is told by the look after it.
TEST(AtomicWrite, ANewFileTakenFromItsNameIsNeverAWriteMade) {
    struct Case {
        VAtomicStep step;
        bool temporaryTaken, takenAtName;
        const char *docAfter; // what the target's name holds after the write
    };
    const Case cases[] = {
        {kVAtomicTemporaryMade, true, false, "old"},
        {kVAtomicBeforeRename, false, true, "plant"},
        {kVAtomicAfterRename, false, true, "plant"},
    };
    for (const Case &c : cases) {
        for (const std::string plant : {"file", "link"}) {
            SCOPED_TRACE("step " + std::to_string(c.step) + ", " + plant);
            TempDir dir;
            const std::string path = dir / "doc";
            WriteText(path, "old");
            WriteText(dir / "private", "private");
            g_takeStep = c.step;
            g_takePlant = plant;
            g_takeLinkTo = dir / "private";
            VAtomicReplace replace;
            replace.folder = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(replace.folder, 0);
            replace.name = "doc";
            replace.identity = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            bool renamedTold = false;
            replace.renamedHook = [](int, const char *, const VFileId &, void *told) {
                *static_cast<bool *>(told) = true;
            };
            replace.context = &renamedTold;
            g_vAtomicStepForTest = TakeAtStep;
            const bool written = VReplaceFileAt(&replace, "new", 3);
            const int reason = errno;
            g_vAtomicStepForTest = nullptr;
            close(replace.identity);
            close(replace.folder);
            EXPECT_FALSE(written);
            EXPECT_EQ(ESTALE, reason);
            EXPECT_EQ(c.temporaryTaken, replace.temporaryTaken);
            EXPECT_EQ(c.takenAtName, replace.takenAtName);
            EXPECT_FALSE(replace.renamed);
            EXPECT_FALSE(replace.nameMoved);
            EXPECT_FALSE(renamedTold);
            const std::string planted = plant == "link" ? "link" : "file: planted\n";
            EXPECT_EQ(std::string(c.docAfter) == "old" ? "file: old" : planted, KindAt(path));
            EXPECT_EQ("file: new", KindAt(dir / "stolen"));
            EXPECT_EQ("private", ReadText(dir / "private"));
            // A temporary name taken before the rename still holds what was put there: it is not the
            // writer's to delete.
            std::set<std::string> names = Names(dir.path);
            names.erase("doc");
            names.erase("stolen");
            names.erase("private");
            EXPECT_EQ(c.temporaryTaken ? 1u : 0u, names.size());
            if (c.temporaryTaken && names.size() == 1)
                EXPECT_EQ(planted, KindAt(dir / *names.begin()));
        }
    }
}

// Under the fault seam, every look at a name or a descriptor the writer makes fails in turn (the target's
// descriptor, the new file's, the target's name before the rename, the temporary name, the target's name
// after the rename): each is a failure with its own reason, never a taken file or a moved name; the target
// holds the new bytes only where the rename was made (the look after it failed, |renamed| set), and no
// temporary file stays.
TEST(AtomicWrite, AFailedLookIsAFailureWithItsReasonNeverATakenName) {
    if (!VOsFaultSeamAvailable())
        GTEST_SKIP() << "the OS layer's fault seam is compiled into the sanitizer build only";
    TempDir dir;
    const std::string path = dir / "doc";
    VAtomicReplace replace;
    const auto write = [&]() {
        WriteText(path, "old");
        replace.folder = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        replace.name = "doc";
        replace.identity = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        replace.keepMetadata = true;
        const bool written = VReplaceFileAt(&replace, "new", 3);
        const int reason = errno;
        close(replace.identity);
        close(replace.folder);
        errno = reason;
        return written;
    };
    VOsFaultReset();
    ASSERT_TRUE(write());
    const int looks = VOsFaultCount(kVOsFaultStat);
    EXPECT_EQ(5, looks);
    int renamedFailures = 0;
    for (const int error : {ENOENT, EIO, EACCES}) {
        for (int nth = 1; nth <= looks; nth++) {
            SCOPED_TRACE("look " + std::to_string(nth) + " fails with " + strerror(error));
            VOsFaultReset();
            VOsFaultArm(kVOsFaultStat, nth, error);
            const bool written = write();
            const int reason = errno;
            VOsFaultReset();
            EXPECT_FALSE(written);
            EXPECT_EQ(error, reason);
            EXPECT_FALSE(replace.nameMoved);
            EXPECT_FALSE(replace.temporaryTaken);
            EXPECT_FALSE(replace.takenAtName);
            EXPECT_EQ(replace.renamed ? "new" : "old", ReadText(path));
            EXPECT_EQ(Names(dir.path), (std::set<std::string>{"doc"}));
            renamedFailures += replace.renamed ? 1 : 0;
        }
    }
    EXPECT_EQ(3, renamedFailures) << "the look after the rename fails once with each error";
}

// Under the fault seam, each extended-attribute call of a save that keeps the target's metadata fails in
// turn: the save either keeps every attribute, the ACL and the set-group-id bit, or refuses, says so and
// leaves the target whole, never a temporary file behind. The one exception is the very first call, the
// listing of the target's names: a file system that answers ENOTSUP there keeps no attributes, so there is
// nothing to lose.
TEST(AtomicWrite, AnAttributeThatCannotBeCopiedLeavesTheTargetAndSaysSo) {
    if (!VOsFaultSeamAvailable())
        GTEST_SKIP() << "the OS layer's fault seam is compiled into the sanitizer build only";
    TempDir dir;
    const std::string path = dir / "doc";
    auto prepare = [&]() {
        WriteText(path, "old");
        EXPECT_EQ(0, chmod(path.c_str(), 02754));
        EXPECT_EQ(0, setxattr(path.c_str(), "user.origin", "kept", 4, 0));
        EXPECT_EQ(0, setxattr(path.c_str(), "user.empty", "", 0, 0));
        EXPECT_EQ(0, setxattr(path.c_str(), "system.posix_acl_access", kDenyNobodyAcl.data(),
                              kDenyNobodyAcl.size(), 0))
            << strerror(errno);
    };
    prepare();
    const std::string before = FileMetadataDump(path);
    VOsFaultReset();
    bool ownerRefused = false, metadataRefused = false;
    ASSERT_TRUE(VWriteFileAtomicKeepingOwner(path.c_str(), "new", 3, &ownerRefused, &metadataRefused));
    const int calls = VOsFaultCount(kVOsFaultAttribute);
    EXPECT_EQ(before, FileMetadataDump(path));
    int refusals[3] = {};
    const int errors[3] = {ENOTSUP, EPERM, EIO};
    for (int e = 0; e < 3; e++) {
        for (int nth = errors[e] == ENOTSUP ? 2 : 1; nth <= calls; nth++) {
            SCOPED_TRACE("attribute call " + std::to_string(nth) + " fails with " + strerror(errors[e]));
            prepare();
            VOsFaultReset();
            VOsFaultArm(kVOsFaultAttribute, nth, errors[e]);
            metadataRefused = false;
            const bool written =
                VWriteFileAtomicKeepingOwner(path.c_str(), "new", 3, &ownerRefused, &metadataRefused);
            const int reason = errno;
            VOsFaultReset();
            EXPECT_EQ(before, FileMetadataDump(path));
            EXPECT_EQ(Names(dir.path), (std::set<std::string>{"doc"}));
            EXPECT_FALSE(ownerRefused);
            if (written) {
                EXPECT_EQ("new", ReadText(path));
                continue;
            }
            EXPECT_TRUE(metadataRefused);
            EXPECT_EQ(errors[e], reason);
            EXPECT_EQ("old", ReadText(path));
            refusals[e]++;
        }
    }
    for (int e = 0; e < 3; e++)
        EXPECT_GT(refusals[e], 0) << strerror(errors[e]) << " never refused";
}

// A child saves two alternating versions in a loop and is killed at a random moment; the target must always
// hold one whole version.
TEST(AtomicWrite, KillNineNeverLeavesAMixOrAnEmptyFile) {
    TempDir dir;
    std::string path = dir / "doc";
    const std::string versionA(300 * 1024, 'a');
    const std::string versionB(200 * 1024 + 7, 'b');
    WriteText(path, versionA);
    std::mt19937 random(12345);
    for (int round = 0; round < 60; round++) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; i++) {
                const std::string &v = (i % 2) ? versionA : versionB;
                VWriteFileAtomic(path.c_str(), v.data(), (uint32_t)v.size());
            }
        }
        usleep(1000 + random() % 30000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        std::string now = ReadText(path);
        ASSERT_TRUE(now == versionA || now == versionB)
            << "round " << round << ": " << now.size() << " bytes";
    }
    // The killed saves may have left temporary files; once they are older than the grace period, the next
    // save of the document removes every one.
    for (const std::string &name : Names(dir.path))
        Age(dir / name, kVAtomicWriteStaleSeconds + 5);
    ASSERT_TRUE(VWriteFileAtomic(path.c_str(), versionA.data(), (uint32_t)versionA.size()));
    EXPECT_EQ(Names(dir.path), (std::set<std::string>{"doc"}));
    EXPECT_EQ(ReadText(path), versionA);
}

// A save deletes only the stale temporary files of its own target: the exact name pattern, a regular file of
// this user, untouched for the grace period. Everything that merely looks alike stays.
TEST(AtomicWrite, SaveRemovesOnlyItsOwnStaleTemporaryFiles) {
    TempDir dir;
    const std::string hex(32, 'c');
    const std::string longName(250, 'n'); // its siblings are cut to 218 bytes of the name
    struct Row {
        std::string name;
        bool file;    // false: a folder
        bool aged;    // older than the grace period
        bool removed; // what the save of "doc" or of the long name does with it
    } rows[] = {
        {"doc.tmp-" + hex, true, true, true},
        {"doc.tmp-0123456789abcdef0123456789abcdef", true, true, true},
        {longName.substr(0, 255 - 37) + ".tmp-" + hex, true, true, true},
        {"doc.tmp-" + hex, true, false, false},                 // fresh: another save may be writing it
        {"doc.tmp-" + std::string(32, 'C'), true, true, false}, // upper-case digits
        {"doc.tmp-" + hex.substr(1), true, true, false},        // 31 digits
        {"doc.tmp-" + hex + "0", true, true, false},            // 33 digits
        {"doc.tmp-" + std::string(31, 'c') + "g", true, true, false},
        {"doc.old-" + hex, true, true, false},
        {"doc2.tmp-" + hex, true, true, false}, // another document's
        {"xdoc.tmp-" + hex, true, true, false},
        {"doc.tmp-" + std::string(32, 'd'), false, true, false}, // a folder
    };
    // Rows with the same name differ only in age: give each its own digits.
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
        Row &row = rows[i];
        if (row.name == "doc.tmp-" + hex && !row.aged)
            row.name = "doc.tmp-" + std::string(32, 'e');
        std::string path = dir / row.name;
        if (row.file)
            WriteText(path, "left over");
        else
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        if (row.aged)
            Age(path, kVAtomicWriteStaleSeconds + 5);
    }
    // A link named like a sibling stays, and so does the file it leads to.
    WriteText(dir / "elsewhere", "not a temporary file");
    std::string linkName = "doc.tmp-" + std::string(32, 'f');
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / linkName).c_str()), 0);

    ASSERT_TRUE(VWriteFileAtomic((dir / "doc").c_str(), "new", 3));
    ASSERT_TRUE(VWriteFileAtomic((dir / longName).c_str(), "new", 3));
    std::set<std::string> expected = {"doc", longName, "elsewhere", linkName};
    for (const Row &row : rows)
        if (!row.removed)
            expected.insert(row.name);
    EXPECT_EQ(Names(dir.path), expected);
    EXPECT_EQ(ReadText(dir / "elsewhere"), "not a temporary file");

    // A file of another user stays (only when this test may hand a file to another user).
    if (geteuid() == 0) {
        std::string foreign = dir / ("doc.tmp-" + std::string(32, 'a'));
        WriteText(foreign, "someone else's");
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        Age(foreign, kVAtomicWriteStaleSeconds + 5);
        ASSERT_TRUE(VWriteFileAtomic((dir / "doc").c_str(), "again", 5));
        EXPECT_EQ(ReadText(foreign), "someone else's");
    }
}

} // namespace
