// The workspace folder swapped by another account after the person opened and listed it: the person's
// workspace lies in a shared folder that is not sticky, so another account may rename it away and put a link
// (to the person's private folder) or a folder of its own at its name. Delete, Rename, New File and New
// Folder then act in no folder but the one the person opened: each is refused in words that say what changed,
// and no file or folder anywhere is changed or made. Run as the test's own user and, when that is root, as an
// ordinary user too; the other account is uid 1002 when the test runs as root (its acts made in a child
// process that drops to it), else another process of the same user. Controls with no swap act as before.
#include "Apps/Folvia/core/FVStoreWorkspace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "FVBigFileTestSupport.h"
#include "FVStoreTestSupport.h"
#include "FVWorkspaceListedSupport.h"
#include "velora/VClasses/Base/VFolders.h"

namespace {

using storetest::kOtherAccount;
using storetest::kPersonAccount;

// RunAs runs |act| in a child process as |uid| (when the test runs as root; else as the test's own user) and
// returns whether it succeeded. The child does nothing but |act|.
bool RunAs(uid_t uid, const std::function<bool()> &act) {
    const auto part = [&] {
        if (!act())
            _exit(1);
        return std::string();
    };
    return ostest::RunInChildAs(uid, part).EndedWell();
}

// SwapSnapshot is every entry below a folder: its kind and bytes (a file), its target (a link), its owner.
std::map<std::string, std::string> SwapSnapshot(const std::string &top) {
    std::map<std::string, std::string> out;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(top)) {
        const std::string path = entry.path().string();
        struct stat info;
        if (lstat(path.c_str(), &info) != 0)
            continue;
        std::string what = std::to_string(info.st_uid) + ":";
        if (S_ISLNK(info.st_mode))
            what += "link " + std::filesystem::read_symlink(entry.path()).string();
        else if (S_ISDIR(info.st_mode))
            what += "folder";
        else
            what += "file " + ostest::ReadText(path);
        out[path.substr(top.size())] = what;
    }
    return out;
}

// The ways another account changes what the workspace folder's name leads to.
enum RootSwap {
    kNoSwap,             // a control
    kLinkToPrivate,      // renamed away beside it, a link to the person's private folder put at its name
    kOtherFolder,        // renamed away beside it, a folder of the other account's put at its name
    kMovedDeeperAndLink, // moved into another folder, a link to the private folder put at its name
};

// The four acts of the tree on notes.txt / in the root.
enum TreeAct { kDeleteNotes, kRenameNotes, kNewFile, kNewFolder };

struct ActAnswer {
    bool ok = false;
    std::string error;
};

// DoTreeAct performs |act| in the workspace |root| through the store, handing back what the tree |tree|
// listed, as the page does.
ActAnswer DoTreeAct(TreeAct act, const std::string &root, const std::string &tree) {
    VStringA error, path;
    ActAnswer out;
    const std::string notes = wslisted::IdsFromTree(tree, root + "/notes.txt");
    const std::string top = wslisted::IdsFromTree(tree, root);
    switch (act) {
    case kDeleteNotes:
        out.ok = FVStore::WsDeleteItem((root + "/notes.txt").c_str(), notes.c_str(), &error);
        break;
    case kRenameNotes:
        out.ok =
            FVStore::WsRenameItem((root + "/notes.txt").c_str(), notes.c_str(), "renamed.txt", &path, &error);
        break;
    case kNewFile:
        out.ok = FVStore::WsCreateItem(root.c_str(), top.c_str(), "planted.txt", false, &path, &error);
        break;
    case kNewFolder:
        out.ok = FVStore::WsCreateItem(root.c_str(), top.c_str(), "planted", true, &path, &error);
        break;
    }
    out.error = bigws::Str(error);
    return out;
}

class WorkspaceRootSwapTest : public bigws::StoreTest {
protected:
    std::string shared, ws, away, elsewhere, privateDir;

