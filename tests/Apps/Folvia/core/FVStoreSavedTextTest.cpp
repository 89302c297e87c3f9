// The modified flag follows a tab's text back to what its file holds: an edit undone, a line end or
// encoding changed and changed back, leave the tab clean (and so without a hot backup, also after a
// restart); a text of the same length that differs, a file another save replaced, or an encrypted copy
// keep it modified.
#include "FVStoreTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "Apps/Folvia/core/FVStoreEncrypted.h"
#include "Apps/Folvia/core/FVStoreSession.h"

using storetest::OpenOk;
using storetest::StoreSandbox;
using storetest::Str;
using storetest::Tab;

namespace {

// Replace sends the whole text as the page does after an undo it could not send as edits.
void ReplaceWhole(const VStringA &id, const char *text) {
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), VStringA(text), 0, 0));
}

// Splice sends one edit [from, to) -> |text| made on the tab's present text, as the page sends typing.
void SpliceOne(const VStringA &id, int64_t from, int64_t to, const char *text) {
    FVTab tab = Tab(id);
    FVStore::FVTextEdit edit;
    edit.from = from;
    edit.to = to;
    edit.text = text;
    ASSERT_EQ(FVStore::kFVEditsApplied,
              FVStore::ApplyEdits(id.CStr(), tab.content.GetLength(), FVStore::ContentSum(tab.content), &edit,
                                  1, 0, 0, nullptr));
}

} // namespace

TEST(FVStoreSavedTextTest, DirtyFollowsEveryChangeBackToTheFilesText) {
    StoreSandbox box;
    box.Start();
    const std::string path = box.File("saved.txt");
    ostest::WriteText(path, "alpha\r\nbeta\r\n");
    const VStringA id = OpenOk(path);
    struct Step {
        const char *name;
        void (*change)(const VStringA &id);
        bool dirty;
    };
    const Step steps[] = {
        {"typed", [](const VStringA &t) { SpliceOne(t, 5, 5, "!"); }, true},
        {"typing undone", [](const VStringA &t) { SpliceOne(t, 5, 6, ""); }, false},
        {"same length, one letter changed", [](const VStringA &t) { ReplaceWhole(t, "alpha\nbetb\n"); },
         true},
        {"the letter put back", [](const VStringA &t) { ReplaceWhole(t, "alpha\r\nbeta\r\n"); }, false},
        {"line ends changed", [](const VStringA &t) { FVStore::ConvertEol(t.CStr(), "LF"); }, true},
        {"line ends back", [](const VStringA &t) { FVStore::ConvertEol(t.CStr(), "CRLF"); }, false},
        {"encoding changed", [](const VStringA &t) { FVStore::ConvertEncoding(t.CStr(), "UTF-16LE"); }, true},
        {"typed again", [](const VStringA &t) { SpliceOne(t, 0, 0, "x"); }, true},
        {"encoding back, text not", [](const VStringA &t) { FVStore::ConvertEncoding(t.CStr(), "UTF-8"); },
         true},
        {"typing undone again", [](const VStringA &t) { SpliceOne(t, 0, 1, ""); }, false},
        {"emptied", [](const VStringA &t) { ReplaceWhole(t, ""); }, true},
    };
    for (const Step &step : steps) {
        step.change(id);
        FVTab tab = Tab(id);
        EXPECT_EQ(step.dirty, tab.is_dirty != 0) << step.name;
        // Only unsaved text has a hot backup: a tab back to its file's text loses it.
        EXPECT_EQ(step.dirty, !tab.backup_path.IsEmpty()) << step.name;
    }

    // A save makes its own text the file's: the text read first is now an unsaved change.
    ReplaceWhole(id, "gamma\n");
    VStringA error;
    ASSERT_TRUE(FVStore::SaveTab(id.CStr(), &error)) << Str(error);
    EXPECT_EQ("gamma\r\n", ostest::ReadText(path));
    ReplaceWhole(id, "alpha\nbeta\n");
    EXPECT_TRUE(Tab(id).is_dirty);
    ReplaceWhole(id, "gamma\n");
    EXPECT_FALSE(Tab(id).is_dirty);

    // An untitled tab's file text is the empty one: typed text deleted again leaves nothing to save.
    const VStringA untitled = FVStore::NewTab(nullptr, nullptr, nullptr);
    SpliceOne(untitled, 0, 0, "draft");
    EXPECT_TRUE(Tab(untitled).is_dirty);
    SpliceOne(untitled, 0, 5, "");
    EXPECT_FALSE(Tab(untitled).is_dirty);
}

