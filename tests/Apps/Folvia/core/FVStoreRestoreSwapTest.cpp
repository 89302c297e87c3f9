// A tab restored after a restart shows only what its file held, and a reload reads only that file. While the
// editor is closed (or while it runs), another account that may rename names in a shared folder that is not
// sticky puts a link to the person's private folder, or another folder, at the name of the tab's folder, or
// another file at the tab's name. Where the folder was swapped, a clean tab comes back empty and says why; a
// modified one shows its hot backup; no save writes there; a reload refuses and says what the name stands
// for now; and nothing of the private file is read (its access time, set behind its modification time, stays
// where it was: the file system updates it on a read). Where the folder is still the one recorded, a clean
// tab shows the file at the name, as it would after a change while the editor runs, and a reload reads it.
// The person is root or an ordinary user (uid 1001, in a child process) where the test runs as root; the
// other account is uid 1002.
#include "FVStoreTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "Apps/Folvia/core/FVFolderChain.h"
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
                // A clean tab shows the file at its name in its own folder, another program's included.
                std::string shown = modified ? "typed before the close\n" : "the tab's file\n";
                if (!modified && folderSwapped)
                    shown = "";
                if (!modified && swap == kFileReplaced)
                    shown = "theirs\n";
                EXPECT_EQ(shown, Field(seen, "content"));
                EXPECT_EQ(modified ? "1" : "0", Field(seen, "dirty"));
                std::string held;
                if (!modified && folderSwapped)
                    held = "The text was not loaded: the file's folder " + box.proj + " now stands for " +
                           what + ", not the folder it was read in";
                EXPECT_EQ(held, Field(seen, "held"));
                const bool followed = !modified && swap == kFileReplaced;
                EXPECT_EQ(std::to_string(swap == kNoSwap || followed ? kFVDiskSame : kFVDiskChanged),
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
                // (Where the other account replaced the file in the tab's own folder under unsaved text, the
                // save is the store's usual question about another program's file, which other tests cover;
                // a clean tab read that file, and saves over it as over any file it read, where the person
                // may write it: the other account's file is not the ordinary user's to write.)
                const bool mayWrite = !followed || person == geteuid();
                if (swap != kFileReplaced || followed) {
                    EXPECT_EQ(folderSwapped || !mayWrite ? "refused" : "ok", Field(seen, "save"));
                    EXPECT_EQ(folderSwapped || !mayWrite ? "refused" : "ok", Field(seen, "overwrite"));
                }
                if (followed)
                    EXPECT_EQ(mayWrite ? "typed after the start\n" : "theirs\n", ostest::ReadText(box.doc));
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

// A clean tab (no hot backup) whose file another program replaced while the editor was closed: where the
// folder is still the one recorded and a regular file stands at the name (saved by rename, or deleted and
// made again, as checkouts and most editors do), the tab comes back with that file's text, clean and with
// that file's facts, as after a change while the editor runs; a save writes exactly those bytes back. Where
// the name is a link now, or the folder another one, it comes back without text, says why, and no save
// writes anything (the bytes there compared before and after). A file gone with no backup drops the tab.
TEST(FVStoreRestoreSwapTest, ARestoredCleanTabFollowsItsFileWhereItsFolderStandsAsRecorded) {
    struct Case {
        const char *what;
        const char *change; // run in the sandbox's folder; $D is the file's folder
        bool shown;         // the tab shows "G NEW"
        const char *held; // the held words after "The text was not loaded: " ("" where shown); $D the folder
        bool dropped;
    };
    const Case cases[] = {
        {"replaced by rename", "printf 'G NEW' > \"$D/g.txt.new\" && mv \"$D/g.txt.new\" \"$D/g.txt\"", true,
         "", false},
        {"deleted and made again", "rm \"$D/g.txt\" && printf 'G NEW' > \"$D/g.txt\"", true, "", false},
        {"a link at the name", "rm \"$D/g.txt\" && ln -s \"$D/other.txt\" \"$D/g.txt\"", false,
         "the file's name now stands for a symbolic link to $D/other.txt, not the file that was read", false},
        {"another folder at the folder's name",
         "mv \"$D\" \"$D.old\" && mkdir \"$D\" && printf 'G NEW' > \"$D/g.txt\"", false,
         "the file's folder $D now stands for another folder, not the folder it was read in", false},
        {"gone", "rm \"$D/g.txt\"", false, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StoreSandbox box;
        const std::string dir = box.File("docs");
        const std::string doc = dir + "/g.txt";
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        ostest::WriteText(doc, "G OLD");
        ostest::WriteText(dir + "/other.txt", "OTHER");
        box.Start();
        storetest::OpenOk(doc);
        FVStore::Shutdown();
        ASSERT_EQ(0, ostest::Shell("D='" + dir + "'; " + c.change));
        const std::string before = c.dropped ? "" : ostest::ReadText(doc);
        box.Restart();
        const VStringA id = FVStore::State().tabs[0].id;
        const FVTab tab = storetest::Tab(id);
        if (c.dropped) {
            EXPECT_TRUE(tab.file_path.IsEmpty()) << "the tab of a file gone without a backup comes back";
            continue;
        }
        ASSERT_EQ(doc, Str(tab.file_path));
        auto withFolder = [&](std::string text) {
            for (size_t at = text.find("$D"); at != std::string::npos; at = text.find("$D"))
                text.replace(at, 2, dir);
            return text;
        };
        EXPECT_EQ(c.shown ? "G NEW" : "", Str(tab.content));
        EXPECT_FALSE(tab.is_dirty);
        EXPECT_EQ(*c.held ? "The text was not loaded: " + withFolder(c.held) : "", Str(tab.held));
        EXPECT_EQ(c.shown ? kFVDiskSame : kFVDiskChanged, FVStore::CheckDiskChange(id.CStr()));
        VStringA error;
        EXPECT_EQ(c.shown, FVStore::SaveTab(id.CStr(), false, &error, nullptr, nullptr)) << Str(error);
        EXPECT_EQ(c.shown, FVStore::SaveTab(id.CStr(), true, &error, nullptr, nullptr)) << Str(error);
        if (!c.shown)
            EXPECT_EQ("Nothing was written: this tab never loaded the text of " + doc +
                          "; to load what stands at that name now, close this tab and open the file again",
                      Str(error));
        EXPECT_EQ(before, ostest::ReadText(doc));
        // The file a link at the name leads to is not written either (it went along with a folder renamed
        // away).
        const std::string moved = dir + ".old/other.txt";
        EXPECT_EQ("OTHER", ostest::ReadText(access(moved.c_str(), F_OK) == 0 ? moved : dir + "/other.txt"));
    }
}

// Text typed into a tab that came back without its file's text is still not the file's after another restart,
// also once the folder that was swapped is back with the very file the tab once read, unchanged: the tab
// still says it never loaded that text, and a save asks before it writes over the file (its bytes compared).
TEST(FVStoreRestoreSwapTest, TextTypedIntoATabWithoutItsFileStaysUnwrittenAcrossARestart) {
    StoreSandbox box;
    const std::string dir = box.File("docs");
    const std::string doc = dir + "/g.txt";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    ostest::WriteText(doc, "G OLD");
    box.Start();
    storetest::OpenOk(doc);
    FVStore::Shutdown();
    ASSERT_EQ(0, ostest::Shell("mv '" + dir + "' '" + dir + ".old' && mkdir '" + dir +
                               "' && printf THEIRS > '" + doc + "'"));
    box.Restart();
    const VStringA id = FVStore::State().tabs[0].id;
    const std::string held = "The text was not loaded: the file's folder " + dir +
                             " now stands for another folder, not the folder it was read in";
    ASSERT_EQ(held, Str(storetest::Tab(id).held));
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), VStringA("typed\n"), 1, 1));
    FVStore::Shutdown();
    ASSERT_EQ(0, ostest::Shell("rm -r '" + dir + "' && mv '" + dir + ".old' '" + dir + "'"));
    box.Restart();
    ASSERT_EQ(Str(id), Str(FVStore::State().tabs[0].id));
    EXPECT_EQ("typed\n", Str(storetest::Tab(id).content));
    EXPECT_TRUE(storetest::Tab(id).is_dirty);
    EXPECT_EQ(held, Str(storetest::Tab(id).held));
    VStringA error;
    FVDiskChange conflict = kFVDiskSame;
    EXPECT_FALSE(FVStore::SaveTab(id.CStr(), false, &error, nullptr, &conflict));
    EXPECT_EQ(kFVDiskChanged, conflict);
    EXPECT_EQ("Not saved: this tab never showed what " + doc + " holds now; its text was not loaded",
              Str(error));
    EXPECT_EQ("G OLD", ostest::ReadText(doc));
}

