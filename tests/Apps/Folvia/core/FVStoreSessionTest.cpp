// The store's files across restarts: the session with its hot backups, the settings, the recent list and the
// macros. Each test runs in its own temporary data folder; a restart is FVStore::ResetForTesting followed by
// FVStore::Init on the same folder, as a new process would start. Tabs are built straight into the store's
// state where a test is about the session layer alone.
#include "Apps/Folvia/core/FVStoreSession.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Apps/Folvia/core/FVEncryptedDocument.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreBookmarks.h"
#include "Apps/Folvia/core/FVStoreMacros.h"
#include "Apps/Folvia/core/FVStoreRecent.h"
#include "Apps/Folvia/core/FVStoreSettings.h"
#include "tests/velora/VClasses/Base/OsTestSupport.h"
#include "velora/VClasses/Base/VFolders.h"
#include "velora/VClasses/Base/VI18n.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"

namespace {

using strtest::Str;

// Inode returns the inode number of |path| (0 when missing): the atomic writer replaces a file by renaming a
// new one over it, so a changed inode means the file was written again.
ino_t Inode(const std::string &path) {
    // st is read only when stat succeeds, so it needs no starting value. stat follows links, so
    // this is the inode of the file the path leads to.
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// True for a folder as well as a file; a path that can't be reached also counts as missing.
bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Gives each test an empty data folder and the helpers to look into it. SetUp doesn't start the
// store, so a test can first place files for start-up to find and then call Init or Restart
// itself.
class FVStoreSessionTest : public ::testing::Test {
protected:
    // Parent of the data folder. Documents that a test opens lie directly in here, beside the
    // store's own folder, so the two kinds of file don't mix.
    ostest::TempDir home;

    // The order matters: state left in memory by an earlier test goes first, then the data folder
    // is redirected, and then the folders are made by hand, because many tests write store files
    // before the store has ever started.
    void SetUp() override {
        FVStore::ResetForTesting();
        ASSERT_TRUE(VSetAppDataOverride(home.path.c_str()));
        mkdir(Dir().c_str(), 0700);
        mkdir(BackupDir().c_str(), 0700);
    }
    // The state is dropped while the override still points at the temporary folder, and only then
    // is the override lifted. The language is put back to automatic because some tests choose
    // "en", which would otherwise reach the tests that follow.
    void TearDown() override {
        FVStore::ResetForTesting();
        VSetAppDataOverride(nullptr);
        VI18nSetLang(kVI18nAuto);
    }

    std::string Dir() const { return home.path + "/Penmora"; }
    std::string BackupDir() const { return Dir() + "/backup"; }
    std::string Data(const std::string &name) const { return Dir() + "/" + name; }
    // A backup's place follows from the tab's id alone. The sessions written by hand below put
    // "x", "b" or "z" in backup_path, and the text is still expected to come from this file.
    std::string Backup(const std::string &id) const { return BackupDir() + "/" + id + ".bak"; }

    // What was changed in memory but not written is gone after this, so a test that edits S()
    // directly must save first. A failed ASSERT leaves this helper only; the calling test carries
    // on.
    static void Restart() {
        FVStore::ResetForTesting();
        ASSERT_TRUE(FVStore::Init());
    }

    static FVStoreState &S() { return FVStore::State(); }
    // WriteConfigLocked runs FVStore::WriteConfig with the store's lock taken, as it requires.
    static void WriteConfigLocked() {
        // The lock is held until the function returns, so it covers the whole write.
        VMutexLocker hold(&S().lock);
        FVStore::WriteConfig();
    }

    // AddTab appends a tab to the store as the document operations would leave it.
    static FVTab &AddTab(const char *title, const std::string &path, const char *text, bool dirty) {
        // Takes the next slot without comparing it with kFVMaxTabs, so the caller must leave room.
        // Nothing reaches the disk until SaveSession is called.
        FVStoreState &s = S();
        FVTab &tab = s.tabs[s.tab_count++];
        // Clears the slot before filling it, so that flags such as is_encrypted or is_big_file
        // start from their defaults.
        tab.Reset();
        // The counter goes up before it is used: after a first start, where the untitled tab is
        // tab_1001, the first added tab is tab_1002 and the next tab_1003. Tests below rely on
        // these numbers.
        tab.id.Format("tab_%u", ++s.tab_seq);
        tab.title = title;
        tab.file_path = path.empty() ? VStringA() : VStringA(path.c_str());
        tab.content = text;
        tab.is_dirty = dirty;
        tab.lang_id = "plaintext";
        return tab;
    }

    // Returns the slot of the tab with this id, or -1 when it was not restored; callers assert
    // that the slot is at least 0 before they index with it.
    static int Find(const char *id) {
        for (int i = 0; i < S().tab_count; ++i) {
            if (S().tabs[i].id.Compare(id) == 0)
                return i;
        }
        return -1;
    }
};

// Session and hot backups.

TEST_F(FVStoreSessionTest, DirtyUntitledAndFileTabsSurviveARestart) {
    ASSERT_TRUE(FVStore::Init());
    std::string edited = home / "edited.txt";
    std::string clean = home / "clean.txt";
    ostest::WriteText(edited, "text on disk\n");
    ostest::WriteText(clean, "one\r\ntwo\r\n");

    const char *first = "tab_1001"; // the untitled tab of the new store
    // Carriage returns are dropped on the way in: the tab and its backup are later expected to
    // hold "alpha\nbeta".
    ASSERT_TRUE(FVStore::UpdateContent(first, "alpha\r\nbeta", 2, 3));
    ASSERT_TRUE(FVStore::ConvertEncoding(first, "UTF-16LE"));
    ASSERT_TRUE(FVStore::ConvertEol(first, "CRLF"));
    ASSERT_TRUE(FVStore::TogglePinTab(first));
    ASSERT_TRUE(FVStore::ToggleBookmark(first, 2));
    ASSERT_TRUE(FVStore::ToggleBookmark(first, 1));
    VStringA error;
    VStringA fileId = FVStore::OpenFile(edited.c_str(), &error);
    ASSERT_EQ("tab_1002", Str(fileId)) << Str(error);
    // From here the tab's text differs from its file, so the restart must prefer the backup to
    // "text on disk".
    ASSERT_TRUE(FVStore::UpdateContent("tab_1002", "unsaved edit\n", 5, 7));
    ASSERT_TRUE(FVStore::ConvertEncoding("tab_1002", "GBK"));
    ASSERT_TRUE(FVStore::ConvertEol("tab_1002", "CR"));
    ASSERT_TRUE(FVStore::SetTabLanguage("tab_1002", "markdown"));
    ASSERT_TRUE(FVStore::ToggleReadOnlyTab("tab_1002"));
    ASSERT_EQ("tab_1003", Str(FVStore::OpenFile(clean.c_str(), &error))) << Str(error);
    // The page reports a caret moved in a clean tab as a request without edits.
    ASSERT_EQ(FVStore::kFVEditsApplied, FVStore::ApplyEdits("tab_1003", 8, FVStore::ContentSum(VStringA("one\ntwo\n")),
                                                            nullptr, 0, 2, 3, nullptr));
    // The last tab opened was tab_1003, so the active id expected after the restart can't be right
    // merely because the last tab opened is the active one.
    ASSERT_TRUE(FVStore::ActivateTab("tab_1002"));

    // The backup holds the text as the tab holds it, with LF line ends, although the tab is set to
    // UTF-16LE and CRLF. Those two settings travel in the session file and apply when a document
    // is saved.
    EXPECT_EQ("alpha\nbeta", ostest::ReadText(Backup("tab_1001")));
    EXPECT_EQ("unsaved edit\n", ostest::ReadText(Backup("tab_1002")));
    EXPECT_FALSE(Exists(Backup("tab_1003"))) << "a clean file tab needs no backup";

    Restart();
    ASSERT_EQ(3, S().tab_count);
    EXPECT_EQ("tab_1002", Str(S().active_tab_id));
    // The first untitled tab has the title "1", so the counter must come back as 2 and not start
    // over.
    EXPECT_EQ(2u, S().untitled_seq);
    const FVTab &a = S().tabs[0];
    EXPECT_EQ("tab_1001", Str(a.id));
    EXPECT_EQ("1", Str(a.title));
    EXPECT_EQ("alpha\nbeta", Str(a.content));
    EXPECT_EQ(1, a.is_dirty);
    EXPECT_EQ(1, a.is_pinned);
    // The stored names come back as numbers: here UTF-16LE is 2 and CRLF is 1, while the next tab
    // has GBK as 4 and CR as 2.
    EXPECT_EQ(2, a.encoding);
    EXPECT_EQ(1, a.eol);
    EXPECT_EQ(2, a.cursor_line);
    EXPECT_EQ(3, a.cursor_col);
    // The count is asserted before the entry is read, as an index past the count would compare a
    // leftover value.
    ASSERT_EQ(2, a.bookmark_count);
    EXPECT_EQ(2, a.bookmarks[1]);
    EXPECT_EQ("plaintext", Str(a.lang_id));

    const FVTab &b = S().tabs[1];
    EXPECT_EQ("tab_1002", Str(b.id));
    EXPECT_EQ(edited, Str(b.file_path));
    EXPECT_EQ("unsaved edit\n", Str(b.content));
    EXPECT_EQ(1, b.is_dirty);
    EXPECT_EQ(1, b.is_read_only);
    EXPECT_EQ(4, b.encoding);
    EXPECT_EQ(2, b.eol);
    EXPECT_EQ(5, b.cursor_line);
    EXPECT_EQ(7, b.cursor_col);
    EXPECT_EQ("markdown", Str(b.lang_id));
    EXPECT_EQ(Backup("tab_1002"), Str(b.backup_path));

    const FVTab &c = S().tabs[2];
    EXPECT_EQ("one\ntwo\n", Str(c.content)) << "read from the file, line ends normalised";
    EXPECT_EQ(1, c.eol) << "CRLF found again in the file";
    EXPECT_EQ(0, c.is_dirty);
    EXPECT_EQ(2, c.cursor_line) << "a clean tab's caret is kept too";
    EXPECT_EQ(3, c.cursor_col);
    EXPECT_TRUE(c.backup_path.IsEmpty());

    // The session written right after the restart rewrites no backup: the texts are the ones on disk.
    ino_t before = Inode(Backup("tab_1001"));
    // The caller doesn't hold the lock here. A restored tab must already know that its text is the
    // one in its backup; otherwise each start would write the backups again.
    FVStore::SaveSession();
    EXPECT_EQ(before, Inode(Backup("tab_1001")));
}

// The data folder holds paths, titles and unsaved text: start-up closes a folder left open to other users
// (and the files already in it), and every file the store writes afterwards is its owner's alone. A saved
// document keeps its own bits.
TEST_F(FVStoreSessionTest, StartUpClosesALooseDataFolderAndItsFilesToOtherUsers) {
    // SetUp made both folders with mode 0700, so they are opened up here by hand; chmod, unlike
    // mkdir, is not narrowed by the umask.
    ASSERT_EQ(0, chmod(Dir().c_str(), 0755));
    ASSERT_EQ(0, chmod(BackupDir().c_str(), 0775));
    // Both texts are valid for their files, so start-up reads them in place and doesn't move them
    // aside as damaged.
    ostest::WriteText(Data("folvia_config.json"), "{}");
    ostest::WriteText(Data("folvia_recent.json"), "[]");
    // No session names this backup, so it shows that the closing covers files found in the folder
    // and not just those of restored tabs.
    ostest::WriteText(Backup("tab_9"), "left by an earlier session");
    for (const std::string &path : {Data("folvia_config.json"), Data("folvia_recent.json"), Backup("tab_9")})
        ASSERT_EQ(0, chmod(path.c_str(), 0644));
    const std::string document = home / "document.txt";
    ostest::WriteText(document, "mine\n");
    ASSERT_EQ(0, chmod(document.c_str(), 0644));

    ASSERT_TRUE(FVStore::Init());
    // Gives the untitled tab text of its own before the document is opened; the check on the id
    // below then makes sure that two separate tabs, and so two backups, are looked at.
    ASSERT_TRUE(FVStore::UpdateContent("tab_1001", "unsaved", 1, 1));
    VStringA error;
    VStringA id = FVStore::OpenFile(document.c_str(), &error);
    ASSERT_NE("tab_1001", Str(id)) << Str(error);
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "changed\n", 1, 1));
    // The macros file doesn't exist yet; saving a macro creates it, so that its mode can be
    // checked with the others.
    ASSERT_TRUE(FVStore::SaveMacro("mine", "", "[]"));
    WriteConfigLocked();

