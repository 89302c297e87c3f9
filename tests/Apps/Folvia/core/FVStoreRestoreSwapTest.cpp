// A tab restored after a restart shows only what its file held, and a reload reads only that file. While the
// editor is closed (or while it runs), another account that may rename names in a shared folder that is not
// sticky puts a link to the person's private folder, or another folder, at the name of the tab's folder, or
// another file at the tab's name. A clean tab then comes back empty and says why; a modified one shows its
// hot backup; no save writes there; a reload refuses and says what the name stands for now; and nothing of
// the private file is read (its access time, set behind its modification time, stays where it was: the file
// system updates it on a read). Where the folder is still the one recorded, a reload reads the file at the
// name. The person is root or an ordinary user (uid 1001, in a child process) where the test runs as root;
// the other account is uid 1002.
#include "FVStoreTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "Apps/Folvia/core/FVStore.h"

namespace restoreswap {
namespace {

using storetest::kOtherAccount;
using storetest::kPersonAccount;
using storetest::StoreSandbox;
using storetest::Str;

// RunAs runs |act| in a child process as |uid| when the test runs as root and |uid| differs from it (else in
// this process) and answers what it wrote, or "failed" when it could not run.
std::string RunAs(uid_t uid, const std::function<std::string()> &act) {
    if (geteuid() != 0 || uid == 0)
        return act();
    const ostest::ChildRun run = ostest::RunInChildAs(uid, act);
    return run.EndedWell() ? run.text : "failed";
}

// Shell runs |command| as the other account (the test runs as root) or as this user; true when it succeeded.
bool AsOther(const std::string &command) {
    return RunAs(kOtherAccount, [&] { return std::string(ostest::Shell(command) == 0 ? "ok" : "no"); }) ==
           "ok";
}

// AccessTimeOf is |path|'s access time in nanoseconds, or -1.
int64_t AccessTimeOf(const std::string &path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return -1;
    return static_cast<int64_t>(info.st_atim.tv_sec) * 1000000000 + info.st_atim.tv_nsec;
}

// PutAccessTimeBehind sets |path|'s access time a year behind its modification time: a read then moves it
// (relatime does so for an access time not after the modification time).
void PutAccessTimeBehind(const std::string &path) {
    struct timespec times[2];
    times[0].tv_sec = 978307200; // 2001-01-01
    times[0].tv_nsec = 0;
    times[1].tv_sec = 1009843200; // 2002-01-01
    times[1].tv_nsec = 0;
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW)) << path;
}

// ReadsMoveAccessTime tells whether this file system records a read in the access time (not mounted
// noatime): the oracle that a file was not read holds only then.
bool ReadsMoveAccessTime(const std::string &path) {
    ostest::WriteText(path, "probe\n");
    PutAccessTimeBehind(path);
    const int64_t before = AccessTimeOf(path);
    ostest::ReadText(path);
    return AccessTimeOf(path) != before;
}

// Swap is what the other account does while the editor is closed (or while it runs).
enum Swap {
    kNoSwap,        // nothing: the control
    kLinkToPrivate, // proj renamed away, a link to the person's private folder at its name
    kOtherFolder,   // proj renamed away, another folder (with a top.txt of its own) at its name
    kFileReplaced,  // proj stays; top.txt replaced by another file (renamed over it)
};

const char *SwapName(Swap swap) {
    switch (swap) {
    case kNoSwap:
        return "no swap";
    case kLinkToPrivate:
        return "proj became a link to the private folder";
    case kOtherFolder:
        return "proj became another folder";
    case kFileReplaced:
        return "top.txt was replaced by another file";
    }
    return "";
}

