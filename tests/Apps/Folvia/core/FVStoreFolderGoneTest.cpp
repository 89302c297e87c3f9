// A save reaches the folder its tab's file was read in by what the store recorded of it, never by its path
// looked up again. Another account that may rename names in a shared folder above the document renames a
// folder on the way away and puts a link to one of the user's folders in its place (while the editor runs, or
// while it is closed): no save (after "deleted", after the page's check, Save All, Overwrite, a restored tab)
// makes a folder or a file in the link's target, and each answer names the file's folder and where it went.
// A folder that is simply gone is made again, with the permissions a new folder gets, and the answer says
// so; a folder the user renamed is told where it went, and nothing is made in the old place.
#include "FVStoreTestSupport.h"

#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreWorkspace.h"
#include "FVWorkspaceListedSupport.h"

namespace foldergone {
namespace {

using storetest::EntriesIn;
using storetest::ModeOf;
using storetest::OpenOk;
using storetest::StoreSandbox;
using storetest::Str;

// kNobodyId is the user and group id of "nobody" and "nogroup" on Debian.
constexpr uid_t kNobodyId = 65534;

// Answer is what a save said.
struct Answer {
    bool ok = false;
    std::string text;
    FVDiskChange conflict = kFVDiskSame;
};

// How a cell saves the tab.
enum SaveKind { kSaveTwice, kCheckThenSave, kSaveAll, kOverwrite };

// OpenProjFile makes the folder <root>/proj holding a.txt ("old") and opens the file.
VStringA OpenProjFile(const std::string &root) {
    EXPECT_EQ(0, ostest::Shell("mkdir -p '" + root + "/proj'"));
    ostest::WriteText(root + "/proj/a.txt", "old\n");
    return OpenOk(root + "/proj/a.txt");
}

Answer SaveAs(SaveKind kind, const VStringA &id) {
    Answer out;
    VStringA error;
    switch (kind) {
    case kSaveTwice:
        // The first save may find the file gone and show the tab as deleted; the second is the one the user
        // gives then.
        out.ok = FVStore::SaveTab(id.CStr(), false, &error, nullptr, &out.conflict);
        if (!out.ok && out.conflict == kFVDiskDeleted)
            out.ok = FVStore::SaveTab(id.CStr(), false, &error, nullptr, &out.conflict);
        break;
    case kCheckThenSave:
        // The page's regular look at the file, then one save.
        FVStore::CheckDiskChange(id.CStr());
        out.ok = FVStore::SaveTab(id.CStr(), false, &error, nullptr, &out.conflict);
        break;
    case kSaveAll: {
        FVStore::CheckDiskChange(id.CStr());
        FVSaveAllResult all;
        FVStore::SaveAllTabs(&all);
        out.ok = all.failed == 0 && all.saved > 0;
        if (all.failed > 0) {
            error = all.failedErrors[0];
            out.conflict = all.failedConflicts[0];
        }
        break;
    }
    case kOverwrite:
        out.ok = FVStore::SaveTab(id.CStr(), true, &error, nullptr, &out.conflict);
        break;
    }
    out.text = Str(error);
    return out;
}

// A link put on the way to the document's folder: shared/proj/docs/notes.txt, and "proj" renamed away (or
// removed) with a link to the user's own folder in its place, which has no docs/. Whatever the save, nothing
// is made in the user's folder, and the answer names the file's folder.
TEST(FVStoreFolderGoneTest, ALinkOnTheWayToAGoneFolderIsNeverFollowed) {
    struct Cell {
        const char *name;
        SaveKind save;
        bool removed; // "proj" removed instead of renamed away
        bool restart; // the editor restarts before the swap
    };
    const Cell cells[] = {
        {"save after deleted", kSaveTwice, false, false},
        {"the page's check, then save", kCheckThenSave, false, false},
        {"save all", kSaveAll, false, false},
        {"overwrite", kOverwrite, false, false},
        {"removed, save after deleted", kSaveTwice, true, false},
        {"removed, save all", kSaveAll, true, false},
        {"restored, save after deleted", kSaveTwice, false, true},
        {"restored, removed, the page's check", kCheckThenSave, true, true},
    };
    for (const Cell &cell : cells) {
        StoreSandbox box;
        box.Start();
        ASSERT_EQ(0, mkdir(box.File("shared").c_str(), 0777));
        ASSERT_EQ(0, mkdir(box.File("shared/proj").c_str(), 0755));
        ASSERT_EQ(0, mkdir(box.File("shared/proj/docs").c_str(), 0755));
        ASSERT_EQ(0, mkdir(box.File("mine").c_str(), 0700));
        const std::string doc = box.File("shared/proj/docs/notes.txt");
        ostest::WriteText(doc, "the notes\n");
        VStringA id = OpenOk(doc);
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "typed\n", 1, 1)) << cell.name;
        if (cell.restart) {
            FVStore::ResetForTesting();
        }
        if (cell.removed) {
            ASSERT_EQ(0, ostest::Shell("rm -rf '" + box.File("shared/proj") + "'"));
        } else {
            ASSERT_EQ(0, rename(box.File("shared/proj").c_str(), box.File("shared/proj-away").c_str()));
        }
        ASSERT_EQ(0, symlink(box.File("mine").c_str(), box.File("shared/proj").c_str()));
        if (cell.restart) {
            FVStore::Init();
            ASSERT_EQ(1, FVStore::State().tab_count) << cell.name;
            id = VStringA(FVStore::State().tabs[0].id);
        }
        const Answer out = SaveAs(cell.save, id);
        EXPECT_FALSE(out.ok) << cell.name;
        EXPECT_EQ(0, EntriesIn(box.File("mine"))) << cell.name << ": nothing is made in the user's folder";
        const std::string folder = "The file's folder " + box.File("shared/proj/docs");
        const std::string said = cell.removed ? folder + " is gone: " + box.File("shared/proj") +
                                                    " now stands for a symbolic link to " + box.File("mine")
                                              : folder + " was moved to " + box.File("shared/proj-away/docs");
        EXPECT_EQ(0u, out.text.find(said)) << cell.name << ": " << out.text;
        EXPECT_NE(std::string::npos, out.text.find("Save As")) << cell.name << ": " << out.text;
        // No question of overwriting: the refusal offers Save As.
        EXPECT_EQ(kFVDiskSame, out.conflict) << cell.name;
        if (!cell.removed)
            EXPECT_EQ("the notes\n", ostest::ReadText(box.File("shared/proj-away/docs/notes.txt")))
                << cell.name;
        EXPECT_EQ("typed\n", Str(storetest::Tab(id).content)) << cell.name;
    }
}