    // Folders need the execute bit to be entered, hence 0700 for them and 0600 for the files. The
    // list mixes files that were there before the start with files first written after it.
    const struct {
        std::string path;
        unsigned mode;
    } expected[] = {
        {Dir(), 0700},
        {BackupDir(), 0700},
        {Data("folvia_config.json"), 0600},
        {Data("folvia_recent.json"), 0600},
        {Data("folvia_session.json"), 0600},
        {Data("folvia_macros.json"), 0600},
        {Backup("tab_9"), 0600},
        {Backup("tab_1001"), 0600},
        {Backup(Str(id)), 0600},
    };
    for (const auto &e : expected) {
        struct stat st = {};
        ASSERT_EQ(0, stat(e.path.c_str(), &st)) << e.path;
        // st_mode also carries the file type, and the mask leaves the permission bits: a regular
        // file with 0100600 compares as 0600.
        EXPECT_EQ(e.mode, st.st_mode & 0777u) << e.path;
    }
    // Saved after the loop, because saving removes the tab's backup, which the list above still
    // expects to find.
    ASSERT_TRUE(FVStore::SaveTab(id.CStr(), &error)) << Str(error);
    struct stat st = {};
    ASSERT_EQ(0, stat(document.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777u) << "a document keeps its own permissions";
    EXPECT_EQ("changed\n", ostest::ReadText(document));
}

// Follows one document through its states and checks the backup after each: opened clean, edited,
// saved, made dirty by a line end change, reloaded, and turned into a big-file chunk. In between,
// an untitled draft is made and closed.
TEST_F(FVStoreSessionTest, BackupsAppearWithUnsavedTextAndGoWithIt) {
    ASSERT_TRUE(FVStore::Init());
    EXPECT_TRUE(Exists(Backup("tab_1001"))) << "an untitled tab has a backup, empty or not";
    EXPECT_EQ("", ostest::ReadText(Backup("tab_1001")));

    std::string path = home / "doc.txt";
    ostest::WriteText(path, "saved\n");
    VStringA error;
    VStringA id = FVStore::OpenFile(path.c_str(), &error);
    ASSERT_FALSE(id.IsEmpty()) << Str(error);
    std::string backup = Backup(Str(id));
    EXPECT_FALSE(Exists(backup)) << "a file opened clean needs none";
    // The edit itself writes the backup; no separate SaveSession is needed before the file can be
    // read.
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "saved\nand more\n", 2, 1));
    EXPECT_EQ("saved\nand more\n", ostest::ReadText(backup));
    ASSERT_TRUE(FVStore::SaveTab(id.CStr(), &error)) << Str(error);
    EXPECT_FALSE(Exists(backup));
    EXPECT_EQ("saved\nand more\n", ostest::ReadText(path));

    // Dirty again with the very text it held before: the backup comes back.
    ASSERT_TRUE(FVStore::ConvertEol(id.CStr(), "CRLF"));
    // Changing the line ends makes the tab dirty but leaves its LF text alone. The text therefore
    // equals the last one backed up, yet the save has deleted that file, so comparing texts alone
    // would wrongly skip the write.
    EXPECT_EQ("saved\nand more\n", ostest::ReadText(backup));
    // Reloading takes the text from the file again and leaves the tab clean, so there is nothing
    // left to back up.
    ASSERT_TRUE(FVStore::ReloadTab(id.CStr(), &error)) << Str(error);
    EXPECT_FALSE(Exists(backup));

    // An untitled tab has no file behind it, so its backup is the one copy of the text on disk and
    // must exist as soon as the tab does.
    VStringA untitled = FVStore::NewTab(nullptr, "draft", nullptr);
    EXPECT_EQ("draft", ostest::ReadText(Backup(Str(untitled))));
    ASSERT_TRUE(FVStore::CloseTab(untitled.CStr()));
    EXPECT_FALSE(Exists(Backup(Str(untitled))));

    // A big-file chunk never gets one, and drops one it had.
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "changed", 0, 0));
    ASSERT_TRUE(Exists(backup));
    {
        // The slot is looked up and used under the same lock, and the block ends before
        // SaveSession, which is called without the lock.
        VMutexLocker hold(&S().lock);
        S().tabs[FVStore::FindTab(id.CStr())].is_big_file = 1;
    }
    FVStore::SaveSession();
    EXPECT_FALSE(Exists(backup));
}

