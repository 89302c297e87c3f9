// A folder is known by more than its device and inode. File systems hand a removed folder's inode to the next
// folder made, by any account: such a folder, at the recorded name or under another one, is not the folder
// the document was read in, and no save writes into it. A folder made again is kept only when it is the
// folder just made, and takes the modes the recorded one had; a folder gone from a parent that cannot be
// listed is not made again; a save that fails part-way keeps the tab's folder as recorded; and a session's
// folder record is used only when it agrees with its file's path. Another account is simulated with setpriv
// (uid 1002) where the test runs as root; the parts that need it are skipped otherwise, and said so.
#include "FVStoreTestSupport.h"

#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Apps/Folvia/core/FVDocumentWrite.h"
#include "Apps/Folvia/core/FVFolderChain.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreState.h"
#include "velora/VClasses/Base/VOsFaultSeam.h"

namespace folderidentity {
namespace {

using storetest::EntriesIn;
using storetest::kOtherAccount;
using storetest::ModeOf;
using storetest::OpenOk;
using storetest::StoreSandbox;
using storetest::Str;

// kReuseTries is how many times a removed folder is made again in the hope that it takes the old inode; the
// file system decides, and the test holds either way.
constexpr int kReuseTries = 8;

// kNobodyId is the user and group id of "nobody" and "nogroup" on Debian.
constexpr uid_t kNobodyId = 65534;

// InodeOf is the inode of |path|, or 0.
ino_t InodeOf(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// AsOther runs the shell |command| as the other account when the test runs as root (true), else as this
// user (false).
bool AsOther(const std::string &command) {
    if (geteuid() != 0) {
        EXPECT_EQ(0, ostest::Shell(command)) << command;
        return false;
    }
    const std::string as = storetest::OtherAccountCommand(command);
    EXPECT_EQ(0, ostest::Shell(as)) << as;
    return true;
}

// SharedBox is a sandbox with shared/ (anyone may rename names in it, not sticky), shared/team/notes.txt (the
// person's document) and the person's private mine/secret.txt.
struct SharedBox {
    StoreSandbox box;
    std::string doc;
    SharedBox() {
        box.Start();
        chmod(box.dir.path.c_str(), 0755);
        EXPECT_EQ(0, mkdir(box.File("shared").c_str(), 0777));
        EXPECT_EQ(0, chmod(box.File("shared").c_str(), 0777));
        EXPECT_EQ(0, mkdir(box.File("shared/team").c_str(), 0755));
        EXPECT_EQ(0, mkdir(box.File("mine").c_str(), 0700));
        ostest::WriteText(box.File("mine/secret.txt"), "private\n");
        doc = box.File("shared/team/notes.txt");
        ostest::WriteText(doc, "the notes\n");
    }
    std::string File(const std::string &name) const { return box.File(name); }
};

// Recorded is the chain of the folder |path|, recorded as a person's choice.
FVFolderChain Recorded(const std::string &path) {
    FVFolderChain chain;
    EXPECT_TRUE(FVRecordFolder(path.c_str(), &chain)) << path;
    return chain;
}

// WalkReach walks |chain| without making anything and answers what it found.
FVFolderReach WalkReach(const FVFolderChain &chain) {
    FVFolderWalk walk;
    FVWalkFolderChain(chain, false, &walk);
    if (walk.folder >= 0)
        close(walk.folder);
    return walk.reach;
}

// A recorded folder compared with one that differs in one part of its identity: owner and birth time count,
// a birth time recorded on one side only and the mode do not.
TEST(FVFolderIdentityTest, AFolderThatDiffersInOwnerOrBirthTimeIsNotTheRecordedOne) {
    ostest::TempDir dir;
    const std::string folder = dir.path + "/kept";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    const FVFolderChain chain = Recorded(folder);
    ASSERT_GT(chain.count, 1);
    const bool birthRecorded = chain.ids[chain.count - 1].birthNs != kFVBirthNotRecorded;
    struct Cell {
        const char *name;
        void (*change)(FVFolderId *id);
        FVFolderReach expected;
    };
    const Cell cells[] = {
        {"as recorded", [](FVFolderId *) {}, kFVFolderThere},
        {"another owner", [](FVFolderId *id) { id->owner += 1; }, kFVFolderOther},
        {"born at another time", [](FVFolderId *id) { id->birthNs += 1; }, kFVFolderOther},
        {"birth time not recorded", [](FVFolderId *id) { id->birthNs = kFVBirthNotRecorded; },
         kFVFolderThere},
        {"another mode", [](FVFolderId *id) { id->mode = 0755; }, kFVFolderThere},
    };
    for (const Cell &cell : cells) {
        if (!birthRecorded && std::string(cell.name) == "born at another time")
            continue; // this file system records no birth time
        FVFolderChain changed = chain;
        cell.change(&changed.ids[changed.count - 1]);
        EXPECT_EQ(cell.expected, WalkReach(changed)) << cell.name;
        FVFolderId id = changed.ids[changed.count - 1];
        EXPECT_EQ(cell.expected == kFVFolderThere, FVSameFolderId(id, chain.ids[chain.count - 1]))
            << cell.name;
    }
    // A folder along the way that differs is the chain's folder not as recorded either.
    FVFolderChain above = chain;
    above.ids[above.count - 2].owner += 1;
    EXPECT_EQ(kFVFolderOther, WalkReach(above));
}

// The person's folder removed; another account (as root; else this user, whose new folder is born later)
// makes a folder at the same name, with the same inode where the file system hands it out again: the save
// refuses, names the folder, and writes nothing into it. Made under another name, the search for a moved
// folder does not take it for the person's folder: the folder is made again at its own name.
TEST(FVFolderIdentityTest, ARemovedFoldersInodeTakenByAnotherFolderIsNotTheRecordedFolder) {
    for (const bool otherName : {false, true}) {
        SharedBox shared;
        const VStringA id = OpenOk(shared.doc);
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "typed\n", 1, 1));
        const std::string team = shared.File("shared/team");
        const std::string taken = otherName ? shared.File("shared/theirs") : team;
        const ino_t old = InodeOf(team);
        ostest::Shell("rm -rf '" + team + "'");
        bool reused = false;
        for (int i = 0; i < kReuseTries && !reused; ++i) {
            ostest::Shell("rm -rf '" + taken + "'");
            AsOther("mkdir -m 777 '" + taken + "'");
            reused = InodeOf(taken) == old;
        }
        if (!reused)
            std::printf("note: the file system did not hand out the removed folder's inode again\n");
        VStringA error;
        FVDiskChange conflict = kFVDiskSame;
        bool ok = FVStore::SaveTab(id.CStr(), false, &error, nullptr, &conflict);
        if (!ok && conflict == kFVDiskDeleted)
            ok = FVStore::SaveTab(id.CStr(), false, &error, nullptr, &conflict);
        EXPECT_EQ(0, EntriesIn(taken)) << otherName << ": nothing is written into the other folder";
        if (!otherName) {
            EXPECT_FALSE(ok) << Str(error);
            EXPECT_EQ(0u, Str(error).find("The file's folder " + team + " now stands for another folder"))
                << Str(error);
            continue;
        }
        // Under another name: not "moved to" the other folder; made again where it was.
        EXPECT_TRUE(ok) << Str(error);
        EXPECT_EQ(std::string::npos, Str(error).find("moved")) << Str(error);
        EXPECT_EQ("typed\n", ostest::ReadText(shared.doc));
    }
}

// MadeSwap is what the hook below does when the folder was just made: the made folder renamed away and
// |swapIn| renamed into its name, as another account (or the person's own program) would on the make's cue.
std::string g_swapIn;
std::string g_swapAway;

void SwapMadeFolder(const char *path) {
    if (g_swapIn.empty())
        return;
    rename(path, g_swapAway.c_str());
    rename(g_swapIn.c_str(), path);
    g_swapIn.clear();
}

// Another folder swapped into the name between the make and the open: one of the person's own folders (full,
// or empty and owner-only), or another account's empty folder. The save refuses and the folder swapped in
// gets nothing.
TEST(FVFolderIdentityTest, AFolderSwappedInAfterTheMakeDoesNotReceiveTheDocument) {
    struct Cell {
        const char *name;
        bool empty;
        bool other; // another account's folder (root runs only)
    };
    const Cell cells[] = {
        {"the person's private folder", false, false},
        {"an empty owner-only folder of the person's", true, false},
        {"another account's empty folder", true, true},
    };
    for (const Cell &cell : cells) {
        if (cell.other && geteuid() != 0) {
            std::printf("skipped \"%s\": needs root to act as another account\n", cell.name);
            continue;
        }
        SharedBox shared;
        const VStringA id = OpenOk(shared.doc);
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "typed\n", 1, 1));
        const std::string swapIn = shared.File("shared/swap");
        ASSERT_EQ(0, mkdir(swapIn.c_str(), 0700));
        if (!cell.empty)
            ostest::WriteText(swapIn + "/secret.txt", "private\n");
        if (cell.other)
            ASSERT_EQ(0, chown(swapIn.c_str(), kOtherAccount, kOtherAccount));
        // Made a moment before the save: a folder born before the make is not the one made, also empty.
        ostest::Shell("rm -rf '" + shared.File("shared/team") + "'");
        g_swapIn = swapIn;
        g_swapAway = shared.File("shared/made-away");
        g_fvAfterFolderMadeForTest = SwapMadeFolder;
        VStringA error;
        FVDiskChange conflict = kFVDiskSame;
        bool ok = FVStore::SaveTab(id.CStr(), false, &error, nullptr, &conflict);
        if (!ok && conflict == kFVDiskDeleted)
            ok = FVStore::SaveTab(id.CStr(), false, &error, nullptr, &conflict);
        g_fvAfterFolderMadeForTest = nullptr;
        EXPECT_FALSE(ok) << cell.name << ": " << Str(error);
        EXPECT_EQ(cell.empty ? 0 : 1, EntriesIn(shared.File("shared/team"))) << cell.name;
        EXPECT_EQ(0u, Str(error).find("The file's folder " + shared.File("shared/team") + " is gone: " +
                                      shared.File("shared/team") + " now stands for another folder"))
            << cell.name << ": " << Str(error);
        EXPECT_NE(std::string::npos, Str(error).find("Save As")) << Str(error);
    }
    // The control: nothing swapped in, the folder is made again and the document written.
    SharedBox shared;
    const VStringA id = OpenOk(shared.doc);
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "typed\n", 1, 1));
    ostest::Shell("rm -rf '" + shared.File("shared/team") + "'");
    VStringA error;
    FVStore::SaveTab(id.CStr(), false, &error, nullptr, nullptr);
    EXPECT_TRUE(FVStore::SaveTab(id.CStr(), false, &error, nullptr, nullptr)) << Str(error);
    EXPECT_EQ("typed\n", ostest::ReadText(shared.doc));
}