    // Builds in the new folder |base|: shared/ (0777, not sticky) holding ws/ (the person's workspace,
    // shared, with notes.txt and sub/) and elsewhere/ (the other account's); private/ (0700) holding
    // notes.txt; all the person's (|person|).
    void Build(uid_t person, const std::string &base) {
        ASSERT_EQ(0, chmod(dir.path.c_str(), 0755));
        ASSERT_EQ(0, mkdir(base.c_str(), 0755));
        shared = base + "/shared";
        ws = shared + "/ws";
        away = shared + "/ws-away";
        elsewhere = shared + "/elsewhere";
        privateDir = base + "/private";
        ASSERT_EQ(0, mkdir(shared.c_str(), 0777));
        ASSERT_EQ(0, chmod(shared.c_str(), 0777));
        ASSERT_EQ(0, mkdir(ws.c_str(), 0777));
        ASSERT_EQ(0, chmod(ws.c_str(), 0777));
        ASSERT_EQ(0, mkdir((ws + "/sub").c_str(), 0700));
        ostest::WriteText(ws + "/notes.txt", "shared notes\n");
        ASSERT_EQ(0, mkdir(privateDir.c_str(), 0700));
        ostest::WriteText(privateDir + "/notes.txt", "private notes\n");
        if (geteuid() == 0) {
            for (const std::string &p :
                 {ws, ws + "/sub", ws + "/notes.txt", privateDir, privateDir + "/notes.txt"})
                ASSERT_EQ(0, chown(p.c_str(), person, person)) << p;
        }
        ASSERT_TRUE(RunAs(kOtherAccount, [&] { return mkdir(elsewhere.c_str(), 0777) == 0; }));
    }

    // Swap makes the other account change what |ws| leads to.
    bool Swap(RootSwap swap) {
        return RunAs(kOtherAccount, [&] {
            switch (swap) {
            case kNoSwap:
                return true;
            case kLinkToPrivate:
                return rename(ws.c_str(), away.c_str()) == 0 && symlink(privateDir.c_str(), ws.c_str()) == 0;
            case kOtherFolder:
                return rename(ws.c_str(), away.c_str()) == 0 && mkdir(ws.c_str(), 0777) == 0 &&
                       close(open((ws + "/notes.txt").c_str(), O_CREAT | O_WRONLY, 0666)) == 0;
            case kMovedDeeperAndLink:
                return rename(ws.c_str(), (elsewhere + "/ws").c_str()) == 0 &&
                       symlink(privateDir.c_str(), ws.c_str()) == 0;
            }
            return false;
        });
    }

    // RunCase opens ws as the workspace and lists it as |person|, lets the other account make |swap|, then
    // performs |act| as |person| and returns its answer and the tree listed after it.
    ActAnswer RunCase(uid_t person, RootSwap swap, TreeAct act, std::string *treeAfter) {
        return RunWith(
            person, [&] { return Swap(swap); },
            [&](const std::string &listed) { return DoTreeAct(act, ws, listed); }, treeAfter);
    }

