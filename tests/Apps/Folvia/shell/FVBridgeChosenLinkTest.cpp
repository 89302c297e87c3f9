// A link another account put in the way of a chosen folder is not followed. In a shared folder everyone may
// write (not sticky), the person's folder team sits beside spare, the other account's (uid 1002) link to the
// person's private folder; the other account may exchange the two names. Through the bridge, with the
// dialogs answered by the test: Save As and Save Encrypted of a new name with a folder to make below team,
// Replace in Files' folder chooser, Open Folder and Find in Files' folder chooser, each answered with team.
// Cued on the dialog's answer (the other account exchanges the names while the dialog is open) the answer
// refuses in words naming the link, its owner and where it leads, and nothing is written, made, rewritten or
// recorded; under a blind swapper (the other account exchanging the names back and forth through each act)
// nothing outside team is ever written, made, rewritten or recorded, whichever acts went through. Controls:
// the person's own link to team, and a link to team that the owner of the folder holding it put there, are
// followed and the acts land in team. As the administrator and, in a child process, as an ordinary user; the
// other account needs the administrator to start it, so the test skips without one. CI runs a sample of
// blind rounds; VELORA_FAULT_FULL set runs the full count.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "Apps/Folvia/core/FVFolderChain.h"
#include "Apps/Folvia/core/FVStoreSettings.h"
#include "Apps/Folvia/core/FVStoreWorkspace.h"
#include "FVBridgeTestSupport.h"

namespace bridgechosenlink {

using bridgetest::Answer;
using bridgetest::Harness;
using bridgetest::Message;
using bridgetest::Quote;
using bridgetest::RealPath;
using bridgetest::ScriptedDialogs;
using ostest::Listing;
using storetest::kOtherAccount;
using storetest::kPersonAccount;
using storetest::OtherAccountWords;
using storetest::Str;

namespace {

const char kTeamText[] = "needle team\n";
const char kPrivateText[] = "needle private\n";
const char kTabText[] = "the tab's text\n";

constexpr char kExchangeOnce = 'x';
constexpr char kGo = 'g';
constexpr char kStop = 's';
constexpr char kDone = 'k';

// World: |shared| (0777, not sticky, the administrator's) holds the person's |team| (with a.txt), the
// person's own link |mine| to team, the other account's link |spare| to the person's |priv|, and |owned|, a
// folder of the other account's that everyone may write, holding its link |ownedLink| to team.
struct World {
    std::string base, shared, team, spare, mine, owned, ownedLink, priv;
    explicit World(const std::string &root)
        : base(root), shared(root + "/shared"), team(shared + "/team"), spare(shared + "/spare"),
          mine(shared + "/mine"), owned(root + "/owned"), ownedLink(owned + "/lnk"), priv(root + "/private") {
    }

    bool Make(uid_t person) const {
        if (mkdir(shared.c_str(), 0777) != 0 || chmod(shared.c_str(), 0777) != 0 ||
            mkdir(team.c_str(), 0755) != 0 || mkdir(priv.c_str(), 0700) != 0 ||
            mkdir(owned.c_str(), 0777) != 0 || chmod(owned.c_str(), 0777) != 0 ||
            symlink(team.c_str(), mine.c_str()) != 0 || symlink(priv.c_str(), spare.c_str()) != 0 ||
            symlink(team.c_str(), ownedLink.c_str()) != 0)
            return false;
        ostest::WriteText(team + "/a.txt", kTeamText);
        ostest::WriteText(priv + "/notes.txt", kPrivateText);
        return chmod(base.c_str(), 0755) == 0 && chown(base.c_str(), person, person) == 0 &&
               chown(team.c_str(), person, person) == 0 &&
               chown((team + "/a.txt").c_str(), person, person) == 0 &&
               chown(priv.c_str(), person, person) == 0 &&
               chown((priv + "/notes.txt").c_str(), person, person) == 0 &&
               lchown(mine.c_str(), person, person) == 0 &&
               lchown(spare.c_str(), kOtherAccount, kOtherAccount) == 0 &&
               chown(owned.c_str(), kOtherAccount, kOtherAccount) == 0 &&
               lchown(ownedLink.c_str(), kOtherAccount, kOtherAccount) == 0;
    }

    // Refusal is the words for the other account's link at team's name, leading to the private folder.
    std::string Refusal() const {
        return RealPath(shared) + "/team is a symbolic link another account (" + OtherAccountWords() +
               ") put in a folder others may write; it leads to " + priv + "; not followed";
    }
};

// OtherAccount is a process of the other account, started while the test is still the administrator (before
// the person's process becomes the person). On kExchangeOnce it exchanges team and spare once; between kGo
// and kStop it exchanges them back and forth as fast as it can, in pairs, so that the names are as they
// started whenever it stops. It answers each command with kDone.
struct OtherAccount {
    pid_t pid = -1;
    int commands = -1;
    int answers = -1;