// The folders and the file made again take the modes the recorded ones had, whatever the umask: 700/600 stays
// 700/600, 755/644 stays 755/644; also for a tab restored from a session whose folders went while the editor
// was closed (the tab shows its file as deleted).
TEST(FVFolderIdentityTest, FoldersAndTheFileMadeAgainTakeTheRecordedModes) {
    struct Cell {
        int outer, inner, file;
        mode_t umask;
        bool goneWhileClosed; // the folders are removed before the restart, not after it
    };
    const Cell cells[] = {
        {0700, 0700, 0600, 022, false},
        {0755, 0750, 0644, 077, false},
        {0711, 0700, 0640, 002, false},
        {0700, 0700, 0600, 022, true},
        {0755, 0750, 0644, 077, true},
    };
    for (const Cell &cell : cells) {
        SCOPED_TRACE(cell.goneWhileClosed ? "gone while the editor was closed" : "gone after the restart");
        StoreSandbox box;
        box.Start();
        const std::string outer = box.File("proj");
        const std::string inner = outer + "/docs";
        const std::string doc = inner + "/notes.txt";
        ASSERT_EQ(0, ostest::Shell("mkdir -p '" + inner + "'"));
        ostest::WriteText(doc, "the notes\n");
        ASSERT_EQ(0, chmod(doc.c_str(), cell.file));
        ASSERT_EQ(0, chmod(inner.c_str(), cell.inner));
        ASSERT_EQ(0, chmod(outer.c_str(), cell.outer));
        VStringA id = OpenOk(doc);
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "typed\n", 1, 1));
        // Through a restart too: the session keeps the modes.
        if (cell.goneWhileClosed) {
            FVStore::Shutdown();
            ASSERT_EQ(0, ostest::Shell("rm -rf '" + outer + "'"));
        }
        box.Restart();
        id = VStringA(FVStore::State().tabs[0].id);
        ASSERT_EQ("typed\n", Str(FVStore::State().tabs[0].content));
        if (!cell.goneWhileClosed)
            ASSERT_EQ(0, ostest::Shell("rm -rf '" + outer + "'"));
        const mode_t old = umask(cell.umask);
        VStringA error;
        // A file found gone by this run's first save is shown as deleted by it; a restored tab shows it so
        // from the start, and its first save writes.
        if (!cell.goneWhileClosed)
            FVStore::SaveTab(id.CStr(), false, &error, nullptr, nullptr);
        const bool ok = FVStore::SaveTab(id.CStr(), false, &error, nullptr, nullptr);
        umask(old);
        EXPECT_TRUE(ok) << Str(error);
        EXPECT_EQ("Saved; the folder " + outer + " was made again", Str(error));
        EXPECT_EQ(cell.outer, ModeOf(outer));
        EXPECT_EQ(cell.inner, ModeOf(inner));
        EXPECT_EQ(cell.file, ModeOf(doc));
        EXPECT_EQ("typed\n", ostest::ReadText(doc));
    }
}

