// The dialog step and dropped files, with a scripted dialog runner in place of the platform's dialogs: every
// dialog kind with a choice and with cancel, the busy refusal, a request made while a dialog is open, the
// re-entry guard, shutdown with a request pending, the encrypted save's names and refusals, and the
// dropped-path queue.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Apps/Folvia/core/FVEncryptedDocument.h"
#include "Apps/Folvia/core/FVStoreSettings.h"
#include "FVBridgeTestSupport.h"
#include "PythonPeer.h"
#include "velora/VClasses/Base/VUtf8.h"

using bridgetest::Answer;
using bridgetest::Harness;
using bridgetest::Message;
using bridgetest::Quote;
using bridgetest::ScriptedDialogs;
using storetest::Str;

namespace {

// PumpAnswer runs one dialog step and returns the one message it delivered.
Answer PumpAnswer(Harness &h) {
    bool ran = false;
    std::vector<std::string> scripts = h.Pump(&ran);
    EXPECT_TRUE(ran);
    EXPECT_EQ(1u, scripts.size());
    return Answer(scripts.empty() ? std::string("{}") : Message(scripts.back()));
}

// Queue sends a request that must wait for the dialog step (no answer now).
void Queue(Harness &h, const std::string &method, const std::string &arguments = "{}") {
    EXPECT_TRUE(h.Scripts(method, arguments).empty()) << method;
}

} // namespace

TEST(FVBridgeDialogTest, OpenFileChosenAndCancelled) {
    Harness h;
    ScriptedDialogs dialogs;
    const std::string file = h.sandbox.File("picked.txt");
    ostest::WriteText(file, "picked\n");
    ScriptedDialogs::answers() = {file, ""};
    Queue(h, "folvia.pickAndOpenFile");
    Answer opened = PumpAnswer(h);
    ASSERT_EQ(1u, ScriptedDialogs::shown().size());
    EXPECT_EQ(kVDialogOpenFile, ScriptedDialogs::shown()[0].kind);
    EXPECT_EQ("Open", ScriptedDialogs::shown()[0].title);
    EXPECT_TRUE(opened.Bool("r.ok"));
    EXPECT_EQ("picked\n", opened.Str("r.session.active_tab.content"));
    EXPECT_EQ(file, opened.Str("r.recentFiles.0.path"));
    EXPECT_FALSE(opened.Has("r.error"));

    Queue(h, "folvia.pickAndOpenFile");
    EXPECT_EQ("{\"t\":\"res\",\"id\":2,\"r\":{\"cancelled\":true}}", PumpAnswer(h).text);
    EXPECT_EQ("", ScriptedDialogs::shown()[0].folder) << "an untitled tab: the chooser's own folder";
    EXPECT_EQ(h.sandbox.File(""), ScriptedDialogs::shown()[1].folder) << "the open file's folder";
    // Nothing pending any more: the step runs no dialog.
    bool ran = true;
    EXPECT_TRUE(h.Pump(&ran).empty());
    EXPECT_FALSE(ran);
}

TEST(FVBridgeDialogTest, SaveDialogNamesAndResults) {
    Harness h;
    ScriptedDialogs dialogs;
    const std::string target = h.sandbox.File("out.txt");
    // An untitled save offers new_note.txt and answers only after the dialog.
    ASSERT_TRUE(h.Call("folvia.newTab", R"({"content":"draft"})").Bool("r.ok"));
    ScriptedDialogs::answers() = {""};
    Queue(h, "folvia.saveTab", R"({"content":"draft 2"})");
    EXPECT_TRUE(PumpAnswer(h).Bool("r.cancelled"));
    ASSERT_EQ(1u, ScriptedDialogs::shown().size());
    EXPECT_EQ(kVDialogSaveFile, ScriptedDialogs::shown()[0].kind);
    EXPECT_EQ("Save", ScriptedDialogs::shown()[0].title);
    EXPECT_EQ("new_note.txt", ScriptedDialogs::shown()[0].defaultName);
    EXPECT_EQ("", ScriptedDialogs::shown()[0].folder);
    // Cancelled: the tab stays unsaved, with the content the request stored.
    Answer tab = h.Call("folvia.getTabContent");
    EXPECT_EQ("draft 2", tab.Str("r.tab.content"));
    EXPECT_TRUE(tab.Bool("r.tab.is_dirty"));
    EXPECT_EQ("", tab.Str("r.tab.file_path"));

    // Save as with a path offers its file name and never writes that path itself.
    const std::string offered = h.sandbox.File("a.md");
    ScriptedDialogs::answers() = {target};
    Queue(h, "folvia.saveTabAs", "{\"path\":" + Quote(offered) + ",\"content\":\"final\"}");
    Answer saved = PumpAnswer(h);
    EXPECT_EQ("a.md", ScriptedDialogs::shown()[1].defaultName);
    EXPECT_TRUE(saved.Bool("r.ok"));
    EXPECT_EQ(target, saved.Str("r.path"));
    EXPECT_TRUE(saved.Has("r.workspace.root_path"));
    EXPECT_EQ("final", peer::ReadWhole(target));
    EXPECT_NE(0, access(offered.c_str(), F_OK));

    // A pending name without a dot offers note.txt; no name at all offers document.txt.
    ScriptedDialogs::answers() = {"", ""};
    Queue(h, "folvia.saveTabAs", R"({"defaultName":"README"})");
    PumpAnswer(h);
    Queue(h, "folvia.saveTabAs", "{}");
    PumpAnswer(h);
    EXPECT_EQ("note.txt", ScriptedDialogs::shown()[2].defaultName);
    EXPECT_EQ(h.sandbox.File(""), ScriptedDialogs::shown()[2].folder) << "the saved file's folder";
    EXPECT_EQ("document.txt", ScriptedDialogs::shown()[3].defaultName);

    // A store failure after the dialog answers "ok": false with its text.
    ScriptedDialogs::answers() = {target + "/inside.txt"}; // below a file: no folder can be made
    Queue(h, "folvia.saveTabAs", "{}");
    Answer failed = PumpAnswer(h);
    EXPECT_FALSE(failed.Bool("r.ok"));
    EXPECT_EQ("Failed to write file atomically (Not a directory)", failed.Str("r.error"));
}