// RestoreAndSave is the body of the restore cells below, run as the account the caller is: the document
// shared/team/notes.txt is opened and typed into, the editor closed; then "team" is renamed away (or the file
// only deleted: the control) and, for the swap, a link to the user's folder put in its place; the editor
// starts again and the tab is saved as after "deleted". |dropFolder| takes the folder out of the session, as
// an older build wrote it. Returns the answer of the last save.
Answer RestoreAndSave(StoreSandbox &box, bool swap, bool dropFolder) {
    box.Start();
    const std::string doc = box.File("shared/team/notes.txt");
    ostest::WriteText(doc, "the notes\n");
    VStringA id = OpenOk(doc);
    FVStore::UpdateContent(id.CStr(), "typed\n", 1, 1);
    FVStore::ResetForTesting();
    if (dropFolder) {
        const std::string session = box.DataDir() + "/folvia_session.json";
        ostest::Shell("sed -i -e 's/\"folder_[a-z]*\":\\(\"[^\"]*\"\\|\\[[^]]*\\]\\),\\?//g' '" + session +
                      "'");
    }
    if (swap) {
        rename(box.File("shared/team").c_str(), box.File("shared/team-away").c_str());
        symlink(box.File("mine").c_str(), box.File("shared/team").c_str());
    } else {
        unlink(doc.c_str());
    }
    FVStore::Init();
    id = VStringA(FVStore::State().tabs[0].id);
    return SaveAs(kSaveTwice, id);
}