// DropBoxSave runs as the account the caller is: the person's drop/proj/notes.txt, "drop" then made
// write-only (0300: names can be made and renamed there, not listed), "proj" renamed away, and two saves.
// Returns "1 " or "0 <refusal>".
std::string DropBoxSave(StoreSandbox &box) {
    box.Start();
    const std::string drop = box.File("drop");
    mkdir(drop.c_str(), 0700);
    mkdir((drop + "/proj").c_str(), 0700);
    const std::string doc = drop + "/proj/notes.txt";
    ostest::WriteText(doc, "the notes\n");
    VStringA error;
    const VStringA id = FVStore::OpenFile(doc.c_str(), &error);
    FVStore::UpdateContent(id.CStr(), "typed\n", 1, 1);
    chmod(drop.c_str(), 0300);
    rename((drop + "/proj").c_str(), (drop + "/proj-away").c_str());
    FVDiskChange conflict = kFVDiskSame;
    bool ok = FVStore::SaveTab(id.CStr(), false, &error, nullptr, &conflict);
    if (!ok && conflict == kFVDiskDeleted)
        ok = FVStore::SaveTab(id.CStr(), false, &error, nullptr, &conflict);
    chmod(drop.c_str(), 0700);
    return std::string(ok ? "1 " : "0 ") + Str(error);
}

