// A link another account put in the way of a chosen folder is not followed. In a shared folder everyone may
// write (not sticky), the person's folder team sits beside spare, the other account's (uid 1002) link to the
// person's private folder; the other account may exchange the two names. Through the bridge, with the
// dialogs answered by the test: Save As and Save Encrypted of a new name with a folder to make below team,
// Replace in Files' folder chooser, Open Folder and Find in Files' folder chooser, each answered with team.
// Cued on the dialog's answer (the other account exchanges the names while the dialog is open) the answer
// refuses in words naming the link, its owner and where it leads, and nothing is written, made, rewritten or
// recorded; under a blind swapper (the other account exchanging the names back and forth through each act)
// nothing outside team is ever written, made, rewritten or recorded, whichever acts went through. The same
// with the other account's own folder theirs, holding its own links work and deep/work to the private folder,
// exchanged with team while the dialog answered with team/work or team/deep/work (the person's folders):
// nothing is written, rewritten, recorded or listed through those links either. Controls: the person's own
// link to team, a link to team that the owner of the folder holding it put there, and team/work and
// team/deep/work with nothing swapped, are followed and the acts land where they lead. As the administrator
// and, in a child process, as an ordinary user; the other account needs the administrator to start it, so the
// test skips without one. CI runs a sample of blind rounds; VELORA_FAULT_FULL set runs the full count.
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

// World: |shared| (0777, not sticky, the administrator's) holds the person's |team| (with a.txt, and the
// person's folders work and deep/work, each with a.txt), the person's own link |mine| to team, the other
// account's link |spare| to the person's |priv|, and |theirs|, a folder of the other account's holding its
// links work and, in its folder deep, deep/work, both to priv; beside shared, |owned|, a folder of the other
// account's that everyone may write, holding its link |ownedLink| to team. The other account exchanges team
// with |swapWith|: spare, or theirs.
struct World {
    std::string base, shared, team, spare, mine, theirs, owned, ownedLink, priv, swapWith;
    World(const std::string &root, bool folderSwap)
        : base(root), shared(root + "/shared"), team(shared + "/team"), spare(shared + "/spare"),
          mine(shared + "/mine"), theirs(shared + "/theirs"), owned(root + "/owned"),
          ownedLink(owned + "/lnk"), priv(root + "/private"), swapWith(folderSwap ? theirs : spare) {}

    bool Make(uid_t person) const {
        if (mkdir(shared.c_str(), 0777) != 0 || chmod(shared.c_str(), 0777) != 0 ||
            mkdir(team.c_str(), 0755) != 0 || mkdir(priv.c_str(), 0700) != 0 ||
            mkdir(owned.c_str(), 0777) != 0 || chmod(owned.c_str(), 0777) != 0 ||
            symlink(team.c_str(), mine.c_str()) != 0 || symlink(priv.c_str(), spare.c_str()) != 0 ||
            symlink(team.c_str(), ownedLink.c_str()) != 0 || mkdir((team + "/work").c_str(), 0755) != 0 ||
            mkdir((team + "/deep").c_str(), 0755) != 0 || mkdir((team + "/deep/work").c_str(), 0755) != 0 ||
            mkdir(theirs.c_str(), 0755) != 0 || mkdir((theirs + "/deep").c_str(), 0755) != 0 ||
            symlink(priv.c_str(), (theirs + "/work").c_str()) != 0 ||
            symlink(priv.c_str(), (theirs + "/deep/work").c_str()) != 0)
            return false;
        ResetTexts();
        ostest::WriteText(priv + "/notes.txt", kPrivateText);
        bool owners = true;
        for (const std::string &path :
             {team, team + "/a.txt", team + "/work", team + "/work/a.txt", team + "/deep",
              team + "/deep/work", team + "/deep/work/a.txt", priv, priv + "/notes.txt"})
            owners = owners && chown(path.c_str(), person, person) == 0;
        for (const std::string &path : {theirs, theirs + "/deep"})
            owners = owners && chown(path.c_str(), kOtherAccount, kOtherAccount) == 0 &&
                     chmod(path.c_str(), 0755) == 0;
        return owners && chmod(base.c_str(), 0755) == 0 && chown(base.c_str(), person, person) == 0 &&
               lchown(mine.c_str(), person, person) == 0 &&
               lchown(spare.c_str(), kOtherAccount, kOtherAccount) == 0 &&
               lchown((theirs + "/work").c_str(), kOtherAccount, kOtherAccount) == 0 &&
               lchown((theirs + "/deep/work").c_str(), kOtherAccount, kOtherAccount) == 0 &&
               chown(owned.c_str(), kOtherAccount, kOtherAccount) == 0 &&
               lchown(ownedLink.c_str(), kOtherAccount, kOtherAccount) == 0;
    }