// PrepareShared makes shared/ (anyone may rename names in it), shared/team/ and the user's own mine/, owned
// by |owner|.
void PrepareShared(StoreSandbox &box, uid_t owner) {
    ASSERT_EQ(0, mkdir(box.File("shared").c_str(), 0777));
    ASSERT_EQ(0, chmod(box.File("shared").c_str(), 0777));
    ASSERT_EQ(0, mkdir(box.File("shared/team").c_str(), 0755));
    ASSERT_EQ(0, mkdir(box.File("mine").c_str(), 0700));
    if (owner != geteuid()) {
        ASSERT_EQ(0, chown(box.dir.path.c_str(), owner, owner));
        ASSERT_EQ(0, chown(box.File("shared/team").c_str(), owner, owner));
        ASSERT_EQ(0, chown(box.File("mine").c_str(), owner, owner));
    }
}

// The document's folder swapped for a link while the editor is closed, then restore and save: the restored
// tab keeps the folder the session recorded, also with its file gone, and nothing is written in the user's
// folder; a tab of an older session (no folder recorded) cannot confirm its folder and is refused the same
// way. The control, where only the file was deleted, saves it back in its folder. As the administrator and
// as an ordinary account.
TEST(FVStoreFolderGoneTest, ARestoredTabKeepsItsFolderWhenTheFolderWasSwappedWhileClosed) {
    struct Cell {
        const char *name;
        bool swap;
        bool dropFolder;
    };
    const Cell cells[] = {
        {"folder swapped for a link", true, false},
        {"older session, folder swapped", true, true},
        {"control: only the file deleted", false, false},
    };
    for (const bool ordinary : {false, true}) {
        if (ordinary && geteuid() != 0)
            continue;
        for (const Cell &cell : cells) {
            const std::string label = std::string(cell.name) + (ordinary ? " (ordinary user)" : " (root)");
            StoreSandbox box;
            PrepareShared(box, ordinary ? kNobodyId : geteuid());
            int pipeFds[2];
            ASSERT_EQ(0, pipe(pipeFds));
            const pid_t child = fork();
            if (child == 0) {
                close(pipeFds[0]);
                if (ordinary &&
                    (setgroups(0, nullptr) != 0 || setgid(kNobodyId) != 0 || setuid(kNobodyId) != 0))
                    _exit(10);
                const Answer out = RestoreAndSave(box, cell.swap, cell.dropFolder);
                char said[1024] = {};
                snprintf(said, sizeof said, "%d %s", out.ok ? 1 : 0, out.text.c_str());
                _exit(write(pipeFds[1], said, sizeof said) == static_cast<ssize_t>(sizeof said) ? 0 : 13);
            }
            close(pipeFds[1]);
            char said[1024] = {};
            const bool read = ::read(pipeFds[0], said, sizeof said) == static_cast<ssize_t>(sizeof said);
            close(pipeFds[0]);
            int status = 0;
            waitpid(child, &status, 0);
            ASSERT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0) << label;
            const std::string answer(said);
            EXPECT_EQ(0, EntriesIn(box.File("mine"))) << label << ": " << answer;
            if (!cell.swap) {
                EXPECT_EQ("1 ", answer) << label;
                EXPECT_EQ("typed\n", ostest::ReadText(box.File("shared/team/notes.txt"))) << label;
                continue;
            }
            EXPECT_EQ(0u, answer.find("0 The file's folder " + box.File("shared/team")))
                << label << ": " << answer;
            const char *expected =
                cell.dropFolder ? " cannot be confirmed" : " now stands for a symbolic link to ";
            EXPECT_NE(std::string::npos, answer.find(expected)) << label << ": " << answer;
            EXPECT_EQ("the notes\n", ostest::ReadText(box.File("shared/team-away/notes.txt"))) << label;
        }
    }
}