// A folder renamed in a parent that can be written but not listed: moved cannot be told from deleted, so the
// save makes nothing, says so, and offers Save As; the file in the renamed folder keeps its text.
TEST(FVFolderIdentityTest, AFolderGoneFromAParentThatCannotBeListedIsNotMadeAgain) {
    StoreSandbox box;
    std::string answer;
    if (geteuid() == 0) {
        // The administrator lists any folder: the person is an ordinary account here.
        ASSERT_EQ(0, chown(box.dir.path.c_str(), kNobodyId, kNobodyId));
        int pipeFds[2];
        ASSERT_EQ(0, pipe(pipeFds));
        const pid_t child = fork();
        if (child == 0) {
            close(pipeFds[0]);
            if (setgroups(0, nullptr) != 0 || setgid(kNobodyId) != 0 || setuid(kNobodyId) != 0)
                _exit(10);
            const std::string said = DropBoxSave(box);
            char out[2048] = {};
            snprintf(out, sizeof out, "%s", said.c_str());
            _exit(write(pipeFds[1], out, sizeof out) == static_cast<ssize_t>(sizeof out) ? 0 : 13);
        }
        close(pipeFds[1]);
        char out[2048] = {};
        const bool read = ::read(pipeFds[0], out, sizeof out) == static_cast<ssize_t>(sizeof out);
        close(pipeFds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0);
        answer = out;
    } else {
        answer = DropBoxSave(box);
    }
    const std::string drop = box.File("drop");
    EXPECT_EQ("0 The file's folder " + drop +
                  "/proj is not there, and whether it was moved or deleted cannot be "
                  "told: " +
                  drop + " cannot be listed; nothing was made; not saved; use Save As to save a copy",
              answer);
    EXPECT_EQ(-1, ModeOf(drop + "/proj")) << "nothing is made";
    EXPECT_EQ("the notes\n", ostest::ReadText(drop + "/proj-away/notes.txt"));
}

// The swap the hook below makes once the save failed: the document's folder renamed away and a link to the
// person's private folder (holding a file of the same name) put in its place.
std::string g_failedFolder;
std::string g_failedAway;
std::string g_failedLinkTo;

void SwapAfterFailedWrite(const char *) {
    if (g_failedFolder.empty())
        return;
    rename(g_failedFolder.c_str(), g_failedAway.c_str());
    symlink(g_failedLinkTo.c_str(), g_failedFolder.c_str());
    g_failedFolder.clear();
}

