// A folder confirmed for Replace in Files, then swapped by another account for a link to the person's private
// folder between two runs, in a shared folder that is not sticky: the second run writes nothing (the private
// file keeps its bytes, cmp), opens no chooser on its own, and says where the path leads now; Find in Files
// on the same remembered folder searches nothing and says the same. A control without the swap runs the
// second time at once, as before (checked inside the scenario, before the swap). The person is the user
// running the tests and, where the tests run as the administrator, also the administrator's "nobody" with the
// swap made by uid 1002 through setpriv.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "FVBridgeAnswerTable.h"

using bridgetest::Cmp;
using bridgetest::Harness;
using bridgetest::Quote;
using bridgetest::RealPath;
using bridgetest::Write;

namespace {

constexpr uid_t kNobody = 65534; // "nobody" on Debian
const char kWsText[] = "needle ws\n";
const char kPrivateText[] = "needle private\n";

// Swap renames |ws| away and puts a link to |priv| at its name; as the administrator it does so as the other
// account (setpriv), else as the person itself. True when the swap was made.
bool Swap(const std::string &ws, const std::string &priv) {
    const std::string command = "mv '" + ws + "' '" + ws + ".away' && ln -s '" + priv + "' '" + ws + "'";
    if (geteuid() != 0)
        return std::system(command.c_str()) == 0;
    return std::system(storetest::OtherAccountCommand(command).c_str()) == 0;
}

std::string ReplaceArgs(const std::string &root, bool chooseAgain = false) {
    return "{\"rootDir\":" + Quote(root) + ",\"query\":\"needle\",\"replacement\":\"thread\"" +
           (chooseAgain ? ",\"chooseFolder\":true" : "") + "}";
}

// Scenario runs the two replacements as the person; |swap| is called between them (it may make the swap
// from another process). Returns what failed, "" when everything held.
std::string Scenario(const std::string &shared, bool (*swap)(const std::string &, const std::string &)) {
    std::string failed;
    const std::string ws = shared + "/ws", priv = shared + "/private-" + std::to_string(geteuid());
    const std::string scratch = priv + "-scratch";
    if (mkdir(ws.c_str(), 0755) != 0 || mkdir(priv.c_str(), 0700) != 0 || !Write(ws + "/a.txt", kWsText) ||
        !Write(priv + "/notes.txt", kPrivateText))
        return "no sandbox\n";
    Harness h;
    bridgetest::ScriptedDialogs dialogs;
    // The first run asks for the folder; the person confirms ws.
    dialogs.answers().push_back(ws);
    if (h.Scripts("folvia.replaceInFiles", ReplaceArgs(ws)).size() != 0)
        failed += "the first run did not ask for the folder\n";
    std::vector<std::string> first = h.Pump();
    if (first.size() != 1 || bridgetest::Message(first[0]).find("\"modified_files\":1") == std::string::npos)
        failed +=
            "first run: " + (first.empty() ? std::string("no answer") : bridgetest::Message(first[0])) + "\n";
    if (!Cmp(ws + "/a.txt", "thread ws\n", scratch))
        failed += "first run: ws/a.txt not replaced\n";

    // The control: the same folder again runs at once, without a chooser.
    Write(ws + "/a.txt", kWsText);
    bridgetest::Answer again = h.Call("folvia.replaceInFiles", ReplaceArgs(ws));
    if (!again.Bool("r.ok") || again.Num("r.modified_files") != 1 || dialogs.shown().size() != 1)
        failed += "control: " + again.text + "\n";
    Write(ws + "/a.txt", kWsText);

    if (!swap(ws, priv))
        return failed + "the swap failed\n";
    // After the swap: nothing is written, no chooser opens by itself, and the answer says where ws leads.
    bridgetest::Answer refused = h.Call("folvia.replaceInFiles", ReplaceArgs(ws));
    if (refused.Bool("r.ok") || !refused.Bool("r.folderChanged") ||
        refused.Str("r.leadsTo") != RealPath(priv) ||
        refused.Str("r.error").find(RealPath(priv)) == std::string::npos || dialogs.shown().size() != 1)
        failed += "after the swap: " + refused.text + "\n";
    bridgetest::Answer found =
        h.Call("folvia.findInFiles", "{\"rootDir\":" + Quote(ws) + ",\"query\":\"needle\"}");
    if (found.Bool("r.ok") || !found.Bool("r.folderChanged") || found.Str("r.leadsTo") != RealPath(priv) ||
        found.Has("r.matches.0"))
        failed += "find after the swap: " + found.text + "\n";
    // Asked to choose again, the chooser opens; cancelled, nothing is written.
    dialogs.answers().push_back("");
    if (h.Scripts("folvia.replaceInFiles", ReplaceArgs(ws, true)).size() != 0)
        failed += "choosing again did not open the chooser\n";
    h.Pump();
    if (dialogs.shown().size() != 2)
        failed += "the chooser was not shown again\n";
    if (!Cmp(priv + "/notes.txt", kPrivateText, scratch))
        failed += "the private file was rewritten\n";
    if (!Cmp(ws + ".away/a.txt", kWsText, scratch))
        failed += "the folder confirmed was written after the swap\n";
    return failed;
}

// SharedFolder makes a fresh folder that every account may write into and that is not sticky.
std::string SharedFolder() {
    char pattern[] = "/tmp/fv_replace_folder_XXXXXX";
    if (!mkdtemp(pattern) || chmod(pattern, 0755) != 0)
        return "";
    const std::string shared = std::string(pattern) + "/shared";
    if (mkdir(shared.c_str(), 0777) != 0 || chmod(shared.c_str(), 0777) != 0)
        return "";
    return shared;
}

// AsNobody runs Scenario in a child that became "nobody"; the parent, still the administrator, makes the swap
// as the other account when the child asks for it.
std::string AsNobody(const std::string &shared) {
    int ask[2], done[2], told[2];
    if (pipe(ask) != 0 || pipe(done) != 0 || pipe(told) != 0)
        return "no pipes";
    static int askFd, doneFd;
    const pid_t child = fork();
    if (child == 0) {
        close(ask[0]);
        close(done[1]);
        close(told[0]);
        askFd = ask[1];
        doneFd = done[0];
        if (!ostest::BecomeAccount(kNobody))
            _exit(10);
        const std::string failed = Scenario(shared, [](const std::string &ws, const std::string &priv) {
            const std::string paths = ws + "\n" + priv;
            char answer = 0;
            return write(askFd, paths.data(), paths.size()) == (ssize_t)paths.size() && close(askFd) == 0 &&
                   read(doneFd, &answer, 1) == 1 && answer == 'y';
        });
        const bool sent = failed.empty() || write(told[1], failed.data(), failed.size()) > 0;
        _exit(sent ? 0 : 11);
    }
    close(ask[1]);
    close(done[0]);
    close(told[1]);
    std::string paths;
    char chunk[4096];
    ssize_t got;
    while ((got = read(ask[0], chunk, sizeof chunk)) > 0)
        paths.append(chunk, (size_t)got);
    const size_t newline = paths.find('\n');
    const char answer =
        newline != std::string::npos && Swap(paths.substr(0, newline), paths.substr(newline + 1)) ? 'y' : 'n';
    (void)!write(done[1], &answer, 1);
    close(done[1]);
    std::string failed;
    while ((got = read(told[0], chunk, sizeof chunk)) > 0)
        failed.append(chunk, (size_t)got);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failed += "the child ended with " + std::to_string(WEXITSTATUS(status));
    return failed;
}

TEST(FVBridgeReplaceFolderTest, AConfirmedFolderSwappedForALinkBetweenRunsIsNeitherWrittenNorSearched) {
    {
        SCOPED_TRACE("the user running the tests");
        const std::string shared = SharedFolder();
        ASSERT_FALSE(shared.empty());
        EXPECT_EQ("", Scenario(shared, Swap));
        std::system(("rm -rf '" + shared.substr(0, shared.rfind('/')) + "'").c_str());
    }
    if (geteuid() == 0) {
        SCOPED_TRACE("nobody, the swap made by another account");
        const std::string shared = SharedFolder();
        ASSERT_FALSE(shared.empty());
        EXPECT_EQ("", AsNobody(shared));
        std::system(("rm -rf '" + shared.substr(0, shared.rfind('/')) + "'").c_str());
    }
}

// The workspace opened by its path (as a later start or a dropped folder opens it, with no folder dialog) is
// searched as it was opened: swapped for a link to the person's private folder, Find in Files of the
// workspace finds nothing there and says where the path leads now; the control before the swap finds the
// workspace's own match.
TEST(FVBridgeReplaceFolderTest, TheWorkspaceOpenedByPathIsSearchedAsItWasOpened) {
    const std::string shared = SharedFolder();
    ASSERT_FALSE(shared.empty());
    const std::string ws = shared + "/ws", priv = shared + "/private";
    ASSERT_EQ(mkdir(ws.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(priv.c_str(), 0700), 0);
    ASSERT_TRUE(Write(ws + "/a.txt", kWsText));
    ASSERT_TRUE(Write(priv + "/notes.txt", kPrivateText));
    Harness h;
    ASSERT_TRUE(h.Call("folvia.workspaceTree", "{\"path\":" + Quote(ws) + "}").Has("r.entries.0"));
    const std::string find = "{\"rootDir\":" + Quote(ws) + ",\"query\":\"needle\"}";
    bridgetest::Answer control = h.Call("folvia.findInFiles", find);
    EXPECT_TRUE(control.Str("r.matches.0.path").find("/ws/a.txt") != std::string::npos) << control.text;
    ASSERT_TRUE(Swap(ws, priv));
    bridgetest::Answer found = h.Call("folvia.findInFiles", find);
    EXPECT_FALSE(found.Bool("r.ok")) << found.text;
    EXPECT_TRUE(found.Bool("r.folderChanged")) << found.text;
    EXPECT_EQ(found.Str("r.leadsTo"), RealPath(priv)) << found.text;
    EXPECT_FALSE(found.Has("r.matches.0")) << found.text;
    std::system(("rm -rf '" + shared.substr(0, shared.rfind('/')) + "'").c_str());
}

} // namespace