// A folder simply gone (removed with its file) is made again by the save the user gives after "deleted",
// below the last folder still as recorded, with the permissions a new folder gets, and the answer says so;
// also for a tab restored after a restart, from the session's record.
TEST(FVStoreFolderGoneTest, AFolderSimplyGoneIsMadeAgainAndTheAnswerSaysSo) {
    const mode_t oldMask = umask(022);
    for (const bool restart : {false, true}) {
        StoreSandbox box;
        box.Start();
        ASSERT_EQ(0, mkdir(box.File("shared").c_str(), 0777));
        ASSERT_EQ(0, ostest::Shell("mkdir -p '" + box.File("shared/proj/docs") + "'"));
        const std::string doc = box.File("shared/proj/docs/notes.txt");
        ostest::WriteText(doc, "the notes\n");
        VStringA id = OpenOk(doc);
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "typed\n", 1, 1));
        if (restart)
            FVStore::ResetForTesting();
        ASSERT_EQ(0, ostest::Shell("rm -rf '" + box.File("shared/proj") + "'"));
        if (restart) {
            FVStore::Init();
            id = VStringA(FVStore::State().tabs[0].id);
        }
        const Answer out = SaveAs(kSaveTwice, id);
        EXPECT_TRUE(out.ok) << restart << ": " << out.text;
        EXPECT_EQ("Saved; the folder " + box.File("shared/proj") + " was made again", out.text) << restart;
        EXPECT_EQ("typed\n", ostest::ReadText(doc)) << restart;
        EXPECT_EQ(0755, ModeOf(box.File("shared/proj"))) << restart;
        EXPECT_EQ(0755, ModeOf(box.File("shared/proj/docs"))) << restart;
        // The next save is an ordinary one.
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "typed again\n", 1, 1));
        VStringA error;
        EXPECT_TRUE(FVStore::SaveTab(id.CStr(), &error)) << Str(error);
        EXPECT_EQ("", Str(error));
        EXPECT_EQ("typed again\n", ostest::ReadText(doc));
    }
    umask(oldMask);
}

// A folder the user renames (outside, or with the tree's Rename) is told where it went, by the page's check
// and by every save, the first one included, instead of "deleted"; nothing is made in the old place and the
// file in the renamed folder keeps its bytes. The tree's Rename leaves the tab's path as it was.
TEST(FVStoreFolderGoneTest, ARenamedFolderIsToldWhereItWentAndNothingIsMadeInTheOldPlace) {
    for (const bool tree : {false, true}) {
        StoreSandbox box;
        box.Start();
        const std::string root = box.File("ws");
        ASSERT_EQ(0, ostest::Shell("mkdir -p '" + root + "/proj'"));
        const std::string doc = root + "/proj/a.txt";
        ostest::WriteText(doc, "old\n");
        if (tree)
            FVStore::State().config.active_workspace_dir = (root + "/").c_str();
        VStringA id = OpenOk(doc);
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "edit\n", 1, 1));
        if (tree) {
            VStringA newPath, error;
            ASSERT_TRUE(FVStore::WsRenameItem((root + "/proj").c_str(),
                                              wslisted::Listed(root + "/proj").c_str(), "proj-renamed",
                                              &newPath, &error))
                << Str(error);
        } else {
            ASSERT_EQ(0, rename((root + "/proj").c_str(), (root + "/proj-renamed").c_str()));
        }
        EXPECT_EQ(doc, Str(storetest::Tab(id).file_path)) << tree;
        const std::string where = "was moved to " + root + "/proj-renamed";
        // The first save, right after the rename, before any check.
        for (const SaveKind kind : {kCheckThenSave, kSaveTwice, kOverwrite}) {
            const Answer out = SaveAs(kind, id);
            EXPECT_FALSE(out.ok) << tree << kind;
            EXPECT_EQ(0u, out.text.find("The file's folder " + root + "/proj " + where)) << out.text;
        }
        EXPECT_EQ(kFVDiskChanged, FVStore::CheckDiskChange(id.CStr()));
        VStringA now;
        ASSERT_TRUE(FVStore::DiskNameNow(id.CStr(), &now));
        EXPECT_NE(std::string::npos, Str(now).find(where)) << Str(now);
        EXPECT_EQ(-1, ModeOf(root + "/proj")) << tree << ": no folder made in the old place";
        EXPECT_EQ("old\n", ostest::ReadText(root + "/proj-renamed/a.txt")) << tree;
    }
}