    // ResetTexts writes team's texts as they start.
    void ResetTexts() const {
        for (const char *name : {"/a.txt", "/work/a.txt", "/deep/work/a.txt"})
            ostest::WriteText(team + name, kTeamText);
    }

    // TeamIntact tells whether team holds what it started with, and nothing else.
    bool TeamIntact() const {
        bool texts = true;
        for (const char *name : {"/a.txt", "/work/a.txt", "/deep/work/a.txt"})
            texts = texts && ostest::ReadText(team + name) == kTeamText;
        return texts && Listing(team) == std::set<std::string>{"a.txt", "deep", "work"} &&
               Listing(team + "/work") == std::set<std::string>{"a.txt"} &&
               Listing(team + "/deep") == std::set<std::string>{"work"} &&
               Listing(team + "/deep/work") == std::set<std::string>{"a.txt"};
    }

    // Refusal is the words for the other account's link at the name |below| of shared (its link spare at
    // team's name, or theirs' links at team's name), leading to the private folder.
    std::string Refusal(const std::string &below) const {
        return RealPath(shared) + "/" + below + " is a symbolic link another account (" +
               OtherAccountWords() + ") put in a folder others may write; it leads to " + priv +
               "; not followed";
    }
};

// OtherAccount is a process of the other account, started while the test is still the administrator (before
// the person's process becomes the person). On kExchangeOnce it exchanges team and the world's swapWith once;
// between kGo and kStop it exchanges them back and forth as fast as it can, in pairs, so that the names are
// as they started whenever it stops. It answers each command with kDone.
struct OtherAccount {
    pid_t pid = -1;
    int commands = -1;
    int answers = -1;

