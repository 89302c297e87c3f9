// The workspace tree through the bridge, with another account renaming names in the workspace (shared, not
// sticky): the tree's answer carries the identity of the root and of each entry (held to statx), and after
// the listing the team's docs/ is renamed away and the person's private priv/ renamed to docs. Delete,
// Rename, New File and New Folder on what the tree showed in docs are refused in words that say what
// changed, nothing in the shared folder changes (a snapshot right after the swap and one after the act, the
// private files compared with cmp), and the answer carries the tree listed again, showing what stands at
// docs now; a click on a file the tree listed in docs opens nothing. The other account is uid 1002 (setpriv)
// when the test runs as the administrator, else another process of the same user. A control with no swap
// acts (and opens) as before.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FVBridgeAnswerTable.h"
#include "tests/Apps/Folvia/core/FVWorkspaceListedSupport.h"

using bridgetest::Harness;
using bridgetest::Quote;

namespace workspaceswap {
namespace {

// Run runs |command| with sh, as the other account when |other| and the test runs as the administrator;
// returns its standard output, or "<failed>".
std::string Run(const std::string &command, bool other = false) {
    std::string line = command;
    if (other && geteuid() == 0)
        line = storetest::OtherAccountCommand(command);
    FILE *pipe = popen(line.c_str(), "r");
    if (!pipe)
        return "<failed>";
    std::string out;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, got);
    return pclose(pipe) == 0 ? out : "<failed>";
}

// Snapshot lists every entry below |top| with its kind, owner and mode, and the digest of each file.
std::string Snapshot(const std::string &top) {
    return Run("cd '" + top +
               "' && find . -printf '%p %y %u %m\\n' | sort && find . -type f -exec md5sum {} + | sort");
}

enum Act { kDelete, kRename, kNewFile, kNewFolder, kOpen };

struct Case {
    Act act;
    bool swap;
};

// RunCase builds shared/ws with docs/ and priv/, lists ws through the bridge, lets the other account swap
// (when |c.swap|) and performs the act. Returns what failed, "" when everything held.
std::string RunCase(const Case &c) {
    char pattern[] = "/tmp/fv_bridge_ws_swap_XXXXXX";
    if (!mkdtemp(pattern) || chmod(pattern, 0755) != 0)
        return "no sandbox";
    const std::string shared = std::string(pattern) + "/shared", ws = shared + "/ws";
    const std::string docs = ws + "/docs", priv = ws + "/priv";
    if (Run("mkdir -m 0777 '" + shared + "' '" + ws + "' '" + docs + "' && mkdir -m 0700 '" + priv +
            "' && printf 'team old' > '" + docs + "/old.txt' && printf 'team plan' > '" + docs +
            "/plan.txt' && printf 'private old' > '" + priv + "/old.txt' && printf 'private plan' > '" +
            priv + "/plan.txt' && chmod 0600 '" + priv + "/old.txt' '" + priv + "/plan.txt' && cp -p '" +
            priv + "/old.txt' '" + pattern + "/old.copy' && cp -p '" + priv + "/plan.txt' '" + pattern +
            "/plan.copy'") == "<failed>")
        return "no fixture";
    std::string failed;
    Harness h;
    bridgetest::Answer tree = h.Call("folvia.workspaceTree", "{\"path\":" + Quote(ws) + "}");
    // The identities the tree gives are the ones statx gives.
    if (tree.Str("r.root_id") != wslisted::StatxId(ws))
        failed += "root_id " + tree.Str("r.root_id") + "\n";
    for (int i = 0; tree.Has("r.entries." + std::to_string(i)); ++i) {
        const std::string at = "r.entries." + std::to_string(i);
        if (tree.Str(at + ".id") != wslisted::StatxId(tree.Str(at + ".path")))
            failed += "id of " + tree.Str(at + ".path") + "\n";
    }
    const VJsonValue *shown = tree.At("r");
    const std::string oldIds = wslisted::IdsFromAnswer(shown, docs + "/old.txt");
    const std::string planIds = wslisted::IdsFromAnswer(shown, docs + "/plan.txt");
    const std::string docsIds = wslisted::IdsFromAnswer(shown, docs);
    if (c.swap && Run("cd '" + ws + "' && mv docs docs-away && mv priv docs", true) == "<failed>")
        return failed + "the swap failed";
    const std::string before = Snapshot(shared);
    bridgetest::Answer answer =
        c.act == kOpen     ? h.Call("folvia.openFile", "{\"path\":" + Quote(docs + "/old.txt") +
                                                           ",\"listed\":" + Quote(oldIds) + "}")
        : c.act == kDelete ? h.Call("folvia.wsDeleteItem", "{\"path\":" + Quote(docs + "/old.txt") +
                                                               ",\"listed\":" + Quote(oldIds) + "}")
        : c.act == kRename
            ? h.Call("folvia.wsRenameItem", "{\"oldPath\":" + Quote(docs + "/plan.txt") + ",\"listed\":" +
                                                Quote(planIds) + ",\"newName\":\"plan2.txt\"}")
            : h.Call("folvia.wsCreateItem",
                     "{\"parentDir\":" + Quote(docs) + ",\"listed\":" + Quote(docsIds) +
                         ",\"name\":\"planted\",\"isDir\":" + (c.act == kNewFolder ? "true" : "false") + "}");
    const std::string after = Snapshot(shared);
    if (!c.swap) {
        if (!answer.Bool("r.ok"))
            failed += "control refused: " + answer.Str("r.error") + "\n";
        // The tree's file opens as a tab holding the team's text.
        if (c.act == kOpen && answer.Str("r.session.active_tab.title") != "old.txt")
            failed += "the control opened no tab: " + answer.text + "\n";
        return failed;
    }
    const std::string want = "The folder " + ws +
                             "/docs is not the folder the tree listed: it now stands for another folder; " +
                             (c.act == kOpen ? "nothing was opened" : "nothing was changed");
    if (answer.Bool("r.ok") || answer.Str("r.error") != want)
        failed += "answer: " + answer.text + "\n";
    if (before != after)
        failed += "changed:\n" + before + "---\n" + after + "\n";
    // The private files keep their bytes (cmp), wherever their folder's name went.
    if (Run("cmp '" + docs + "/old.txt' '" + pattern + "/old.copy' && cmp '" + docs + "/plan.txt' '" +
            pattern + "/plan.copy'") == "<failed>")
        failed += "a private file changed\n";
    // The tree listed again shows what stands at docs now, with its identity.
    const std::string relisted = wslisted::IdsFromAnswer(answer.At("r.workspace"), docs + "/old.txt");
    if (relisted.empty() || relisted.substr(relisted.rfind('/') + 1) != wslisted::StatxId(docs + "/old.txt"))
        failed += "the tree was not listed again: " + relisted + "\n";
    Run("rm -rf '" + std::string(pattern) + "'");
    return failed;
}

} // namespace