// The page's check of a tab whose folder is gone may answer from its listing of the parent a moment ago, but
// a save never does: the folder moved back into the parent under another name after the check listed it
// (the parent changed since) is found by the save, which says where it went and makes nothing at the old
// name; the words the page shows next say so too.
TEST(FVStoreFolderGoneTest, ASaveLooksAgainForAGoneFolderTheCheckListedAMomentAgo) {
    StoreSandbox box;
    box.Start();
    const std::string root = box.File("ws");
    ASSERT_EQ(0, ostest::Shell("mkdir -p '" + root + "/proj' '" + box.File("away") + "'"));
    const std::string doc = root + "/proj/a.txt";
    ostest::WriteText(doc, "old\n");
    VStringA id = OpenOk(doc);
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "edit\n", 1, 1));
    ASSERT_EQ(0, rename((root + "/proj").c_str(), box.File("away/proj").c_str()));
    EXPECT_EQ(kFVDiskDeleted, FVStore::CheckDiskChange(id.CStr())) << "the folder is nowhere in ws";
    ASSERT_EQ(0, rename(box.File("away/proj").c_str(), (root + "/proj-back").c_str()));
    const Answer out = SaveAs(kSaveTwice, id);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(0u, out.text.find("The file's folder " + root + "/proj was moved to " + root + "/proj-back"))
        << out.text;
    EXPECT_EQ(-1, ModeOf(root + "/proj")) << "no folder made in the old place";
    EXPECT_EQ("old\n", ostest::ReadText(root + "/proj-back/a.txt"));
    EXPECT_EQ(kFVDiskChanged, FVStore::CheckDiskChange(id.CStr()));
    VStringA now;
    ASSERT_TRUE(FVStore::DiskNameNow(id.CStr(), &now));
    EXPECT_NE(std::string::npos, Str(now).find("was moved to " + root + "/proj-back")) << Str(now);
}

// The file dialogs of a tab start where its file is now: in the folder its folder was moved to (also when
// another one, or a link to another, was put at the old name), else in its own folder, whatever became of it.
TEST(FVStoreFolderGoneTest, TheFileDialogsStartWhereTheFileIsNow) {
    struct Case {
        const char *what;
        const char *change; // shell commands run in the workspace folder after the file was read
        const char *start;  // the folder expected, below the workspace folder
    };
    const Case cases[] = {
        {"untouched", "true", "proj"},
        {"renamed", "mv proj proj-moved", "proj-moved"},
        {"renamed away, a link put in its place", "mv proj proj-away && mkdir other && ln -s other proj",
         "proj-away"},
        {"renamed away, another folder put in its place", "mv proj proj-away && mkdir proj", "proj-away"},
        {"gone", "rm -r proj", "proj"},
    };
    for (const Case &c : cases) {
        StoreSandbox box;
        box.Start();
        const std::string root = box.File("ws");
        VStringA id = OpenProjFile(root);
        ASSERT_EQ(0, ostest::Shell("cd '" + root + "' && " + c.change)) << c.what;
        std::string start = Str(FVStore::FolderNow(id.CStr()));
        if (start.size() > 1 && start.back() == '/')
            start.pop_back(); // a parent folder is named with its trailing separator
        EXPECT_EQ(root + "/" + c.start, start) << c.what;
    }
    StoreSandbox box;
    box.Start();
    EXPECT_EQ("", Str(FVStore::FolderNow(FVStore::NewTab("untitled", "", "plaintext").CStr())));
    EXPECT_EQ("", Str(FVStore::FolderNow("tab_gone")));
}

