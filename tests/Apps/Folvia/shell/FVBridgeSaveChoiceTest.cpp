// Save As and Save Encrypted take the chosen name once, when the save dialog answers, and ask the editor's
// own question before they replace an existing file, naming the file the choice took in the folder it is
// really in. Another account that may rename names in a shared folder that is not sticky swaps the person's
// folder for a link to the person's private folder, cued on the dialog's answer, on the question about
// replacing, or on the question about another tab's unsaved edits: nothing outside the chosen folder is
// written, a link the other account put there by the answer is not followed (refused in words naming it, no
// question asked), and a swap after the answer is refused in words that say what changed. Where the person
// makes the swap itself (the ordinary user's cells), its own link at the answer is followed, and the question
// names the folder it leads to. Controls without a swap replace the file once confirmed (its bytes
// compared). As the administrator and, in a child process, as an ordinary user; the other account is uid
// 1002.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Apps/Folvia/core/FVEncryptedDocument.h"
#include "FVBridgeTestSupport.h"
#include "PythonPeer.h"

using bridgetest::Answer;
using bridgetest::Harness;
using bridgetest::Message;
using bridgetest::Quote;
using bridgetest::ScriptedDialogs;
using storetest::Str;

namespace savechoice {

using ostest::BecomeAccount;
using storetest::kOtherAccount;
using storetest::kPersonAccount;
using storetest::OtherAccountWords;

namespace {

const char kPrivateText[] = "export SECRET=the person's private file\n";
const char kOnDiskText[] = "the file on disk\n";
const char kTabText[] = "the tab's text\n";

// World is the shared folder (0777, not sticky) holding the person's folder |sub| with |doc| in it, and the
// person's private folder |priv| (0700) holding a file of the same name.
struct World {
    std::string shared, sub, away, doc, priv, privateDoc;