// Save As from a tab that came back without its file's text (its folder docs renamed to docs.old while the
// editor was closed, another docs made with another g.txt), typed into. Onto a file the tab stands for but
// never showed (its own file in the moved folder, found by its device and inode, also under another name; the
// file renamed over its name there since; the file at the tab's own name now), the store says so
// (NeverShownChoice) and keeps that file's bytes in a copy before the typed text replaces it, named in the
// notice; where the copy cannot be made, nothing is written and the reason is said. Onto another existing
// file or a new name it writes as any Save As does, keeping nothing. The bytes are compared before and after
// (cmp).
TEST(FVStoreRestoreSwapTest, SaveAsFromATabWithoutItsFileKeepsTheFileItStandsForFirst) {
    struct Case {
        const char *what;
        const char *target;  // the name chosen; $D is docs
        const char *before;  // run after the restart, before the choice ("" for nothing)
        bool neverShown;     // the choice is a file the tab stands for
        const char *kept;    // the bytes kept in a copy ("" for none)
        bool noBackupFolder; // a file stands where the backup folder was: the copy cannot be made
    };
    const Case cases[] = {
        {"its own file in the moved folder", "$D.old/g.txt", "", true, "G OLD", false},
        {"another file renamed over its name in the moved folder", "$D.old/g.txt",
         "printf 'G SWAPPED' > \"$D.old/g.txt.new\" && mv \"$D.old/g.txt.new\" \"$D.old/g.txt\"", true,
         "G SWAPPED", false},
        {"its own file under another name", "$D.old/h.txt", "mv \"$D.old/g.txt\" \"$D.old/h.txt\"", true,
         "G OLD", false},
        {"the file at its recorded name now", "$D/g.txt", "", true, "G NEW", false},
        {"another file", "$D/other.txt", "", false, "", false},
        {"a new name", "$D/fresh.txt", "", false, "", false},
        {"its own file, no copy can be made", "$D.old/g.txt", "", true, "", true},
    };
    const char kTyped[] = "typed into the empty tab\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StoreSandbox box;
        const std::string dir = box.File("docs");
        const std::string doc = dir + "/g.txt";
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        ostest::WriteText(doc, "G OLD");
        ostest::WriteText(dir + "/other.txt", "OTHER");
        box.Start();
        storetest::OpenOk(doc);
        FVStore::Shutdown();
        ASSERT_EQ(0, ostest::Shell("D='" + dir +
                                   "'; mv \"$D\" \"$D.old\" && mkdir \"$D\" && printf 'G NEW' > "
                                   "\"$D/g.txt\" && cp \"$D.old/other.txt\" \"$D/other.txt\""));
        box.Restart();
        const VStringA id = FVStore::State().tabs[0].id;
        ASSERT_FALSE(storetest::Tab(id).held.IsEmpty());
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), VStringA(kTyped), 1, 1));
        if (*c.before)
            ASSERT_EQ(0, ostest::Shell("D='" + dir + "'; " + c.before));
        std::string target = c.target;
        target.replace(0, 2, dir);
        const bool existed = access(target.c_str(), F_OK) == 0;
        const std::string old = existed ? ostest::ReadText(target) : "";
        const std::string backup = Str(FVStore::State().backup_dir);
        if (c.noBackupFolder)
            ASSERT_EQ(0, ostest::Shell("rm -rf '" + backup + "' && touch '" + backup + "'"));
        // Every file beside the one chosen, as it was.
        const std::vector<std::string> others = {dir + ".old/g.txt", dir + ".old/other.txt", doc,
                                                 dir + "/other.txt"};
        std::vector<std::string> othersBefore;
        for (const std::string &other : others)
            othersBefore.push_back(ostest::ReadText(other));

        FVSaveChoice choice;
        FVTakeSaveChoice(target.c_str(), &choice);
        EXPECT_EQ(c.neverShown, FVStore::NeverShownChoice(id.CStr(), choice));
        VStringA error;
        const bool saved = FVStore::SaveTabAs(id.CStr(), choice, &error, nullptr);
        const std::string said = Str(error);
        EXPECT_EQ(std::string::npos, said.find("after it was read")) << said;
        const std::string keptPrefix =
            "Saved; what the file held before, which this tab never showed, is kept in ";
        if (c.noBackupFolder) {
            EXPECT_FALSE(saved);
            EXPECT_EQ("Not saved: what " + target +
                          " holds now could not be kept in a copy first (Not a directory)",
                      said);
            EXPECT_EQ(old, ostest::ReadText(target)) << "written without a copy of what it held";
            EXPECT_TRUE(storetest::Tab(id).is_dirty);
            EXPECT_FALSE(storetest::Tab(id).held.IsEmpty())
                << "the refusal forgot that the tab holds nothing";
        } else {
            ASSERT_TRUE(saved) << said;
            EXPECT_EQ(kTyped, ostest::ReadText(target));
            EXPECT_EQ(target, Str(storetest::Tab(id).file_path));
            if (*c.kept) {
                ASSERT_EQ(0u, said.find(keptPrefix)) << said;
                const std::string copy = said.substr(keptPrefix.size());
                EXPECT_EQ(0u, copy.find(backup)) << copy;
                EXPECT_EQ(c.kept, ostest::ReadText(copy));
            } else {
                EXPECT_EQ("", said);
            }
        }
        for (size_t i = 0; i < others.size(); ++i) {
            if (others[i] != target)
                EXPECT_EQ(othersBefore[i], ostest::ReadText(others[i])) << others[i];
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