// A folder renamed away with another folder put at its name: the bar's words (DiskNameNow), a save, an
// overwrite and a reload each say where the folder the file was read in went, and that another folder stands
// at its name; nothing is written into either folder. Where the folder is not found under another name
// (removed, then made again), or a link stands at its name, the words stay what the name stands for now.
TEST(FVStoreFolderGoneTest, AFolderRenamedAwayWithAnotherAtItsNameIsToldWhereItWent) {
    struct Case {
        const char *what;
        const char *change; // shell commands run in the workspace folder after the file was read
        const char *now;    // what follows the folder's path in the words, "<root>" for the workspace folder
    };
    const Case cases[] = {
        {"renamed away, another folder put at its name", "mv proj proj-away && mkdir proj",
         " was moved to <root>/proj-away; another folder stands at its name"},
        {"removed, another folder made at its name", "rm -r proj && mkdir proj",
         " now stands for another folder"},
        {"renamed away, a link put at its name", "mv proj proj-away && mkdir other && ln -s other proj",
         " now stands for a symbolic link to <root>/other"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StoreSandbox box;
        box.Start();
        const std::string root = box.File("ws");
        VStringA id = OpenProjFile(root);
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "edit\n", 1, 1));
        ASSERT_EQ(0, ostest::Shell("cd '" + root + "' && " + c.change));
        std::string now = c.now;
        const size_t at = now.find("<root>");
        if (at != std::string::npos)
            now.replace(at, 6, root);
        const std::string folder = root + "/proj" + now;

        EXPECT_EQ(kFVDiskChanged, FVStore::CheckDiskChange(id.CStr()));
        VStringA words;
        ASSERT_TRUE(FVStore::DiskNameNow(id.CStr(), &words));
        EXPECT_EQ("a name in another folder (" + folder + ")", Str(words));
        const Answer saved = SaveAs(kSaveTwice, id);
        EXPECT_FALSE(saved.ok);
        EXPECT_EQ(kFVDiskChanged, saved.conflict);
        EXPECT_EQ("The file's folder " + folder + "; not saved", saved.text);
        const Answer overwritten = SaveAs(kOverwrite, id);
        EXPECT_FALSE(overwritten.ok);
        EXPECT_EQ("The file's folder " + folder + "; it is not written through; use Save As to save a copy",
                  overwritten.text);
        VStringA error;
        EXPECT_FALSE(FVStore::ReloadTab(id.CStr(), &error));
        EXPECT_EQ("The file's folder " + folder + "; not reloaded; use Save As to save a copy", Str(error));
        EXPECT_EQ("edit\n", Str(storetest::Tab(id).content));
        EXPECT_EQ(0, EntriesIn(root + "/proj")) << "nothing is written into the folder at the old name";
    }
}

// BlindSwapper toggles the name |at| between a link that leads nowhere, a link to |mine| and nothing, until
// it is killed.
[[noreturn]] void BlindSwapper(const std::string &at, const std::string &mine, const std::string &nowhere) {
    for (unsigned round = 0;; ++round) {
        unlink(at.c_str());
        if (round % 3 == 0)
            symlink(nowhere.c_str(), at.c_str());
        else if (round % 3 == 1)
            symlink(mine.c_str(), at.c_str());
    }
}