// SwapBox is the sandbox: shared/ (anyone may rename names in it, not sticky) with the person's
// shared/proj/top.txt (proj open to the other account too), and the person's private mine/top.txt
// (0700/0600).
struct SwapBox {
    StoreSandbox box;
    uid_t person;
    std::string shared, proj, doc, mine, secret;
    explicit SwapBox(uid_t who) : person(who) {
        shared = box.File("shared");
        proj = shared + "/proj";
        doc = proj + "/top.txt";
        mine = box.File("mine");
        secret = mine + "/top.txt";
        chmod(box.dir.path.c_str(), 0755);
        EXPECT_EQ(0, mkdir(shared.c_str(), 0777));
        EXPECT_EQ(0, chmod(shared.c_str(), 0777));
        EXPECT_EQ(0, mkdir(proj.c_str(), 0777));
        EXPECT_EQ(0, chmod(proj.c_str(), 0777));
        ostest::WriteText(doc, "the tab's file\n");
        EXPECT_EQ(0, mkdir(mine.c_str(), 0700));
        ostest::WriteText(secret, "private\n");
        EXPECT_EQ(0, chmod(secret.c_str(), 0600));
        if (person != geteuid()) {
            // The person owns the sandbox's data folder, the document and the private folder.
            EXPECT_EQ(0, ostest::Shell("chown -R " + std::to_string(person) + ":" + std::to_string(person) +
                                       " '" + box.dir.path + "'"));
        }
    }

    bool DoSwap(Swap swap) const {
        const std::string away = shared + "/proj.old";
        switch (swap) {
        case kNoSwap:
            return true;
        case kLinkToPrivate:
            return AsOther("mv '" + proj + "' '" + away + "' && ln -s '" + mine + "' '" + proj + "'");
        case kOtherFolder:
            return AsOther("mv '" + proj + "' '" + away + "' && mkdir '" + proj + "' && echo theirs > '" +
                           doc + "'");
        case kFileReplaced:
            // Made beside it and renamed over it, as an editor saves: another file, never the old inode.
            return AsOther("echo theirs > '" + doc + ".new' && mv '" + doc + ".new' '" + doc + "'");
        }
        return false;
    }
};

// Field returns the value |name|=... of an observation line (fields separated by '|').
std::string Field(const std::string &text, const std::string &name) {
    const std::string key = "|" + name + "=";
    const size_t at = ("|" + text).find(key);
    if (at == std::string::npos)
        return "<missing " + name + ">";
    const size_t from = at + key.size() - 1;
    const size_t end = text.find('|', from);
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Observe tells what the store shows and does for the one tab: its text, dirty flag, held words, the page
// check, a reload's answer and the text after it, then a save of typed text.
std::string Observe(bool reload) {
    const VStringA id(FVStore::State().tabs[0].id);
    std::string out = "content=" + Str(storetest::Tab(id).content);
    out += "|dirty=" + std::string(storetest::Tab(id).is_dirty ? "1" : "0");
    out += "|held=" + Str(storetest::Tab(id).held);
    out += "|check=" + std::to_string(static_cast<int>(FVStore::CheckDiskChange(id.CStr())));
    VStringA diskText;
    out += "|diskText=" + std::string(FVStore::DiskText(id.CStr(), &diskText) ? Str(diskText) : "<none>");
    if (reload) {
        VStringA error;
        const bool reloaded = FVStore::ReloadTab(id.CStr(), &error);
        out += "|reload=" + std::string(reloaded ? "ok" : Str(error));
        out += "|after=" + Str(storetest::Tab(id).content);
    }
    FVStore::UpdateContent(id.CStr(), "typed after the start\n", 1, 1);
    VStringA error;
    out += "|save=" +
           std::string(FVStore::SaveTab(id.CStr(), false, &error, nullptr, nullptr) ? "ok" : "refused");
    out += "|overwrite=" +
           std::string(FVStore::SaveTab(id.CStr(), true, &error, nullptr, nullptr) ? "ok" : "refused");
    return out;
}

// Persons are the accounts the person is tried as.
std::vector<uid_t> Persons() {
    std::vector<uid_t> persons = {geteuid()};
    if (geteuid() == 0)
        persons.push_back(kPersonAccount);
    return persons;
}

} // namespace

