// Replace in Files, Save encrypted and Save over the same fixtures, with getfacl, getfattr, stat and cmp as
// the oracles: a file of another owner, an ACL entry, a "user.*" attribute, the set-group-id bit, a second
// name outside the folder replaced in, a read-only file, and, run as an ordinary user, a read-only file and a
// file of the administrator's in the user's own folder. Each road keeps what Save keeps (the metadata the
// same after as before, the other name holding the new bytes) and refuses what Save refuses (the file's bytes
// and metadata as they were, the refusal named). Rows that need another user or owner need an administrator
// and are skipped without one. A tab the user marked read-only over a file Replace in Files rewrote keeps its
// mark across the reload that follows.
#include "FVStoreTestSupport.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Apps/Folvia/core/FVFindInFiles.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreEncrypted.h"

using storetest::StoreSandbox;
using storetest::Str;

namespace writeroad {

// kRoadNobody is the unprivileged user (and group) the store runs as where a row needs an ordinary user.
constexpr uid_t kRoadNobody = 65534;

// The text each road starts from, and the text Save and Replace in Files write ("needle" -> "thread").
const char kOldText[] = "needle old\n";
const char kNewText[] = "thread old\n";

// Road is one of the three writes of a person's file compared here.
enum Road { kRoadSave, kRoadEncrypted, kRoadReplace };

const char *RoadName(Road road) {
    switch (road) {
    case kRoadSave:
        return "Save";
    case kRoadEncrypted:
        return "Save encrypted";
    case kRoadReplace:
        break;
    }
    return "Replace in Files";
}

// RoadMetadata is what getfacl, getfattr and stat tell of |path|: its ACL, every attribute this process may
// see (with their values, in hex), its mode, owner and group.
std::string RoadMetadata(const std::string &path) {
    std::string out;
    ostest::Shell("getfacl --absolute-names --omit-header '" + path + "'", &out);
    ostest::Shell("getfattr --absolute-names --dump --match=- --encoding=hex '" + path +
                      "' | grep -v '^# file:'",
                  &out);
    ostest::Shell("stat -c '%A %a %U %G' '" + path + "'", &out);
    return out;
}

// RoadResult is what a road answered: written or not, and its words (the store's error, or the reason
// Replace in Files gave for the file it left). Plain, so that a child can send it through a pipe.
struct RoadResult {
    bool ok = false;
    char words[512] = {};
};

// TakeRoad starts the store of |box| and writes |path| (in the folder |tree|) by |road|.
RoadResult TakeRoad(StoreSandbox &box, Road road, const std::string &tree, const std::string &path) {
    RoadResult result;
    box.Start();
    VStringA error;
    if (road == kRoadReplace) {
        FVSearchOptions options;
        options.caseSensitive = 1;
        const storetest::Json answer(FVReplaceInFiles(VStringA(tree.c_str()), VStringA("*.txt"), true,
                                                      VStringA("needle"), VStringA("thread"), &options,
                                                      FVStore::GetBackupDir(), &error));
        const VJsonValue *skipped = answer.Get("skipped");
        result.ok = answer.Num("modified_files") == 1 && VJsonArraySize(skipped) == 0;
        if (VJsonArraySize(skipped) == 1)
            snprintf(result.words, sizeof result.words, "%s",
                     VJsonGetString(VJsonObjectGet(VJsonArrayAt(skipped, 0), "reason")));
        return result;
    }
    VStringA id = FVStore::OpenFile(path.c_str(), &error);
    if (id.IsEmpty()) {
        snprintf(result.words, sizeof result.words, "not opened: %s", error.CStr());
        return result;
    }
    // A file this user may not write opens read-only; the user makes the tab editable, as the page lets him.
    if (storetest::Tab(id).is_read_only)
        FVStore::ToggleReadOnlyTab(id.CStr());
    if (road == kRoadSave) {
        if (!FVStore::UpdateContent(id.CStr(), VStringA(kNewText), 1, 1)) {
            snprintf(result.words, sizeof result.words, "not edited");
            return result;
        }
        result.ok = FVStore::SaveTab(id.CStr(), &error);
    } else {
        result.ok = FVStore::SaveTabEncrypted(id.CStr(), "", "pw", &error);
    }
    snprintf(result.words, sizeof result.words, "%s", error.CStr());
    return result;
}

// TakeRoadAs is TakeRoad in this process, or with |asNobody| in a child that became the user nobody first
// (the sandbox must then be nobody's).
RoadResult TakeRoadAs(bool asNobody, StoreSandbox &box, Road road, const std::string &tree,
                      const std::string &path) {
    if (!asNobody)
        return TakeRoad(box, road, tree, path);
    int answer[2];
    RoadResult result;
    if (pipe(answer) != 0)
        return result;
    const pid_t child = fork();
    if (child == 0) {
        close(answer[0]);
        if (setgroups(0, nullptr) != 0 || setgid(kRoadNobody) != 0 || setuid(kRoadNobody) != 0)
            _exit(10);
        result = TakeRoad(box, road, tree, path);
        _exit(write(answer[1], &result, sizeof result) == (ssize_t)sizeof result ? 0 : 11);
    }
    close(answer[1]);
    const bool read = child > 0 && ::read(answer[0], &result, sizeof result) == (ssize_t)sizeof result;
    close(answer[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    EXPECT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the store as nobody failed";
    return result;
}

// SameBytes tells whether cmp finds the two files equal.
bool SameBytes(const std::string &a, const std::string &b) {
    return ostest::Shell("cmp -s '" + a + "' '" + b + "'") == 0;
}

} // namespace writeroad

using namespace writeroad;

// One row per fixture, each road on a fresh copy of it: Save first, whose answer and result the other two
// must give too.
TEST(FVWriteRoadTablePeerTest, ReplaceInFilesAndSaveEncryptedKeepWhatSaveKeepsAndRefuseWhatItRefuses) {
    struct Row {
        const char *name;
        const char *setup; // run on the file ($f) by this process, after the sandbox was given its owner
        bool secondName;   // a second name of the file outside the folder replaced in
        bool asNobody;     // the store runs as nobody, the sandbox nobody's
        bool needsRoot;    // the setup gives an owner only an administrator can give
        bool written;      // Save writes the file (else it refuses it)
    };
    const Row rows[] = {
        {"a file of another owner", "chown nobody:nogroup \"$f\" && chmod 664 \"$f\"", false, false, true,
         true},
        {"an ACL entry shutting a user out", "setfacl -m u:nobody:--- \"$f\"", false, false, false, true},
        {"a user attribute",
         "setfattr -n user.tag -v kept \"$f\" && setfattr -n user.bytes -v 0x00ff0a \"$f\"", false, false,
         false, true},
        {"the set-group-id bit", "chmod 2754 \"$f\"", false, false, false, true},
        {"a second name outside the folder", "chmod 640 \"$f\"", true, false, false, true},
        {"a read-only file, as the administrator", "chmod 444 \"$f\"", false, false, false, true},
        {"a read-only file, as an ordinary user", "chmod 444 \"$f\"", false, true, true, false},
        {"the administrator's file in the user's folder, as an ordinary user",
         "chown root:root \"$f\" && chmod 644 \"$f\"", false, true, true, false},
    };
    const bool root = geteuid() == 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if ((row.needsRoot || row.asNobody) && !root) {
            std::printf("skipped \"%s\": another user or owner needs an administrator\n", row.name);
            continue;
        }
        std::string saveWords;
        for (Road road : {kRoadSave, kRoadEncrypted, kRoadReplace}) {
            SCOPED_TRACE(RoadName(road));
            StoreSandbox box;
            ASSERT_EQ(0, chmod(box.dir.path.c_str(), 0755));
            const std::string tree = box.File("tree");
            const std::string path = tree + "/doc.txt";
            const std::string second = box.File("outside/second.txt");
            ASSERT_EQ(0, mkdir(tree.c_str(), 0755));
            ASSERT_EQ(0, mkdir(box.File("outside").c_str(), 0755));
            ostest::WriteText(path, kOldText);
            ostest::WriteText(box.File("old.txt"), kOldText);
            ostest::WriteText(box.File("new.txt"), kNewText);
            std::string output;
            if (row.asNobody)
                ASSERT_EQ(0, ostest::Shell("chown -R nobody:nogroup '" + box.dir.path + "'", &output))
                    << output;
            ASSERT_EQ(0, ostest::Shell("f='" + path + "'; " + row.setup, &output)) << output;
            if (row.secondName)
                ASSERT_EQ(0, link(path.c_str(), second.c_str()));
            const std::string before = RoadMetadata(path);
            const RoadResult result = TakeRoadAs(row.asNobody, box, road, tree, path);
            EXPECT_EQ(row.written, result.ok) << result.words;
            EXPECT_EQ(before, RoadMetadata(path)) << "the file's owner, mode, ACL and attributes";
            if (!row.written) {
                EXPECT_TRUE(SameBytes(path, box.File("old.txt"))) << ostest::ReadText(path);
                // The refusal says why: the store's words, and Replace in Files' reason for the file.
                const std::string words = result.words;
                EXPECT_EQ(0u, words.find(road == kRoadReplace ? "no permission to write this file"
                                                              : "No permission to write this file"))
                    << words;
                continue;
            }
            if (road == kRoadEncrypted) {
                const std::string sealed = ostest::ReadText(path);
                EXPECT_EQ(0u, sealed.find("ZVENC1"));
                EXPECT_EQ(std::string::npos, sealed.find("needle")) << "the plaintext stays in the file";
            } else {
                EXPECT_TRUE(SameBytes(path, box.File("new.txt"))) << ostest::ReadText(path);
            }
            if (row.secondName)
                EXPECT_TRUE(SameBytes(path, second)) << "the other name keeps the old bytes";
            std::string listing;
            ostest::Shell("ls -A '" + tree + "'", &listing);
            EXPECT_EQ("doc.txt\n", listing) << "no temporary file stays";
        }
    }
}

// The page reloads every open tab of a file Replace in Files rewrote: a tab the user marked read-only over
// that (writable) file shows the new text and is still read-only.
TEST(FVWriteRoadTablePeerTest, AReloadAfterReplaceInFilesKeepsTheUsersReadOnlyMark) {
    StoreSandbox box;
    box.Start();
    const std::string tree = box.File("tree");
    ASSERT_EQ(0, mkdir(tree.c_str(), 0700));
    const std::string path = tree + "/doc.txt";
    ostest::WriteText(path, kOldText);
    VStringA id = storetest::OpenOk(path);
    ASSERT_TRUE(FVStore::ToggleReadOnlyTab(id.CStr()));
    ASSERT_TRUE(storetest::Tab(id).is_read_only);
    FVSearchOptions options;
    const storetest::Json answer(FVReplaceInFiles(VStringA(tree.c_str()), VStringA("*.txt"), true,
                                                  VStringA("needle"), VStringA("thread"), &options,
                                                  FVStore::GetBackupDir(), nullptr));
    ASSERT_EQ(1, answer.Num("modified_files"));
    VStringA error;
    ASSERT_TRUE(FVStore::ReloadTab(id.CStr(), &error)) << Str(error);
    const FVTab tab = storetest::Tab(id);
    EXPECT_EQ(kNewText, Str(tab.content));
    EXPECT_TRUE(tab.is_read_only);
    EXPECT_FALSE(tab.is_dirty);
}