// The document's own folder renamed away with a blind swapper at its name, as another account: over many
// saves (a sample in CI, a few hundred under VELORA_FAULT_FULL=1) no file or folder is made or written in the
// user's folder or where the dangling link leads, and every refusal names the file's folder, never an errno
// or a missing permission.
TEST(FVStoreFolderGoneTest, ABlindSwapperAtTheFoldersNameNeverLeadsASaveElsewhere) {
    const bool full = getenv("VELORA_FAULT_FULL") != nullptr;
    const int rounds = full ? 300 : 40;
    StoreSandbox box;
    box.Start();
    ASSERT_EQ(0, mkdir(box.File("shared").c_str(), 0777));
    ASSERT_EQ(0, chmod(box.File("shared").c_str(), 0777));
    ASSERT_EQ(0, mkdir(box.File("shared/docs").c_str(), 0755));
    ASSERT_EQ(0, mkdir(box.File("mine").c_str(), 0700));
    const std::string doc = box.File("shared/docs/doc.txt");
    ostest::WriteText(doc, "the document\n");
    VStringA id = OpenOk(doc);
    ASSERT_EQ(0, rename(box.File("shared/docs").c_str(), box.File("shared/docs-away").c_str()));
    const pid_t swapper = fork();
    if (swapper == 0) {
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kNobodyId) != 0 || setuid(kNobodyId) != 0))
            _exit(10);
        BlindSwapper(box.File("shared/docs"), box.File("mine"), box.File("nowhere"));
    }
    int refused = 0;
    for (int i = 0; i < rounds; ++i) {
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), ("typed " + std::to_string(i) + "\n").c_str(), 1, 1));
        const Answer out = SaveAs(i % 2 ? kSaveTwice : kOverwrite, id);
        if (!out.ok) {
            ++refused;
            EXPECT_EQ(0u, out.text.find("The file's folder " + box.File("shared/docs")))
                << i << ": " << out.text;
            EXPECT_EQ(std::string::npos, out.text.find("No permission")) << out.text;
            EXPECT_EQ(std::string::npos, out.text.find("Failed")) << out.text;
        }
    }
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    EXPECT_EQ(rounds, refused);
    EXPECT_EQ(0, EntriesIn(box.File("mine")));
    EXPECT_EQ(-1, ModeOf(box.File("nowhere")));
    EXPECT_EQ("the document\n", ostest::ReadText(box.File("shared/docs-away/doc.txt")));
}

// g_renameFrom / g_renameTo: the rename the hook below makes, right before the save writes.
std::string g_renameFrom;
std::string g_renameTo;
void RenameTheFolderAway(const char *) {
    if (rename(g_renameFrom.c_str(), g_renameTo.c_str()) != 0)
        _exit(12);
}

// The folder renamed after the save looked at it and before it writes: the refusal says where the folder
// went, never an errno ("Failed to write file atomically (No such file or directory)"), and nothing is made.
TEST(FVStoreFolderGoneTest, AFolderRenamedRightBeforeTheWriteIsToldInWords) {
    StoreSandbox box;
    box.Start();
    ASSERT_EQ(0, mkdir(box.File("proj").c_str(), 0755));
    const std::string doc = box.File("proj/a.txt");
    ostest::WriteText(doc, "old\n");
    VStringA id = OpenOk(doc);
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "edit\n", 1, 1));
    g_renameFrom = box.File("proj");
    g_renameTo = box.File("proj-renamed");
    g_fvBeforeSaveWriteForTest = RenameTheFolderAway;
    VStringA error;
    FVDiskChange conflict = kFVDiskSame;
    const bool ok = FVStore::SaveTab(id.CStr(), false, &error, nullptr, &conflict);
    g_fvBeforeSaveWriteForTest = nullptr;
    EXPECT_FALSE(ok);
    EXPECT_EQ("The file's folder " + box.File("proj") + " was moved to " + box.File("proj-renamed") +
                  "; not saved; use Save As to save a copy",
              Str(error));
    EXPECT_EQ(kFVDiskSame, conflict);
    EXPECT_EQ(-1, ModeOf(box.File("proj")));
    EXPECT_EQ("old\n", ostest::ReadText(box.File("proj-renamed/a.txt")));
}