TEST(FVBridgeWorkspaceSwapTest, TheTreesActsAndClicksRefuseAFolderSwappedAfterTheListing) {
    const char *names[] = {"Delete", "Rename", "New File", "New Folder", "Open"};
    for (bool swap : {true, false}) {
        for (Act act : {kDelete, kRename, kNewFile, kNewFolder, kOpen})
            EXPECT_EQ("", RunCase({act, swap})) << names[act] << (swap ? " after the swap" : " with no swap");
    }
}

// A settings file whose workspace path was edited by hand to name another folder, its record of the folder
// chosen kept: the tree, the file manager and a click show and reach the folder the tree lists, by its path.
TEST(FVBridgeWorkspaceSwapTest, AHandEditedWorkspacePathIsNotShownOverTheFolderListed) {
    Harness h;
    const std::string ws = h.sandbox.File("ws"), other = h.sandbox.File("other");
    ASSERT_EQ(0, mkdir(ws.c_str(), 0700));
    ASSERT_EQ(0, mkdir(other.c_str(), 0700));
    ostest::WriteText(ws + "/a.txt", "a\n");
    ASSERT_EQ(1, h.Call("folvia.workspaceTree", "{\"path\":" + Quote(ws) + "}").Num("r.count"));
    FVStore::Shutdown();
    const std::string settingsFile = h.sandbox.DataDir() + "/folvia_config.json";
    std::string settings = ostest::ReadText(settingsFile);
    const std::string chosen = "\"active_workspace_dir\":" + Quote(ws);
    const size_t at = settings.find(chosen);
    ASSERT_NE(std::string::npos, at) << settings;
    ostest::WriteText(settingsFile,
                      settings.replace(at, chosen.size(), "\"active_workspace_dir\":" + Quote(other)));
    h.sandbox.Restart();

    bridgetest::Answer tree = h.Call("folvia.workspaceTree", "{}");
    EXPECT_EQ(ws, tree.Str("r.root_path"));
    EXPECT_EQ(ws + "/a.txt", tree.Str("r.entries.0.path"));
    h.Call("folvia.revealPath", "{}");
    EXPECT_EQ(std::vector<std::string>{ws}, h.host.revealedPaths);
    const std::string listed = wslisted::IdsFromAnswer(tree.At("r"), ws + "/a.txt");
    bridgetest::Answer opened =
        h.Call("folvia.openFile", "{\"path\":" + Quote(ws + "/a.txt") + ",\"listed\":" + Quote(listed) + "}");
    EXPECT_TRUE(opened.Bool("r.ok")) << opened.text;
    EXPECT_EQ(ws + "/a.txt", opened.Str("r.session.active_tab.file_path"));
}

} // namespace workspaceswap