// ArmWriteFailure makes the next save's write of its temporary file fail: a full disk through the OS layer's
// fault seam where the build has it, else the process's file-size limit (a file too large). Tells which.
const char *ArmWriteFailure(struct rlimit *old) {
    if (VOsFaultSeamAvailable()) {
        VOsFaultReset();
        VOsFaultArm(kVOsFaultWrite, 1, ENOSPC);
        return "No space left on device";
    }
    getrlimit(RLIMIT_FSIZE, old);
    struct rlimit small = *old;
    small.rlim_cur = 4;
    setrlimit(RLIMIT_FSIZE, &small);
    return "File too large";
}

void DisarmWriteFailure(const struct rlimit &old) {
    if (VOsFaultSeamAvailable()) {
        VOsFaultReset();
        return;
    }
    setrlimit(RLIMIT_FSIZE, &old);
}

// A save that fails while writing its temporary file (the disk full), with the folder swapped for a link to
// the person's private folder at that moment: the failure is told as it is, the file is unchanged, the tab
// keeps the folder it recorded, and the next save refuses and names the link; the private file keeps its
// bytes. The control, with no swap, saves at the next try.
TEST(FVFolderIdentityTest, ASaveThatFailsPartWayKeepsTheRecordedFolder) {
    signal(SIGXFSZ, SIG_IGN);
    for (const bool swap : {true, false}) {
        SharedBox shared;
        ostest::WriteText(shared.File("mine/notes.txt"), "private\n");
        const VStringA id = OpenOk(shared.doc);
        const std::string typed(4096, 't');
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), typed.c_str(), 1, 1));
        const FVTab before = storetest::Tab(id);
        if (swap) {
            g_failedFolder = shared.File("shared/team");
            g_failedAway = shared.File("shared/team-away");
            g_failedLinkTo = shared.File("mine");
            g_fvAfterWriteFailedForTest = SwapAfterFailedWrite;
        }
        struct rlimit old;
        const char *reason = ArmWriteFailure(&old);
        VStringA error;
        const bool failed = !FVStore::SaveTab(id.CStr(), &error);
        DisarmWriteFailure(old);
        g_fvAfterWriteFailedForTest = nullptr;
        EXPECT_TRUE(failed);
        EXPECT_EQ(std::string("Failed to write file atomically (") + reason + ")", Str(error));
        const FVTab after = storetest::Tab(id);
        EXPECT_TRUE(FVSameFile(after.disk_folder, before.disk_folder));
        EXPECT_EQ(Str(before.disk_chain.path), Str(after.disk_chain.path));
        EXPECT_EQ(before.disk_chain.count, after.disk_chain.count);
        EXPECT_TRUE(FVSameDiskFacts(after.disk, before.disk)) << "the file is unchanged: its facts stay";
        const std::string folder = swap ? shared.File("shared/team-away") : shared.File("shared/team");
        EXPECT_EQ("the notes\n", ostest::ReadText(folder + "/notes.txt"));
        const bool saved = FVStore::SaveTab(id.CStr(), &error);
        EXPECT_EQ("private\n", ostest::ReadText(shared.File("mine/notes.txt")));
        if (!swap) {
            EXPECT_TRUE(saved) << Str(error);
            EXPECT_EQ(typed, ostest::ReadText(shared.doc));
            continue;
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(0u, Str(error).find("The file's folder " + shared.File("shared/team") +
                                      " now stands for a symbolic link to " + shared.File("mine")))
            << Str(error);
        EXPECT_EQ(1, EntriesIn(folder));
    }
    signal(SIGXFSZ, SIG_DFL);
}

// EditSession rewrites the session file with the python3 expression |edit| applied to each tab's "disk"
// object (named d).
void EditSession(const StoreSandbox &box, const std::string &edit) {
    const std::string session = box.DataDir() + "/folvia_session.json";
    const std::string script = "import json,sys\n"
                               "path=sys.argv[1]\n"
                               "s=json.load(open(path))\n"
                               "for t in s['tabs']:\n"
                               "  d=t.get('disk')\n"
                               "  if d is not None:\n"
                               "    " +
                               edit +
                               "\n"
                               "json.dump(s,open(path,'w'))\n";
    ostest::WriteText(box.File("edit.py"), script);
    ASSERT_EQ(0, ostest::Shell("python3 '" + box.File("edit.py") + "' '" + session + "'"));
}