TEST(FVBridgeDialogTest, SaveOverAFileAnotherTabHoldsUnsavedWaitsForThePage) {
    Harness h;
    ScriptedDialogs dialogs;
    const std::string file = h.sandbox.File("shared.txt");
    ostest::WriteText(file, "on disk\n");
    Answer holder = h.Call("folvia.openFile", "{\"path\":" + Quote(file) + "}");
    const std::string holderId = holder.Str("r.tabId");
    ASSERT_TRUE(h.Call("folvia.updateContent", "{\"content\":\"holder's edit\\n\"}").Bool("r.ok"));
    Answer writer = h.Call("folvia.newTab", R"({"content":"writer's text\n"})");
    const std::string writerId = writer.Str("r.tabId");

    // The dialog's choice is held back: nothing written, the page told which tab holds the file.
    ScriptedDialogs::answers() = {file};
    Queue(h, "folvia.saveTabAs", "{\"tabId\":" + Quote(writerId) + "}");
    Answer held = PumpAnswer(h);
    EXPECT_FALSE(held.Bool("r.ok"));
    EXPECT_EQ(file, held.Str("r.path"));
    EXPECT_EQ(holderId, held.Str("r.heldBy.tabId"));
    EXPECT_EQ("shared.txt", held.Str("r.heldBy.title"));
    EXPECT_EQ("on disk\n", peer::ReadWhole(file));

    // Only the held choice for that tab is written: another tab, or another path, is refused and uses it up.
    const struct {
        const char *name;
        std::string tabId;
        std::string path;
    } refused[] = {{"another tab", holderId, file}, {"another path", writerId, file + ".x"}};
    for (const auto &r : refused) {
        ScriptedDialogs::answers() = {file};
        Queue(h, "folvia.saveTabAs", "{\"tabId\":" + Quote(writerId) + "}");
        PumpAnswer(h);
        Answer answer = h.Call("folvia.saveTabAs",
                               "{\"tabId\":" + Quote(r.tabId) + ",\"confirmPath\":" + Quote(r.path) + "}");
        EXPECT_FALSE(answer.Bool("r.ok")) << r.name;
        EXPECT_EQ("No file chosen for this save", answer.Str("r.error")) << r.name;
        Answer again = h.Call("folvia.saveTabAs",
                              "{\"tabId\":" + Quote(writerId) + ",\"confirmPath\":" + Quote(file) + "}");
        EXPECT_FALSE(again.Bool("r.ok")) << r.name << ": used up";
        EXPECT_EQ("on disk\n", peer::ReadWhole(file)) << r.name;
        EXPECT_NE(0, access((file + ".x").c_str(), F_OK)) << r.name;
    }

    // Confirmed: written; the holder keeps its text, still modified, and its own save finds the file changed.
    ScriptedDialogs::answers() = {file};
    Queue(h, "folvia.saveTabAs", "{\"tabId\":" + Quote(writerId) + "}");
    PumpAnswer(h);
    Answer saved =
        h.Call("folvia.saveTabAs", "{\"tabId\":" + Quote(writerId) + ",\"confirmPath\":" + Quote(file) + "}");
    EXPECT_TRUE(saved.Bool("r.ok")) << saved.text;
    EXPECT_EQ(file, saved.Str("r.path"));
    EXPECT_EQ("writer's text\n", peer::ReadWhole(file));
    Answer kept = h.Call("folvia.getTabContent", "{\"tabId\":" + Quote(holderId) + "}");
    EXPECT_EQ("holder's edit\n", kept.Str("r.tab.content"));
    EXPECT_TRUE(kept.Bool("r.tab.is_dirty"));
    Answer conflict = h.Call("folvia.saveTab", "{\"tabId\":" + Quote(holderId) + "}");
    EXPECT_FALSE(conflict.Bool("r.ok"));
    EXPECT_EQ("changed", conflict.Str("r.conflict"));
    EXPECT_EQ("writer's text\n", peer::ReadWhole(file));

    // A file whose other tab has nothing unsaved is still an existing file: only the editor's question about
    // replacing it waits for the page, and its confirmation writes it. (The holder's unsaved text is let go:
    // a reload over it is confirmed.)
    ASSERT_TRUE(
        h.Call("folvia.reloadTab", "{\"tabId\":" + Quote(holderId) + ",\"confirmed\":true}").Bool("r.ok"));
    ScriptedDialogs::answers() = {file};
    Queue(h, "folvia.saveTabAs", "{\"tabId\":" + Quote(writerId) + ",\"content\":\"third\\n\"}");
    Answer asked = PumpAnswer(h);
    EXPECT_FALSE(asked.Bool("r.ok"));
    EXPECT_FALSE(asked.Has("r.heldBy"));
    EXPECT_EQ(file, asked.Str("r.replaces.file"));
    EXPECT_EQ("writer's text\n", peer::ReadWhole(file));
    EXPECT_TRUE(
        h.Call("folvia.saveTabAs", "{\"tabId\":" + Quote(writerId) + ",\"confirmPath\":" + Quote(file) + "}")
            .Bool("r.ok"));
    EXPECT_EQ("third\n", peer::ReadWhole(file));
}

// Save As onto a link to a file another tab holds with unsaved edits: the question comes first and names the
// file the link leads to; confirmed, that file is written and the link stays a link.
TEST(FVBridgeDialogTest, SaveAsOntoALinkAsksForTheTabHoldingTheFileItLeadsTo) {
    Harness h;
    ScriptedDialogs dialogs;
    const std::string target = h.sandbox.File("target.txt");
    const std::string link = h.sandbox.File("lnk.txt");
    ostest::WriteText(target, "on disk\n");
    ASSERT_EQ(0, symlink("target.txt", link.c_str()));
    Answer holder = h.Call("folvia.openFile", "{\"path\":" + Quote(target) + "}");
    ASSERT_TRUE(h.Call("folvia.updateContent", "{\"content\":\"holder's edit\\n\"}").Bool("r.ok"));
    const std::string writerId = h.Call("folvia.newTab", R"({"content":"writer's text\n"})").Str("r.tabId");

    ScriptedDialogs::answers() = {link};
    Queue(h, "folvia.saveTabAs", "{\"tabId\":" + Quote(writerId) + "}");
    Answer held = PumpAnswer(h);
    EXPECT_FALSE(held.Bool("r.ok"));
    EXPECT_EQ(link, held.Str("r.path"));
    EXPECT_EQ(holder.Str("r.tabId"), held.Str("r.heldBy.tabId"));
    EXPECT_EQ(target, held.Str("r.heldBy.file"));
    EXPECT_EQ("on disk\n", peer::ReadWhole(target));

    Answer saved =
        h.Call("folvia.saveTabAs", "{\"tabId\":" + Quote(writerId) + ",\"confirmPath\":" + Quote(link) + "}");
    EXPECT_TRUE(saved.Bool("r.ok")) << saved.text;
    EXPECT_EQ("writer's text\n", peer::ReadWhole(target));
    struct stat info;
    ASSERT_EQ(0, lstat(link.c_str(), &info));
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// A choice held back while the page asks is written as the dialog's answer took it: the chosen file's folder
// renamed away and a link to a private folder (holding a file of the chosen name) put in its place meanwhile,
// the confirmed save is refused in words that say so and writes nothing there; with the folder back, the
// next dialog's choice is written.
TEST(FVBridgeDialogTest, AHeldSaveAsChoiceIsWrittenWhereTheDialogAnswered) {
    Harness h;
    ScriptedDialogs dialogs;
    const std::string folder = h.sandbox.File("docs");
    const std::string away = h.sandbox.File("docs-away");
    const std::string priv = h.sandbox.File("private");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    ASSERT_EQ(0, mkdir(priv.c_str(), 0700));
    const std::string file = folder + "/shared.txt";
    ostest::WriteText(file, "on disk\n");
    ostest::WriteText(priv + "/shared.txt", "private\n");
    ASSERT_FALSE(h.Call("folvia.openFile", "{\"path\":" + Quote(file) + "}").Str("r.tabId").empty());
    ASSERT_TRUE(h.Call("folvia.updateContent", "{\"content\":\"holder's edit\\n\"}").Bool("r.ok"));
    const std::string writerId = h.Call("folvia.newTab", R"({"content":"writer's text\n"})").Str("r.tabId");

    ScriptedDialogs::answers() = {file};
    Queue(h, "folvia.saveTabAs", "{\"tabId\":" + Quote(writerId) + "}");
    ASSERT_EQ(file, PumpAnswer(h).Str("r.path"));
    ASSERT_EQ(0, rename(folder.c_str(), away.c_str()));
    ASSERT_EQ(0, symlink(priv.c_str(), folder.c_str()));
    Answer refused =
        h.Call("folvia.saveTabAs", "{\"tabId\":" + Quote(writerId) + ",\"confirmPath\":" + Quote(file) + "}");
    EXPECT_FALSE(refused.Bool("r.ok"));
    EXPECT_EQ("The folder " + folder + ", on the way to the chosen name, was moved to " + away + ", and " +
                  folder + " now stands for a symbolic link to " + priv + "; not saved",
              refused.Str("r.error"));
    EXPECT_EQ("private\n", peer::ReadWhole(priv + "/shared.txt"));
    EXPECT_EQ("on disk\n", peer::ReadWhole(away + "/shared.txt"));

    ASSERT_EQ(0, unlink(folder.c_str()));
    ASSERT_EQ(0, rename(away.c_str(), folder.c_str()));
    ScriptedDialogs::answers() = {file};
    Queue(h, "folvia.saveTabAs", "{\"tabId\":" + Quote(writerId) + "}");
    PumpAnswer(h);
    Answer saved =
        h.Call("folvia.saveTabAs", "{\"tabId\":" + Quote(writerId) + ",\"confirmPath\":" + Quote(file) + "}");
    EXPECT_TRUE(saved.Bool("r.ok")) << saved.text;
    EXPECT_EQ("writer's text\n", peer::ReadWhole(file));
    EXPECT_EQ("private\n", peer::ReadWhole(priv + "/shared.txt"));
}

// A plain Save of a tab whose file another tab holds with unsaved edits asks as Save As does, whatever name
// led to it (here: one tab opened the link, the other the file it leads to); the save sent again with the
// path confirmed writes the file, and the link stays a link.
TEST(FVBridgeDialogTest, APlainSaveThroughALinkAsksForTheTabHoldingTheFile) {
    Harness h;
    const std::string target = h.sandbox.File("target.txt");
    const std::string link = h.sandbox.File("lnk.txt");
    ostest::WriteText(target, "on disk\n");
    ASSERT_EQ(0, symlink("target.txt", link.c_str()));
    Answer holder = h.Call("folvia.openFile", "{\"path\":" + Quote(target) + "}");
    ASSERT_TRUE(h.Call("folvia.updateContent", "{\"content\":\"holder's edit\\n\"}").Bool("r.ok"));
    const std::string writerId = h.Call("folvia.openFile", "{\"path\":" + Quote(link) + "}").Str("r.tabId");
    ASSERT_NE(holder.Str("r.tabId"), writerId);
    const std::string save = "{\"tabId\":" + Quote(writerId) + ",\"content\":\"writer's text\\n\"";

    Answer held = h.Call("folvia.saveTab", save + "}");
    EXPECT_FALSE(held.Bool("r.ok")) << held.text;
    EXPECT_EQ(link, held.Str("r.path"));
    EXPECT_EQ(holder.Str("r.tabId"), held.Str("r.heldBy.tabId"));
    EXPECT_EQ(target, held.Str("r.heldBy.file"));
    EXPECT_EQ("on disk\n", peer::ReadWhole(target));

    // A confirmation of another path is no confirmation.
    EXPECT_FALSE(h.Call("folvia.saveTab", save + ",\"confirmHeld\":" + Quote(target) + "}").Bool("r.ok"));
    EXPECT_EQ("on disk\n", peer::ReadWhole(target));
    Answer saved = h.Call("folvia.saveTab", save + ",\"confirmHeld\":" + Quote(link) + "}");
    EXPECT_TRUE(saved.Bool("r.ok")) << saved.text;
    EXPECT_EQ("writer's text\n", peer::ReadWhole(target));
    struct stat info;
    ASSERT_EQ(0, lstat(link.c_str(), &info));
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// The page's look at a tab's file says what the name stands for once it is no longer the file the tab read
// (a link that appeared), and says nothing of it for a plain change. A reload reads nothing through the link:
// it answers what the name stands for now, and the look goes on saying it.
TEST(FVBridgeDialogTest, TheFileCheckSaysWhatANameStandsForNow) {
    Harness h;
    const std::string doc = h.sandbox.File("doc.txt");
    const std::string other = h.sandbox.File("other.txt");
    ostest::WriteText(doc, "doc\n");
    ostest::WriteText(other, "other\n");
    const std::string id = h.Call("folvia.openFile", "{\"path\":" + Quote(doc) + "}").Str("r.tabId");
    const std::string check = "{\"path\":" + Quote(doc) + ",\"tabId\":" + Quote(id) + "}";
    ostest::WriteText(doc, "doc, rewritten by another program\n");
    Answer rewritten = h.Call("folvia.checkFileModified", check);
    EXPECT_TRUE(rewritten.Bool("r.changed"));
    EXPECT_EQ("<none>", rewritten.Str("r.nameNow"));
    // A write of the same length with its times put back is another state of the file: the page tells it.
    struct stat was;
    ASSERT_EQ(0, stat(doc.c_str(), &was));
    ostest::WriteText(doc, "doc, REWRITTEN by another program\n");
    const struct timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(0, utimensat(AT_FDCWD, doc.c_str(), times, 0));
    Answer again = h.Call("folvia.checkFileModified", check);
    EXPECT_NE("<none>", rewritten.Str("r.state"));
    EXPECT_NE(rewritten.Str("r.state"), again.Str("r.state"));
    ASSERT_EQ(0, unlink(doc.c_str()));
    ASSERT_EQ(0, symlink("other.txt", doc.c_str()));
    Answer linked = h.Call("folvia.checkFileModified", check);
    EXPECT_TRUE(linked.Bool("r.changed"));
    EXPECT_EQ("a symbolic link to " + other, linked.Str("r.nameNow"));
    Answer refused = h.Call("folvia.reloadTab", "{\"tabId\":" + Quote(id) + "}");
    EXPECT_FALSE(refused.Bool("r.ok")) << refused.text;
    EXPECT_EQ("The file's name now stands for a symbolic link to " + other +
                  "; not reloaded; use Save As to save a copy",
              refused.Str("r.error"));
    Answer after = h.Call("folvia.checkFileModified", check);
    EXPECT_TRUE(after.Bool("r.changed"));
    EXPECT_EQ("a symbolic link to " + other, after.Str("r.nameNow"));
    EXPECT_EQ("other\n", peer::ReadWhole(other));
}

TEST(FVBridgeDialogTest, FolderDialogsRememberTheirFolders) {
    Harness h;
    ScriptedDialogs dialogs;
    VI18nSetLang(kVI18nChinese); // the titles as the Chinese interface shows them
    const std::string folder = h.sandbox.File("work");
    mkdir(folder.c_str(), 0700);
    ostest::WriteText(folder + "/inside.txt", "x");
    ScriptedDialogs::answers() = {folder, folder.substr(0, folder.rfind('/')) + "//./work", ""};
    Queue(h, "folvia.pickWorkspaceDir");
    Answer workspace = PumpAnswer(h);
    EXPECT_EQ("选择文件夹作为工作区 (Folder as Workspace)", ScriptedDialogs::shown()[0].title);
    const std::string head = "{\"t\":\"res\",\"id\":1,\"r\":{\"ok\":true,\"workspace\":";
    EXPECT_EQ(head, workspace.text.substr(0, head.size()));
    EXPECT_EQ("work", workspace.Str("r.workspace.root_name"));
    EXPECT_EQ("inside.txt", workspace.Str("r.workspace.entries.0.name"));
    Queue(h, "folvia.pickSearchDir");
    Answer search = PumpAnswer(h);
    EXPECT_EQ("选择跨文件搜索目录 (Find in Files)", ScriptedDialogs::shown()[1].title);
    EXPECT_EQ(folder, search.Str("r.path")) << "normalised";
    Queue(h, "folvia.pickSearchDir");
    EXPECT_TRUE(PumpAnswer(h).Bool("r.cancelled"));
    // The same folder chosen twice is remembered once.
    FVBridgeState &state = FVBridgeGetState();
    ASSERT_EQ(1, state.rememberedCount);
    EXPECT_EQ(folder, Str(state.remembered[0]));
}

TEST(FVBridgeDialogTest, RememberedFoldersKeepTheLast32) {
    Harness h;
    FVBridge::RememberDir("");
    FVBridge::RememberDir(nullptr);
    EXPECT_EQ(0, FVBridgeGetState().rememberedCount);
    for (int i = 0; i < 33; ++i)
        FVBridge::RememberDir(("/tmp//dir" + std::to_string(i)).c_str());
    FVBridge::RememberDir("/tmp/dir32");
    FVBridge::RememberDir("/tmp/DIR32"); // case matters
    FVBridgeState &state = FVBridgeGetState();
    ASSERT_EQ(32, state.rememberedCount);
    EXPECT_EQ("/tmp/dir2", Str(state.remembered[0]));
    EXPECT_EQ("/tmp/dir32", Str(state.remembered[30]));
    EXPECT_EQ("/tmp/DIR32", Str(state.remembered[31]));
}

TEST(FVBridgeDialogTest, ReplaceInFilesConfirmationRunsInTheChosenFolder) {
    Harness h;
    ScriptedDialogs dialogs;
    const std::string root = h.sandbox.File("tree");
    mkdir(root.c_str(), 0700);
    ostest::WriteText(root + "/a.txt", "alpha beta alpha\n");
    FVSearchOptions options;
    VBridgeReply reply = VWebShellWin::NewReply(&h.shell, 41);
    VI18nSetLang(kVI18nChinese);
    ASSERT_TRUE(FVBridgeQueueReplaceConfirm(VStringA("alpha"), VStringA("omega"), VStringA("*.txt"), true,
                                            options, VStringA(root.c_str()), &reply));
    VBridgeReply busy = VWebShellWin::NewReply(&h.shell, 42);
    EXPECT_FALSE(FVBridgeQueueReplaceConfirm(VStringA("x"), VStringA("y"), VStringA(""), true, options,
                                             VStringA(), &busy));
    VBridgeReply::Release(&busy);
    ScriptedDialogs::answers() = {root + "/./"};
    Answer replaced = PumpAnswer(h);
    EXPECT_EQ("确认跨文件替换目录 (Replace in Files)", ScriptedDialogs::shown()[0].title);
    EXPECT_EQ(root, ScriptedDialogs::shown()[0].folder) << "the chooser starts in the folder asked for";
    EXPECT_TRUE(replaced.Bool("r.ok")) << replaced.text;
    EXPECT_EQ(2, replaced.Num("r.replaced_total"));
    EXPECT_EQ("omega beta omega\n", peer::ReadWhole(root + "/a.txt"));
    EXPECT_EQ(root + "/", Str(FVBridgeGetState().remembered[0])) << "normalised, remembered";

    reply = VWebShellWin::NewReply(&h.shell, 43);
    VI18nSetLang(kVI18nEnglish);
    ASSERT_TRUE(FVBridgeQueueReplaceConfirm(VStringA("omega"), VStringA("x"), VStringA(""), true, options,
                                            VStringA(), &reply));
    ScriptedDialogs::answers() = {""};
    EXPECT_EQ("{\"t\":\"res\",\"id\":43,\"r\":{\"ok\":false,\"cancelled\":true,\"error\":\"Cancelled\"}}",
              PumpAnswer(h).text);
    EXPECT_EQ("Replace in Files", ScriptedDialogs::shown()[1].title) << "the English interface's title";
    EXPECT_EQ("omega beta omega\n", peer::ReadWhole(root + "/a.txt"));
}

// The chooser opens at the panel's folder; a different folder chosen there is the one rewritten, and the
// answer names it, so that the page can show the folder that changed. The folder asked for stays as it was,
// and runs at once later only once it has itself been chosen.
TEST(FVBridgeDialogTest, ReplaceInFilesAnswerNamesTheFolderChosenInTheChooser) {
    Harness h;
    ScriptedDialogs dialogs;
    const std::string asked = h.sandbox.File("fa");
    const std::string chosen = h.sandbox.File("fb");
    mkdir(asked.c_str(), 0700);
    mkdir(chosen.c_str(), 0700);
    ostest::WriteText(asked + "/a.txt", "x\n");
    ostest::WriteText(chosen + "/b.txt", "x\n");
    const std::string request = R"({"rootDir":")" + asked + R"(","query":"x","replacement":"y"})";
    ScriptedDialogs::answers() = {chosen};
    Queue(h, "folvia.replaceInFiles", request);
    Answer replaced = PumpAnswer(h);
    ASSERT_EQ(1u, ScriptedDialogs::shown().size());
    EXPECT_EQ(asked, ScriptedDialogs::shown()[0].folder);
    EXPECT_TRUE(replaced.Bool("r.ok")) << replaced.text;
    EXPECT_EQ(chosen, replaced.Str("r.root"));
    EXPECT_EQ(1, replaced.Num("r.replaced_total"));
    EXPECT_EQ("y\n", peer::ReadWhole(chosen + "/b.txt"));
    EXPECT_EQ("x\n", peer::ReadWhole(asked + "/a.txt"));

    // The folder asked for was not confirmed: asked for again. The chosen one runs at once, and says so.
    ScriptedDialogs::answers() = {""};
    Queue(h, "folvia.replaceInFiles", request);
    EXPECT_TRUE(PumpAnswer(h).Bool("r.cancelled"));
    Answer again =
        h.Call("folvia.replaceInFiles", R"({"rootDir":")" + chosen + R"(","query":"y","replacement":"z"})");
    EXPECT_EQ(chosen, again.Str("r.root")) << again.text;
    EXPECT_EQ("z\n", peer::ReadWhole(chosen + "/b.txt"));
    EXPECT_EQ("x\n", peer::ReadWhole(asked + "/a.txt"));
}

TEST(FVBridgeDialogTest, EncryptedSaveNamesWhatItWrites) {
    Harness h;
    ScriptedDialogs dialogs;
    VI18nSetLang(kVI18nChinese); // the titles as the Chinese interface shows them
    ASSERT_TRUE(h.Call("folvia.newTab", R"({"content":"secret"})").Bool("r.ok"));
    // "vault" gets the suffix; "old.zvenc.bak" already holds it; no name at all is secret_note.zvenc.
    ScriptedDialogs::answers() = {"", "", ""};
    Queue(h, "folvia.saveTabEncrypted", R"({"password":"pw","defaultName":"vault"})");
    EXPECT_TRUE(PumpAnswer(h).Bool("r.cancelled"));
    Queue(h, "folvia.saveTabEncrypted", R"({"password":"pw","defaultName":"old.zvenc.bak"})");
    PumpAnswer(h);
    Queue(h, "folvia.saveTabEncrypted", R"({"password":"pw"})");
    PumpAnswer(h);
    ASSERT_EQ(3u, ScriptedDialogs::shown().size());
    EXPECT_EQ("保存 AES-256 加密文档 (.zvenc)", ScriptedDialogs::shown()[0].title);
    EXPECT_EQ("vault.zvenc", ScriptedDialogs::shown()[0].defaultName);
    EXPECT_EQ("old.zvenc.bak", ScriptedDialogs::shown()[1].defaultName);
    EXPECT_EQ("secret_note.zvenc", ScriptedDialogs::shown()[2].defaultName);
    EXPECT_TRUE(FVBridgeGetState().pendingPassword.IsEmpty());

    // The name chosen is the name written: notes.txt, not notes.txt.zvenc, and no further question.
    const std::string notes = h.sandbox.File("notes.txt");
    ScriptedDialogs::answers() = {notes};
    Queue(h, "folvia.saveTabEncrypted", R"({"password":"pw"})");
    Answer saved = PumpAnswer(h);
    EXPECT_TRUE(saved.Bool("r.ok")) << saved.text;
    EXPECT_EQ(notes, saved.Str("r.path"));
    EXPECT_EQ(4u, ScriptedDialogs::shown().size());
    EXPECT_EQ(std::string("ZVENC1\0\0", 8), peer::ReadWhole(notes).substr(0, 8));
    EXPECT_NE(0, access((notes + ".zvenc").c_str(), F_OK));
    EXPECT_FALSE(saved.Has("r.plainBeside")) << "an untitled tab had no plain file";
    EXPECT_FALSE(saved.Has("r.plainReplaced"));
}

namespace {

// EncryptedText decrypts the file |path| with |password|; "(not decrypted)" when it cannot.
std::string EncryptedText(const std::string &path, const char *password) {
    const std::string image = peer::ReadWhole(path);
    VStringA plain, error;
    if (!FVDecryptDocument(reinterpret_cast<const uint8_t *>(image.data()),
                           static_cast<int32_t>(image.size()), password, &plain, &error))
        return "(not decrypted)";
    return Str(plain);
}

} // namespace

TEST(FVBridgeDialogTest, EncryptedSaveOfAPlainFileSaysWhetherThePlainFileStays) {
    Harness h;
    ScriptedDialogs dialogs;
    // The tab's own file, with a second name, chosen in the dialog (the editor asks before replacing it): that
    // file is the one written, where it stands, so neither name keeps the plaintext.
    const std::string own = h.sandbox.File("h1.txt");
    const std::string second = h.sandbox.File("h1-second.txt");
    ostest::WriteText(own, "plain secret\n");
    ASSERT_EQ(0, link(own.c_str(), second.c_str()));
    ASSERT_TRUE(h.Call("folvia.openFile", "{\"path\":" + Quote(own) + "}").Bool("r.ok"));
    ScriptedDialogs::answers() = {own, "replace"};
    Queue(h, "folvia.saveTabEncrypted", R"({"password":"pw"})");
    Answer replaced = PumpAnswer(h);
    EXPECT_TRUE(replaced.Bool("r.ok")) << replaced.text;
    EXPECT_EQ(own, replaced.Str("r.path"));
    EXPECT_TRUE(replaced.Bool("r.plainReplaced")) << replaced.text;
    EXPECT_FALSE(replaced.Has("r.plainBeside"));
    EXPECT_EQ("plain secret\n", EncryptedText(own, "pw"));
    EXPECT_EQ(peer::ReadWhole(own), peer::ReadWhole(second));
    EXPECT_NE(0, access((own + ".zvenc").c_str(), F_OK));

    // Another plain file saved encrypted under the proposed name: it stays beside the encrypted one, as it
    // was.
    const std::string plain = h.sandbox.File("p.txt");
    ostest::WriteText(plain, "plain two\n");
    ASSERT_TRUE(h.Call("folvia.openFile", "{\"path\":" + Quote(plain) + "}").Bool("r.ok"));
    ScriptedDialogs::answers() = {plain + ".zvenc"};
    Queue(h, "folvia.saveTabEncrypted", R"({"password":"pw2","defaultName":"p.txt.zvenc"})");
    Answer beside = PumpAnswer(h);
    EXPECT_TRUE(beside.Bool("r.ok")) << beside.text;
    EXPECT_EQ(plain, beside.Str("r.plainBeside"));
    EXPECT_FALSE(beside.Has("r.plainReplaced"));
    EXPECT_EQ("plain two\n", peer::ReadWhole(plain));
    EXPECT_EQ("plain two\n", EncryptedText(plain + ".zvenc", "pw2"));

    // The encrypted tab saved again under a new name: the file it had was encrypted, nothing is said of it.
    ScriptedDialogs::answers() = {h.sandbox.File("p2.zvenc")};
    Queue(h, "folvia.saveTabEncrypted", R"({"password":"pw3"})");
    Answer again = PumpAnswer(h);
    EXPECT_TRUE(again.Bool("r.ok")) << again.text;
    EXPECT_FALSE(again.Has("r.plainBeside"));
    EXPECT_FALSE(again.Has("r.plainReplaced"));
}

TEST(FVBridgeDialogTest, EncryptedSaveOfABinaryTabIsRefusedBeforeAnythingIsAsked) {
    Harness h;
    ScriptedDialogs dialogs;
    const std::string binary = h.sandbox.File("image.bin");
    ostest::WriteText(binary, std::string("GIF\0\x01\x02", 6));
    ASSERT_TRUE(h.Call("folvia.openFile", "{\"path\":" + Quote(binary) + "}").Bool("r.ok"));
    Answer refused = h.Call("folvia.saveTabEncrypted", R"({"password":"pw"})");
    EXPECT_FALSE(refused.Bool("r.ok"));
    EXPECT_EQ("Binary file: opened read-only, it is not saved as text", refused.Str("r.error"));
    EXPECT_TRUE(ScriptedDialogs::shown().empty());
    EXPECT_EQ(kFVDialogNone, FVBridgeGetState().pendingKind);
    EXPECT_TRUE(FVBridgeGetState().pendingPassword.IsEmpty());
    EXPECT_EQ(std::string("GIF\0\x01\x02", 6), peer::ReadWhole(binary));
}

TEST(FVBridgeDialogTest, BusyLaterTurnReentryAndShutdown) {
    Harness h;
    ScriptedDialogs dialogs;
    Queue(h, "folvia.pickAndOpenFile");
    std::vector<std::string> busy = h.Scripts("folvia.pickSearchDir", "{}");
    ASSERT_EQ(1u, busy.size());
    EXPECT_EQ("{\"t\":\"err\",\"id\":2,\"c\":\"EBUSY\",\"e\":\"对话框正忙\"}", Message(busy[0]));
    // Not ready: nothing happens.
    EXPECT_FALSE(FVBridge::PumpDialogs(&h.shell, false));
    EXPECT_FALSE(FVBridge::PumpDialogs(nullptr, true));
    EXPECT_EQ(kFVDialogOpenFile, FVBridgeGetState().pendingKind);

    // While the open dialog shows, the page asks for a folder dialog: accepted (the first request was taken
    // over before the dialog opened), and the step does not run again inside the dialog's nested loop.
    static Harness *current;
    static std::vector<std::string> during;
    static bool nestedRan;
    current = &h;
    during.clear();
    nestedRan = true;
    ScriptedDialogs::during() = [] {
        ScriptedDialogs::during() = nullptr;
        VWebShellWin::Dispatch(&current->shell, current->Request("folvia.pickSearchDir", "{}").c_str());
        nestedRan = FVBridge::PumpDialogs(&current->shell, true);
        for (const std::string &s : current->view->TakeScripts())
            during.push_back(s);
    };
    const std::string folder = h.sandbox.dir.path;
    ScriptedDialogs::answers() = {"", folder};
    EXPECT_TRUE(PumpAnswer(h).Bool("r.cancelled"));
    EXPECT_TRUE(during.empty()) << "the queued request got no answer inside the dialog";
    EXPECT_FALSE(nestedRan);
    EXPECT_EQ(kFVDialogSearchDir, FVBridgeGetState().pendingKind);
    Answer later = PumpAnswer(h);
    EXPECT_EQ(folder, later.Str("r.path"));
    EXPECT_EQ(2u, ScriptedDialogs::shown().size());

    // Shutdown with a request queued: the page hears EDROPPED and the password is gone.
    ASSERT_TRUE(h.Call("folvia.newTab", R"({"content":"s"})").Bool("r.ok"));
    Queue(h, "folvia.saveTabEncrypted", R"({"password":"hunter2"})");
    EXPECT_FALSE(FVBridgeGetState().pendingPassword.IsEmpty());
    h.view->TakeScripts();
    FVBridge::Shutdown();
    std::vector<std::string> dropped = h.view->TakeScripts();
    ASSERT_EQ(1u, dropped.size());
    EXPECT_NE(std::string::npos, Message(dropped[0]).find("\"c\":\"EDROPPED\""));
    EXPECT_TRUE(FVBridgeGetState().pendingPassword.IsEmpty());
    EXPECT_EQ(kFVDialogNone, FVBridgeGetState().pendingKind);
    FVBridge::Shutdown(); // twice is fine
}

TEST(FVBridgeDialogTest, DroppedPathsWaitForTheFirstStateThenGoOutTogether) {
    Harness h;
    FVBridge::QueueDroppedPath(VStringA(""));
    FVBridge::QueueDroppedPath(VStringA("/a/one.txt"));
    FVBridge::QueueDroppedPath(VStringA("/b/two \"quoted\".txt"));
    FVBridge::QueueDroppedPath(VStringA("/c/three.txt"));
    EXPECT_TRUE(h.Pump().empty()) << "the page has not asked for its state";
    EXPECT_EQ(3, FVBridgeGetState().droppedCount);
    h.Call("folvia.state");
    std::vector<std::string> event = h.Pump();
    ASSERT_EQ(1u, event.size());
    EXPECT_EQ("{\"t\":\"evt\",\"n\":\"folvia.filesDropped\",\"d\":{\"paths\":[\"/a/one.txt\","
              "\"/b/two \\\"quoted\\\".txt\",\"/c/three.txt\"]}}",
              Message(event[0]));
    EXPECT_EQ(0, FVBridgeGetState().droppedCount);
    EXPECT_TRUE(h.Pump().empty());
    // At most 32 wait; the rest are ignored until the queue went out.
    for (int i = 0; i < 40; ++i)
        FVBridge::QueueDroppedPath(VStringA(("/p" + std::to_string(i)).c_str()));
    EXPECT_EQ(32, FVBridgeGetState().droppedCount);
    event = h.Pump();
    ASSERT_EQ(1u, event.size());
    EXPECT_NE(std::string::npos, Message(event[0]).find("\"/p31\"]"));
    EXPECT_EQ(std::string::npos, Message(event[0]).find("\"/p32\""));
    // Command-line paths beyond the limit are counted, added up until the page hears of them, alone or with
    // paths.
    FVBridge::NotePathsNotOpened(3);
    FVBridge::NotePathsNotOpened(0);
    FVBridge::NotePathsNotOpened(-2);
    FVBridge::NotePathsNotOpened(1);
    event = h.Pump();
    ASSERT_EQ(1u, event.size());
    EXPECT_EQ("{\"t\":\"evt\",\"n\":\"folvia.filesDropped\",\"d\":{\"paths\":[],\"notOpened\":4}}",
              Message(event[0]));
    FVBridge::QueueDroppedPath(VStringA("/d/four.txt"));
    FVBridge::NotePathsNotOpened(2);
    event = h.Pump();
    ASSERT_EQ(1u, event.size());
    EXPECT_EQ(
        "{\"t\":\"evt\",\"n\":\"folvia.filesDropped\",\"d\":{\"paths\":[\"/d/four.txt\"],\"notOpened\":2}}",
        Message(event[0]));
    EXPECT_TRUE(h.Pump().empty());
    // Shutdown clears the flag and the queue.
    FVBridge::QueueDroppedPath(VStringA("/late"));
    FVBridge::NotePathsNotOpened(5);
    FVBridge::Shutdown();
    EXPECT_EQ(0, FVBridgeGetState().pathsNotOpened);
    EXPECT_EQ(0, FVBridgeGetState().droppedCount);
    EXPECT_EQ(0, FVBridgeGetState().pageReadyForDrops);
}

TEST(FVBridgeDialogTest, NamesThatAreNotUtf8AreRefusedByName) {
    const struct {
        const char *name;
        const char *bytes;
        const char *shown;
    } names[] = {
        {"Latin-1 e acute", "/d/caf\xE9.txt", "/d/caf\\xE9.txt"},
        {"valid UTF-8 kept", "/d/caf\xC3\xA9 \xE6\x97\xA5.txt", "/d/caf\xC3\xA9 \xE6\x97\xA5.txt"},
        {"cut sequence", "/d/a\xE6\x97", "/d/a\\xE6\\x97"},
        {"overlong slash", "/d/\xC0\xAF", "/d/\\xC0\\xAF"},
        {"encoded surrogate", "/d/\xED\xA0\x80x", "/d/\\xED\\xA0\\x80x"},
    };
    for (const auto &n : names) {
        VStringA shown;
        VUtf8EscapeInvalid(shown, n.bytes, static_cast<int32_t>(strlen(n.bytes)));
        EXPECT_EQ(n.shown, Str(shown)) << n.name;
    }

    // A drop or a hand-over and a command line's path: never queued as paths, listed by name for the page.
    Harness h;
    h.Call("folvia.state");
    FVBridge::QueueDroppedPath(VStringA("/d/caf\xE9.txt"));
    FVBridge::QueueDroppedPath(VStringA("/d/ok.txt"));
    FVBridge::RefuseNonUtf8Path(VStringA("/start/\xFF.md"));
    std::vector<std::string> event = h.Pump();
    ASSERT_EQ(1u, event.size());
    EXPECT_EQ("{\"t\":\"evt\",\"n\":\"folvia.filesDropped\",\"d\":{\"paths\":[\"/d/ok.txt\"],"
              "\"notUtf8\":[\"/d/caf\\\\xE9.txt\",\"/start/\\\\xFF.md\"]}}",
              Message(event[0]));
    EXPECT_TRUE(h.Pump().empty());
}

TEST(FVBridgeRegisterTest, NullShellStillStartsTheStoreAndTheLanguage) {
    storetest::StoreSandbox sandbox;
    ASSERT_TRUE(FVStore::Init());
    FVStore::SetUiLanguage("en");
    FVStore::Shutdown();
    VI18nSetLang(kVI18nChinese);
    VI18nSetDictionary(nullptr, 0);
    FVBridge::Register(nullptr, nullptr);
    EXPECT_EQ(1, FVStore::TabCount());
    EXPECT_EQ(kVI18nEnglish, VI18nEffectiveLang());
    VStringA json;
    VI18nExportJson(json);
    EXPECT_NE(-1, json.Find("\"File\"")) << Str(json);
    FVBridge::Shutdown();
}

TEST(FVBridgeArgumentTest, IntegersTruncateTowardZeroAndOutOfRangeIsTheLowestValue) {
    struct Case {
        double value;
        int32_t as32;
        int64_t as64;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {2.9, 2, 2},
        {-0.5, 0, 0},
        {-2.9, -2, -2},
        {2147483647.9, INT32_MAX, 2147483647},
        {2147483648.0, INT32_MIN, 2147483648LL},
        {-2147483648.9, INT32_MIN, -2147483648LL},
        {-2147483649.0, INT32_MIN, -2147483649LL},
        {1e10, INT32_MIN, 10000000000LL},
        {9223372036854775807.0, INT32_MIN, INT64_MIN}, // the double is 2^63
        {-9223372036854775808.0, INT32_MIN, INT64_MIN},
        {inf, INT32_MIN, INT64_MIN},
        {-inf, INT32_MIN, INT64_MIN},
        {std::nan(""), INT32_MIN, INT64_MIN},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.as32, FVTruncateInt32(c.value)) << c.value;
        EXPECT_EQ(c.as64, FVTruncateInt64(c.value)) << c.value;
    }
}
