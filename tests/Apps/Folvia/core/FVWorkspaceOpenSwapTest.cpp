// A click in the workspace tree opens the entry the tree listed, never what its path leads to since. The
// person's workspace lies in a shared folder that is not sticky, where another account may rename names:
// after the listing it renames the team's docs/ away and puts the person's private folder, or a link to it,
// at its name; or, on the open's own cue (the file reached and compared, right before it is opened), renames
// a file of its own over docs/a.txt. Each open is refused in words that say what changed and opens nothing;
// a folder swapped after the open reached it leaves the open on the folder listed, and a save of that tab
// writes nothing into the private folder. A control opens and saves, and a second click activates the tab.
// A settings file whose workspace path was edited by hand to name another folder shows the recorded folder's
// own path over its entries. The person is the test's own user and, where that is root, an ordinary user
// (uid 1001); the other account is uid 1002.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreWorkspace.h"
#include "FVCuedSwapSupport.h"
#include "FVStoreTestSupport.h"
#include "FVWorkspaceListedSupport.h"

namespace wsopenswap {
namespace {

using storetest::kOtherAccount;
using storetest::Str;

// What the other account does, and when.
enum Swap {
    kNoSwap,          // nothing: the control
    kFolderSwapped,   // after the listing: docs renamed away, the private folder renamed to docs
    kLinkSwapped,     // after the listing: docs renamed away, a link to the private folder at its name
    kFileReplaced,    // on the open's cue: the other account's their.txt renamed over docs/a.txt
    kFolderSwappedAt, // on the open's cue: docs and the private folder swapped as above
};

const char *SwapName(Swap swap) {
    switch (swap) {
    case kNoSwap:
        return "no swap";
    case kFolderSwapped:
        return "docs became the private folder";
    case kLinkSwapped:
        return "docs became a link to the private folder";
    case kFileReplaced:
        return "a.txt was replaced on the open's cue";
    case kFolderSwappedAt:
        return "docs became the private folder on the open's cue";
    }
    return "";
}

// WorkspaceBox: shared/ws (the person's workspace, anyone may rename names in it, not sticky) holding the
// team's docs/a.txt (docs open to others too) with the other account's their.txt beside it, and the person's
// private priv/a.txt (0700/0600).
struct WorkspaceBox {
    storetest::StoreSandbox box;
    std::string shared, ws, docs, priv, doc, secret;
    explicit WorkspaceBox(uid_t person) {
        shared = box.File("shared");
        ws = shared + "/ws";
        docs = ws + "/docs";
        priv = ws + "/priv";
        doc = docs + "/a.txt";
        secret = priv + "/a.txt";
        chmod(box.dir.path.c_str(), 0755);
        for (const std::string &folder : {shared, ws, docs}) {
            EXPECT_EQ(0, mkdir(folder.c_str(), 0777));
            EXPECT_EQ(0, chmod(folder.c_str(), 0777));
        }
        EXPECT_EQ(0, mkdir(priv.c_str(), 0700));
        ostest::WriteText(doc, "team a\n");
        ostest::WriteText(secret, "private a\n");
        EXPECT_EQ(0, chmod(secret.c_str(), 0600));
        ostest::WriteText(docs + "/their.txt", "their a\n");
        if (geteuid() == 0) {
            for (const std::string &path : {box.dir.path, shared, ws, docs, priv, doc, secret})
                EXPECT_EQ(0, chown(path.c_str(), person, person)) << path;
            EXPECT_EQ(0, chown((docs + "/their.txt").c_str(), kOtherAccount, kOtherAccount));
        }
    }