TEST_F(FVStoreSessionTest, EncryptedTabsLeaveNoPlaintextOrPasswordOnDisk) {
    ASSERT_TRUE(FVStore::Init());
    std::string vault = home / "vault.zvenc";
    VBuffer image;
    // The file gets a text and a password that differ from those of the tab below, so the strings
    // searched for later can only come from the tab.
    ASSERT_TRUE(FVEncryptDocument("old secret", -1, "pw-on-file", &image, nullptr));
    // The length is passed because the encrypted image may contain zero bytes, at which a plain C
    // string would end.
    ostest::WriteText(vault, std::string((const char *)image.Data(), image.GetSize()));
    // Dirty with a file path is the case in which an ordinary tab would get a backup. The id is
    // tab_1002, since the untitled tab took tab_1001.
    FVTab &tab = AddTab("vault.zvenc", vault, "the secret plaintext", true);
    tab.is_encrypted = 1;
    tab.password = "hunter2-password";
    FVStore::SaveSession();

    EXPECT_FALSE(Exists(Backup(Str(tab.id))));
    std::string session = ostest::ReadText(Data("folvia_session.json"));
    // Fragments are searched for instead of the full strings, so a shortened copy of the text or
    // the password would be caught too.
    EXPECT_EQ(std::string::npos, session.find("secret plaintext"));
    EXPECT_EQ(std::string::npos, session.find("hunter2"));

    // The unsaved text is not carried over. The tab returns locked, read-only and empty, and must
    // be clean, or its empty text would count as an edit of the document.
    Restart();
    int slot = Find("tab_1002");
    ASSERT_GE(slot, 0);
    const FVTab &restored = S().tabs[slot];
    EXPECT_EQ(1, restored.is_encrypted);
    EXPECT_EQ(1, restored.is_locked);
    EXPECT_EQ(1, restored.is_read_only);
    EXPECT_EQ(0, restored.is_dirty);
    EXPECT_TRUE(restored.content.IsEmpty());
    EXPECT_TRUE(restored.password.IsEmpty());
}

TEST_F(FVStoreSessionTest, ABigFileComesBackAsABigFileTabWithItsFirstChunk) {
    ASSERT_TRUE(FVStore::Init());
    std::string path = home / "big.log";
    std::string text;
    // Adds lines until the text has just passed 5 MiB (5,242,880 bytes). Each line carries its
    // number, so no two stretches of lines are alike and the chunk can be matched to one place in
    // the file.
    for (int i = 0; text.size() <= 5u * 1024 * 1024; ++i)
        text += "line " + std::to_string(i) + " of a log that is larger than four mebibytes\n";
    ostest::WriteText(path, text);
    VStringA error;
    VStringA id = FVStore::OpenFile(path.c_str(), &error);
    ASSERT_FALSE(id.IsEmpty()) << Str(error);
    // A change that must reach the session file by itself, as nothing saves explicitly before the
    // restart.
    ASSERT_TRUE(FVStore::TogglePinTab(id.CStr()));

    Restart();
    int slot = Find(id.CStr());
    ASSERT_GE(slot, 0);
    const FVTab &tab = S().tabs[slot];
    EXPECT_EQ(1, tab.is_big_file);
    EXPECT_EQ(1, tab.is_read_only);
    EXPECT_EQ(1, tab.is_pinned);
    EXPECT_EQ(0, tab.is_dirty);
    EXPECT_EQ((int64_t)text.size(), tab.big_file_size);
    EXPECT_EQ(0, tab.big_chunk_offset);
    // Bounds and not an exact length, so the test doesn't fix where the chunk is cut; it must be a
    // good part of the file and no longer than the limit.
    EXPECT_GT(tab.content.GetLength(), 200000);
    EXPECT_LE(tab.content.GetLength(), kFVBigFileFirstChunk);
    // Finding the chunk at position 0 proves that it is the start of the file, unchanged.
    EXPECT_EQ(0u, text.find(Str(tab.content)));
    EXPECT_TRUE(tab.backup_path.IsEmpty());
    EXPECT_FALSE(Exists(Backup(Str(id))));
}

TEST_F(FVStoreSessionTest, AnEditOfOneTabRewritesOnlyItsBackup) {
    ASSERT_TRUE(FVStore::Init());
    VStringA first = FVStore::NewTab(nullptr, "first text", nullptr);
    VStringA second = FVStore::NewTab(nullptr, "second text", nullptr);
    VStringA third = FVStore::NewTab(nullptr, "third text", nullptr);
    // The inodes are taken once the three tabs are made and backed up, so that the edit below is
    // the one write between the two readings.
    ino_t firstBefore = Inode(Backup(Str(first)));
    ino_t secondBefore = Inode(Backup(Str(second)));
    ino_t thirdBefore = Inode(Backup(Str(third)));
    ino_t sessionBefore = Inode(Data("folvia_session.json"));

    ASSERT_TRUE(FVStore::UpdateContent(second.CStr(), "second text, edited", 1, 5));
    // The new file is made while the old one still exists, so the two can't share an inode number
    // and a single rewrite shows up here.
    EXPECT_NE(secondBefore, Inode(Backup(Str(second))));
    EXPECT_EQ("second text, edited", ostest::ReadText(Backup(Str(second))));
    EXPECT_EQ(firstBefore, Inode(Backup(Str(first))));
    EXPECT_EQ(thirdBefore, Inode(Backup(Str(third))));
    EXPECT_NE(sessionBefore, Inode(Data("folvia_session.json"))) << "the session file is still written";

    // The same text again (a cursor move), or an equal text in a new block, writes no backup.
    ino_t secondAfter = Inode(Backup(Str(second)));
    // Only the caret column changes, from 5 to 9. That belongs in the session file and not in the
    // backup.
    ASSERT_TRUE(FVStore::UpdateContent(second.CStr(), "second text, edited", 1, 9));
    {
        VMutexLocker hold(&S().lock);
        S().tabs[FVStore::FindTab(second.CStr())].content = VStringA(std::string("second text, edited").c_str());
    }
    FVStore::SaveSession();
    EXPECT_EQ(secondAfter, Inode(Backup(Str(second))));
}

