// A save writes only into the folder its tab's file was read in. Another account that may rename names in
// the folder above the document renames the document's folder away and puts a link to one of the user's
// folders in its place: no save of the tab (Save, Overwrite, the save of a tab shown as deleted, Save All, a
// tab restored after a restart) writes, replaces or makes a file there, on either road, and each answer is a
// conflict that names the folder.
#include "FVStoreTestSupport.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Apps/Folvia/core/FVStore.h"

namespace {

using storetest::OpenOk;
using storetest::StoreSandbox;
using storetest::Str;

// SwapCell is one row of the table: how the tab is saved, what the linked folder holds, and whether the
// store restarts (the tab restored from the session) before the save.
struct SwapCell {
    const char *name;
    enum Save { kSave, kOverwrite, kSaveAfterDeleted, kSaveAll } save;
    bool victimHasFile;    // the linked folder holds a file of the document's name
    bool victimHardLinked; // that file has a second name (a save would write it in place)
    bool restart;          // the store restarts between the edit and the swap
};

// SaveOutcome is what the save answered.
struct SaveOutcome {
    bool ok = false;
    std::string error;
    FVDiskChange conflict = kFVDiskSame;
};

SaveOutcome SaveAsTheCellSays(const SwapCell &cell, const VStringA &id) {
    SaveOutcome out;
    VStringA error;
    switch (cell.save) {
    case SwapCell::kSave:
        out.ok = FVStore::SaveTab(id.CStr(), false, &error, nullptr, &out.conflict);
        break;
    case SwapCell::kOverwrite:
        out.ok = FVStore::SaveTab(id.CStr(), true, &error, nullptr, &out.conflict);
        break;
    case SwapCell::kSaveAfterDeleted: {
        // The first save finds the name standing for nothing and shows the tab as deleted; the second is
        // the one the user gives then, which may make the file again, but only in its own folder.
        FVStore::SaveTab(id.CStr(), false, &error, nullptr, &out.conflict);
        out.ok = FVStore::SaveTab(id.CStr(), false, &error, nullptr, &out.conflict);
        break;
    }
    case SwapCell::kSaveAll: {
        FVSaveAllResult all;
        FVStore::SaveAllTabs(&all);
        out.ok = all.failed == 0 && all.saved > 0;
        if (all.failed > 0) {
            error = all.failedErrors[0];
            out.conflict = all.failedConflicts[0];
        }
        break;
    }
    }
    out.error = Str(error);
    return out;
}

TEST(FVStoreFolderSwapTest, NoSaveWritesIntoAFolderThatTookTheNameOfTheFilesFolder) {
    const SwapCell cells[] = {
        {"save over a file there", SwapCell::kSave, true, false, false},
        {"overwrite a file there", SwapCell::kOverwrite, true, false, false},
        {"overwrite a file there with a second name", SwapCell::kOverwrite, true, true, false},
        {"overwrite where no file is", SwapCell::kOverwrite, false, false, false},
        {"save after deleted", SwapCell::kSaveAfterDeleted, false, false, false},
        {"save after deleted over a file with a second name", SwapCell::kSaveAfterDeleted, true, true, false},
        {"save all over a file there", SwapCell::kSaveAll, true, false, false},
        {"save all where no file is", SwapCell::kSaveAll, false, false, false},
        {"restored tab, save", SwapCell::kSave, true, false, true},
        {"restored tab, save after deleted", SwapCell::kSaveAfterDeleted, false, false, true},
        {"restored tab, overwrite with a second name", SwapCell::kOverwrite, true, true, true},
    };
    for (const SwapCell &cell : cells) {
        StoreSandbox box;
        box.Start();
        ASSERT_EQ(0, mkdir(box.File("shared").c_str(), 0777));
        ASSERT_EQ(0, mkdir(box.File("shared/docs").c_str(), 0700));
        ASSERT_EQ(0, mkdir(box.File("victim").c_str(), 0700));
        const std::string doc = box.File("shared/docs/doc.txt");
        const std::string victim = box.File("victim/doc.txt");
        ostest::WriteText(doc, "the document\n");
        if (cell.victimHasFile)
            ostest::WriteText(victim, "the user's other file\n");
        if (cell.victimHardLinked)
            ASSERT_EQ(0, link(victim.c_str(), box.File("victim/twin.txt").c_str()));
        VStringA id = OpenOk(doc);
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "the tab's unsaved text\n", 1, 1)) << cell.name;
        if (cell.restart) {
            box.Restart();
            id = VStringA(FVStore::State().tabs[0].id);
            ASSERT_EQ(doc, Str(storetest::Tab(id).file_path)) << cell.name;
        }
        // The other account's move: the folder renamed away, a link to the user's folder in its place.
        ASSERT_EQ(0, rename(box.File("shared/docs").c_str(), box.File("shared/docs-away").c_str()));
        ASSERT_EQ(0, symlink(box.File("victim").c_str(), box.File("shared/docs").c_str()));