// A session's folder record is used only when it agrees with its file's path: as written it is kept; edited
// to another folder, a level short, or as an older build wrote it (no whole identity), the entry is read as
// one from an older build and the folder is recorded anew from the file. Each save writes the document where
// it is, and nothing elsewhere.
TEST(FVFolderIdentityTest, ASessionsFolderRecordIsUsedOnlyWhenItAgreesWithItsFilesPath) {
    struct Cell {
        const char *name;
        const char *edit;
    };
    // An edited record names another folder whole (its path, its identity); trusted, the save would find the
    // document's folder to be another one and refuse.
    const Cell cells[] = {
        {"as written", "pass"},
        {"edited to another folder",
         "p=d['folder_path'].replace('/team','/other'); o=__import__('os').stat(p); d['folder_path']=p; "
         "d['folder_ids'][-5:]=[str(o.st_dev),str(o.st_ino),str(o.st_uid),'none',str(o.st_mode&0o7777)]; "
         "d['folder_device']=str(o.st_dev); d['folder_inode']=str(o.st_ino)"},
        {"one level short",
         "d['folder_path']=d['folder_path'].rsplit('/',1)[0]; d['folder_ids']=d['folder_ids'][:-5]; "
         "d['folder_device']=d['folder_ids'][-5]; d['folder_inode']=d['folder_ids'][-4]"},
        {"an older build's record",
         "d['folder_chain']=[x for i,x in enumerate(d['folder_ids']) if i%5<2]; del d['folder_ids']"},
    };
    for (const Cell &cell : cells) {
        SharedBox shared;
        ASSERT_EQ(0, mkdir(shared.File("shared/other").c_str(), 0755));
        VStringA id = OpenOk(shared.doc);
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "typed\n", 1, 1));
        const FVFolderChain recorded = storetest::Tab(id).disk_chain;
        FVStore::ResetForTesting();
        EditSession(shared.box, cell.edit);
        FVStore::Init();
        ASSERT_EQ(1, FVStore::State().tab_count) << cell.name;
        id = VStringA(FVStore::State().tabs[0].id);
        const FVTab tab = storetest::Tab(id);
        // Recorded anew from the file, the chain is the same one as written: only its source differs.
        EXPECT_EQ(Str(recorded.path), Str(tab.disk_chain.path)) << cell.name;
        EXPECT_EQ(recorded.count, tab.disk_chain.count) << cell.name;
        VStringA error;
        EXPECT_TRUE(FVStore::SaveTab(id.CStr(), &error)) << cell.name << ": " << Str(error);
        EXPECT_EQ("typed\n", ostest::ReadText(shared.doc)) << cell.name;
        EXPECT_EQ(0, EntriesIn(shared.File("shared/other"))) << cell.name;
        EXPECT_EQ(1, EntriesIn(shared.File("shared/team"))) << cell.name;
    }
}

// A record that does not agree with the file's path is refused by the check itself; the one that does passes.
TEST(FVFolderIdentityTest, AChainAgreesWithAFileOnlyInItsOwnFolder) {
    ostest::TempDir dir;
    ASSERT_EQ(0, ostest::Shell("mkdir -p '" + dir.path + "/a/b' '" + dir.path + "/c'"));
    ASSERT_EQ(0, symlink((dir.path + "/a/b").c_str(), (dir.path + "/c/link").c_str()));
    const FVFolderChain chain = Recorded(dir.path + "/a/b");
    FVFolderChain shorter = chain;
    shorter.count -= 1;
    FVFolderChain otherPath = chain;
    otherPath.path = (dir.path + "/c").c_str();
    struct Cell {
        const char *name;
        const FVFolderChain *chain;
        std::string file;
        bool agrees;
    };
    const Cell cells[] = {
        {"its own folder", &chain, dir.path + "/a/b/f.txt", true},
        {"through a link to it", &chain, dir.path + "/c/link/f.txt", true},
        {"the parent folder", &chain, dir.path + "/a/f.txt", false},
        {"a level short", &shorter, dir.path + "/a/b/f.txt", false},
        {"another path", &otherPath, dir.path + "/a/b/f.txt", false},
    };
    for (const Cell &cell : cells)
        EXPECT_EQ(cell.agrees, FVChainAgreesWithFile(*cell.chain, cell.file.c_str())) << cell.name;
}

} // namespace
} // namespace folderidentity