    bool Make(const std::string &base) {
        shared = base + "/shared";
        sub = shared + "/sub";
        away = shared + "/sub-away";
        doc = sub + "/doc.txt";
        priv = base + "/private";
        privateDoc = priv + "/doc.txt";
        if (chmod(base.c_str(), 0755) != 0 || mkdir(shared.c_str(), 0777) != 0 ||
            chmod(shared.c_str(), 0777) != 0 || mkdir(sub.c_str(), 0755) != 0 ||
            mkdir(priv.c_str(), 0700) != 0)
            return false;
        ostest::WriteText(privateDoc, kPrivateText);
        ostest::WriteText(doc, kOnDiskText);
        return chmod(privateDoc.c_str(), 0600) == 0 && chmod(doc.c_str(), 0640) == 0;
    }
};

// g_world is the world of the cell running, for the swap.
World *g_world = nullptr;

// SwapAsTheOtherAccount renames the person's folder away and puts a link to the private folder at its name,
// as the other account: in a process of its own when the test is the administrator.
void SwapAsTheOtherAccount() {
    const World &world = *g_world;
    if (geteuid() != 0) {
        if (rename(world.sub.c_str(), world.away.c_str()) != 0 ||
            symlink(world.priv.c_str(), world.sub.c_str()))
            _exit(31);
        return;
    }
    const pid_t other = fork();
    if (other == 0) {
        const bool ok = BecomeAccount(kOtherAccount) && rename(world.sub.c_str(), world.away.c_str()) == 0 &&
                        symlink(world.priv.c_str(), world.sub.c_str()) == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    if (other < 0 || waitpid(other, &status, 0) != other || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        _exit(32);
}

// The moments a swap is cued on.
enum Cue {
    kNoSwap,
    kAtTheAnswer,    // as the file dialog answers, before the choice is taken
    kDuringReplace,  // while the question about replacing the existing file is open
    kDuringOtherTab, // while the question about another tab's unsaved edits is open
};

// The save roads.
enum Road { kSaveAs, kSaveEncrypted };

struct Cell {
    const char *name;
    Road road;
    Cue cue;
    bool otherTab; // another tab holds the chosen file with unsaved edits
};

// Hook state for the scripted dialogs: the swap runs while dialog number |g_swapOnDialog| (0-based) is open.
int g_dialogCount = 0;
int g_swapOnDialog = -1;
void SwapOnCue() {
    if (g_dialogCount++ == g_swapOnDialog)
        SwapAsTheOtherAccount();
}

// Failures collects what a cell found wrong, in words.
struct Failures {
    std::string text;
    void Check(bool ok, const std::string &what) {
        if (!ok)
            text += what + "\n";
    }
    void Equal(const std::string &expected, const std::string &actual, const std::string &what) {
        if (expected != actual)
            text += what + ": expected [" + expected + "], got [" + actual + "]\n";
    }
};

std::string Decrypted(const std::string &path) {
    const std::string image = peer::ReadWhole(path);
    VStringA plain, error;
    if (!FVDecryptDocument(reinterpret_cast<const uint8_t *>(image.data()),
                           static_cast<int32_t>(image.size()), "pw", &plain, &error))
        return "(not decrypted)";
    return Str(plain);
}

// RunCell runs |cell| with a fresh store and returns what it found wrong ("" for nothing).
std::string RunCell(const Cell &cell) {
    Failures f;
    Harness h;
    ScriptedDialogs dialogs;
    World world;
    if (!world.Make(h.sandbox.dir.path))
        return "the world could not be made";
    g_world = &world;
    g_dialogCount = 0;
    g_swapOnDialog = -1;
    ScriptedDialogs::during() = SwapOnCue;
    if (cell.otherTab) {
        h.Call("folvia.openFile", "{\"path\":" + Quote(world.doc) + "}");
        h.Call("folvia.updateContent", R"({"content":"the other tab's edit\n"})");
    }
    const std::string writer = h.Call("folvia.newTab", R"({"content":"the tab's text\n"})").Str("r.tabId");
    const bool swapped = cell.cue != kNoSwap;
    // The administrator's swap is made by the other account, whose link at the answer is not followed; an
    // ordinary user here swaps its own folder, and its own link is followed.
    const bool linkRefused = cell.cue == kAtTheAnswer && geteuid() == 0;
    const std::string refusal = world.sub + " is a symbolic link another account (" + OtherAccountWords() +
                                ") put in a folder others may write; it leads to " + world.priv +
                                "; not followed";
    // The person declines a question that names the private folder; else confirms every question.
    const bool declines = cell.cue == kAtTheAnswer;
    std::string answerText = "{}";
    if (cell.road == kSaveAs) {
        if (cell.cue == kAtTheAnswer)
            g_swapOnDialog = 0;
        ScriptedDialogs::answers() = {world.doc};
        h.Scripts("folvia.saveTabAs", "{\"tabId\":" + Quote(writer) + "}");
        bool ran = false;
        const std::vector<std::string> scripts = h.Pump(&ran);
        const Answer asked(scripts.empty() ? std::string("{}") : Message(scripts.back()));
        f.Check(ScriptedDialogs::shown().size() == 1 && !ScriptedDialogs::shown()[0].askBeforeReplacing,
                "the save dialog's own question is off");
        f.Check(!asked.Bool("r.ok"), "nothing is written before the questions");
        if (linkRefused) {
            f.Equal(refusal, asked.Str("r.error"), "the link is refused in words, before any question");
            f.Check(!asked.Has("r.replaces") && !asked.Has("r.heldBy"), "no question is asked");
            answerText = asked.text;
        } else {
            f.Equal(swapped && cell.cue == kAtTheAnswer ? world.priv : world.sub,
                    asked.Str("r.replaces.folder"),
                    "the replace question names the folder the name is really in");
            f.Check(asked.Bool("r.replaces.elsewhere") == (cell.cue == kAtTheAnswer),
                    "the question says when that is another folder than the chosen text's");
            f.Check(asked.Has("r.heldBy") == cell.otherTab, "the other tab's question comes with it");
            if (cell.cue == kDuringReplace || cell.cue == kDuringOtherTab)
                SwapAsTheOtherAccount(); // while the page asks
            if (!declines)
                answerText = h.Call("folvia.saveTabAs", "{\"tabId\":" + Quote(writer) +
                                                            ",\"confirmPath\":" + Quote(world.doc) + "}")
                                 .text;
        }
    } else {
        // The file dialog, then the replace question, then the other tab's question: each a dialog here.
        if (cell.cue == kAtTheAnswer)
            g_swapOnDialog = 0;
        if (cell.cue == kDuringReplace)
            g_swapOnDialog = 1;
        if (cell.cue == kDuringOtherTab)
            g_swapOnDialog = 2;
        ScriptedDialogs::answers() = {world.doc, declines ? "" : "replace", "save anyway"};
        h.Scripts("folvia.saveTabEncrypted", "{\"tabId\":" + Quote(writer) + ",\"password\":\"pw\"}");
        bool ran = false;
        const std::vector<std::string> scripts = h.Pump(&ran);
        answerText = scripts.empty() ? std::string("{}") : Message(scripts.back());
        const std::vector<ScriptedDialogs::Shown> &shown = ScriptedDialogs::shown();
        f.Check(!shown.empty() && !shown[0].askBeforeReplacing, "the save dialog's own question is off");
        if (linkRefused) {
            f.Equal(refusal, Answer(answerText).Str("r.error"), "the link is refused in words");
            f.Check(shown.size() == 1, "no question is asked about a link not followed");
        } else {
            f.Check(shown.size() >= 2 && shown[1].kind == kVDialogConfirm,
                    "the editor asks before replacing");
            if (shown.size() >= 2) {
                const std::string named = cell.cue == kAtTheAnswer ? "in the folder " + world.priv
                                                                   : "already exists in " + world.sub;
                f.Check(shown[1].message.find(named) != std::string::npos,
                        "the replace question names the folder the name is really in: " + shown[1].message);
            }
            f.Check(shown.size() == (declines        ? 2u
                                     : cell.otherTab ? 3u
                                                     : 2u),
                    "one question at a time, in order");
        }
        f.Check(FVBridgeGetState().pendingPassword.IsEmpty(), "no password is left pending");
    }
    ScriptedDialogs::during() = nullptr;
    const Answer answer(answerText);
    // Whatever happened, the private file is as it was, and nothing was made beside it.
    f.Equal(kPrivateText, ostest::ReadText(world.privateDoc), "the private file");
    struct stat info;
    f.Check(stat(world.privateDoc.c_str(), &info) == 0 && (info.st_mode & 07777) == 0600,
            "the private file's mode");
    const std::string kept = swapped ? world.away + "/doc.txt" : world.doc;
    if (!swapped) {
        f.Check(answer.Bool("r.ok"), "a confirmed save without a swap writes: " + answer.text);
        if (cell.road == kSaveAs)
            f.Equal(kTabText, ostest::ReadText(world.doc), "the file replaced");
        else
            f.Equal(kTabText, Decrypted(world.doc), "the file replaced, encrypted");
        f.Check(stat(world.doc.c_str(), &info) == 0 && (info.st_mode & 07777) == 0640, "its mode is kept");
        return f.text;
    }
    f.Check(!answer.Bool("r.ok"), "a swapped save writes nothing: " + answer.text);
    f.Equal(kOnDiskText, ostest::ReadText(kept), "the chosen file, moved away with its folder");
    if (cell.cue != kAtTheAnswer) {
        const std::string said = answer.Str("r.error");
        f.Equal("The folder " + world.sub + ", on the way to the chosen name, was moved to " + world.away +
                    ", and " + world.sub + " now stands for a symbolic link to " + world.priv + "; not saved",
                said, "the refusal says what changed");
    }
    return f.text;
}

// RunAs runs |cell| as |person| (the administrator: 0) in a child process, and returns what it found wrong.
std::string RunAs(uid_t person, const Cell &cell) {
    return ostest::RunInChild([&] {
               alarm(120);
               return BecomeAccount(person) ? RunCell(cell) : "could not become the person";
           })
        .Failures();
}

} // namespace

// A table of swaps cued on the dialog's answer and on each question, for Save As and Save Encrypted, with
// controls: 0 writes outside the chosen folder, the question names the folder the name is really in, and a
// swap after the answer is refused and named.
TEST(FVBridgeSaveChoiceTest, ASwapCuedOnTheAnswerOrAQuestionNeverWritesOutsideTheChosenFolder) {
    const Cell cells[] = {
        {"Save As, no swap", kSaveAs, kNoSwap, false},
        {"Save As, no swap, another tab's edits", kSaveAs, kNoSwap, true},
        {"Save As, swapped as the dialog answers", kSaveAs, kAtTheAnswer, false},
        {"Save As, swapped during the replace question", kSaveAs, kDuringReplace, false},
        {"Save As, swapped during both questions", kSaveAs, kDuringOtherTab, true},
        {"Save Encrypted, no swap", kSaveEncrypted, kNoSwap, false},
        {"Save Encrypted, no swap, another tab's edits", kSaveEncrypted, kNoSwap, true},
        {"Save Encrypted, swapped as the dialog answers", kSaveEncrypted, kAtTheAnswer, false},
        {"Save Encrypted, swapped during the replace question", kSaveEncrypted, kDuringReplace, false},
        {"Save Encrypted, swapped during the other tab's question", kSaveEncrypted, kDuringOtherTab, true},
    };
    std::vector<std::pair<uid_t, std::string>> people = {
        {geteuid(), geteuid() == 0 ? "administrator" : "user"}};
    if (geteuid() == 0)
        people.push_back({kPersonAccount, "ordinary user"});
    for (const auto &[person, who] : people)
        for (const Cell &cell : cells)
            EXPECT_EQ("", RunAs(person, cell)) << who << ", " << cell.name;
}

} // namespace savechoice