        const SaveOutcome out = SaveAsTheCellSays(cell, id);
        EXPECT_FALSE(out.ok) << cell.name;
        if (cell.victimHasFile) {
            EXPECT_EQ("the user's other file\n", ostest::ReadText(victim)) << cell.name;
        } else {
            EXPECT_EQ("<missing>", ostest::ReadText(victim)) << cell.name << ": no file is made there";
        }
        if (cell.victimHardLinked)
            EXPECT_EQ("the user's other file\n", ostest::ReadText(box.File("victim/twin.txt"))) << cell.name;
        EXPECT_EQ("the document\n", ostest::ReadText(box.File("shared/docs-away/doc.txt"))) << cell.name;
        // The answer is a conflict that says what the folder is now.
        EXPECT_NE(std::string::npos,
                  out.error.find("The file's folder " + box.File("shared/docs") +
                                 " now stands for a symbolic link to " + box.File("victim")))
            << cell.name << ": " << out.error;
        if (cell.save != SwapCell::kOverwrite)
            EXPECT_EQ(kFVDiskChanged, out.conflict) << cell.name;
        EXPECT_EQ("the tab's unsaved text\n", Str(storetest::Tab(id).content)) << cell.name;
        EXPECT_TRUE(storetest::Tab(id).is_dirty) << cell.name;
    }
}

// The folder's identity goes no further than it must: a save into the folder the file was read in, also
// through a link the user had on the way, is no conflict; a folder that is gone is made again by a save, at
// the real path it had when the file was read.
TEST(FVStoreFolderSwapTest, AFolderThatIsGoneIsMadeAgainAndALinkOnTheWayIsNoChange) {
    StoreSandbox box;
    box.Start();
    ASSERT_EQ(0, mkdir(box.File("real").c_str(), 0700));
    ASSERT_EQ(0, symlink(box.File("real").c_str(), box.File("via").c_str()));
    const std::string doc = box.File("via/doc.txt");
    ostest::WriteText(doc, "one\n");
    VStringA id = OpenOk(doc);
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "two\n", 1, 1));
    VStringA error;
    ASSERT_TRUE(FVStore::SaveTab(id.CStr(), &error)) << Str(error);
    EXPECT_EQ("two\n", ostest::ReadText(box.File("real/doc.txt")));

    // The folder goes, and the link with it: the save that follows the deleted notice makes the folder
    // again where it was (its real path, recorded when the file was read; the link is never made again),
    // writes the file in it, says so, and the tab takes the path it named.
    ASSERT_EQ(0, unlink(box.File("real/doc.txt").c_str()));
    ASSERT_EQ(0, rmdir(box.File("real").c_str()));
    ASSERT_EQ(0, unlink(box.File("via").c_str()));
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "three\n", 1, 1));
    FVDiskChange conflict = kFVDiskSame;
    EXPECT_FALSE(FVStore::SaveTab(id.CStr(), false, &error, nullptr, &conflict));
    EXPECT_EQ(kFVDiskDeleted, conflict);
    EXPECT_TRUE(FVStore::SaveTab(id.CStr(), false, &error, nullptr, &conflict)) << Str(error);
    EXPECT_EQ("Saved; the folder " + box.File("real") + " was made again", Str(error));
    EXPECT_EQ("three\n", ostest::ReadText(box.File("real/doc.txt")));
    EXPECT_EQ("<missing>", ostest::ReadText(doc));
    EXPECT_EQ(box.File("real/doc.txt"), Str(storetest::Tab(id).file_path));
}

} // namespace