// A folder the user may pass through and make names in but not list (mode 733, another owner's) is on the way
// of the document's folder: the chain is recorded and walked as the kernel walks a path. A folder gone below
// it may have been renamed there, which nothing can tell: it is not made again, and the answer says why and
// offers Save As. Run as nobody.
TEST(FVStoreFolderGoneTest, AFolderGoneBelowOneThatCannotBeListedIsNotMadeAgain) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs the administrator to become nobody";
    StoreSandbox box;
    ASSERT_EQ(0, chown(box.dir.path.c_str(), kNobodyId, kNobodyId));
    ASSERT_EQ(0, mkdir(box.File("pass").c_str(), 0733));
    ASSERT_EQ(0, chmod(box.File("pass").c_str(), 0733));
    ASSERT_EQ(0, mkdir(box.File("pass/open").c_str(), 0755));
    ASSERT_EQ(0, chown(box.File("pass/open").c_str(), kNobodyId, kNobodyId));
    const std::string doc = box.File("pass/open/doc.txt");
    int answer[2];
    ASSERT_EQ(0, pipe(answer));
    const pid_t child = fork();
    if (child == 0) {
        close(answer[0]);
        if (setgroups(0, nullptr) != 0 || setgid(kNobodyId) != 0 || setuid(kNobodyId) != 0)
            _exit(10);
        umask(022);
        box.Start();
        ostest::WriteText(doc, "the document\n");
        VStringA id = FVStore::OpenFile(doc.c_str(), nullptr);
        if (id.IsEmpty() || !FVStore::UpdateContent(id.CStr(), "typed\n", 1, 1))
            _exit(11);
        unlink(doc.c_str());
        rmdir(box.File("pass/open").c_str());
        const Answer out = SaveAs(kSaveTwice, id);
        char said[1024] = {};
        snprintf(said, sizeof said, "%d %s", out.ok ? 1 : 0, out.text.c_str());
        _exit(write(answer[1], said, sizeof said) == static_cast<ssize_t>(sizeof said) ? 0 : 13);
    }
    close(answer[1]);
    char said[1024] = {};
    const bool read = ::read(answer[0], said, sizeof said) == static_cast<ssize_t>(sizeof said);
    close(answer[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    EXPECT_EQ("0 The file's folder " + box.File("pass/open") +
                  " is not there, and whether it was moved or deleted cannot be told: " + box.File("pass") +
                  " cannot be listed; nothing was made; not saved; use Save As to save a copy",
              std::string(said));
    EXPECT_EQ(-1, ModeOf(box.File("pass/open")));
}

// A link to a file this user may not write, swapped in and out at the document's name blindly by another
// process while the user saves again and again (a sample in CI, 300 rounds under VELORA_FAULT_FULL=1): the
// look at the name and the permission are judged on one descriptor of the entry, so a changed name is told as
// changed every time, never as a missing permission or an errno, and the guarded file is never written. Run
// as nobody, since the administrator is let through every permission check.
TEST(FVStoreFolderGoneTest, ALinkSwappedInBlindlyIsAChangedNameNeverAMissingPermission) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs the administrator to become nobody";
    const int rounds = getenv("VELORA_FAULT_FULL") != nullptr ? 300 : 60;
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
        VStringA id = FVStore::OpenFile(doc.c_str(), nullptr);
        if (id.IsEmpty())
            _exit(11);
        const pid_t swapper = fork();
        if (swapper == 0) {
            const std::string away = doc + ".away";
            for (;;) {
                rename(doc.c_str(), away.c_str());
                symlink(guarded.c_str(), doc.c_str());
                unlink(doc.c_str());
                rename(away.c_str(), doc.c_str());
            }
        }
        std::string wrong;
        for (int i = 0; i < rounds; ++i) {
            FVStore::UpdateContent(id.CStr(), ("typed " + std::to_string(i) + "\n").c_str(), 1, 1);
            VStringA error;
            FVStore::SaveTab(id.CStr(), i % 2 == 1, &error, nullptr, nullptr);
            const std::string text = Str(error);
            if (text.find("No permission") != std::string::npos || text.find("Failed") != std::string::npos)
                wrong += text + "\n";
        }
        kill(swapper, SIGKILL);
        waitpid(swapper, nullptr, 0);
        char said[2048] = {};
        snprintf(said, sizeof said, "%s", wrong.c_str());
        _exit(write(answer[1], said, sizeof said) == static_cast<ssize_t>(sizeof said) ? 0 : 13);
    }
    close(answer[1]);
    char said[2048] = {};
    const bool read = ::read(answer[0], said, sizeof said) == static_cast<ssize_t>(sizeof said);
    close(answer[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    EXPECT_EQ("", std::string(said));
    EXPECT_EQ("the administrator's\n", ostest::ReadText(guarded));
}

} // namespace
} // namespace foldergone