TEST_F(FVStoreSessionTest, AutoSaveOffWritesNothingAndRestoresNothing) {
    ASSERT_TRUE(FVStore::Init());
    // Becomes tab_1002 and is saved while the setting is still on, which leaves on disk the
    // session that must later be ignored.
    AddTab("kept", "", "unsaved words", true);
    FVStore::SaveSession();
    std::string session = ostest::ReadText(Data("folvia_session.json"));

    S().config.auto_save_session = 0;
    // The setting has to be on disk as well, because the restart reads it from there before it
    // decides whether to restore.
    WriteConfigLocked();
    AddTab("later", "", "more words", true);
    FVStore::SaveSession();
    // The whole file is compared, so even a rewrite that left out the new tab would fail.
    EXPECT_EQ(session, ostest::ReadText(Data("folvia_session.json")));
    EXPECT_FALSE(Exists(Backup("tab_1003")));

    Restart();
    // A single new, empty tab, although the session file on disk still lists the earlier ones.
    ASSERT_EQ(1, S().tab_count) << "the stale session is not restored";
    EXPECT_EQ("1", Str(S().tabs[0].title));
    EXPECT_TRUE(S().tabs[0].content.IsEmpty());
    // tab_1001.bak and tab_1002.bak still lie in the folder. If the counter began again at
    // tab_1001, the empty text of the new tab would overwrite an old backup.
    EXPECT_NE("tab_1001", Str(S().tabs[0].id)) << "the new tab must not take an old backup's id";
    EXPECT_EQ("unsaved words", ostest::ReadText(Backup("tab_1002")));
}

// The restore rules, from a session file written by hand.

class FVStoreSessionRestoreTest : public FVStoreSessionTest {
protected:
    // Joins the parts as they are, without escaping, so the tabs must be valid JSON and the id and
    // paths free of quotes and backslashes. Leaving out the active id stores an empty one. Call it
    // before Restart, which is what reads the file.
    void WriteSession(const std::string &tabs, const std::string &active = "") {
        ostest::WriteText(Data("folvia_session.json"),
                          "{\"active_tab_id\":\"" + active + "\",\"untitled_seq\":3,\"tabs\":" + tabs + "}");
    }
};

// The first folder merely has "SampleWorkspace" inside its name, so a plain substring test would
// drop the user's own tab. The second path lies in the real sample folder and is skipped even
// though it is dirty and has a backup.
TEST_F(FVStoreSessionRestoreTest, OnlyTabsInsideTheSampleWorkspaceAreSkipped) {
    std::string own = home / "MySampleWorkspaceNotes";
    mkdir(own.c_str(), 0700);
    ostest::WriteText(own + "/plan.md", "# plan\n");
    ostest::WriteText(Backup("tab_20"), "my unsaved plan\n");
    std::string sample = Dir() + "/SampleWorkspace/02_FastEngine.cpp";
    ostest::WriteText(Backup("tab_21"), "edited sample\n");
    WriteSession("[{\"id\":\"tab_20\",\"file_path\":\"" + own +
                 "/plan.md\",\"backup_path\":\"x\",\"is_dirty\":true},"
                 "{\"id\":\"tab_21\",\"file_path\":\"" +
                 sample + "\",\"backup_path\":\"x\",\"is_dirty\":true}]");
    Restart();
    ASSERT_EQ(1, S().tab_count);
    EXPECT_EQ("tab_20", Str(S().tabs[0].id));
    EXPECT_EQ("my unsaved plan\n", Str(S().tabs[0].content));
    EXPECT_EQ(1, S().tabs[0].is_dirty);
}

TEST_F(FVStoreSessionRestoreTest, ADuplicateIdGetsAFreshIdAndItsOwnBackup) {
    ostest::WriteText(Backup("tab_5"), "shared text");
    // Both entries lead to tab_5.bak, as the id decides which backup is read. Each tab must get
    // that text, and afterwards they must part.
    WriteSession("[{\"id\":\"tab_5\",\"title\":\"a\",\"backup_path\":\"b\",\"is_dirty\":true},"
                 "{\"id\":\"tab_5\",\"title\":\"b\",\"backup_path\":\"b\",\"is_dirty\":true}]",
                 "tab_5");
    Restart();
    ASSERT_EQ(2, S().tab_count);
    const FVTab &a = S().tabs[0];
    const FVTab &b = S().tabs[1];
    EXPECT_EQ("tab_5", Str(a.id));
    EXPECT_NE("tab_5", Str(b.id));
    EXPECT_FALSE(b.id.IsEmpty());
    EXPECT_EQ("shared text", Str(a.content));
    EXPECT_EQ("shared text", Str(b.content));
    // The stored active id fits two entries; it stays with the first, which kept the id.
    EXPECT_EQ("tab_5", Str(S().active_tab_id));
    EXPECT_FALSE(a.backup_path.Equals(b.backup_path));
    // Changes the second tab alone and saves. If the two still shared a backup, this text would
    // replace "shared text" in tab_5.bak.
    S().tabs[1].content = "b's own text";
    FVStore::SaveSession();
    EXPECT_EQ("shared text", ostest::ReadText(Backup("tab_5")));
    EXPECT_EQ("b's own text", ostest::ReadText(Backup(Str(b.id))));
}

// A duplicate's fresh id must not be one whose backup is already on disk: here that id belongs to a later
// entry of the same session, which is dropped because its backup is over the read cap, and that backup is
// kept untouched.
TEST_F(FVStoreSessionRestoreTest, ADuplicatesFreshIdNeverTakesABackupOnDisk) {
    ostest::WriteText(Backup("tab_5"), "shared text");
    // One byte over the cap, the smallest size that is refused.
    const off_t overCap = kFVMaxWholeFileBytes + 1;
    ostest::WriteText(Backup("tab_1003"), "");
    ASSERT_EQ(0, truncate(Backup("tab_1003").c_str(), overCap)); // sparse: nothing is written
    WriteSession("[{\"id\":\"tab_5\",\"backup_path\":\"b\",\"is_dirty\":true},"
                 "{\"id\":\"tab_5\",\"backup_path\":\"b\",\"is_dirty\":true},"
                 "{\"id\":\"tab_1003\",\"backup_path\":\"b\",\"is_dirty\":true}]");
    Restart();
    // Two of the three entries remain: the one with the backup that is too large is dropped and
    // not opened with a part of its text.
    ASSERT_EQ(2, S().tab_count);
    EXPECT_NE("tab_1003", Str(S().tabs[1].id));
    EXPECT_EQ("shared text", Str(S().tabs[1].content));
    // Saving must neither overwrite nor clear away a backup that belongs to no open tab; the size
    // checked below shows that it is still whole.
    FVStore::SaveSession();
    struct stat st;
    ASSERT_EQ(0, stat(Backup("tab_1003").c_str(), &st));
    EXPECT_EQ(overCap, st.st_size);
}