    // RunWith opens ws as the workspace and lists it as |person|, runs |swap| (the other account's acts),
    // then |act| as |person| with the tree listed before the swap, and returns its answer and the tree
    // listed after it.
    ActAnswer RunWith(uid_t person, const std::function<bool()> &swap,
                      const std::function<ActAnswer(const std::string &)> &act, std::string *treeAfter) {
        int cue[2], go[2], result[2];
        if (pipe(cue) != 0 || pipe(go) != 0 || pipe(result) != 0)
            return {};
        const bool inChild = geteuid() == 0 && person != 0;
        auto personPart = [&]() {
            std::string text;
            char byte = 0;
            bool opened = FVStore::SetWorkspaceDir(ws.c_str());
            const std::string listed = bigws::Str(FVStore::WorkspaceTree(nullptr));
            opened = opened && !listed.empty();
            if (inChild && (write(cue[1], "c", 1) != 1 || read(go[0], &byte, 1) != 1))
                return false;
            if (!inChild && !swap())
                return false;
            const ActAnswer answer = act(listed);
            text = std::string(opened ? "1" : "0") + (answer.ok ? "1" : "0") + answer.error + '\n' +
                   bigws::Str(FVStore::WorkspaceTree(nullptr));
            return write(result[1], text.data(), text.size()) == (ssize_t)text.size();
        };
        bool ran = true;
        pid_t pid = -1;
        if (inChild) {
            pid = fork();
            if (pid == 0) {
                if (!ostest::BecomeAccount(person))
                    _exit(2);
                _exit(personPart() ? 0 : 1);
            }
            char byte = 0;
            ran = read(cue[0], &byte, 1) == 1 && swap() && write(go[1], "g", 1) == 1;
        } else {
            ran = personPart();
        }
        close(result[1]);
        result[1] = -1;
        std::string text;
        char buffer[4096];
        ssize_t got;
        while ((got = read(result[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, got);
        int status = 0;
        if (inChild)
            ran = waitpid(pid, &status, 0) == pid && ran && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return Parse(ran, text, treeAfter, cue, go, result);
    }

    static ActAnswer Parse(bool ran, const std::string &text, std::string *treeAfter, int *cue, int *go,
                           int *result) {
        for (int fd : {cue[0], cue[1], go[0], go[1], result[0], result[1]})
            if (fd >= 0)
                close(fd);
        ActAnswer out;
        EXPECT_TRUE(ran) << text;
        EXPECT_GE(text.size(), 2u) << text;
        if (text.size() < 2)
            return out;
        EXPECT_EQ('1', text[0]) << "the workspace was opened and listed";
        out.ok = text[1] == '1';
        const size_t line = text.find('\n');
        out.error = text.substr(2, line - 2);
        *treeAfter = line == std::string::npos ? "" : text.substr(line + 1);
        return out;
    }
};

TEST_F(WorkspaceRootSwapTest, ASwappedRootRefusesEveryActAndChangesNothingAnywhere) {
    std::vector<uid_t> persons = {geteuid()};
    if (geteuid() == 0)
        persons.push_back(kPersonAccount);
    const char *acts[] = {"Delete", "Rename", "New File", "New Folder"};
    int refused = 0, cases = 0;
    for (uid_t person : persons) {
        for (RootSwap swap : {kLinkToPrivate, kOtherFolder, kMovedDeeperAndLink}) {
            for (TreeAct act : {kDeleteNotes, kRenameNotes, kNewFile, kNewFolder}) {
                const std::string label = std::string(acts[act]) + " swap " + std::to_string(swap) +
                                          " as uid " + std::to_string(person);
                Build(person, dir / ("case" + std::to_string(cases)));
                if (HasFailure())
                    return;
                std::string tree;
                const ActAnswer answer = RunCase(person, swap, act, &tree);
                ++cases;
                EXPECT_FALSE(answer.ok) << label;
                refused += !answer.ok;
                const std::string real = std::filesystem::canonical(shared).string() + "/ws";
                if (swap == kMovedDeeperAndLink) {
                    EXPECT_EQ(0u, answer.error.find("The workspace folder " + real +
                                                    " is not the folder that was opened: " + real +
                                                    " now stands for a symbolic link to " + privateDir))
                        << label << ": " << answer.error;
                } else {
                    EXPECT_EQ(0u, answer.error.find("The workspace folder " + real + " was moved to " +
                                                    std::filesystem::canonical(shared).string() + "/ws-away"))
                        << label << ": " << answer.error;
                }
                // The tree says the same and lists nothing of what the name leads to now.
                EXPECT_NE(std::string::npos, tree.find("\"root_changed\":\"The workspace folder ")) << tree;
                EXPECT_NE(std::string::npos, tree.find("\"entries\":[]")) << tree;
                EXPECT_EQ(std::string::npos, tree.find("notes.txt")) << tree;
                EXPECT_NE(std::string::npos, tree.find("\"count\":0")) << tree;
                // Nothing changed: the private folder, the person's workspace wherever it went, the other's.
                EXPECT_EQ("private notes\n", ostest::ReadText(privateDir + "/notes.txt")) << label;
                const std::string moved = swap == kMovedDeeperAndLink ? elsewhere + "/ws" : away;
                std::map<std::string, std::string> want = {
                    {"/notes.txt", std::to_string(person) + ":file private notes\n"}};
                EXPECT_EQ(want, SwapSnapshot(privateDir)) << label;
                std::map<std::string, std::string> wantWs = {
                    {"/notes.txt", std::to_string(person) + ":file shared notes\n"},
                    {"/sub", std::to_string(person) + ":folder"}};
                EXPECT_EQ(wantWs, SwapSnapshot(moved)) << label;
                if (swap == kOtherFolder) {
                    std::map<std::string, std::string> wantOther = {
                        {"/notes.txt",
                         std::to_string(geteuid() == 0 ? kOtherAccount : geteuid()) + ":file "}};
                    EXPECT_EQ(wantOther, SwapSnapshot(ws)) << label;
                }
            }
        }
    }
    EXPECT_EQ(cases, refused);
}

// With no swap, the same four acts do what they did before, as the test's user and as an ordinary user.
TEST_F(WorkspaceRootSwapTest, WithNoSwapEveryActWorksAsBefore) {
    std::vector<uid_t> persons = {geteuid()};
    if (geteuid() == 0)
        persons.push_back(kPersonAccount);
    int cases = 0;
    for (uid_t person : persons) {
        for (TreeAct act : {kDeleteNotes, kRenameNotes, kNewFile, kNewFolder}) {
            Build(person, dir / ("case" + std::to_string(cases++)));
            std::string tree;
            const ActAnswer answer = RunCase(person, kNoSwap, act, &tree);
            EXPECT_TRUE(answer.ok) << act << " " << answer.error;
            EXPECT_EQ(std::string::npos, tree.find("root_changed")) << tree;
            auto snap = SwapSnapshot(ws);
            const std::string owner = std::to_string(person) + ":";
            std::map<std::string, std::string> want = {{"/notes.txt", owner + "file shared notes\n"},
                                                       {"/sub", owner + "folder"}};
            if (act == kDeleteNotes)
                want.erase("/notes.txt");
            if (act == kRenameNotes) {
                want.erase("/notes.txt");
                want["/renamed.txt"] = owner + "file shared notes\n";
            }
            if (act == kNewFile)
                want["/planted.txt"] = owner + "file ";
            if (act == kNewFolder)
                want["/planted"] = owner + "folder";
            EXPECT_EQ(want, snap) << act;
            EXPECT_EQ("private notes\n", ostest::ReadText(privateDir + "/notes.txt"));
        }
    }
}

// Below the root: the workspace holds the team's docs/ (shared) and the person's private priv/ (0700, files
// 0600, the same names). After the person listed the tree, the other account renames names in the workspace
// (shared, not sticky): docs away and priv to docs (two renames, no link), or a link to priv at docs, or the
// files in docs replaced by its own. The tree's Delete, Rename, New File and New Folder on what it showed in
// docs are refused in words that say what changed, and nothing anywhere changes beyond the other account's
// renames (the snapshot after the act is the one before it with those renames applied).
enum SubSwap {
    kSubNoSwap,         // a control
    kSubRenamedPrivate, // docs renamed away, priv renamed to docs
    kSubLinkToPrivate,  // docs renamed away, a link to priv put at docs
    kSubFilesReplaced,  // old.txt and plan.txt in docs renamed away, files of the other account put at them
};

// The tree's acts on what it showed in docs.
enum SubAct { kSubDelete, kSubRename, kSubNewFile, kSubNewFolder };

class WorkspaceSubFolderSwapTest : public WorkspaceRootSwapTest {
protected:
    std::string docs, priv, realWs;

    // Builds ws as in Build, with docs/ (0777, old.txt and plan.txt) and priv/ (0700, old.txt and plan.txt
    // 0600), all the person's.
    void BuildSub(uid_t person, const std::string &base) {
        Build(person, base);
        docs = ws + "/docs";
        priv = ws + "/priv";
        ASSERT_EQ(0, mkdir(docs.c_str(), 0777));
        ASSERT_EQ(0, chmod(docs.c_str(), 0777));
        ASSERT_EQ(0, mkdir(priv.c_str(), 0700));
        for (const char *name : {"old.txt", "plan.txt"}) {
            ostest::WriteText(docs + "/" + name, std::string("team ") + name + "\n");
            ostest::WriteText(priv + "/" + name, std::string("private ") + name + "\n");
            ASSERT_EQ(0, chmod((priv + "/" + name).c_str(), 0600));
        }
        if (geteuid() == 0) {
            for (const std::string &p :
                 {docs, docs + "/old.txt", docs + "/plan.txt", priv, priv + "/old.txt", priv + "/plan.txt"})
                ASSERT_EQ(0, chown(p.c_str(), person, person)) << p;
        }
        realWs = std::filesystem::canonical(ws).string();
    }

    bool SubSwapDone(SubSwap swap) {
        return RunAs(kOtherAccount, [&] {
            switch (swap) {
            case kSubNoSwap:
                return true;
            case kSubRenamedPrivate:
                return rename(docs.c_str(), (ws + "/docs-away").c_str()) == 0 &&
                       rename(priv.c_str(), docs.c_str()) == 0;
            case kSubLinkToPrivate:
                return rename(docs.c_str(), (ws + "/docs-away").c_str()) == 0 &&
                       symlink(priv.c_str(), docs.c_str()) == 0;
            case kSubFilesReplaced:
                for (const char *name : {"old.txt", "plan.txt"}) {
                    const std::string at = docs + "/" + name;
                    if (rename(at.c_str(), (at + ".away").c_str()) != 0 ||
                        close(open(at.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666)) != 0)
                        return false;
                }
                return true;
            }
            return false;
        });
    }

    // Expected applies |swap|'s renames to the snapshot |before| of base/ (keys below base).
    std::map<std::string, std::string> Expected(const std::map<std::string, std::string> &before,
                                                SubSwap swap, const std::string &base) {
        const std::string d = docs.substr(base.size()), p = priv.substr(base.size());
        auto moved = [&](const std::string &key, const std::string &from, const std::string &to) {
            return key == from || key.compare(0, from.size() + 1, from + "/") == 0
                       ? to + key.substr(from.size())
                       : key;
        };
        std::map<std::string, std::string> out;
        for (const auto &[key, what] : before) {
            std::string now = key;
            if (swap == kSubRenamedPrivate || swap == kSubLinkToPrivate) {
                const std::string first = moved(key, d, d + "-away");
                now = first != key ? first : (swap == kSubRenamedPrivate ? moved(key, p, d) : key);
            } else if (swap == kSubFilesReplaced && (key == d + "/old.txt" || key == d + "/plan.txt")) {
                now = key + ".away";
            }
            out[now] = what;
        }
        const std::string other = std::to_string(geteuid() == 0 ? kOtherAccount : geteuid()) + ":";
        if (swap == kSubLinkToPrivate)
            out[d] = other + "link " + priv;
        if (swap == kSubFilesReplaced) {
            out[d + "/old.txt"] = other + "file ";
            out[d + "/plan.txt"] = other + "file ";
        }
        return out;
    }
};

// DoSubAct performs |act| on what the tree |tree| showed in |docs|.
ActAnswer DoSubAct(SubAct act, const std::string &docs, const std::string &tree) {
    VStringA error, path;
    ActAnswer out;
    switch (act) {
    case kSubDelete:
        out.ok = FVStore::WsDeleteItem((docs + "/old.txt").c_str(),
                                       wslisted::IdsFromTree(tree, docs + "/old.txt").c_str(), &error);
        break;
    case kSubRename:
        out.ok = FVStore::WsRenameItem((docs + "/plan.txt").c_str(),
                                       wslisted::IdsFromTree(tree, docs + "/plan.txt").c_str(), "plan2.txt",
                                       &path, &error);
        break;
    case kSubNewFile:
    case kSubNewFolder:
        out.ok = FVStore::WsCreateItem(docs.c_str(), wslisted::IdsFromTree(tree, docs).c_str(), "planted",
                                       act == kSubNewFolder, &path, &error);
        break;
    }
    out.error = bigws::Str(error);
    return out;
}

TEST_F(WorkspaceSubFolderSwapTest, AFolderOrFileSwappedAfterTheListingIsRefusedAndNothingElseChanges) {
    std::vector<uid_t> persons = {geteuid()};
    if (geteuid() == 0)
        persons.push_back(kPersonAccount);
    const char *acts[] = {"Delete", "Rename", "New File", "New Folder"};
    int cases = 0, refused = 0;
    for (uid_t person : persons) {
        for (SubSwap swap : {kSubRenamedPrivate, kSubLinkToPrivate, kSubFilesReplaced}) {
            for (SubAct act : {kSubDelete, kSubRename, kSubNewFile, kSubNewFolder}) {
                // The files replaced leave the folder as listed: New File and New Folder there are controls.
                if (swap == kSubFilesReplaced && (act == kSubNewFile || act == kSubNewFolder))
                    continue;
                const std::string label = std::string(acts[act]) + " swap " + std::to_string(swap) +
                                          " as uid " + std::to_string(person);
                const std::string base = dir / ("sub" + std::to_string(cases++));
                BuildSub(person, base);
                if (HasFailure())
                    return;
                const auto before = SwapSnapshot(base);
                std::string tree;
                const ActAnswer answer = RunWith(
                    person, [&] { return SubSwapDone(swap); },
                    [&](const std::string &listed) { return DoSubAct(act, docs, listed); }, &tree);
                EXPECT_FALSE(answer.ok) << label;
                refused += !answer.ok;
                std::string want;
                if (swap == kSubRenamedPrivate)
                    want = "The folder " + ws +
                           "/docs is not the folder the tree listed: it now stands for "
                           "another folder; nothing was changed";
                if (swap == kSubLinkToPrivate)
                    want = "The folder " + ws +
                           "/docs is not the folder the tree listed: it now stands for a "
                           "symbolic link to " +
                           std::filesystem::canonical(priv).string() + "; nothing was changed";
                if (swap == kSubFilesReplaced)
                    want = "The file " + ws + (act == kSubDelete ? "/docs/old.txt" : "/docs/plan.txt") +
                           " is not the file the tree listed: it now stands for another file; nothing was "
                           "changed";
                EXPECT_EQ(want, answer.error) << label;
                // 0 files or folders changed beyond the other account's renames; the private files kept.
                EXPECT_EQ(Expected(before, swap, base), SwapSnapshot(base)) << label;
                const std::string privNow = swap == kSubRenamedPrivate ? docs : priv;
                EXPECT_EQ("private old.txt\n", ostest::ReadText(privNow + "/old.txt")) << label;
                EXPECT_EQ("private plan.txt\n", ostest::ReadText(privNow + "/plan.txt")) << label;
                // The tree listed again shows what stands there now, each entry with its identity.
                EXPECT_EQ(std::string::npos, tree.find("root_changed")) << label;
                if (swap != kSubLinkToPrivate)
                    EXPECT_NE(std::string::npos,
                              tree.find("\"id\":\"" + wslisted::StatxId(docs + "/old.txt") + "\""))
                        << label << tree;
            }
        }
    }
    EXPECT_EQ(cases, refused);
}

// With no swap, the four acts on what the tree showed in docs do what they did before, as the test's user and
// as an ordinary user: exactly their one change.
TEST_F(WorkspaceSubFolderSwapTest, WithNoSwapTheActsInAListedFolderWorkAsBefore) {
    std::vector<uid_t> persons = {geteuid()};
    if (geteuid() == 0)
        persons.push_back(kPersonAccount);
    int cases = 0;
    for (uid_t person : persons) {
        for (SubAct act : {kSubDelete, kSubRename, kSubNewFile, kSubNewFolder}) {
            const std::string base = dir / ("control" + std::to_string(cases++));
            BuildSub(person, base);
            auto want = SwapSnapshot(base);
            std::string tree;
            const ActAnswer answer = RunWith(
                person, [] { return true; },
                [&](const std::string &listed) { return DoSubAct(act, docs, listed); }, &tree);
            EXPECT_TRUE(answer.ok) << act << " " << answer.error;
            const std::string d = docs.substr(base.size());
            const std::string owner = std::to_string(person) + ":";
            if (act == kSubDelete)
                want.erase(d + "/old.txt");
            if (act == kSubRename) {
                want[d + "/plan2.txt"] = want[d + "/plan.txt"];
                want.erase(d + "/plan.txt");
            }
            if (act == kSubNewFile)
                want[d + "/planted"] = owner + "file ";
            if (act == kSubNewFolder)
                want[d + "/planted"] = owner + "folder";
            EXPECT_EQ(want, SwapSnapshot(base)) << act;
        }
    }
}

// The workspace across a restart: the person opened ws and closed the editor; while it was closed ws was
// swapped for a link to the person's private folder, moved away, or removed. At the next start (the store
// shut down and started again on the same data folder) the tree lists nothing of what the path leads to now
// and says what became of the folder, every act is refused in the same words, the sample workspace does not
// take its place, and nothing anywhere changes; a start after that says the same. Controls: no change, and a
// settings file of an older build (no record) read as before.
enum ClosedChange { kClosedNone, kClosedLinkToPrivate, kClosedMoved, kClosedRemoved, kClosedOlderSettings };

class WorkspaceRestartTest : public WorkspaceRootSwapTest {
protected:
    // AsPerson runs |part| in the store as |person| (a child process that drops to it when the test runs as
    // root and |person| is another) and returns its text; "<failed>" when the child did not end well.
    std::string AsPerson(uid_t person, const std::function<std::string()> &part) {
        if (person == geteuid())
            return part();
        const ostest::ChildRun run = ostest::RunInChildAs(person, part);
        return run.EndedWell() ? run.text : "<failed>";
    }

    // Start starts the store on the data folder |home| (the person's own).
    static void Start(const std::string &home) {
        FVStore::ResetForTesting();
        VSetAppDataOverride((home + "/").c_str());
        FVStore::Init();
    }

    static void Stop() {
        FVStore::Shutdown();
        FVStore::ResetForTesting();
    }

    // Acts performs the four acts of the tree on what |tree| showed (Delete notes.txt, Rename sub, New File
    // and New Folder in the root) and returns, a line each, "1" or "0" and the words.
    std::string Acts(const std::string &tree) {
        VStringA errors[4], path;
        bool ok[4];
        ok[0] = FVStore::WsDeleteItem((ws + "/notes.txt").c_str(),
                                      wslisted::IdsFromTree(tree, ws + "/notes.txt").c_str(), &errors[0]);
        ok[1] = FVStore::WsRenameItem((ws + "/sub").c_str(), wslisted::IdsFromTree(tree, ws + "/sub").c_str(),
                                      "sub2", &path, &errors[1]);
        ok[2] = FVStore::WsCreateItem(ws.c_str(), wslisted::IdsFromTree(tree, ws).c_str(), "planted.txt",
                                      false, &path, &errors[2]);
        ok[3] = FVStore::WsCreateItem(ws.c_str(), wslisted::IdsFromTree(tree, ws).c_str(), "planted", true,
                                      &path, &errors[3]);
        std::string out;
        for (int i = 0; i < 4; ++i)
            out += (ok[i] ? "1" : "0") + bigws::Str(errors[i]) + "\n";
        return out;
    }
};

TEST_F(WorkspaceRestartTest, AWorkspaceChangedWhileTheEditorWasClosedIsToldAndNoActGoesThere) {
    std::vector<uid_t> persons = {geteuid()};
    if (geteuid() == 0)
        persons.push_back(kPersonAccount);
    int cases = 0;
    for (uid_t person : persons) {
        for (ClosedChange change :
             {kClosedNone, kClosedLinkToPrivate, kClosedMoved, kClosedRemoved, kClosedOlderSettings}) {
            const std::string label =
                "change " + std::to_string(change) + " as uid " + std::to_string(person);
            const std::string base = dir / ("restart" + std::to_string(cases++));
            Build(person, base);
            const std::string home = base + "/home";
            ASSERT_EQ(0, mkdir(home.c_str(), 0700));
            ASSERT_EQ(0, chown(home.c_str(), person, person));
            // The first run: the person opens ws and closes the editor.
            ASSERT_EQ("opened", AsPerson(person,
                                         [&] {
                                             Start(home);
                                             const bool opened = FVStore::SetWorkspaceDir(ws.c_str());
                                             Stop();
                                             return std::string(opened ? "opened" : "not opened");
                                         }))
                << label;
            const std::string settings = home + "/Penmora/folvia_config.json";
            const std::string written = ostest::ReadText(settings);
            EXPECT_NE(std::string::npos, written.find("\"active_workspace_folder\"")) << written;
            const std::string real = std::filesystem::canonical(ws).string();
            // While it is closed.
            // Moved where its old folder's listing does not find it, a link to the private folder at its
            // name.
            if (change == kClosedLinkToPrivate)
                ASSERT_TRUE(Swap(kMovedDeeperAndLink)) << label;
            if (change == kClosedMoved)
                ASSERT_TRUE(RunAs(kOtherAccount, [&] { return rename(ws.c_str(), away.c_str()) == 0; }))
                    << label;
            if (change == kClosedRemoved)
                ASSERT_EQ(0, ostest::Shell("rm -r '" + ws + "'")) << label;
            if (change == kClosedOlderSettings) {
                // The record cut out of the file, as an older build wrote it.
                const size_t at = written.find(",\"active_workspace_folder\"");
                ASSERT_NE(std::string::npos, at);
                std::string older = written.substr(0, at) + "}";
                ostest::WriteText(settings, older);
                ASSERT_EQ(0, chown(settings.c_str(), person, person));
            }
            const auto before = SwapSnapshot(base + "/shared");
            const auto privateBefore = SwapSnapshot(privateDir);
            // The next start, twice: the second after the first wrote its settings again.
            for (int start = 0; start < 2; ++start) {
                const std::string text = AsPerson(person, [&] {
                    Start(home);
                    const std::string tree = bigws::Str(FVStore::WorkspaceTree(nullptr));
                    const std::string setting = bigws::Str(FVStore::State().config.active_workspace_dir);
                    const std::string acts = start == 0 ? Acts(tree) : "";
                    Stop();
                    return setting + "\n" + tree + "\n" + acts;
                });
                const size_t line = text.find('\n');
                ASSERT_NE(std::string::npos, line) << label << text;
                const std::string setting = text.substr(0, line);
                const size_t treeEnd = text.find('\n', line + 1);
                const std::string tree = text.substr(line + 1, treeEnd - line - 1);
                const std::string acts = text.substr(treeEnd + 1);
                EXPECT_EQ(ws, setting) << label << " start " << start;
                bigws::JsonAnswer answer{VStringA(tree.c_str())};
                EXPECT_EQ(ws, answer.Text("root_path")) << label;
                if (change == kClosedNone || change == kClosedOlderSettings) {
                    EXPECT_EQ("<none>", answer.Text("root_changed")) << label;
                    EXPECT_NE(std::string::npos,
                              tree.find(start == 0 ? "\"rel_path\":\"notes.txt\"" : "\"rel_path\":\"sub2\""))
                        << label;
                    if (start == 0)
                        EXPECT_EQ("1\n1\n1\n1\n", acts) << label;
                    continue;
                }
                std::string want = "The workspace folder " + real;
                if (change == kClosedLinkToPrivate)
                    want += " is not the folder that was opened: " + real +
                            " now stands for a symbolic link to " +
                            std::filesystem::canonical(privateDir).string();
                if (change == kClosedMoved)
                    want += " was moved to " + std::filesystem::canonical(away).string();
                if (change == kClosedRemoved)
                    want += " is gone: " + real + " no longer exists";
                want += "; open a folder again to work in it";
                EXPECT_EQ(want, answer.Text("root_changed")) << label;
                EXPECT_EQ(0, answer.Number("count")) << label;
                EXPECT_EQ(std::string::npos, tree.find("notes.txt")) << label;
                if (start == 0)
                    EXPECT_EQ("0" + want + "\n0" + want + "\n0" + want + "\n0" + want + "\n", acts) << label;
            }
            if (change == kClosedNone || change == kClosedOlderSettings)
                continue;
            // Nothing anywhere changed: the private folder, the shared folder with ws wherever it went.
            EXPECT_EQ(privateBefore, SwapSnapshot(privateDir)) << label;
            EXPECT_EQ(before, SwapSnapshot(base + "/shared")) << label;
            EXPECT_EQ("private notes\n", ostest::ReadText(privateDir + "/notes.txt")) << label;
        }
    }
    VSetAppDataOverride(nullptr);
}
} // namespace