TEST(FVStoreRestoreSwapTest, ARestoredTabShowsNothingOfAFileItDidNotReadAndReloadsOnlyItsOwn) {
    const std::vector<uid_t> persons = Persons();
    for (uid_t person : persons) {
        for (bool modified : {false, true}) {
            for (Swap swap : {kNoSwap, kLinkToPrivate, kOtherFolder, kFileReplaced}) {
                SCOPED_TRACE(std::string(SwapName(swap)) + (modified ? ", modified" : ", clean") +
                             ", person " + std::to_string(person));
                SwapBox box(person);
                const bool atimeTells = ReadsMoveAccessTime(box.box.File("probe.txt"));
                const std::string opened = RunAs(person, [&] {
                    box.box.Start();
                    VStringA error;
                    const VStringA id = FVStore::OpenFile(box.doc.c_str(), &error);
                    if (id.IsEmpty())
                        return "open failed: " + Str(error);
                    if (modified)
                        FVStore::UpdateContent(id.CStr(), "typed before the close\n", 1, 1);
                    FVStore::Shutdown();
                    return std::string("ok");
                });
                ASSERT_EQ("ok", opened);
                ASSERT_TRUE(box.DoSwap(swap));
                PutAccessTimeBehind(box.secret);
                const int64_t secretRead = AccessTimeOf(box.secret);
                const std::string seen = RunAs(person, [&] {
                    box.box.Restart();
                    return Observe(!modified);
                });
                ASSERT_NE("failed", seen);

                const bool folderSwapped = swap == kLinkToPrivate || swap == kOtherFolder;
                const std::string what =
                    swap == kLinkToPrivate ? "a symbolic link to " + box.mine : "another folder";
                std::string shown = modified ? "typed before the close\n" : "the tab's file\n";
                if (!modified && swap != kNoSwap)
                    shown = "";
                EXPECT_EQ(shown, Field(seen, "content"));
                EXPECT_EQ(modified ? "1" : "0", Field(seen, "dirty"));
                std::string held;
                if (!modified && folderSwapped)
                    held = "The text was not loaded: the file's folder " + box.proj + " now stands for " +
                           what + ", not the folder it was read in";
                if (!modified && swap == kFileReplaced)
                    held =
                        "The text was not loaded: " + box.doc + " is another file than the one that was read";
                EXPECT_EQ(held, Field(seen, "held"));
                EXPECT_EQ(std::to_string(swap == kNoSwap ? kFVDiskSame : kFVDiskChanged),
                          Field(seen, "check"));
                // The text a comparison would show is only ever the tab's own file's.
                EXPECT_EQ(folderSwapped           ? "<none>"
                          : swap == kFileReplaced ? "theirs\n"
                                                  : "the tab's file\n",
                          Field(seen, "diskText"));
                if (!modified) {
                    // A reload's refusal says where the folder renamed away went, where a folder stands at
                    // its name.
                    const std::string now =
                        swap == kOtherFolder
                            ? " was moved to " + box.shared + "/proj.old; another folder stands at its name"
                            : " now stands for " + what;
                    const std::string reload = folderSwapped
                                                   ? "The file's folder " + box.proj + now +
                                                         "; not reloaded; use Save As to save a copy"
                                                   : "ok";
                    EXPECT_EQ(reload, Field(seen, "reload"));
                    EXPECT_EQ(folderSwapped           ? ""
                              : swap == kFileReplaced ? "theirs\n"
                                                      : "the tab's file\n",
                              Field(seen, "after"));
                }
                // No save writes into a folder that took the name of the tab's folder, not even Overwrite.
                // (Where the other account replaced the file in the tab's own folder, the save is the store's
                // usual question about another program's file, which other tests cover.)
                if (swap != kFileReplaced) {
                    EXPECT_EQ(folderSwapped ? "refused" : "ok", Field(seen, "save"));
                    EXPECT_EQ(folderSwapped ? "refused" : "ok", Field(seen, "overwrite"));
                }
                if (atimeTells)
                    EXPECT_EQ(secretRead, AccessTimeOf(box.secret)) << "the private file was read";
                EXPECT_EQ("private\n", ostest::ReadText(box.secret));
                if (swap == kOtherFolder)
                    EXPECT_EQ("theirs\n", ostest::ReadText(box.doc));
                if (folderSwapped)
                    EXPECT_EQ("the tab's file\n", ostest::ReadText(box.shared + "/proj.old/top.txt"));
            }
        }
    }
}