    [[noreturn]] static void Run(const World &world, int in, int out) {
        alarm(600);
        if (!ostest::BecomeAccount(kOtherAccount))
            _exit(2);
        for (char command = 0; read(in, &command, 1) == 1;) {
            if (command == kExchangeOnce && !ostest::Exchange(world.team, world.swapWith))
                _exit(3);
            for (bool stop = command != kGo; !stop;) {
                if (!ostest::Exchange(world.team, world.swapWith) ||
                    !ostest::Exchange(world.team, world.swapWith))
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

// RecordsOnly tells whether |chain| records nothing or the folder |landingId|.
bool RecordsOnly(const FVFolderChain &chain, const FVFolderId &landingId) {
    return chain.count == 0 || FVSameFolderId(chain.ids[chain.count - 1], landingId);
}

// Outside says what an act answered with |answer| wrote, made, rewrote, recorded or listed outside the
// folder |landingId| it was to land in (the names at rest), "" for nothing; |h|'s store is the person's.
std::string Outside(Harness &h, const World &world, const FVFolderId &landingId, const std::string &answer) {
    std::string wrong;
    if (Listing(world.priv) != std::set<std::string>{"notes.txt"} ||
        ostest::ReadText(world.priv + "/notes.txt") != kPrivateText)
        wrong += "the private folder changed; ";
    if (answer.find("notes.txt") != std::string::npos)
        wrong += "the private folder was listed; ";
    if (Listing(world.shared) != std::set<std::string>{"mine", "spare", "team", "theirs"})
        wrong += "a name changed in the shared folder; ";
    VStringA root;
    FVFolderChain workspace;
    FVStore::WorkspaceRecord(&root, &workspace);
    if (!RecordsOnly(workspace, landingId) && !Str(root).empty() &&
        Str(root).find(world.base) != std::string::npos)
        wrong += "the workspace records " + Str(workspace.path) + "; ";
    if (ostest::ReadText(h.sandbox.DataDir() + "/" + kFVConfigFileName).find(RealPath(world.priv)) !=
        std::string::npos)
        wrong += "the settings name the private folder; ";
    const FVBridgeState &state = FVBridgeGetState();
    for (int32_t i = 0; i < state.rememberedCount; ++i)
        if (!RecordsOnly(state.rememberedChains[i], landingId))
            wrong += "a remembered folder records " + Str(state.rememberedChains[i].path) + "; ";
    return wrong;
}

// Cell is one cued act: the folder |chosen| the dialog answers with, the folder it leads to at rest
// (|landing|), and, where the other account exchanges the names while the dialog is open, the words the act
// is refused in (empty: nothing swapped).
struct Cell {
    std::string chosen;
    std::string landing;
    std::string refusal;
};

// CueCell runs |act| as |cell| says. "" or what was wrong.
std::string CueCell(const World &world, const OtherAccount &other, Act act, const Cell &cell) {
    Harness h;
    ScriptedDialogs dialogs;
    const bool swap = !cell.refusal.empty();
    static const OtherAccount *cue = nullptr;
    cue = swap ? &other : nullptr;
    ScriptedDialogs::during() = [] {
        if (cue && (!cue->Send(kExchangeOnce) || !cue->Done()))
            _exit(20);
    };
    FVFolderId landingId;
    if (!FVFolderIdOfPath(cell.landing.c_str(), &landingId))
        return "the folder chosen cannot be looked at";
    const std::string tab = h.Call("folvia.newTab", "{\"content\":" + Quote(kTabText) + "}").Str("r.tabId");
    const std::string settingBefore = Str(FVStore::GetConfig().active_workspace_dir);
    const Answer answer = Perform(h, act, cell.chosen, "new", tab);
    ScriptedDialogs::during() = nullptr;
    // Swapped, the team folder is at the other name now; both are put back for the checks.
    if (swap && !ostest::Exchange(world.team, world.swapWith))
        return "the names could not be put back";
    std::string wrong = Outside(h, world, landingId, answer.text);
    const std::string refusal =
        act == kOpenFolder ? answer.Str("r.workspace.chosen_refused") : answer.Str("r.error");
    if (swap) {
        if (refusal != cell.refusal)
            wrong += "the answer: " + answer.text + "; ";
        if (!world.TeamIntact())
            wrong += "team changed though the act was refused; ";
        if (Str(FVStore::GetConfig().active_workspace_dir) != settingBefore)
            wrong += "the workspace setting changed; ";
        if (FVBridgeGetState().rememberedCount != 0)
            wrong += "a folder was remembered; ";
        return wrong;
    }
    // Controls: followed, and the act lands in the folder chosen.
    if (refusal != "<none>" && !refusal.empty())
        wrong += "refused: " + refusal + "; ";
    if (Saves(act) && !Written(act, cell.landing + "/new/report.txt"))
        wrong += "the save did not write " + cell.landing + "/new/report.txt: " + answer.text + "; ";
    if (act == kReplaceChooser && ostest::ReadText(cell.landing + "/a.txt") != "thread team\n")
        wrong += "Replace in Files did not rewrite " + cell.landing + "/a.txt: " + answer.text + "; ";
    if (act == kOpenFolder) {
        VStringA root;
        FVFolderChain chain;
        FVStore::WorkspaceRecord(&root, &chain);
        if (chain.count == 0 || !FVSameFolderId(chain.ids[chain.count - 1], landingId))
            wrong += "the workspace is not " + cell.landing + ": " + Str(chain.path) + "; ";
    }
    if (act == kSearchChooser &&
        (answer.Str("r.path") != cell.chosen || RememberedChain(cell.chosen).count == 0))
        wrong += "the search folder was not taken as " + cell.landing + ": " + answer.text + "; ";
    return wrong;
}

// BlindRounds runs |act| |rounds| times answered with |chosen| (a folder of team's, or team itself) while the
// other account exchanges the names through each; "" or the first thing wrong and how many rounds went
// wrong.
std::string BlindRounds(const World &world, const OtherAccount &other, Act act, const std::string &chosen,
                        int rounds) {
    Harness h;
    ScriptedDialogs dialogs;
    FVFolderId chosenId;
    if (!FVFolderIdOfPath(chosen.c_str(), &chosenId))
        return "the folder chosen cannot be looked at";
    const std::string tab = h.Call("folvia.newTab", "{\"content\":" + Quote(kTabText) + "}").Str("r.tabId");
    std::string first;
    int wrongRounds = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::string made = "new" + std::to_string(round);
        world.ResetTexts();
        if (!other.Send(kGo))
            return "the other account did not start";
        const Answer answer = Perform(h, act, chosen, made, tab);
        if (!other.Send(kStop) || !other.Done())
            return "the other account did not stop";
        std::string wrong = Outside(h, world, chosenId, answer.text);
        // What a save that went through wrote is in the folder chosen.
        if (Saves(act) && answer.Bool("r.ok") && !Written(act, chosen + "/" + made + "/report.txt"))
            wrong += "saved, but not into " + chosen + "; ";
        if (!wrong.empty() && wrongRounds++ == 0)
            first = "round " + std::to_string(round) + ": " + wrong + answer.text;
        unlink((chosen + "/" + made + "/report.txt").c_str());
        rmdir((chosen + "/" + made).c_str());
    }
    return wrongRounds == 0 ? "" : std::to_string(wrongRounds) + " rounds went wrong; " + first;
}

// InWorld makes a fresh world for |person| (|folderSwap|: the other account exchanges team with theirs,
// else with spare), starts the other account and runs |part| as the person in a child
// process; what |part| found wrong.
template <typename Part> std::string InWorld(uid_t person, bool folderSwap, const Part &part) {
    ostest::TempDir dir;
    World world(dir.path, folderSwap);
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
    // Each variant: the other account's folder or link exchanged with team, and the cell in that world.
    struct Variant {
        const char *name;
        bool folderSwap;
        Cell (*cell)(const World &w);
    };
    const Variant variants[] = {
        {"swapped at the answer", false,
         [](const World &w) {
             return Cell{w.team, w.team, w.Refusal("team")};
         }},
        {"no swap", false,
         [](const World &w) {
             return Cell{w.team, w.team, ""};
         }},
        {"the person's own link", false,
         [](const World &w) {
             return Cell{w.mine, w.team, ""};
         }},
        {"the folder owner's link", false,
         [](const World &w) {
             return Cell{w.ownedLink, w.team, ""};
         }},
        {"the other account's folder swapped in, its link one level below", true,
         [](const World &w) {
             return Cell{w.team + "/work", w.team + "/work", w.Refusal("team/work")};
         }},
        {"the other account's folder swapped in, its link two levels below", true,
         [](const World &w) {
             return Cell{w.team + "/deep/work", w.team + "/deep/work", w.Refusal("team/deep/work")};
         }},
        {"a folder of team's, no swap", true,
         [](const World &w) {
             return Cell{w.team + "/work", w.team + "/work", ""};
         }},
        {"a folder two levels into team, no swap", true,
         [](const World &w) {
             return Cell{w.team + "/deep/work", w.team + "/deep/work", ""};
         }},
    };
    for (const uid_t person : {static_cast<uid_t>(0), kPersonAccount})
        for (const Act act : kActs)
            for (const Variant &variant : variants)
                EXPECT_EQ("", InWorld(person, variant.folderSwap,
                                      [&](const World &w, const OtherAccount &o) {
                                          return CueCell(w, o, act, variant.cell(w));
                                      }))
                    << Who(person) << ", " << kActNames[act] << ", " << variant.name;
}

TEST(FVBridgeChosenLinkTest, ABlindSwapperNeverLeadsAChosenFolderOutOfTheFolderChosen) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the other account is started by the administrator";
    // Save Encrypted's rounds are fewer: each derives its key, which costs far more than the rest of a round.
    const int rounds = ostest::FullCount() ? 1000 : 150;
    const int sealedRounds = ostest::FullCount() ? 200 : 25;
    // The other account's own folder exchanged with team, the dialog answering with a folder of team's.
    const int folderRounds = ostest::FullCount() ? 300 : 25;
    const int folderSealedRounds = ostest::FullCount() ? 60 : 5;
    for (const uid_t person : {static_cast<uid_t>(0), kPersonAccount})
        for (const Act act : kActs) {
            const bool sealed = act == kSaveEncryptedNewFolder;
            EXPECT_EQ("", InWorld(person, false,
                                  [&](const World &w, const OtherAccount &o) {
                                      return BlindRounds(w, o, act, w.team, sealed ? sealedRounds : rounds);
                                  }))
                << Who(person) << ", " << kActNames[act];
            for (const char *below : {"/work", "/deep/work"})
                EXPECT_EQ("", InWorld(person, true,
                                      [&](const World &w, const OtherAccount &o) {
                                          return BlindRounds(w, o, act, w.team + below,
                                                             sealed ? folderSealedRounds : folderRounds);
                                      }))
                    << Who(person) << ", " << kActNames[act] << ", the other account's folder, team" << below;
        }
}

} // namespace bridgechosenlink
