// The atomic writer's keeping of a file's metadata, with getfacl, getfattr and stat as the oracles: a save
// that keeps the owner keeps the access ACL, every extended attribute and the set-group-id bit, adds no ACL a
// folder's default would give, and where any of them cannot be copied it leaves the target whole and says
// so; the editor's private files take none of them. Cases that run as another user need an administrator and
// are skipped without one.
#include "velora/VClasses/Base/VAtomicWrite.h"

#include "OsTestSupport.h"

#include <errno.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

using ostest::ReadText;
using ostest::Shell;
using ostest::TempDir;
using ostest::WriteText;

namespace {

// kNobody is the unprivileged user (and group) a save runs as where a case needs another user.
constexpr uid_t kNobody = 65534;

// ToolsMetadata is what getfacl, getfattr and stat tell of |path|: its ACL, every attribute this process may
// see (with their values, in hex) and its mode, owner and group.
std::string ToolsMetadata(const std::string &path) {
    std::string out;
    Shell("getfacl --absolute-names --omit-header '" + path + "'", &out);
    Shell("getfattr --absolute-names --dump --match=- --encoding=hex '" + path + "' | grep -v '^# file:'",
          &out);
    Shell("stat -c '%A %a %U %G' '" + path + "'", &out);
    return out;
}

// Run runs |command| (a shell command line with the file's path in $f) and checks that it worked.
void RunOnFile(const std::string &command, const std::string &path) {
    std::string output;
    ASSERT_EQ(0, Shell("f='" + path + "'; " + command, &output)) << command << ": " << output;
}

// SaveResult is what a keeping save answered.
struct SaveResult {
    bool written = false;
    bool ownerRefused = false;
    bool metadataRefused = false;
    int error = 0;
};

// SaveKeeping writes |text| over |path| with `VWriteFileAtomicKeepingOwner`, as this process or, with
// |asNobody|, in a child that became the user nobody.
SaveResult SaveKeeping(const std::string &path, const std::string &text, bool asNobody) {
    SaveResult result;
    if (!asNobody) {
        result.written = VWriteFileAtomicKeepingOwner(path.c_str(), text.data(), (uint32_t)text.size(),
                                                      &result.ownerRefused, &result.metadataRefused);
        result.error = errno;
        return result;
    }
    int answer[2];
    if (pipe(answer) != 0)
        return result;
    const pid_t child = fork();
    if (child == 0) {
        close(answer[0]);
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(10);
        result.written = VWriteFileAtomicKeepingOwner(path.c_str(), text.data(), (uint32_t)text.size(),
                                                      &result.ownerRefused, &result.metadataRefused);
        result.error = errno;
        _exit(write(answer[1], &result, sizeof result) == (ssize_t)sizeof result ? 0 : 11);
    }
    close(answer[1]);
    const bool read = child > 0 && ::read(answer[0], &result, sizeof result) == (ssize_t)sizeof result;
    close(answer[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    EXPECT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child as nobody failed";
    return result;
}

// SiblingNames lists the names in |folder| (one a line), to show that no temporary file stayed.
std::string SiblingNames(const std::string &folder) {
    std::string out;
    Shell("ls -A '" + folder + "'", &out);
    return out;
}

} // namespace

// A keeping save over files with metadata: the oracles tell the same before and after, the bytes are new.
// Saved by the owner, and by an unprivileged owner whose write clears the set-group-id bit unless the bit
// is given after the bytes.
TEST(AtomicWritePeer, KeepingTheOwnerKeepsAclAttributesAndSetIdBits) {
    struct Case {
        const char *name;
        const char *folderSetup; // run on the folder ($f) before the file is made
        const char *fileSetup;   // run on the file ($f)
        bool asNobody;
    };
    const Case cases[] = {
        {"ACL entry, attributes, set-group-id", "true",
         "chmod 2755 \"$f\" && setfacl -m u:nobody:--- \"$f\" && setfattr -n user.origin -v kept \"$f\" && "
         "setfattr -n user.bytes -v 0x00ff0a \"$f\" && setfattr -n user.empty \"$f\"",
         false},
        {"no ACL in a folder with a default ACL", "setfacl -d -m u:daemon:rwx \"$f\"",
         "setfacl -b \"$f\" && chmod 640 \"$f\"", false},
        {"set-user-id and a named group entry", "true", "chmod 4750 \"$f\" && setfacl -m g:daemon:r \"$f\"",
         false},
        {"owned by nobody, saved by nobody", "chown nobody:nogroup \"$f\"",
         "chown nobody:nogroup \"$f\" && chmod 2755 \"$f\" && setfacl -m u:daemon:--- \"$f\" && "
         "setfattr -n user.origin -v kept \"$f\"",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asNobody && geteuid() != 0) {
            std::printf("skipped \"%s\": becoming another user needs an administrator\n", c.name);
            continue;
        }
        TempDir dir;
        ASSERT_EQ(0, chmod(dir.path.c_str(), 0755));
        const std::string folder = dir / "folder";
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        RunOnFile(c.folderSetup, folder);
        const std::string path = folder + "/doc.txt";
        WriteText(path, "old bytes\n");
        RunOnFile(c.fileSetup, path);
        const std::string before = ToolsMetadata(path);
        const SaveResult result = SaveKeeping(path, "new bytes\n", c.asNobody);
        EXPECT_TRUE(result.written) << strerror(result.error);
        EXPECT_FALSE(result.metadataRefused);
        EXPECT_EQ("new bytes\n", ReadText(path));
        EXPECT_EQ(before, ToolsMetadata(path));
        EXPECT_EQ("doc.txt\n", SiblingNames(folder));
    }
}

// An attribute this user may read but not set (a "security.*" name the administrator gave the user's file):
// the save is refused and says why, the target keeps its bytes and metadata, and no temporary file stays.
TEST(AtomicWritePeer, AnAttributeTheUserMayNotSetLeavesTheTargetWhole) {
    if (geteuid() != 0)
        GTEST_SKIP() << "becoming another user needs an administrator";
    TempDir dir;
    ASSERT_EQ(0, chmod(dir.path.c_str(), 0755));
    const std::string folder = dir / "folder";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    ASSERT_EQ(0, chown(folder.c_str(), kNobody, kNobody));
    const std::string path = folder + "/doc.txt";
    WriteText(path, "old bytes\n");
    RunOnFile(
        "chown nobody:nogroup \"$f\" && chmod 664 \"$f\" && setfattr -n security.note -v given \"$f\" && "
        "setfattr -n user.origin -v kept \"$f\"",
        path);
    const std::string before = ToolsMetadata(path);
    const SaveResult result = SaveKeeping(path, "new bytes\n", true);
    EXPECT_FALSE(result.written);
    EXPECT_TRUE(result.metadataRefused);
    EXPECT_FALSE(result.ownerRefused);
    EXPECT_EQ(EPERM, result.error);
    EXPECT_EQ("old bytes\n", ReadText(path));
    EXPECT_EQ(before, ToolsMetadata(path));
    EXPECT_EQ("doc.txt\n", SiblingNames(folder));
}

// The editor's private files are written with their own mode and nothing else: an ACL or an attribute
// someone put on one does not survive its next write.
TEST(AtomicWritePeer, APrivateFileTakesNoneOfTheOldMetadata) {
    TempDir dir;
    const std::string path = dir / "session.json";
    WriteText(path, "{}");
    RunOnFile(
        "chmod 644 \"$f\" && setfacl -m u:daemon:rw \"$f\" && setfattr -n user.origin -v planted \"$f\"",
        path);
    ASSERT_TRUE(VWriteFileAtomicWithMode(path.c_str(), "{\"a\":1}", 7, kVPrivateFileMode));
    std::string attributes;
    Shell("getfattr --absolute-names --dump --match=- '" + path + "'", &attributes);
    EXPECT_EQ("", attributes);
    std::string mode;
    Shell("stat -c %a '" + path + "'", &mode);
    EXPECT_EQ("600\n", mode);
}