TEST_F(FVStoreSessionRestoreTest, TextComesFromBackupThenFileAndGoneTabsAreDropped) {
    std::string kept = home / "kept.txt";
    // Here é is written as its two UTF-8 bytes, and the space after \xa9 ends the hex escape.
    ostest::WriteText(kept, "caf\xc3\xa9 on disk\n");
    ostest::WriteText(Backup("tab_5002"), "backup of a deleted file");
    // One entry for each source of text: a file without a backup, a backup whose file is gone,
    // neither of the two, and an untitled tab whose id contains characters unfit for a file name.
    WriteSession("["
                 "{\"id\":\"tab_5001\",\"file_path\":\"" +
                 kept +
                 "\",\"encoding\":\"UTF-8\",\"lang_id\":\"\"},"
                 "{\"id\":\"tab_5002\",\"file_path\":\"" +
                 (home / "deleted.txt") +
                 "\",\"backup_path\":\"z\","
                 "\"is_dirty\":true},"
                 "{\"id\":\"tab_5003\",\"file_path\":\"" +
                 (home / "gone.txt") +
                 "\",\"is_dirty\":true},"
                 "{\"id\":\"tab 7/../x\",\"title\":\"odd id\"}"
                 "]");
    Restart();
    // tab_5003 is missing: with neither a file nor a backup there is no text to show, whatever its
    // dirty flag says.
    ASSERT_EQ(3, S().tab_count);
    EXPECT_EQ("caf\xc3\xa9 on disk\n", Str(S().tabs[0].content));
    EXPECT_EQ("plaintext", Str(S().tabs[0].lang_id)) << "an empty language is detected";
    EXPECT_EQ("backup of a deleted file", Str(S().tabs[1].content));
    EXPECT_EQ(1, S().tabs[1].is_dirty);
    // The blank, the slashes and the dots are taken out of "tab 7/../x". The id becomes part of
    // the backup's file name, where they would change the folder the path leads to.
    EXPECT_EQ("tab7x", Str(S().tabs[2].id));
    EXPECT_EQ("tab_5001", Str(S().active_tab_id)) << "no stored active id: the first tab";
    std::string fresh = Str(FVStore::NewTab(nullptr, nullptr, nullptr));
    // Asserted first, because the number is read from position 4, right after "tab_", and stoi
    // throws if no digits are there.
    ASSERT_EQ(0u, fresh.find("tab_"));
    EXPECT_GT(std::stoi(fresh.substr(4)), 5003)
        << "new ids come after every restored one, dropped ones included";
}

// A tab restored from its backup is modified when the backup's text is not what the file holds, whatever
// flag the session stored (a session write that failed leaves an older flag beside a newer backup); an
// untitled tab with text is modified too. The file's bytes are compared as a save would write them.
TEST_F(FVStoreSessionRestoreTest, ARestoredTextTheFileDoesNotHoldIsModified) {
    const std::string same = home / "same.txt";
    const std::string differs = home / "differs.txt";
    const std::string crlf = home / "crlf.txt";
    ostest::WriteText(same, "held\n");
    ostest::WriteText(differs, "held\n");
    ostest::WriteText(crlf, "a\r\nb\r\n");
    ostest::WriteText(Backup("tab_6001"), "held\n");
    ostest::WriteText(Backup("tab_6002"), "held, and typed\n");
    // Stored with LF although the file has CRLF. With the entry's "eol" applied the text becomes
    // "a\r\nb\r\n", equal to the file, so this tab must come back clean.
    ostest::WriteText(Backup("tab_6003"), "a\nb\n");
    ostest::WriteText(Backup("tab_6004"), "pasted into an untitled tab");
    ostest::WriteText(Backup("tab_6005"), "");
    // Writes is_dirty as false for every entry, so a tab that comes back modified can owe that
    // only to the comparison. An empty path makes the entry an untitled tab.
    auto entry = [](const char *id, const std::string &path, const char *eol) {
        return "{\"id\":\"" + std::string(id) + "\",\"file_path\":\"" + path +
               "\",\"backup_path\":\"b\",\"eol\":\"" + eol + "\",\"is_dirty\":false}";
    };
    WriteSession("[" + entry("tab_6001", same, "LF") + "," + entry("tab_6002", differs, "LF") + "," +
                 entry("tab_6003", crlf, "CRLF") + "," + entry("tab_6004", "", "LF") + "," +
                 entry("tab_6005", "", "LF") + "]");
    Restart();
    ASSERT_EQ(5, S().tab_count);
    // The two untitled tabs differ in text alone: tab_6004 has some and is modified, tab_6005 is
    // empty and is not.
    const struct {
        const char *id;
        int dirty;
    } expected[] = {{"tab_6001", 0}, {"tab_6002", 1}, {"tab_6003", 0}, {"tab_6004", 1}, {"tab_6005", 0}};
    for (const auto &want : expected) {
        const int slot = Find(want.id);
        ASSERT_GE(slot, 0) << want.id;
        EXPECT_EQ(want.dirty, S().tabs[slot].is_dirty) << want.id;
    }
}

// A failed write of a hot backup or of the session file is kept for the page (the state's "backup_error")
// and the tab is listed as having no current backup; the next write that succeeds clears both.
TEST_F(FVStoreSessionTest, AFailedWriteIsToldUntilAWriteSucceeds) {
    // Each case puts the wrong kind of thing in the store's way: with a plain file in place of the
    // backup folder no backup can be created, and a folder in place of the session file can't be
    // replaced by a file.
    const struct {
        const char *what;
        std::string blocked; // made a folder or a file where the store writes a file or a folder
        bool asFolder;
    } cases[] = {
        {"backup folder", BackupDir(), false},
        {"session file", Data("folvia_session.json"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts anew for each case, so an error kept from the previous one can't satisfy the
        // checks.
        Restart();
        VStringA id = FVStore::NewTab(nullptr, "kept text", nullptr);
        EXPECT_TRUE(FVStore::SessionWriteError().IsEmpty());
        // Removes whatever is there and puts the blocker in its place. The single quotes keep the
        // path one word for the shell.
        ASSERT_EQ(0, ostest::Shell("rm -rf '" + c.blocked + "' && " + (c.asFolder ? "mkdir '" : "touch '") +
                                   c.blocked + "'"));
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "kept text, typed on", 1, 1));
        EXPECT_FALSE(FVStore::SessionWriteError().IsEmpty());
        // Looks for the message followed by its closing quote, so the page must get the entire
        // text. This works as long as the message has no character that JSON escapes.
        EXPECT_NE(
            std::string::npos,
            Str(FVStore::StateJson()).find("\"backup_error\":\"" + Str(FVStore::SessionWriteError()) + "\""));
        // Has room for every tab the store can hold, which is also the limit passed along with it.
        VStringA ids[kFVMaxTabs];
        if (c.asFolder) {
            // The backup itself was written: only the session file failed.
            EXPECT_EQ(0, FVStore::UnbackedTabIds(ids, kFVMaxTabs));
        } else {
            ASSERT_EQ(1, FVStore::UnbackedTabIds(ids, kFVMaxTabs));
            EXPECT_EQ(Str(id), Str(ids[0]));
        }

        // Clears the way again: the backup folder has to be made anew, whereas the session file is
        // simply left missing for the next save to create.
        ASSERT_EQ(0, ostest::Shell("rm -rf '" + c.blocked + "'" +
                                   (c.asFolder ? "" : " && mkdir '" + c.blocked + "'")));
        // No edit comes in between, so the tab whose backup failed must still be known as
        // unwritten for this save to try it again.
        FVStore::SaveSession();
        EXPECT_TRUE(FVStore::SessionWriteError().IsEmpty()) << Str(FVStore::SessionWriteError());
        EXPECT_EQ(0, FVStore::UnbackedTabIds(ids, kFVMaxTabs));
        EXPECT_EQ("kept text, typed on", ostest::ReadText(Backup(Str(id))));
        EXPECT_NE(std::string::npos, Str(FVStore::StateJson()).find("\"backup_error\":\"\""));
    }
}