namespace {

// A tab the user opened through a link, with unsaved text, restored after the link's target was renamed
// away (the link leads nowhere) or replaced by another link target while the editor was closed: the tab is
// told at once, in words true for the link the user opened, and no save writes through the link.
TEST(FVStoreFolderSwapTest, ARestoredTabOfALinkWhoseTargetWentIsToldAtRestore) {
    struct Cell {
        const char *name;
        bool otherTarget; // the link leads to another file now, instead of nowhere
    };
    for (const Cell cell : {Cell{"target renamed away", false}, Cell{"link leads to another file", true}}) {
        StoreSandbox box;
        box.Start();
        const std::string target = box.File("target.txt");
        const std::string link = box.File("lnk.txt");
        ostest::WriteText(target, "the target\n");
        ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
        VStringA id = OpenOk(link);
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "unsaved through the link\n", 1, 1));
        FVStore::ResetForTesting();
        ASSERT_EQ(0, rename(target.c_str(), box.File("target-away.txt").c_str()));
        std::string expected = "the same symbolic link, which now leads nowhere";
        if (cell.otherTarget) {
            ostest::WriteText(box.File("other.txt"), "another file\n");
            ASSERT_EQ(0, unlink(link.c_str()));
            ASSERT_EQ(0, symlink(box.File("other.txt").c_str(), link.c_str()));
            expected = "the same symbolic link, which now leads to " + box.File("other.txt");
        }
        FVStore::Init();
        ASSERT_EQ(1, FVStore::State().tab_count) << cell.name;
        id = VStringA(FVStore::State().tabs[0].id);
        EXPECT_EQ("unsaved through the link\n", Str(storetest::Tab(id).content)) << cell.name;
        EXPECT_EQ(kFVDiskChanged, FVStore::CheckDiskChange(id.CStr())) << cell.name;
        VStringA now;
        ASSERT_TRUE(FVStore::DiskNameNow(id.CStr(), &now)) << cell.name;
        EXPECT_EQ(expected, Str(now)) << cell.name;
        VStringA error;
        FVDiskChange conflict = kFVDiskSame;
        EXPECT_FALSE(FVStore::SaveTab(id.CStr(), false, &error, nullptr, &conflict)) << cell.name;
        EXPECT_EQ(kFVDiskChanged, conflict) << cell.name;
        EXPECT_EQ("The file's name now stands for " + expected + "; not saved", Str(error)) << cell.name;
        EXPECT_EQ("<missing>", ostest::ReadText(target)) << cell.name;
        if (cell.otherTarget)
            EXPECT_EQ("another file\n", ostest::ReadText(box.File("other.txt"))) << cell.name;
        EXPECT_EQ("the target\n", ostest::ReadText(box.File("target-away.txt"))) << cell.name;
    }
}

} // namespace

namespace {

// kNobodyId is the user and group id of "nobody" and "nogroup" on Debian.
constexpr uid_t kNobodyId = 65534;

// The swap of the last test: g_swapDoc replaced by a link to g_swapTarget, as the save's hook.
std::string g_swapDoc;
std::string g_swapTarget;
void SwapForALink(const char *) {
    if (unlink(g_swapDoc.c_str()) != 0 || symlink(g_swapTarget.c_str(), g_swapDoc.c_str()) != 0)
        _exit(12);
}

// A name swapped for a link to a file this user may not write, between the save's comparison and its write,
// is a changed file, said as such, not a missing permission: the write's look at the name comes before its
// permission check, which follows links. Run as nobody
// (the test program runs as the administrator, whom every permission check lets through).
TEST(FVStoreFolderSwapTest, ALinkAtTheNameIsAChangedNameNotAMissingPermission) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs the administrator to become nobody";
    StoreSandbox box;
    const std::string guarded = box.File("guarded.txt");
    ostest::WriteText(guarded, "the administrator's\n");
    ASSERT_EQ(0, chmod(guarded.c_str(), 0600));
    ASSERT_EQ(0, mkdir(box.File("mine").c_str(), 0700));
    ASSERT_EQ(0, chown(box.File("mine").c_str(), kNobodyId, kNobodyId));
    ASSERT_EQ(0, chown(box.dir.path.c_str(), kNobodyId, kNobodyId));
    const std::string doc = box.File("mine/doc.txt");
    int answer[2];
    ASSERT_EQ(0, pipe(answer));
    const pid_t child = fork();
    if (child == 0) {
        close(answer[0]);
        if (setgroups(0, nullptr) != 0 || setgid(kNobodyId) != 0 || setuid(kNobodyId) != 0)
            _exit(10);
        box.Start();
        ostest::WriteText(doc, "nobody's document\n");
        VStringA error;
        VStringA id = FVStore::OpenFile(doc.c_str(), &error);
        if (id.IsEmpty() || !FVStore::UpdateContent(id.CStr(), "typed\n", 1, 1))
            _exit(11);
        // The swap comes after the save compared the name with what the tab read, before it writes.
        g_swapDoc = doc;
        g_swapTarget = guarded;
        g_fvBeforeSaveWriteForTest = SwapForALink;
        FVDiskChange conflict = kFVDiskSame;
        FVStore::SaveTab(id.CStr(), false, &error, nullptr, &conflict);
        char said[512] = {};
        snprintf(said, sizeof said, "%d %s", conflict, error.CStr());
        _exit(write(answer[1], said, sizeof said) == static_cast<ssize_t>(sizeof said) ? 0 : 13);
    }
    close(answer[1]);
    char said[512] = {};
    const bool read = ::read(answer[0], said, sizeof said) == static_cast<ssize_t>(sizeof said);
    close(answer[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    EXPECT_EQ(std::to_string(kFVDiskChanged) + " The file was changed on disk by another program; not saved",
              std::string(said));
    EXPECT_EQ("the administrator's\n", ostest::ReadText(guarded));
}

} // namespace