    // DoSwap makes the other account's |swap|; true when it was made.
    bool DoSwap(Swap swap) const {
        return cuedswap::AsOtherAccount([&] {
            const std::string away = docs + "-away";
            switch (swap) {
            case kNoSwap:
                return true;
            case kFolderSwapped:
            case kFolderSwappedAt:
                return rename(docs.c_str(), away.c_str()) == 0 && rename(priv.c_str(), docs.c_str()) == 0;
            case kLinkSwapped:
                return rename(docs.c_str(), away.c_str()) == 0 && symlink(priv.c_str(), docs.c_str()) == 0;
            case kFileReplaced:
                return rename((docs + "/their.txt").c_str(), doc.c_str()) == 0;
            }
            return false;
        });
    }
};

// OpenAndSave opens |path| from the tree as the page does (what the tree |tree| listed of it), then, when it
// opened, types into the tab and saves it; answers what happened in a line of fields.
std::string OpenAndSave(const std::string &path, const std::string &tree) {
    const int32_t before = FVStore::State().tab_count;
    VStringA error;
    const VStringA id =
        FVStore::OpenListedFile(path.c_str(), wslisted::IdsFromTree(tree, path).c_str(), &error);
    g_fvBeforeTreeOpenForTest = nullptr;
    if (id.IsEmpty())
        return Str(error) + "|tabs+" + std::to_string(FVStore::State().tab_count - before);
    const FVTab tab = storetest::Tab(id);
    // The tab records the folder the walk reached, down from "/": a later save goes there by descriptors.
    const bool chained = tab.disk_chain.count > 1 &&
                         tab.disk_chain.ids[tab.disk_chain.count - 1].inode == tab.disk_folder.inode;
    std::string out = "opened " + Str(tab.file_path) + "|text=" + Str(tab.content) + "|folder " +
                      (chained ? Str(tab.disk_chain.path) : "not recorded");
    FVStore::UpdateContent(id.CStr(), "typed\n", 1, 1);
    out += FVStore::SaveTab(id.CStr(), &error) ? "|saved" : "|not saved";
    // A second click on the entry, in the tree listed again after the save, only activates its tab.
    const std::string relisted = Str(FVStore::WorkspaceTree(nullptr));
    VStringA again =
        FVStore::OpenListedFile(path.c_str(), wslisted::IdsFromTree(relisted, path).c_str(), &error);
    return out + (again.Equals(id) ? "|same tab" : "|another tab: " + Str(error));
}

} // namespace

TEST(FVWorkspaceOpenSwapTest, ATreeClickOpensOnlyTheEntryTheTreeListed) {
    for (uid_t person : cuedswap::Persons()) {
        for (Swap swap : {kNoSwap, kFolderSwapped, kLinkSwapped, kFileReplaced, kFolderSwappedAt}) {
            SCOPED_TRACE(std::string(SwapName(swap)) + ", person " + std::to_string(person));
            WorkspaceBox box(person);
            const bool cued = swap == kFileReplaced || swap == kFolderSwappedAt;
            const std::string seen = cuedswap::RunCued(
                person,
                [&] {
                    box.box.Start();
                    if (!FVStore::SetWorkspaceDir(box.ws.c_str()))
                        return std::string("no workspace");
                    const std::string tree = Str(FVStore::WorkspaceTree(nullptr));
                    if (cued)
                        g_fvBeforeTreeOpenForTest = [](const char *) { cuedswap::CueSwap(); };
                    else if (!cuedswap::CueSwap())
                        return std::string("the swap failed");
                    return OpenAndSave(box.doc, tree);
                },
                [&] { return box.DoSwap(swap); });

            const std::string folderNow = "The folder " + box.docs + " is not the folder the tree listed: ";
            switch (swap) {
            case kNoSwap:
                EXPECT_EQ("opened " + box.doc + "|text=team a\n|folder " + box.docs + "|saved|same tab",
                          seen);
                EXPECT_EQ("typed\n", ostest::ReadText(box.doc));
                break;
            case kFolderSwapped:
                EXPECT_EQ(folderNow + "it now stands for another folder; nothing was opened|tabs+0", seen);
                break;
            case kLinkSwapped:
                EXPECT_EQ(folderNow + "it now stands for a symbolic link to " + box.priv +
                              "; nothing was opened|tabs+0",
                          seen);
                break;
            case kFileReplaced:
                EXPECT_EQ("The file " + box.doc +
                              " is not the file the tree listed: it now stands for another file; nothing was "
                              "opened|tabs+0",
                          seen);
                break;
            case kFolderSwappedAt:
                // The open went on through the folder it had reached: the team's file, whose folder now has
                // another name, so the save writes nothing at docs.
                EXPECT_EQ("opened " + box.doc + "|text=team a\n|folder " + box.docs + "|not saved|same tab",
                          seen);
                EXPECT_EQ("team a\n", ostest::ReadText(box.docs + "-away/a.txt"));
                break;
            }
            // The private file keeps its bytes wherever its folder's name went.
            const bool renamed = swap == kFolderSwapped || swap == kFolderSwappedAt;
            EXPECT_EQ("private a\n", ostest::ReadText(renamed ? box.doc : box.secret));
        }
    }
}

// The other account exchanges docs and the private folder as fast as it can while the person clicks
// docs/a.txt in the tree listed before: every click opens the team's file or is refused in the tree's words.
TEST(FVWorkspaceOpenSwapTest, ABlindSwapperNeverGetsAClickToOpenThePrivateFile) {
    WorkspaceBox box(geteuid());
    box.box.Start();
    ASSERT_TRUE(FVStore::SetWorkspaceDir(box.ws.c_str()));
    const std::string listed = wslisted::IdsFromTree(Str(FVStore::WorkspaceTree(nullptr)), box.doc);
    const std::string refusal =
        "The folder " + box.docs +
        " is not the folder the tree listed: it now stands for another folder; nothing "
        "was opened";
    const int rounds = ostest::FullCount() ? 5000 : 300;
    std::string wrong;
    {
        cuedswap::BlindExchanger swapper(cuedswap::OtherAccount(), box.docs, box.priv);
        for (int i = 0; i < rounds; ++i) {
            VStringA error;
            const VStringA id = FVStore::OpenListedFile(box.doc.c_str(), listed.c_str(), &error);
            const std::string text = id.IsEmpty() ? Str(error) : Str(storetest::Tab(id).content);
            if (text != "team a\n" && text != refusal)
                wrong += text + "\n";
            if (!id.IsEmpty())
                FVStore::CloseTab(id.CStr());
        }
        EXPECT_TRUE(swapper.Stop());
    }
    EXPECT_EQ("", wrong);
    const bool exchanged = ostest::ReadText(box.doc) == "private a\n";
    EXPECT_EQ("private a\n", ostest::ReadText(exchanged ? box.doc : box.secret));
}

TEST(FVWorkspaceOpenSwapTest, AnEntryTheTreeDidNotListIsNotOpened) {
    storetest::StoreSandbox box;
    box.Start();
    const std::string ws = box.File("ws");
    ASSERT_EQ(0, mkdir(ws.c_str(), 0700));
    ostest::WriteText(ws + "/a.txt", "a\n");
    ostest::WriteText(box.File("outside.txt"), "outside\n");
    ASSERT_TRUE(FVStore::SetWorkspaceDir(ws.c_str()));
    const std::string tree = Str(FVStore::WorkspaceTree(nullptr));
    const std::string rootId = wslisted::IdsFromTree(tree, ws);
    struct Case {
        std::string path, listed, error;
    } cases[] = {
        {ws + "/a.txt", "", ws + "/a.txt is not an entry the workspace tree listed; nothing was opened"},
        {box.File("outside.txt"), rootId,
         box.File("outside.txt") + " is not an entry the workspace tree listed; nothing was opened"},
        {ws + "/../outside.txt", rootId + "/" + wslisted::StatxId(box.File("outside.txt")),
         box.File("outside.txt") + " is not an entry the workspace tree listed; nothing was opened"},
        {ws + "/a.txt", rootId + "/" + wslisted::StatxId(box.File("outside.txt")),
         "The file " + ws +
             "/a.txt is not the file the tree listed: it now stands for another file; nothing "
             "was opened"},
        {ws, rootId, ws + " is not an entry the workspace tree listed; nothing was opened"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + " listed as " + c.listed);
        VStringA error;
        EXPECT_TRUE(FVStore::OpenListedFile(c.path.c_str(), c.listed.c_str(), &error).IsEmpty());
        EXPECT_EQ(c.error, Str(error));
        EXPECT_EQ(0, FVStore::State().tab_count - (FVStore::State().tabs[0].file_path.IsEmpty() ? 1 : 0));
    }
}

TEST(FVWorkspaceOpenSwapTest, AHandEditedWorkspacePathShowsTheFolderTheTreeLists) {
    storetest::StoreSandbox box;
    box.Start();
    const std::string ws = box.File("ws"), other = box.File("other");
    ASSERT_EQ(0, mkdir(ws.c_str(), 0700));
    ASSERT_EQ(0, mkdir(other.c_str(), 0700));
    ostest::WriteText(ws + "/a.txt", "a\n");
    ostest::WriteText(other + "/b.txt", "b\n");
    ASSERT_TRUE(FVStore::SetWorkspaceDir(ws.c_str()));
    FVStore::Shutdown();
    // The settings' path is edited by hand to name another folder; the record of the folder chosen stays.
    const std::string settingsFile = box.DataDir() + "/folvia_config.json";
    std::string settings = ostest::ReadText(settingsFile);
    const std::string chosen = "\"active_workspace_dir\":\"" + ws + "\"";
    const size_t at = settings.find(chosen);
    ASSERT_NE(std::string::npos, at) << settings;
    for (const std::string &edited : {other, std::string("/dev")}) {
        SCOPED_TRACE(edited);
        std::string text = settings;
        text.replace(at, chosen.size(), "\"active_workspace_dir\":\"" + edited + "\"");
        ostest::WriteText(settingsFile, text);
        box.Restart();
        const std::string tree = Str(FVStore::WorkspaceTree(nullptr));
        storetest::Json answer{VStringA(tree.c_str())};
        // The tree names the folder it lists, and its entries carry that folder's paths.
        EXPECT_EQ(ws, answer.Str("root_path"));
        EXPECT_EQ("ws", answer.Str("root_name"));
        const std::string entry = wslisted::TextAt(VJsonArrayAt(answer.Get("entries"), 0), "path");
        EXPECT_EQ(ws + "/a.txt", entry);
        VStringA error;
        const VStringA id =
            FVStore::OpenListedFile(entry.c_str(), wslisted::IdsFromTree(tree, entry).c_str(), &error);
        EXPECT_EQ(ws + "/a.txt", Str(storetest::Tab(id).file_path)) << Str(error);
        FVStore::Shutdown();
    }
}

} // namespace wsopenswap