// A session whose tab names a FIFO, a device or a kernel file in place of its document must not hang the
// start (opening a FIFO waits for a writer) nor come back as an empty tab: such tabs are dropped, unless a
// backup holds their text. The alarm turns a hang into a failed run.
TEST_F(FVStoreSessionRestoreTest, TabsNamingSpecialFilesAreDroppedWithoutWaiting) {
    const std::string fifo = home / "pipe";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string fifoWithBackup = home / "pipe2";
    // This tab gets its text from the backup, but a restored text is also compared with its file,
    // and that step must not wait on the pipe either.
    ASSERT_EQ(0, mkfifo(fifoWithBackup.c_str(), 0600));
    ostest::WriteText(Backup("tab_5004"), "unsaved text");
    // /dev/zero can be read without end, and files under /proc report a size of 0 although they
    // have content, so neither opening nor the size alone tells that these are no documents.
    WriteSession("[{\"id\":\"tab_5001\",\"file_path\":\"" + fifo + "\"},"
                 "{\"id\":\"tab_5002\",\"file_path\":\"/dev/zero\"},"
                 "{\"id\":\"tab_5003\",\"file_path\":\"/proc/self/status\"},"
                 "{\"id\":\"tab_5004\",\"file_path\":\"" + fifoWithBackup +
                 "\",\"backup_path\":\"b\",\"is_dirty\":true}]");
    alarm(20);
    Restart();
    // Cancels the pending alarm; left running, its signal would end the process during a later
    // test.
    alarm(0);
    ASSERT_EQ(1, S().tab_count);
    EXPECT_EQ("tab_5004", Str(S().tabs[0].id));
    EXPECT_EQ("unsaved text", Str(S().tabs[0].content));
}

TEST_F(FVStoreSessionRestoreTest, ALargeBackupIsReadWholeRatherThanLost) {
    // 9 MiB and three bytes, 9,437,187 in all. The expected length includes the last three, so a
    // read that stops early fails.
    std::string big(9 * 1024 * 1024, 'x');
    big += "end";
    ostest::WriteText(Backup("tab_9"), big);
    WriteSession("[{\"id\":\"tab_9\",\"backup_path\":\"b\",\"is_dirty\":true}]");
    Restart();
    ASSERT_EQ(1, S().tab_count);
    EXPECT_EQ(big.size(), (size_t)S().tabs[0].content.GetLength());
}

TEST_F(FVStoreSessionRestoreTest, DamagedSessionsGiveTheDefaultTabAndLoseNothing) {
    // In order: binary bytes, a text cut short, an array at the top, tabs that is no array,
    // entries that are no objects, and 3,000 nested arrays for the parser's depth. The first is
    // given its length, 4, because it begins with a zero byte.
    const std::vector<std::string> damaged = {
        std::string("\x00\xff{[", 4),
        "{\"tabs\":",
        "[]",
        "{\"tabs\":5}",
        "{\"tabs\":[1,\"x\",null,[]]}",
        std::string(3000, '[') + std::string(3000, ']'),
    };
    for (const std::string &text : damaged) {
        SCOPED_TRACE(text.substr(0, 20));
        // The old state is dropped before the files are written, and Init is called only once they
        // are in place.
        FVStore::ResetForTesting();
        ostest::WriteText(Data("folvia_session.json"), text);
        // A backup that none of the damaged sessions names; it may be the last copy of someone's
        // text, so it must outlive the start.
        ostest::WriteText(Backup("tab_1004"), "orphaned unsaved text");
        ASSERT_TRUE(FVStore::Init());
        ASSERT_EQ(1, S().tab_count);
        EXPECT_EQ("1", Str(S().tabs[0].title));
        EXPECT_EQ("orphaned unsaved text", ostest::ReadText(Backup("tab_1004")));
        // The counter has to move past the number in the orphan's name, or a later tab would be
        // given tab_1004 and write over it.
        EXPECT_GT(S().tab_seq, 1004u);
        // rfind with position 0 tests whether the text starts this way. That holds only for the
        // fifth entry, which is a proper session without usable tabs; the others must be kept
        // under the damaged name.
        bool parsesToObjectWithTabs = text.rfind("{\"tabs\":[", 0) == 0;
        if (!parsesToObjectWithTabs)
            EXPECT_EQ(text, ostest::ReadText(Data("folvia_session.damaged.json")));
        // Removed so that the next round can't pass with the copy from this one. In the round that
        // makes no copy the call fails, which does no harm.
        unlink(Data("folvia_session.damaged.json").c_str());
    }
}

TEST_F(FVStoreSessionRestoreTest, ValuesOfTheWrongKindFallBackToDefaults) {
    // The bookmarks shrink from seven values to three: the second 3 is a repeat, -2 is out of
    // range, "7" and {} are no numbers, and 2.9 is cut to 2. What remains, sorted, is 1, 2, 3.
    WriteSession("[{\"id\":5,\"title\":7,\"file_path\":false,\"encoding\":9,\"eol\":[],\"is_dirty\":\"yes\","
                 "\"cursor_line\":1e300,\"cursor_col\":-4,\"is_pinned\":1,"
                 "\"bookmarks\":[3,1,3,-2,\"7\",2.9,{}]}]");
    Restart();
    ASSERT_EQ(1, S().tab_count);
    const FVTab &tab = S().tabs[0];
    EXPECT_EQ("tab_1001", Str(tab.id));
    EXPECT_EQ("new 1", Str(tab.title));
    EXPECT_EQ(0, tab.encoding);
    EXPECT_EQ(0, tab.eol);
    EXPECT_EQ(0, tab.is_dirty);
    // The number 1 counts as true, whereas the text "yes" given for is_dirty does not.
    EXPECT_EQ(1, tab.is_pinned);
    // 1e300 fits no int, so the value has to be bounded before it is converted; the test asks only
    // for something beyond the first line. The column -4 is raised to 1.
    EXPECT_GT(tab.cursor_line, 1);
    EXPECT_EQ(1, tab.cursor_col);
    ASSERT_EQ(3, tab.bookmark_count);
    EXPECT_EQ(1, tab.bookmarks[0]);
    EXPECT_EQ(2, tab.bookmarks[1]);
    EXPECT_EQ(3, tab.bookmarks[2]);
}

// Settings.

TEST_F(FVStoreSessionTest, SettingsPersistAndAreKeptInBounds) {
    ASSERT_TRUE(FVStore::Init());
    EXPECT_EQ(Dir() + "/SampleWorkspace", Str(S().config.active_workspace_dir));
    // The flags follow the order of the settings file, from insert_spaces to auto_save_session,
    // and are mixed so that two swapped neighbours of different value show up. The font size 40 is
    // out of range on purpose.
    ASSERT_TRUE(FVStore::SaveConfig("light", "en", 40, 8, false, true, true, true, false, true, true, false,
                                    true, "GBK", "CRLF"));
    EXPECT_EQ(14, S().config.font_size) << "saving resets an out-of-range size";
    Restart();
    FVConfig c = FVStore::GetConfig();
    EXPECT_EQ("light", Str(c.theme));
    EXPECT_EQ("en", Str(c.lang));
    EXPECT_EQ(14, c.font_size);
    EXPECT_EQ(8, c.tab_size);
    EXPECT_EQ(0, c.insert_spaces);
    EXPECT_EQ(1, c.word_wrap);
    EXPECT_EQ(0, c.show_line_numbers);
    EXPECT_EQ(1, c.show_minimap);
    EXPECT_EQ(0, c.show_workspace_sidebar);
    EXPECT_EQ("GBK", Str(c.default_encoding));
    EXPECT_EQ("CRLF", Str(c.default_eol));
    // The file and the text given to the page must agree byte for byte.
    EXPECT_EQ(Str(FVStore::ConfigJson()), ostest::ReadText(Data("folvia_config.json")));

    // Empty texts keep the old values.
    FVStore::SaveConfig("", nullptr, 12, 2, true, false, false, false, true, false, false, true, true,
                        nullptr, "");
    EXPECT_EQ("light", Str(S().config.theme));
    EXPECT_EQ("CRLF", Str(S().config.default_eol));
}