// While the editor runs: the folder swapped for a link to the private folder after the tab read its file. The
// check tells it, a reload and the comparison's text read nothing, the refusal says what the folder is now,
// and the tab keeps its text. A file changed in place by another program (no swap) reloads as before.
TEST(FVStoreRestoreSwapTest, AReloadAfterASwapReadsNothingOutsideAndSaysWhatChanged) {
    for (uid_t person : Persons()) {
        for (bool swapped : {true, false}) {
            SCOPED_TRACE(std::string(swapped ? "swapped" : "changed in place") + ", person " +
                         std::to_string(person));
            SwapBox box(person);
            const bool atimeTells = ReadsMoveAccessTime(box.box.File("probe.txt"));
            PutAccessTimeBehind(box.secret);
            const int64_t secretRead = AccessTimeOf(box.secret);
            const std::string seen = RunAs(person, [&] {
                box.box.Start();
                VStringA error;
                const VStringA id = FVStore::OpenFile(box.doc.c_str(), &error);
                if (id.IsEmpty())
                    return "open failed: " + Str(error);
                // The other account acts from its own process; the person's store waits for it.
                const bool done =
                    swapped ? box.DoSwap(kLinkToPrivate)
                            : ostest::Shell("printf 'changed in place\\n' >> '" + box.doc + "'") == 0;
                if (!done)
                    return std::string("swap failed");
                return Observe(true);
            });
            ASSERT_NE("failed", seen);
            if (swapped) {
                const std::string what = "a symbolic link to " + box.mine;
                EXPECT_EQ("the tab's file\n", Field(seen, "content"));
                EXPECT_EQ(std::to_string(kFVDiskChanged), Field(seen, "check"));
                EXPECT_EQ("<none>", Field(seen, "diskText"));
                EXPECT_EQ("The file's folder " + box.proj + " now stands for " + what +
                              "; not reloaded; use Save As to save a copy",
                          Field(seen, "reload"));
                EXPECT_EQ("the tab's file\n", Field(seen, "after"));
                EXPECT_EQ("refused", Field(seen, "save"));
                EXPECT_EQ("refused", Field(seen, "overwrite"));
                EXPECT_EQ("the tab's file\n", ostest::ReadText(box.shared + "/proj.old/top.txt"));
            } else {
                EXPECT_EQ(std::to_string(kFVDiskChanged), Field(seen, "check"));
                EXPECT_EQ("the tab's file\nchanged in place\n", Field(seen, "diskText"));
                EXPECT_EQ("ok", Field(seen, "reload"));
                EXPECT_EQ("the tab's file\nchanged in place\n", Field(seen, "after"));
                EXPECT_EQ("ok", Field(seen, "save"));
                EXPECT_EQ("typed after the start\n", ostest::ReadText(box.doc));
            }
            if (atimeTells)
                EXPECT_EQ(secretRead, AccessTimeOf(box.secret)) << "the private file was read";
            EXPECT_EQ("private\n", ostest::ReadText(box.secret));
        }
    }
}

namespace {

// g_racing is the box whose folder the reload's cue swaps, once.
const SwapBox *g_racing = nullptr;

void SwapOnTheCue(const char *) {
    if (!g_racing)
        return;
    const SwapBox *box = g_racing;
    g_racing = nullptr;
    EXPECT_TRUE(box->DoSwap(kLinkToPrivate));
}

} // namespace

// The folder swapped for a link to the private folder right between the reload's look at the tab's name and
// its open of the folder (cued on the act): the folder opened is compared with the record, nothing is read,
// and the refusal says what the folder is now.
TEST(FVStoreRestoreSwapTest, AFolderSwappedBetweenTheLookAndTheOpenIsNotRead) {
    SwapBox box(geteuid());
    const bool atimeTells = ReadsMoveAccessTime(box.box.File("probe.txt"));
    box.box.Start();
    const VStringA id = storetest::OpenOk(box.doc);
    ASSERT_EQ(0, ostest::Shell("printf 'changed in place\\n' >> '" + box.doc + "'"));
    PutAccessTimeBehind(box.secret);
    const int64_t secretRead = AccessTimeOf(box.secret);
    g_racing = &box;
    g_fvBeforeReloadOpenForTest = SwapOnTheCue;
    VStringA error;
    const bool reloaded = FVStore::ReloadTab(id.CStr(), &error);
    g_fvBeforeReloadOpenForTest = nullptr;
    EXPECT_EQ(nullptr, g_racing) << "the cue ran";
    EXPECT_FALSE(reloaded);
    EXPECT_EQ("The file's folder " + box.proj + " now stands for a symbolic link to " + box.mine +
                  "; not reloaded; use Save As to save a copy",
              Str(error));
    EXPECT_EQ("the tab's file\n", Str(storetest::Tab(id).content));
    if (atimeTells)
        EXPECT_EQ(secretRead, AccessTimeOf(box.secret)) << "the private file was read";
    EXPECT_EQ("private\n", ostest::ReadText(box.secret));
}

} // namespace restoreswap