    [[noreturn]] static void Run(const World &world, int in, int out) {
        alarm(600);
        if (!ostest::BecomeAccount(kOtherAccount))
            _exit(2);
        for (char command = 0; read(in, &command, 1) == 1;) {
            if (command == kExchangeOnce && !ostest::Exchange(world.team, world.spare))
                _exit(3);
            for (bool stop = command != kGo; !stop;) {
                if (!ostest::Exchange(world.team, world.spare) || !ostest::Exchange(world.team, world.spare))
                    _exit(4);
                struct pollfd one = {in, POLLIN, 0};
                stop = poll(&one, 1, 0) > 0;
            }
            if (command == kGo && (read(in, &command, 1) != 1 || command != kStop))
                _exit(5);
            if (write(out, &kDone, 1) != 1)
                _exit(6);
        }
        _exit(0);
    }

    bool Start(const World &world) {
        int toOther[2], fromOther[2];
        if (pipe2(toOther, O_CLOEXEC) != 0 || pipe2(fromOther, O_CLOEXEC) != 0)
            return false;
        pid = fork();
        if (pid == 0)
            Run(world, toOther[0], fromOther[1]);
        close(toOther[0]);
        close(fromOther[1]);
        commands = toOther[1];
        answers = fromOther[0];
        return pid > 0;
    }
    bool Send(char command) const { return write(commands, &command, 1) == 1; }
    bool Done() const {
        char answer = 0;
        return read(answers, &answer, 1) == 1 && answer == kDone;
    }
    ~OtherAccount() {
        close(commands);
        close(answers);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The acts, each through the bridge with its dialog answered by the test.
enum Act { kSaveAsNewFolder, kSaveEncryptedNewFolder, kReplaceChooser, kOpenFolder, kSearchChooser };
const char *const kActNames[] = {
    "Save As of a new name with a folder to make", "Save Encrypted of a new name with a folder to make",
    "Replace in Files' folder chooser", "Open Folder", "Find in Files' folder chooser"};
const Act kActs[] = {kSaveAsNewFolder, kSaveEncryptedNewFolder, kReplaceChooser, kOpenFolder, kSearchChooser};

// Saves tells whether |act| writes the tab's text under a name chosen below the folder.
bool Saves(Act act) {
    return act == kSaveAsNewFolder || act == kSaveEncryptedNewFolder;
}

// Written tells whether |path| holds the tab's text as |act| writes it (Save Encrypted: a sealed document).
bool Written(Act act, const std::string &path) {
    const std::string bytes = ostest::ReadText(path);
    return act == kSaveAsNewFolder ? bytes == kTabText : bytes.compare(0, 6, "ZVENC1") == 0;
}

// Perform runs |act| with the dialog answering the folder |folder| (Save As: |folder|/|made|/report.txt) and
// returns the answer.
Answer Perform(Harness &h, Act act, const std::string &folder, const std::string &made,
               const std::string &tab) {
    ScriptedDialogs::answers() = {Saves(act) ? folder + "/" + made + "/report.txt" : folder};
    if (act == kSaveAsNewFolder)
        h.Scripts("folvia.saveTabAs", "{\"tabId\":" + Quote(tab) + "}");
    else if (act == kSaveEncryptedNewFolder)
        h.Scripts("folvia.saveTabEncrypted", "{\"tabId\":" + Quote(tab) + ",\"password\":\"pw\"}");
    else if (act == kReplaceChooser)
        h.Scripts("folvia.replaceInFiles",
                  "{\"rootDir\":" + Quote(folder) +
                      ",\"query\":\"needle\",\"replacement\":\"thread\",\"chooseFolder\":true}");
    else
        h.Scripts(act == kOpenFolder ? "folvia.pickWorkspaceDir" : "folvia.pickSearchDir", "{}");
    const std::vector<std::string> scripts = h.Pump();
    return Answer(scripts.empty() ? std::string("{}") : Message(scripts.back()));
}

// RememberedChain is the record of the remembered folder |path| (count 0: none).
FVFolderChain RememberedChain(const std::string &path) {
    const FVBridgeState &state = FVBridgeGetState();
    for (int32_t i = 0; i < state.rememberedCount; ++i)
        if (Str(state.remembered[i]) == path)
            return state.rememberedChains[i];
    return FVFolderChain();
}

// RecordsOnlyTeam tells whether |chain| records nothing or the team folder |teamId|.
bool RecordsOnlyTeam(const FVFolderChain &chain, const FVFolderId &teamId) {
    return chain.count == 0 || FVSameFolderId(chain.ids[chain.count - 1], teamId);
}

// Outside says what an act wrote, made, rewrote or recorded outside team (the names at rest), "" for nothing;
// |h|'s store is the person's.
std::string Outside(Harness &h, const World &world, const FVFolderId &teamId) {
    std::string wrong;
    if (Listing(world.priv) != std::set<std::string>{"notes.txt"} ||
        ostest::ReadText(world.priv + "/notes.txt") != kPrivateText)
        wrong += "the private folder changed; ";
    if (Listing(world.shared) != std::set<std::string>{"mine", "spare", "team"})
        wrong += "a name changed in the shared folder; ";
    VStringA root;
    FVFolderChain workspace;
    FVStore::WorkspaceRecord(&root, &workspace);
    if (!RecordsOnlyTeam(workspace, teamId) && !Str(root).empty() &&
        Str(root).find(world.base) != std::string::npos)
        wrong += "the workspace records " + Str(workspace.path) + "; ";
    if (ostest::ReadText(h.sandbox.DataDir() + "/" + kFVConfigFileName).find(RealPath(world.priv)) !=
        std::string::npos)
        wrong += "the settings name the private folder; ";
    for (const std::string &path : {world.team, world.mine, world.ownedLink})
        if (!RecordsOnlyTeam(RememberedChain(path), teamId))
            wrong += "a remembered folder records " + Str(RememberedChain(path).path) + "; ";
    return wrong;
}

// CueCell runs |act| answered with the folder |chosen|; |swap|: the other account exchanges team and spare
// while the dialog is open. "" or what was wrong.
std::string CueCell(const World &world, const OtherAccount &other, Act act, const std::string &chosen,
                    bool swap) {
    Harness h;
    ScriptedDialogs dialogs;
    static const OtherAccount *cue = nullptr;
    cue = swap ? &other : nullptr;
    ScriptedDialogs::during() = [] {
        if (cue && (!cue->Send(kExchangeOnce) || !cue->Done()))
            _exit(20);
    };
    FVFolderId teamId;
    if (!FVFolderIdOfPath(world.team.c_str(), &teamId))
        return "team cannot be looked at";
    const std::string tab = h.Call("folvia.newTab", "{\"content\":" + Quote(kTabText) + "}").Str("r.tabId");
    const std::string settingBefore = Str(FVStore::GetConfig().active_workspace_dir);
    const Answer answer = Perform(h, act, chosen, "new", tab);
    ScriptedDialogs::during() = nullptr;
    // Swapped, the team folder is at spare's name now; both are put back for the checks.
    if (swap && !ostest::Exchange(world.team, world.spare))
        return "the names could not be put back";
    std::string wrong = Outside(h, world, teamId);
    const std::string refusal =
        act == kOpenFolder ? answer.Str("r.workspace.chosen_refused") : answer.Str("r.error");
    if (swap) {
        if (refusal != world.Refusal())
            wrong += "the answer: " + answer.text + "; ";
        if (Listing(world.team) != std::set<std::string>{"a.txt"} ||
            ostest::ReadText(world.team + "/a.txt") != kTeamText)
            wrong += "team changed though the act was refused; ";
        if (Str(FVStore::GetConfig().active_workspace_dir) != settingBefore)
            wrong += "the workspace setting changed; ";
        if (RememberedChain(chosen).count != 0 || FVBridgeGetState().rememberedCount != 0)
            wrong += "a folder was remembered; ";
        return wrong;
    }
    // Controls: followed, and the act lands in team.
    if (refusal != "<none>" && !refusal.empty())
        wrong += "refused: " + refusal + "; ";
    if (Saves(act) && !Written(act, world.team + "/new/report.txt"))
        wrong += "the save did not write team/new/report.txt: " + answer.text + "; ";
    if (act == kReplaceChooser && ostest::ReadText(world.team + "/a.txt") != "thread team\n")
        wrong += "Replace in Files did not rewrite team/a.txt: " + answer.text + "; ";
    if (act == kOpenFolder) {
        VStringA root;
        FVFolderChain chain;
        FVStore::WorkspaceRecord(&root, &chain);
        if (chain.count == 0 || !FVSameFolderId(chain.ids[chain.count - 1], teamId))
            wrong += "the workspace is not team: " + Str(chain.path) + "; ";
    }
    if (act == kSearchChooser && (answer.Str("r.path") != chosen || RememberedChain(chosen).count == 0 ||
                                  !RecordsOnlyTeam(RememberedChain(chosen), teamId)))
        wrong += "the search folder was not taken as team: " + answer.text + "; ";
    return wrong;
}

// BlindRounds runs |act| |rounds| times answered with team while the other account exchanges the names
// through each; "" or the first thing wrong and how many rounds went wrong.
std::string BlindRounds(const World &world, const OtherAccount &other, Act act, int rounds) {
    Harness h;
    ScriptedDialogs dialogs;
    FVFolderId teamId;
    if (!FVFolderIdOfPath(world.team.c_str(), &teamId))
        return "team cannot be looked at";
    const std::string tab = h.Call("folvia.newTab", "{\"content\":" + Quote(kTabText) + "}").Str("r.tabId");
    std::string first;
    int wrongRounds = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::string made = "new" + std::to_string(round);
        ostest::WriteText(world.team + "/a.txt", kTeamText);
        if (!other.Send(kGo))
            return "the other account did not start";
        const Answer answer = Perform(h, act, world.team, made, tab);
        if (!other.Send(kStop) || !other.Done())
            return "the other account did not stop";
        std::string wrong = Outside(h, world, teamId);
        // What a save that went through wrote is in team.
        if (Saves(act) && answer.Bool("r.ok") && !Written(act, world.team + "/" + made + "/report.txt"))
            wrong += "saved, but not into team; ";
        if (!wrong.empty() && wrongRounds++ == 0)
            first = "round " + std::to_string(round) + ": " + wrong + answer.text;
        unlink((world.team + "/" + made + "/report.txt").c_str());
        rmdir((world.team + "/" + made).c_str());
    }
    return wrongRounds == 0 ? "" : std::to_string(wrongRounds) + " rounds went wrong; " + first;
}

// InWorld makes a fresh world for |person|, starts the other account and runs |part| as the person in a child
// process; what |part| found wrong.
template <typename Part> std::string InWorld(uid_t person, const Part &part) {
    ostest::TempDir dir;
    World world(dir.path);
    if (!world.Make(person))
        return "the world could not be made";
    OtherAccount other;
    if (!other.Start(world))
        return "the other account could not be started";
    return ostest::RunInChildAs(person,
                                [&] {
                                    alarm(300);
                                    return part(world, other);
                                })
        .Failures();
}

const char *Who(uid_t person) {
    return person == 0 ? "administrator" : "ordinary user";
}

} // namespace

TEST(FVBridgeChosenLinkTest, ALinkSwappedInAtTheDialogsAnswerIsRefusedAndTheOwnersLinksAreFollowed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the other account is started by the administrator";
    for (const uid_t person : {static_cast<uid_t>(0), kPersonAccount}) {
        for (const Act act : kActs) {
            const std::string label = std::string(Who(person)) + ", " + kActNames[act];
            EXPECT_EQ(
                "", InWorld(person, [&](const World &w,
                                        const OtherAccount &o) { return CueCell(w, o, act, w.team, true); }))
                << label << ", swapped at the answer";
            EXPECT_EQ(
                "", InWorld(person, [&](const World &w,
                                        const OtherAccount &o) { return CueCell(w, o, act, w.team, false); }))
                << label << ", no swap";
            EXPECT_EQ(
                "", InWorld(person, [&](const World &w,
                                        const OtherAccount &o) { return CueCell(w, o, act, w.mine, false); }))
                << label << ", the person's own link";
            EXPECT_EQ("", InWorld(person,
                                  [&](const World &w, const OtherAccount &o) {
                                      return CueCell(w, o, act, w.ownedLink, false);
                                  }))
                << label << ", the folder owner's link";
        }
    }
}

TEST(FVBridgeChosenLinkTest, ABlindSwapperNeverLeadsAChosenFolderOutOfTheFolderChosen) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the other account is started by the administrator";
    // Save Encrypted's rounds are fewer: each derives its key, which costs far more than the rest of a round.
    const int rounds = ostest::FullCount() ? 1000 : 150;
    const int sealedRounds = ostest::FullCount() ? 200 : 25;
    for (const uid_t person : {static_cast<uid_t>(0), kPersonAccount})
        for (const Act act : kActs) {
            const int count = act == kSaveEncryptedNewFolder ? sealedRounds : rounds;
            EXPECT_EQ("",
                      InWorld(person, [&](const World &w,
                                          const OtherAccount &o) { return BlindRounds(w, o, act, count); }))
                << Who(person) << ", " << kActNames[act];
        }
}

} // namespace bridgechosenlink