TEST_F(FVStoreSessionTest, SettingsFileFormatAndLoadClamps) {
    // A font size out of range moves to the nearer bound: 40 gives 28, 5 gives 10, and 15.9 is cut
    // to 15. A tab size out of range goes back to 4 instead, so 0 and 17 both give 4 while 16 is
    // kept. Values of another kind, "20" and true, give the defaults 14 and 4.
    struct Case {
        const char *json;
        int fontSize;
        int tabSize;
    } cases[] = {
        {"{\"font_size\":40,\"tab_size\":0}", 28, 4},
        {"{\"font_size\":5,\"tab_size\":17}", 10, 4},
        {"{\"font_size\":15.9,\"tab_size\":16}", 15, 16},
        {"{\"font_size\":1e300,\"tab_size\":-1e300}", 28, 4},
        {"{\"font_size\":\"20\",\"tab_size\":true}", 14, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        ostest::WriteText(Data("folvia_config.json"), c.json);
        Restart();
        EXPECT_EQ(c.fontSize, S().config.font_size);
        EXPECT_EQ(c.tabSize, S().config.tab_size);
    }

    // A remembered folder that no longer exists is replaced by the sample folder.
    ostest::WriteText(Data("folvia_config.json"),
                      "{\"active_workspace_dir\":\"" + (home / "missing") + "\"}");
    Restart();
    EXPECT_EQ(Dir() + "/SampleWorkspace", Str(S().config.active_workspace_dir));
    // The "." and the step into Penmora and back out cancel, so the path must come back as the
    // plain home folder.
    ostest::WriteText(Data("folvia_config.json"),
                      "{\"active_workspace_dir\":\"" + home.path + "/./Penmora/..\"}");
    Restart();
    EXPECT_EQ(home.path, Str(S().config.active_workspace_dir));

    // Starts from the defaults and puts in one quote and one backslash, the two characters that
    // would break the JSON if written bare. In the file they become \" and \\.
    S().config.Reset();
    S().config.theme = "a\"b";
    S().config.active_workspace_dir = "C:\\w";
    WriteConfigLocked();
    // Compares the whole text, so it also fixes the names and order of the keys; a new setting has
    // to be added here as well.
    EXPECT_EQ(
        "{\"theme\":\"a\\\"b\",\"lang\":\"auto\",\"font_size\":14,\"tab_size\":4,\"insert_spaces\":true,"
        "\"word_wrap\":false,\"show_whitespace\":false,\"show_eol\":false,\"show_line_numbers\":true,"
        "\"show_minimap\":false,\"show_function_list\":false,\"show_workspace_sidebar\":true,"
        "\"auto_save_session\":true,\"default_encoding\":\"UTF-8\",\"default_eol\":\"LF\","
        "\"active_workspace_dir\":\"C:\\\\w\"}",
        ostest::ReadText(Data("folvia_config.json")));
}

TEST_F(FVStoreSessionTest, ADamagedSettingsFileGivesDefaultsAndIsKeptAside) {
    // Cut off before the closing brace. The theme could be read up to there, but "dark" is
    // expected below: nothing is taken from a file that doesn't parse.
    const std::string garbage = "{\"theme\":\"light\",\"font_size\":1";
    ostest::WriteText(Data("folvia_config.json"), garbage);
    Restart();
    EXPECT_EQ("dark", Str(S().config.theme));
    EXPECT_EQ(14, S().config.font_size);
    EXPECT_EQ(garbage, ostest::ReadText(Data("folvia_config.damaged.json")));
    // Changing a setting writes the file under its usual name again, while the damaged copy stays
    // beside it.
    FVStore::SetUiLanguage("en");
    EXPECT_EQ("en", Str(S().config.lang));
    EXPECT_NE(std::string::npos, ostest::ReadText(Data("folvia_config.json")).find("\"lang\":\"en\""));
    FVStore::SetUiLanguage(nullptr);
    EXPECT_EQ("auto", Str(S().config.lang));
}

// Recent list.

TEST_F(FVStoreSessionTest, RecentListPersistsNewestFirst) {
    ASSERT_TRUE(FVStore::Init());
    // The paths are tidied before they are stored: "/work/./b.txt" becomes "/work/b.txt" and
    // "/work//c.txt" becomes "/work/c.txt". The files need not exist.
    FVStore::AddRecent("/work/a.txt");
    FVStore::AddRecent("/work/./b.txt");
    FVStore::AddRecent("/work//c.txt");
    EXPECT_EQ("[\"/work/c.txt\",\"/work/b.txt\",\"/work/a.txt\"]",
              ostest::ReadText(Data("folvia_recent.json")));
    ino_t before = Inode(Data("folvia_recent.json"));
    FVStore::AddRecent("/work/c.txt");
    EXPECT_EQ(before, Inode(Data("folvia_recent.json"))) << "already first: the file is not rewritten";
    // Moves an entry that is already listed to the front and doesn't add it twice: c, b, a becomes
    // a, c, b.
    FVStore::AddRecent("/work/a.txt");
    Restart();
    ASSERT_EQ(3, S().recent_count);
    EXPECT_EQ("/work/a.txt", Str(S().recent[0]));
    EXPECT_EQ("/work/c.txt", Str(S().recent[1]));
    EXPECT_EQ("/work/b.txt", Str(S().recent[2]));

    std::string real = home / "real.txt";
    ostest::WriteText(real, "x");
    FVStore::AddRecent(real.c_str());
    // Whether a file exists is told for each entry: the one just written gives true, and the
    // made-up /work path gives false.
    std::string json = Str(FVStore::RecentJson());
    EXPECT_EQ(0u, json.find("[{\"path\":\"" + real +
                            "\",\"name\":\"real.txt\",\"exists\":true},"
                            "{\"path\":\"/work/a.txt\",\"name\":\"a.txt\",\"exists\":false}"));

    // Forty more paths push out the older ones. With room for 32, the list runs from /many/39 down
    // to /many/8, since 39 - 31 = 8.
    for (int i = 0; i < 40; ++i)
        FVStore::AddRecent(("/many/" + std::to_string(i)).c_str());
    EXPECT_EQ(32, S().recent_count);
    EXPECT_EQ("/many/39", Str(S().recent[0]));
    EXPECT_EQ("/many/8", Str(S().recent[31]));
    // Clearing writes an empty list to the file, so the old entries don't return at the next
    // start.
    FVStore::ClearRecent();
    EXPECT_EQ(0, S().recent_count);
    EXPECT_EQ("[]", ostest::ReadText(Data("folvia_recent.json")));
}

// Macros.

TEST_F(FVStoreSessionTest, MacroSlotsStartWithTheBuiltinsAndKeepUserMacros) {
    ASSERT_TRUE(FVStore::Init());
    ASSERT_EQ(3, S().macro_count);
    EXPECT_EQ("macro_builtin_clean", Str(S().macros[0].id));
    EXPECT_EQ("macro_builtin_sort_uniq", Str(S().macros[1].id));
    EXPECT_EQ("macro_builtin_number_lines", Str(S().macros[2].id));
    EXPECT_EQ(4, S().macros[1].step_count);
    EXPECT_EQ("insert_line_numbers", Str(S().macros[2].steps[0].op));
    EXPECT_EQ(". ", Str(S().macros[2].steps[0].arg1));
    EXPECT_EQ(
        0u,
        Str(FVStore::MacrosJson())
            .find("[{\"id\":\"macro_builtin_clean\",\"name\":\"Clean Whitespace & Tabs "
                  "(去行尾空白+Tab转空格)\","
                  "\"shortcut\":\"Ctrl+Shift+M\",\"builtin\":true,\"steps\":[{\"op\":\"trim_trailing\","
                  "\"arg1\":\"\",\"arg2\":\"\"},{\"op\":\"tabs_to_spaces\",\"arg1\":\"4\",\"arg2\":\"\"}]}"));

    // Builds twenty steps followed by the bare number 5. Only the first sixteen are kept, step0 to
    // step15, and the surplus doesn't make the save fail.
    std::string steps = "[";
    for (int i = 0; i < 20; ++i)
        steps += std::string(i ? "," : "") + "{\"op\":\"step" + std::to_string(i) + "\",\"arg1\":\"x\"}";
    steps += ",5]";
    ASSERT_TRUE(FVStore::SaveMacro("Mine", "Ctrl+1", steps.c_str()));
    EXPECT_EQ("macro_user_101", Str(S().macros[3].id));
    EXPECT_EQ(16, S().macros[3].step_count);
    // Four refusals: an empty name, no steps at all, an object where an array is needed, and an
    // array cut short. The macro count checked after the restart shows that none of them was
    // stored.
    EXPECT_FALSE(FVStore::SaveMacro("", "x", "[]"));
    EXPECT_FALSE(FVStore::SaveMacro("n", "x", nullptr));
    EXPECT_FALSE(FVStore::SaveMacro("n", "x", "{\"op\":\"a\"}"));
    EXPECT_FALSE(FVStore::SaveMacro("n", "x", "[1,"));
    EXPECT_FALSE(FVStore::DeleteMacro("macro_builtin_clean"));
    EXPECT_FALSE(FVStore::DeleteMacro("macro_user_999"));
    EXPECT_FALSE(FVStore::DeleteMacro(""));
    // The built-ins are set up at each start and stay out of the file, otherwise they would be
    // loaded a second time as user macros.
    EXPECT_EQ(std::string::npos, ostest::ReadText(Data("folvia_macros.json")).find("builtin"));

    Restart();
    ASSERT_EQ(4, S().macro_count);
    EXPECT_EQ("Mine", Str(S().macros[3].name));
    EXPECT_EQ("Ctrl+1", Str(S().macros[3].shortcut));
    EXPECT_EQ("step15", Str(S().macros[3].steps[15].op));
    ASSERT_TRUE(FVStore::SaveMacro("Second", nullptr, "[]"));
    // The counter goes on from the id found in the file, macro_user_101, so the new macro doesn't
    // repeat it.
    EXPECT_EQ("macro_user_102", Str(S().macros[4].id));
    EXPECT_TRUE(FVStore::DeleteMacro("macro_user_101"));
    ASSERT_EQ(4, S().macro_count);
    // Deleting closes the gap: the macro from slot 4 moves down to slot 3, right after the three
    // built-ins.
    EXPECT_EQ("macro_user_102", Str(S().macros[3].id));
    EXPECT_EQ("[{\"id\":\"macro_user_102\",\"name\":\"Second\",\"shortcut\":\"\",\"steps\":[]}]",
              ostest::ReadText(Data("folvia_macros.json")));

    // Begins at 4 because four slots are taken, three built-ins and one user macro, so the loop
    // fills the table exactly and the next save must be refused.
    for (int i = 4; i < kFVMaxMacros; ++i)
        ASSERT_TRUE(FVStore::SaveMacro("fill", "", "[]"));
    EXPECT_FALSE(FVStore::SaveMacro("one too many", "", "[]"));
}

TEST_F(FVStoreSessionTest, MacroFileIdsMoveTheCounterAndBadEntriesAreSkipped) {
    // Three of the six entries are usable, which makes six macros with the built-ins. An empty
    // name, a missing name and a bare number are skipped, while steps of the wrong kind only leave
    // the macro without steps.
    ostest::WriteText(Data("folvia_macros.json"),
                      "[{\"id\":\"macro_user_150\",\"name\":\"a\",\"steps\":[{\"op\":\"upper\"}]},"
                      "{\"id\":\"macro_7\",\"name\":\"b\"},{\"name\":\"\"},{\"id\":\"x\"},3,"
                      "{\"name\":\"no id\",\"steps\":\"nope\"}]");
    Restart();
    ASSERT_EQ(6, S().macro_count);
    EXPECT_EQ("upper", Str(S().macros[3].steps[0].op));
    EXPECT_EQ("macro_151", Str(S().macros[5].id)) << "an empty id is made from the counter";
    EXPECT_EQ(0, S().macros[5].step_count);
    ASSERT_TRUE(FVStore::SaveMacro("next", "", "[]"));
    // Ids made on load and ids made on save draw on one counter: 150 in the file gives macro_151
    // and then macro_user_152. The smaller number in macro_7 doesn't set it back.
    EXPECT_EQ("macro_user_152", Str(S().macros[6].id));

    ostest::WriteText(Data("folvia_macros.json"), "not json");
    Restart();
    EXPECT_EQ(3, S().macro_count);
    EXPECT_EQ("not json", ostest::ReadText(Data("folvia_macros.damaged.json")));
}

// A user macro that repeats a built-in's id or an id loaded before it gets a fresh id, so that it runs its
// own steps and can be deleted; the first holder of an id keeps it.
TEST_F(FVStoreSessionTest, RepeatedMacroIdsGetFreshIdsOnLoad) {
    // The counter can be followed through the entries: the copied built-in id becomes macro_101,
    // the first macro_user_150 raises the counter to 150, its repeat becomes macro_151, and the
    // last entry, finding that id taken, becomes macro_152.
    ostest::WriteText(Data("folvia_macros.json"),
                      "[{\"id\":\"macro_builtin_clean\",\"name\":\"fake clean\",\"steps\":[{\"op\":\"upper\"}]},"
                      "{\"id\":\"macro_user_150\",\"name\":\"first\"},"
                      "{\"id\":\"macro_user_150\",\"name\":\"second\"},"
                      "{\"id\":\"macro_151\",\"name\":\"later\"}]");
    Restart();
    ASSERT_EQ(7, S().macro_count);
    const struct {
        int slot;
        const char *id;
        const char *name;
    } expected[] = {
        {0, "macro_builtin_clean", "Clean Whitespace & Tabs"},
        {3, "macro_101", "fake clean"},
        {4, "macro_user_150", "first"},
        {5, "macro_151", "second"},
        {6, "macro_152", "later"}, // its own id was given away just before
    };
    for (const auto &e : expected) {
        EXPECT_EQ(e.id, Str(S().macros[e.slot].id)) << e.name;
        // Only the beginning of the name is compared, because the built-in's full name goes on
        // after the part given in the table.
        EXPECT_EQ(0u, Str(S().macros[e.slot].name).find(e.name)) << e.id;
    }
    EXPECT_EQ(1, S().macros[0].builtin);
    EXPECT_FALSE(FVStore::DeleteMacro("macro_builtin_clean"));
    EXPECT_TRUE(FVStore::DeleteMacro("macro_101")) << "the copy of a built-in's id can be deleted";
    EXPECT_TRUE(FVStore::DeleteMacro("macro_151"));
    EXPECT_TRUE(FVStore::DeleteMacro("macro_user_150"));
    // Seven macros less the three deleted ones leaves the built-ins and one user macro, which has
    // moved up to slot 3.
    ASSERT_EQ(4, S().macro_count);
    EXPECT_EQ("macro_152", Str(S().macros[3].id));
}

} // namespace
