// A save keeps what a file carries besides its bytes, on both roads, with getfacl, getfattr and stat as the
// oracles: an ACL entry that shuts another user out, "user.*" attributes and the set-group-id bit are the
// same after a save by rename, after a save in place (a file with a second name), and after a save whose
// rename could not carry an attribute and so went in place. Cases that run the store as another user need an
// administrator and are skipped without one.
#include "FVStoreTestSupport.h"

#include <errno.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "Apps/Folvia/core/FVStore.h"

using storetest::StoreSandbox;
using storetest::Str;

namespace storemeta {

// kNobody is the unprivileged user (and group) the store runs as where a case needs another user.
constexpr uid_t kNobody = 65534;

// Metadata is what getfacl, getfattr and stat tell of |path|: its ACL, every attribute this process may see
// (with their values, in hex) and its mode, owner and group.
std::string Metadata(const std::string &path) {
    std::string out;
    ostest::Shell("getfacl --absolute-names --omit-header '" + path + "'", &out);
    ostest::Shell("getfattr --absolute-names --dump --match=- --encoding=hex '" + path +
                      "' | grep -v '^# file:'",
                  &out);
    ostest::Shell("stat -c '%A %a %U %G' '" + path + "'", &out);
    return out;
}

// Saved is what a save through the store answered.
struct Saved {
    bool ok = false;
    FVSaveRoad road = kFVSaveNotWritten;
    char error[256] = {};
};

// SaveThroughStore starts the store of |box|, opens |path|, types |text| and saves: in this process, or with
// |asNobody| in a child that became the user nobody first (the sandbox must then be nobody's).
Saved SaveThroughStore(StoreSandbox &box, const std::string &path, const std::string &text, bool asNobody) {
    auto save = [&]() {
        Saved saved;
        box.Start();
        VStringA error;
        VStringA id = FVStore::OpenFile(path.c_str(), &error);
        if (id.IsEmpty() || !FVStore::UpdateContent(id.CStr(), VStringA(text.c_str()), 1, 1)) {
            snprintf(saved.error, sizeof saved.error, "not opened: %s", error.CStr());
            return saved;
        }
        saved.ok = FVStore::SaveTab(id.CStr(), &error, &saved.road);
        snprintf(saved.error, sizeof saved.error, "%s", error.CStr());
        return saved;
    };
    if (!asNobody)
        return save();
    int answer[2];
    Saved saved;
    if (pipe(answer) != 0)
        return saved;
    const pid_t child = fork();
    if (child == 0) {
        close(answer[0]);
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(10);
        saved = save();
        _exit(write(answer[1], &saved, sizeof saved) == (ssize_t)sizeof saved ? 0 : 11);
    }
    close(answer[1]);
    const bool read = child > 0 && ::read(answer[0], &saved, sizeof saved) == (ssize_t)sizeof saved;
    close(answer[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    EXPECT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the store as nobody failed";
    return saved;
}

} // namespace storemeta

using namespace storemeta;

// One row per road: the file's metadata set with the Debian tools, the document saved through the store,
// and the oracles' words compared before and after. The file shuts another user out by an ACL entry; after
// the save that user still cannot read it.
TEST(FVStoreMetadataPeerTest, ASaveKeepsAclAttributesAndSetGroupIdOnEveryRoad) {
    struct Case {
        const char *name;
        const char *fileSetup; // run on the file ($f), by this process
        bool secondName;       // a hard link beside the file: the store writes it in place
        bool asNobody;         // the store runs as nobody, the sandbox and the file nobody's
        FVSaveRoad road;
    };
    // $u is the user the ACL shuts out: one other than the saving user.
    const char *metadata =
        "chmod 2754 \"$f\" && setfacl -m u:$u:--- \"$f\" && "
        "setfattr -n user.origin -v kept \"$f\" && setfattr -n user.bytes -v 0x00ff0a \"$f\"";
    // The owner may read the administrator's "security.note" but not set it on a new file. Without execute
    // permission for the group, an unprivileged write in place keeps the set-group-id bit.
    const char *refused =
        "chmod 2664 \"$f\" && setfacl -m u:$u:--- \"$f\" && "
        "setfattr -n user.origin -v kept \"$f\" && setfattr -n security.note -v given \"$f\"";
    const Case cases[] = {
        {"rename", metadata, false, false, kFVSaveAtomic},
        {"in place: a second name", metadata, true, false, kFVSaveInPlace},
        {"rename by an unprivileged owner", metadata, false, true, kFVSaveAtomic},
        {"in place: an attribute the rename cannot carry", refused, false, true, kFVSaveInPlace},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asNobody && geteuid() != 0) {
            std::printf("skipped \"%s\": becoming another user needs an administrator\n", c.name);
            continue;
        }
        StoreSandbox box;
        ASSERT_EQ(0, chmod(box.dir.path.c_str(), 0755));
        const std::string path = box.File("doc.txt");
        ostest::WriteText(path, "old line\n");
        std::string output;
        // The owner first: a change of owner clears the set-group-id bit of a file that group may run.
        if (c.asNobody)
            ASSERT_EQ(0, ostest::Shell("chown -R nobody:nogroup '" + box.dir.path + "'", &output)) << output;
        const std::string shutOut = c.asNobody ? "daemon" : "nobody";
        ASSERT_EQ(0, ostest::Shell("f='" + path + "'; u=" + shutOut + "; " + c.fileSetup, &output)) << output;
        if (c.secondName)
            ASSERT_EQ(0, link(path.c_str(), box.File("second-name.txt").c_str()));
        const std::string before = Metadata(path);
        const Saved saved = SaveThroughStore(box, path, "new line\n", c.asNobody);
        ASSERT_TRUE(saved.ok) << saved.error;
        EXPECT_EQ(c.road, saved.road);
        EXPECT_EQ("new line\n", ostest::ReadText(path));
        EXPECT_EQ(before, Metadata(path));
        std::string listing;
        ostest::Shell("ls -A '" + box.dir.path + "' | grep -v Penmora", &listing);
        EXPECT_EQ(c.secondName ? "doc.txt\nsecond-name.txt\n" : "doc.txt\n", listing)
            << "no temporary file stays";
        if (geteuid() == 0)
            EXPECT_NE(0, ostest::Shell("setpriv --reuid=" + shutOut + " --regid=" + shutOut +
                                       " --clear-groups cat '" + path + "'"))
                << "the user the ACL shuts out can read the file";
    }
}