TEST(FVStoreSavedTextTest, AnUndoneEditStaysCleanAcrossARestart) {
    StoreSandbox box;
    box.Start();
    const std::string path = box.File("notes.txt");
    ostest::WriteText(path, "one\ntwo\n");
    VStringA id = OpenOk(path);
    SpliceOne(id, 4, 7, "TWO");
    ASSERT_TRUE(Tab(id).is_dirty);
    SpliceOne(id, 4, 7, "two");
    box.Restart();
    id = FVStore::GetActiveTabId();
    FVTab tab = Tab(id);
    EXPECT_EQ(path, Str(tab.file_path));
    EXPECT_FALSE(tab.is_dirty) << "the text is the file's: nothing unsaved to bring back";
    EXPECT_TRUE(tab.backup_path.IsEmpty());
    // The restored tab knows its file's text too.
    SpliceOne(id, 0, 3, "ONE");
    EXPECT_TRUE(Tab(id).is_dirty);
    SpliceOne(id, 0, 3, "one");
    EXPECT_FALSE(Tab(id).is_dirty);
    box.Restart();
    EXPECT_FALSE(Tab(FVStore::GetActiveTabId()).is_dirty);
}

TEST(FVStoreSavedTextTest, TextsNoLongerInTheFileStayModified) {
    StoreSandbox box;
    box.Start();
    const std::string path = box.File("shared.txt");
    ostest::WriteText(path, "original\n");
    // The other tab of a file another tab's Save As replaced: its text is no longer the file's.
    const VStringA holder = OpenOk(path);
    ReplaceWhole(holder, "holder's edit\n");
    const VStringA writer = FVStore::NewTab("draft", "writer's text\n", nullptr);
    VStringA otherId, otherTitle;
    EXPECT_TRUE(FVStore::UnsavedTabOfFile(writer.CStr(), path.c_str(), &otherId, &otherTitle, nullptr));
    EXPECT_EQ(Str(holder), Str(otherId));
    EXPECT_EQ("shared.txt", Str(otherTitle));
    EXPECT_FALSE(FVStore::UnsavedTabOfFile(holder.CStr(), path.c_str(), nullptr, nullptr, nullptr))
        << "its own file";
    VStringA error;
    ASSERT_TRUE(FVStore::SaveTabAs(writer.CStr(), path.c_str(), &error)) << Str(error);
    EXPECT_EQ("writer's text\n", ostest::ReadText(path));
    ReplaceWhole(holder, "original\n");
    EXPECT_TRUE(Tab(holder).is_dirty) << "its edits undone, it still holds what the file no longer does";

    // An encrypted copy holds the text sealed: the plain text read before is no longer what the file holds.
    const std::string plain = box.File("plain.txt");
    ostest::WriteText(plain, "secret\n");
    const VStringA sealed = OpenOk(plain);
    ASSERT_TRUE(FVStore::SaveTabEncrypted(sealed.CStr(), box.File("plain.zvenc").c_str(), "pw", &error))
        << Str(error);
    ReplaceWhole(sealed, "secret!\n");
    ReplaceWhole(sealed, "secret\n");
    EXPECT_TRUE(Tab(sealed).is_dirty);
}

// A tab restored with unsaved text knows its file's text too: edited back to it, it is clean (and has no hot
// backup); edited away again, modified. So for a file of CRLF line ends, a UTF-16 file with its mark, and a
// file opened through a link; the text must be the file's in the form a save writes it.
TEST(FVStoreSavedTextTest, ARestoredModifiedTabEditedBackToItsFileIsClean) {
    struct Case {
        const char *name;
        std::string bytes; // the file
        const char *text;  // its text as the tab holds it
        bool throughLink;
    };
    const Case cases[] = {
        {"UTF-8, LF", "one\ntwo\n", "one\ntwo\n", false},
        {"CRLF", "one\r\ntwo\r\n", "one\ntwo\n", false},
        {"UTF-16LE with its mark",
         std::string("\xFF\xFE"
                     "o\0n\0e\0\n\0",
                     10),
         "one\n", false},
        {"through a link", "one\ntwo\n", "one\ntwo\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StoreSandbox box;
        box.Start();
        const std::string path = box.File("notes.txt");
        const std::string file = c.throughLink ? box.File("real.txt") : path;
        ostest::WriteText(file, c.bytes);
        if (c.throughLink)
            ASSERT_EQ(0, symlink("real.txt", path.c_str()));
        VStringA id = OpenOk(path);
        ASSERT_EQ(c.text, Str(Tab(id).content));
        ReplaceWhole(id, "edited before the restart\n");
        FVStore::Shutdown();
        box.Restart();
        ASSERT_EQ(Str(id), Str(FVStore::GetActiveTabId()));
        ASSERT_TRUE(Tab(id).is_dirty);
        ReplaceWhole(id, c.text);
        EXPECT_FALSE(Tab(id).is_dirty) << "the text is its file's again";
        FVStore::SaveSession();
        EXPECT_TRUE(Tab(id).backup_path.IsEmpty());
        ReplaceWhole(id, "edited again\n");
        EXPECT_TRUE(Tab(id).is_dirty);
        EXPECT_EQ(c.bytes, ostest::ReadText(file));
    }
}
