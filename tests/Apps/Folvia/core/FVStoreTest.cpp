// The document store's model, lifecycle, JSON views and document operations, run on a fresh store in a
// private data folder.
#include "FVStoreTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Apps/Folvia/core/FVEncryptedDocument.h"
#include "Apps/Folvia/core/FVLanguage.h"
#include "Apps/Folvia/core/FVStoreBigFile.h"
#include "Apps/Folvia/core/FVStoreBookmarks.h"
#include "Apps/Folvia/core/FVStoreEncrypted.h"
#include "Apps/Folvia/core/FVStoreLoad.h"
#include "Apps/Folvia/core/FVStoreMacros.h"
#include "Apps/Folvia/core/FVStoreSettings.h"
#include "Apps/Folvia/core/FVStoreUiDictionary.h"
#include "Apps/Folvia/core/FVTextStats.h"
#include "velora/VClasses/Base/VI18n.h"
#include "velora/VClasses/Base/VPath.h"

using storetest::Json;
using storetest::OpenOk;
using storetest::StoreSandbox;
using storetest::Str;
using storetest::Tab;

namespace {

// ActiveId returns the active tab id as a std::string.
std::string ActiveId() {
    return Str(FVStore::GetActiveTabId());
}

// WriteEncrypted writes |text| as an encrypted document under |password| to |path|.
void WriteEncrypted(const std::string &path, const std::string &text, const char *password) {
    // The assertion's failure leaves this helper and not the test that called it; the caller then
    // fails later, when it opens a file that was not written.
    VBuffer bytes;
    ASSERT_TRUE(FVEncryptDocument(text.data(), (int32_t)text.size(), password, &bytes, nullptr));
    // The size goes along with the pointer, so zero bytes inside the encrypted data do not end the
    // string early.
    ostest::WriteText(path, std::string((const char *)bytes.Data(), (size_t)bytes.GetSize()));
}

// A second Init must be a no-op on a running store: the state is recorded, Init is called again,
// and the state is compared. The ids seen here (tab_1001 for the first tab, then counting up) are
// written out as literals in later tests, so another start value would break those as well.
TEST(FVStoreLifecycleTest, FreshStoreHasOneUntitledTabAndInitTwiceChangesNothing) {
    StoreSandbox box;
    box.Start();
    ASSERT_EQ(FVStore::TabCount(), 1);
    FVTab first = Tab(FVStore::GetActiveTabId());
    EXPECT_EQ(Str(first.id), "tab_1001");
    EXPECT_EQ(Str(first.title), "1");
    EXPECT_EQ(Str(first.lang_id), "plaintext");
    EXPECT_EQ(first.encoding, 0);
    EXPECT_EQ(first.eol, 0);
    EXPECT_EQ(Str(FVStore::GetDataDir()), box.DataDir());
    EXPECT_EQ(Str(FVStore::GetSampleWorkspaceDir()), box.DataDir() + "/SampleWorkspace");
    EXPECT_TRUE(VIsDirectory((box.DataDir() + "/backup").c_str()));

    // The sequence number is compared besides the JSON, so an id used up by the second Init shows
    // even where the JSON comes out alike.
    std::string before = Str(FVStore::StateJson());
    uint32_t seq = FVStore::State().tab_seq;
    EXPECT_TRUE(FVStore::Init());
    EXPECT_EQ(Str(FVStore::StateJson()), before);
    EXPECT_EQ(FVStore::State().tab_seq, seq);

    // With title, text and language all null the call adds a tab although the first one is still
    // pristine; MakeTabs relies on this. The title is the next untitled number, and a tab without
    // text starts clean.
    VStringA second = FVStore::NewTab(nullptr, nullptr, nullptr);
    EXPECT_EQ(Str(second), "tab_1002");
    EXPECT_EQ(Str(Tab(second).title), "2");
    EXPECT_FALSE(Tab(second).is_dirty);
    EXPECT_EQ(ActiveId(), "tab_1002");
}

// The local data folder and the configuration folder are pointed at two different places, so the
// test can tell which of them the store uses: Penmora has to appear under the first and must not
// appear under the second.
TEST(FVStoreLifecycleTest, DataFolderIsPenmoraUnderTheLocalDataFolder) {
    StoreSandbox box;
    // With the override cleared, the data folder follows from the environment. The two variables
    // below therefore have to be set before the store starts, or it would settle on the folder of
    // the person running the test.
    VSetAppDataOverride(nullptr);
    const char *savedData = getenv("XDG_DATA_HOME");
    const char *savedConfig = getenv("XDG_CONFIG_HOME");
    // The values are copied because a later setenv of the same name may change or free what getenv
    // returned. The pointers themselves are kept just to tell an unset variable from an empty one.
    std::string oldData = savedData ? savedData : "", oldConfig = savedConfig ? savedConfig : "";
    setenv("XDG_DATA_HOME", box.File("local").c_str(), 1);
    setenv("XDG_CONFIG_HOME", box.File("roaming").c_str(), 1);
    box.Start();
    EXPECT_EQ(Str(FVStore::GetDataDir()), box.File("local/Penmora"));
    EXPECT_TRUE(VIsDirectory(box.File("local/Penmora/backup").c_str()));
    EXPECT_FALSE(VPathExists(box.File("roaming/Penmora").c_str()));
    // The store lets go of the sandbox folder while the variables still name it; after that the
    // environment can go back to what it was.
    FVStore::ResetForTesting();
    // A variable that was unset before is removed again instead of being set to an empty string,
    // so later tests see the same environment.
    savedData ? setenv("XDG_DATA_HOME", oldData.c_str(), 1) : unsetenv("XDG_DATA_HOME");
    savedConfig ? setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
}

// The dictionary is checked from two sides: as the translation module exports it after Init, and
// as the store's own table. Both must have 47 entries, so a new entry means changing both counts
// and the index of the last row, which is 46.
TEST(FVStoreLifecycleTest, InitInstallsTheEnglishDictionary) {
    StoreSandbox box;
    box.Start();
    // The language is a setting of the whole process, not of this store, so it is put back to
    // automatic at the end.
    VI18nSetLang(kVI18nEnglish);
    VStringA json;
    VI18nExportJson(json);
    Json parsed(json);
    ASSERT_EQ(parsed.error, 0);
    const VJsonValue *dict = parsed.Get("dict");
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(VJsonObjectSize(dict), 47u);
    EXPECT_STREQ(VJsonGetString(VJsonObjectGet(dict, "墨舟")), "Penmora");
    // The key holds a backslash followed by a letter, as a person would type it in a search field,
    // not real control characters; the doubled backslashes of the literal give that.
    EXPECT_STREQ(VJsonGetString(VJsonObjectGet(dict, "扩展模式 (\\n, \\r, \\t, \\xHH)")),
                 "Extended (\\n, \\r, \\t, \\xHH)");
    EXPECT_STREQ(VJsonGetString(VJsonObjectGet(dict, "换行符")), "EOL");
    int32_t count = 0;
    const VI18nEntry *table = FVStore::UiDictionary(&count);
    ASSERT_EQ(count, 47);
    EXPECT_STREQ(table[0].key, "墨舟");
    EXPECT_STREQ(table[46].text, "EOL");
    VI18nSetLang(kVI18nAuto);
}

// The tab is turned into an encrypted one by setting its fields directly, which needs no encrypted
// file on disk. Shutdown must leave neither text nor password behind, and Init must be able to
// start the store again afterwards.
TEST(FVStoreLifecycleTest, ShutdownWipesEncryptedTabsAndInitStartsAnew) {
    StoreSandbox box;
    box.Start();
    VStringA id = FVStore::NewTab("secret", "plain words", nullptr);
    {
        // The inner block ends the lock's life before Shutdown runs; the reference to the tab is
        // used just while the lock is held.
        FVStoreState &state = FVStore::State();
        VMutexLocker hold(&state.lock);
        FVTab &tab = state.tabs[FVStore::FindTab(id.CStr())];
        tab.is_encrypted = 1;
        tab.password = "pw";
    }
    FVStore::Shutdown();
    EXPECT_FALSE(FVStore::State().initialized);
    EXPECT_TRUE(Tab(id).content.IsEmpty());
    EXPECT_TRUE(Tab(id).password.IsEmpty());
    EXPECT_TRUE(FVStore::Init());
    EXPECT_TRUE(FVStore::State().initialized);
}

// Both ways to get a new tab are tried against a full store: NewTab answers with an empty id
// alone, OpenFile also gives a reason. Neither may change the number of tabs.
TEST(FVStoreLifecycleTest, FortyEightTabsAreTheLimit) {
    StoreSandbox box;
    box.Start();
    // Counting starts at 1 because a fresh store already holds one tab: 47 calls bring it to 48.
    for (int i = 1; i < kFVMaxTabs; ++i)
        ASSERT_FALSE(FVStore::NewTab(nullptr, nullptr, nullptr).IsEmpty()) << i;
    EXPECT_EQ(FVStore::TabCount(), 48);
    std::string state = Str(FVStore::StateJson());
    EXPECT_TRUE(FVStore::NewTab(nullptr, "one more", nullptr).IsEmpty());
    // Compared inside EXPECT_TRUE, so a failure does not print two JSON texts of 48 tabs each.
    EXPECT_TRUE(Str(FVStore::StateJson()) == state);

    std::string path = box.File("extra.txt");
    ostest::WriteText(path, "hello\n");
    VStringA error;
    EXPECT_TRUE(FVStore::OpenFile(path.c_str(), &error).IsEmpty());
    EXPECT_EQ(Str(error), "Maximum number of open tabs reached");
    EXPECT_EQ(FVStore::TabCount(), 48);
}

// The active id is set to one that no tab has. Asking for the state must fall back to an existing
// tab and store that choice, so that later calls agree with the JSON already handed out.
TEST(FVStoreJsonTest, StateJsonRepairsAStaleActiveId) {
    StoreSandbox box;
    box.Start();
    FVStore::NewTab(nullptr, nullptr, nullptr);
    // tab_1002 was made last and was active. The answer tab_1001 therefore shows that the fallback
    // is the first slot, not the tab used most recently.
    FVStore::State().active_tab_id = "tab_9999";
    Json state(FVStore::StateJson());
    ASSERT_EQ(state.error, 0);
    EXPECT_EQ(state.Str("active_tab_id"), "tab_1001");
    // An empty id asks for the active tab, so this goes through the repaired id.
    EXPECT_EQ(Json(FVStore::GetTabContent("")).Str("id"), "tab_1001");
    EXPECT_EQ(ActiveId(), "tab_1001"); // the repair lasts
    const VJsonValue *active = state.Get("active_tab");
    EXPECT_STREQ(VJsonGetString(VJsonObjectGet(active, "id")), "tab_1001");
    EXPECT_EQ(VJsonArraySize(state.Get("tabs")), 2u);
}

// The summary is compared as one whole string, which pins the names, order and types of its keys:
// adding or moving a key means changing this text. The quote in the title shows that strings are
// escaped, and the language is still taken from the .py ending.
TEST(FVStoreJsonTest, SummaryKeysAndValuesInOrder) {
    StoreSandbox box;
    box.Start();
    VStringA id = FVStore::NewTab("a\"b.py", "def f():\n    return 1\n", nullptr);
    FVStoreState &state = FVStore::State();
    // Held to the end of the test, because tab is a reference into the store's own array and the
    // JSON builders below read from it.
    VMutexLocker hold(&state.lock);
    FVTab &tab = state.tabs[FVStore::FindTab(id.CStr())];
    // Bookmarks are written straight into the slot; the count has to be set with them, as it is
    // the number the summary reports.
    tab.bookmarks[0] = 2;
    tab.bookmark_count = 1;
    EXPECT_EQ(Str(FVStore::TabSummaryJson(tab)),
              "{\"id\":\"tab_1001\",\"title\":\"a\\\"b.py\",\"file_path\":\"\",\"lang_id\":\"python\","
              "\"lang_name\":\"" +
                  std::string(FVLanguageDisplayName("python")) +
                  "\",\"encoding\":\"UTF-8\",\"eol\":\"LF\",\"is_dirty\":true,\"is_pinned\":false,"
                  "\"is_read_only\":false,\"is_binary\":false,\"is_big_file\":false,\"big_file_size\":22,"
                  "\"is_encrypted\":false,"
                  "\"is_locked\":false,\"cursor_line\":1,\"cursor_col\":1,\"bookmark_count\":1,"
                  "\"lines\":3,\"bytes\":22,\"chars\":22}");
    // The payload adds what the editor shows: the text, coloured HTML, symbols (here the one
    // function f) and statistics. With nothing selected, the selection's byte count is 0.
    Json payload(FVStore::TabPayloadJson(tab));
    ASSERT_EQ(payload.error, 0);
    EXPECT_EQ(payload.Str("content"), "def f():\n    return 1\n");
    EXPECT_FALSE(payload.Bool("large_file"));
    EXPECT_EQ(VJsonArraySize(payload.Get("symbols")), 1u);
    EXPECT_NE(payload.Str("highlighted_html").find("fv-kw"), std::string::npos);
    const VJsonValue *stats = payload.Get("stats");
    EXPECT_EQ(VJsonGetNumber(VJsonObjectGet(stats, "bytes")), 22);
    EXPECT_EQ(VJsonGetNumber(VJsonObjectGet(stats, "selection_bytes")), 0);
}

// The limit itself, 512 * 1024 = 524288 bytes, is still handled in full; one byte more turns
// highlighting and symbols off, while the tab stays an ordinary one.
TEST(FVStoreJsonTest, LargeFileFlagStartsAbove524288Bytes) {
    StoreSandbox box;
    box.Start();
    struct Case {
        int bytes;
        bool large;
    } cases[] = {{524288, false}, {524289, true}};
    for (const Case &c : cases) {
        std::string text = "int main() { return 0; }\n";
        // The text begins with a real function and is filled up with x, so the smaller case has a
        // symbol to find and an empty list can be put down to the size.
        text.resize((size_t)c.bytes, 'x');
        VStringA id = FVStore::NewTab("big.cpp", text.c_str(), nullptr);
        Json payload(FVStore::GetTabContent(id.CStr()));
        ASSERT_EQ(payload.error, 0);
        EXPECT_EQ(payload.Bool("large_file"), c.large) << c.bytes;
        EXPECT_EQ(payload.Str("highlighted_html").empty(), c.large) << c.bytes;
        EXPECT_EQ(VJsonArraySize(payload.Get("symbols")) == 0, c.large) << c.bytes;
        // The flag speaks of a long text held in memory, not of a file shown in chunks, so the
        // size of a big file stays 0 in this payload.
        EXPECT_EQ(payload.Num("big_file_size"), 0);
    }
}

// ExpectStatsOfContent checks that the summary and the payload of tab |id| report the statistics of the
// tab's content as it is now (the store keeps them with the tab between changes).
void ExpectStatsOfContent(const VStringA &id, const char *after) {
    FVStoreState &state = FVStore::State();
    // The lock covers the recount as well as both JSON calls, so all of them see the same text
    // through the reference.
    VMutexLocker hold(&state.lock);
    const int slot = FVStore::FindTab(id.CStr());
    ASSERT_GE(slot, 0) << after;
    const FVTab &tab = state.tabs[slot];
    // Counted afresh from the text itself, apart from the figures the store keeps, so a kept count
    // that was not renewed differs here.
    const FVTextStats want = FVComputeTextStats(tab.content);
    Json summary(FVStore::TabSummaryJson(tab));
    EXPECT_EQ(summary.Num("lines"), want.lines) << after;
    EXPECT_EQ(summary.Num("chars"), want.chars) << after;
    Json payload(FVStore::TabPayloadJson(tab));
    const VJsonValue *stats = payload.Get("stats");
    const std::pair<const char *, int32_t> counts[] = {{"chars", want.chars},
                                                       {"lines", want.lines},
                                                       {"non_empty_lines", want.nonEmptyLines},
                                                       {"words", want.words},
                                                       {"cjk_chars", want.cjkChars}};
    for (const auto &count : counts)
        EXPECT_EQ(VJsonGetNumber(VJsonObjectGet(stats, count.first)), count.second)
            << after << " " << count.first;
}

// Every way a tab's text changes is seen by the statistics, texts of the same length included (each step
// asks for them first, so a stale count would show).
TEST(FVStoreJsonTest, TextStatisticsFollowEveryChangeOfTheText) {
    StoreSandbox box;
    box.Start();
    const std::string path = box.File("stats.txt");
    ostest::WriteText(path, "one two\nthree\n");
    VStringA id = OpenOk(path);
    ExpectStatsOfContent(id, "open");
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "onetwo \n\nthree\n", 0, 0));
    ExpectStatsOfContent(id, "update");
    ostest::WriteText(path, "a b c d\ne f\n\n");
    VStringA error;
    ASSERT_TRUE(FVStore::ReloadTab(id.CStr(), &error)) << Str(error);
    ExpectStatsOfContent(id, "reload");
    // These bytes are Latin-1: 9 bytes on disk, which become 9 characters in 12 bytes of UTF-8, as
    // each of the three accented letters takes two. Characters and bytes must therefore be counted
    // apart.
    ostest::WriteText(path, "caf\xE9 \xE9t\xE9\n");
    ASSERT_TRUE(FVStore::ReinterpretEncoding(id.CStr(), "ISO-8859-1", &error)) << Str(error);
    ExpectStatsOfContent(id, "reinterpret");
    // Two CJK characters of three bytes each follow three short lines: 12 bytes, but 8 characters,
    // 2 of them CJK.
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "b\na\nb\n\xE6\x97\xA5\xE6\x9C\xAC", 0, 0));
    ExpectStatsOfContent(id, "update to CJK");
    ASSERT_TRUE(FVStore::RunMacro(id.CStr(), "macro_builtin_sort_uniq", 1));
    ExpectStatsOfContent(id, "macro");
    ASSERT_TRUE(FVStore::ToggleBookmark(id.CStr(), 1));
    FVStore::BookmarkLineOp(id.CStr(), "remove_bookmarked", nullptr);
    ExpectStatsOfContent(id, "bookmark line op");
    // After a restart the tab is built again from the saved session, so its statistics must fit
    // the text that was brought back.
    box.Restart();
    ExpectStatsOfContent(id, "session restore");

    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "secret words here", 0, 0));
    ExpectStatsOfContent(id, "before encryption");
    ASSERT_TRUE(FVStore::SaveTabEncrypted(id.CStr(), box.File("stats.vault").c_str(), "pw", &error))
        << Str(error);
    ExpectStatsOfContent(id, "encrypted");
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "secret: words-here", 0, 0));
    ExpectStatsOfContent(id, "encrypted update");
    // The expected figures come from whatever the tab holds after each step, so this checks that
    // locking and unlocking renew the counts, not what text is left.
    ASSERT_TRUE(FVStore::LockEncryptedTab(id.CStr()));
    ExpectStatsOfContent(id, "locked");
    ASSERT_TRUE(FVStore::UnlockEncryptedTab(id.CStr(), "pw", &error)) << Str(error);
    ExpectStatsOfContent(id, "unlocked");
}

TEST(FVStoreJsonTest, ConfigJsonHasTheDefaults) {
    StoreSandbox box;
    box.Start();
    Json config(FVStore::ConfigJson());
    ASSERT_EQ(config.error, 0);
    EXPECT_EQ(config.Str("theme"), "dark");
    EXPECT_EQ(config.Str("lang"), "auto");
    EXPECT_EQ(config.Num("font_size"), 14);
    EXPECT_EQ(config.Num("tab_size"), 4);
    EXPECT_TRUE(config.Bool("insert_spaces"));
    EXPECT_TRUE(config.Bool("show_line_numbers"));
    EXPECT_TRUE(config.Bool("show_workspace_sidebar"));
    EXPECT_TRUE(config.Bool("auto_save_session"));
    EXPECT_FALSE(config.Bool("word_wrap"));
    EXPECT_EQ(config.Str("default_encoding"), "UTF-8");
    EXPECT_EQ(config.Str("default_eol"), "LF");
    // Unlike the other defaults this one is no constant; it follows the data folder, so it lies
    // inside the sandbox.
    EXPECT_EQ(config.Str("active_workspace_dir"), box.DataDir() + "/SampleWorkspace");
}

// A tab that was never used is rebuilt in place and keeps its id. Once it has a title and text it
// is no longer pristine, and the next call has to add a second tab.
TEST(FVStoreDocumentTest, NewTabReusesOnlyAPristineTab) {
    StoreSandbox box;
    box.Start();
    // Both kinds of foreign line end become a single newline: the CR LF after the title and the
    // lone CR at the end. As the text was given by the caller and is in no file, the tab starts
    // modified.
    VStringA id = FVStore::NewTab("notes.md", "# Title\r\nline\r", nullptr);
    EXPECT_EQ(Str(id), "tab_1001"); // the pristine first tab was rebuilt in place
    EXPECT_EQ(FVStore::TabCount(), 1);
    FVTab tab = Tab(id);
    EXPECT_EQ(Str(tab.content), "# Title\nline\n");
    EXPECT_EQ(Str(tab.lang_id), "markdown");
    EXPECT_TRUE(tab.is_dirty);
    // A language given by the caller is used as it is; the title has no ending that could suggest
    // one.
    VStringA next = FVStore::NewTab("other", nullptr, "json");
    EXPECT_EQ(Str(next), "tab_1002");
    EXPECT_EQ(Str(Tab(next).lang_id), "json");
    EXPECT_FALSE(Tab(next).is_dirty);
}

// The first file takes over the empty starting tab, the second gets a tab of its own, and opening
// the first again leads back to its tab. Paths that cannot be opened leave the list of tabs as it
// was.
TEST(FVStoreDocumentTest, OpeningReplacesThePristineTabAndActivatesAnOpenFile) {
    StoreSandbox box;
    box.Start();
    std::string a = box.File("a.json"), b = box.File("b.txt");
    ostest::WriteText(a, "{\"k\": 1}\r\n");
    ostest::WriteText(b, "bee\n");
    VStringA idA = OpenOk(a);
    EXPECT_EQ(Str(idA), "tab_1001");
    FVTab tab = Tab(idA);
    EXPECT_EQ(Str(tab.title), "a.json");
    EXPECT_EQ(Str(tab.file_path), a);
    EXPECT_EQ(Str(tab.lang_id), "json");
    // Line ends are remembered as a number beside the text, 1 for CR LF, while the text itself
    // holds plain newlines; saving has to put them back.
    EXPECT_EQ(tab.eol, 1);
    EXPECT_EQ(Str(tab.content), "{\"k\": 1}\n");
    EXPECT_FALSE(tab.is_dirty);
    VStringA idB = OpenOk(b);
    EXPECT_EQ(Str(idB), "tab_1002");
    // The path is spelled with an extra "/./", so the store must compare files by more than the
    // spelling, or one file would be open in two tabs.
    EXPECT_EQ(Str(OpenOk(box.dir.path + "/./a.json")), "tab_1001");
    EXPECT_EQ(ActiveId(), "tab_1001");
    EXPECT_EQ(FVStore::TabCount(), 2);

    // A folder gets the same answer as a name that does not exist, while an empty path has words
    // of its own.
    struct Case {
        const char *path;
        const char *error;
    } cases[] = {{"", "Empty file path"},
                 {box.dir.path.c_str(), "File does not exist"},
                 {"/no/such/file.txt", "File does not exist"}};
    for (const Case &c : cases) {
        VStringA error;
        EXPECT_TRUE(FVStore::OpenFile(c.path, &error).IsEmpty());
        EXPECT_EQ(Str(error), c.error) << c.path;
    }
    EXPECT_EQ(FVStore::TabCount(), 2);
}

// A plain file of 5 MiB opens as a read-only chunk. An encrypted one must be recognised before
// that choice is made: it opens locked, with no text, and is not marked as a big file.
TEST(FVStoreDocumentTest, EncryptedDocumentOpensLockedEvenAboveTheBigFileSize) {
    StoreSandbox box;
    box.Start();
    std::string path = box.File("vault.zvenc");
    WriteEncrypted(path, std::string(5 * 1024 * 1024, 'z'), "pw");
    VStringA id = OpenOk(path);
    FVTab tab = Tab(id);
    EXPECT_TRUE(tab.is_encrypted && tab.is_locked && tab.is_read_only);
    EXPECT_FALSE(tab.is_big_file);
    EXPECT_TRUE(tab.content.IsEmpty());
    EXPECT_EQ(Str(tab.lang_id), "plaintext");
    Json payload(FVStore::GetTabContent(id.CStr()));
    EXPECT_TRUE(payload.Bool("is_locked"));
    EXPECT_EQ(payload.Str("content"), "");
    EXPECT_EQ(VJsonArraySize(payload.Get("folds")), 0u);

    // Re-reading never turns the ciphertext into text.
    VStringA error;
    EXPECT_TRUE(FVStore::ReloadTab(id.CStr(), &error)) << Str(error);
    EXPECT_TRUE(FVStore::ReinterpretEncoding(id.CStr(), "ISO-8859-1", &error)) << Str(error);
    tab = Tab(id);
    EXPECT_TRUE(tab.is_locked);
    EXPECT_TRUE(tab.content.IsEmpty());
}

// Each row names one refusal, and the chain of conditions below turns the name into a call; the
// last branch stands for save-as-missing. A new row needs a branch of its own, or it would run
// that last one.
TEST(FVStoreDocumentTest, SaveRefusals) {
    StoreSandbox box;
    box.Start();
    std::string path = box.File("ro.txt");
    ostest::WriteText(path, "keep\n");
    // The file is opened first and takes over the pristine tab; the untitled tab then has text but
    // no path, which is the state that answers NEEDS_PATH.
    VStringA file = OpenOk(path);
    VStringA untitled = FVStore::NewTab(nullptr, "text", nullptr);
    ASSERT_TRUE(FVStore::ToggleReadOnlyTab(file.CStr()));
    struct Case {
        const char *what;
        bool ok;
        const char *error;
    } cases[] = {{"untitled", false, "NEEDS_PATH"},
                 {"read-only", false, "Tab is read-only"},
                 {"missing", false, "Tab not found"},
                 {"save-as-empty", false, "Empty target path"},
                 {"save-as-missing", false, "Tab not found"}};
    for (const Case &c : cases) {
        VStringA error;
        std::string what = c.what;
        bool ok = what == "untitled"        ? FVStore::SaveTab(untitled.CStr(), &error)
                  : what == "read-only"     ? FVStore::SaveTab(file.CStr(), &error)
                  : what == "missing"       ? FVStore::SaveTab("tab_1", &error)
                  : what == "save-as-empty" ? FVStore::SaveTabAs(untitled.CStr(), "", &error)
                                            : FVStore::SaveTabAs("tab_1", box.File("x").c_str(), &error);
        EXPECT_EQ(ok, c.ok) << what;
        EXPECT_EQ(Str(error), c.error) << what;
    }
    EXPECT_EQ(ostest::ReadText(path), "keep\n");
}

// Encoding and line ends are properties of the tab that take effect when it is written. The
// folders out/sub are not made by the test, so Save As has to create them.
TEST(FVStoreDocumentTest, SaveWritesTheTabsEncodingAndLineEnds) {
    StoreSandbox box;
    box.Start();
    std::string path = box.File("out/sub/note.txt");
    VStringA id = FVStore::NewTab(nullptr, "a\nb", nullptr);
    ASSERT_TRUE(FVStore::ConvertEol(id.CStr(), "CRLF"));
    ASSERT_TRUE(FVStore::ConvertEncoding(id.CStr(), "UTF-16LE"));
    VStringA error;
    ASSERT_TRUE(FVStore::SaveTabAs(id.CStr(), path.c_str(), &error)) << Str(error);
    // Ten bytes: the two-byte mark, then a, CR, LF and b at two bytes each. The length is given
    // because the text holds zero bytes, and the literal is split after FE because a following "a"
    // would be read as part of the hex number.
    EXPECT_EQ(ostest::ReadText(path), std::string("\xFF\xFE"
                                                  "a\0\r\0\n\0b\0",
                                                  10));
    FVTab tab = Tab(id);
    EXPECT_FALSE(tab.is_dirty);
    EXPECT_EQ(Str(tab.title), "note.txt");
    EXPECT_EQ(Str(tab.file_path), path);
}

// Save As gives the tab a new path, title and language, and all of them have to return when it
// fails. Two failures are tried: one in the write itself, and one where a locked tab is refused
// because its text is not there to save.
TEST(FVStoreDocumentTest, FailedSaveAsPutsBackPathTitleLanguageAndReadOnly) {
    StoreSandbox box;
    box.Start();
    // A regular file stands where the target path needs a folder, so creating the folder fails
    // with "Not a directory", even when the test runs as root.
    std::string blocker = box.File("blocker");
    ostest::WriteText(blocker, "a file where a folder would be");
    std::string original = box.File("script.py");
    ostest::WriteText(original, "print(1)\n");
    VStringA id = OpenOk(original);
    // Read-only does not stop Save As for an ordinary tab: the error expected below comes from the
    // write. The flag has to be set again after that failure.
    ASSERT_TRUE(FVStore::ToggleReadOnlyTab(id.CStr()));

    std::string vault = box.File("vault.zvenc");
    WriteEncrypted(vault, "secret text", "pw");
    VStringA locked = OpenOk(vault);

    struct Case {
        VStringA id;
        std::string path, title, lang, error;
        bool readOnly;
    } cases[] = {
        {id, original, "script.py", "python", "Failed to write file atomically (Not a directory)", true},
        {locked, vault, "vault.zvenc", "plaintext", "加密文档尚未解锁，无法保存", true}};
    for (const Case &c : cases) {
        VStringA error;
        // The target is called new.json, so a title or a language left over from the attempt would
        // differ from each tab's own.
        EXPECT_FALSE(FVStore::SaveTabAs(c.id.CStr(), (blocker + "/sub/new.json").c_str(), &error));
        EXPECT_EQ(Str(error), c.error);
        FVTab tab = Tab(c.id);
        EXPECT_EQ(Str(tab.file_path), c.path);
        EXPECT_EQ(Str(tab.title), c.title);
        EXPECT_EQ(Str(tab.lang_id), c.lang);
        EXPECT_EQ(tab.is_read_only, c.readOnly);
    }
    EXPECT_EQ(ostest::ReadText(original), "print(1)\n");
}

// Four tabs cover the cases: two changed files, one unchanged file and one changed text without a
// path. The untitled tab is passed over without making the call fail.
TEST(FVStoreDocumentTest, SaveAllSavesDirtyFileTabsOnly) {
    StoreSandbox box;
    box.Start();
    std::vector<std::string> paths = {box.File("1.txt"), box.File("2.txt"), box.File("3.txt")};
    std::vector<VStringA> ids;
    for (const std::string &p : paths) {
        ostest::WriteText(p, "old\n");
        ids.push_back(OpenOk(p));
    }
    FVStore::NewTab(nullptr, "untitled text", nullptr);
    ASSERT_TRUE(FVStore::UpdateContent(ids[0].CStr(), "new 1\n", 0, 0));
    ASSERT_TRUE(FVStore::UpdateContent(ids[2].CStr(), "new 3\n", 0, 0));
    VStringA error;
    // The number is what shows that 2.txt was left alone; its bytes would be the same had it been
    // written again.
    EXPECT_EQ(FVStore::SaveAllTabs(&error), 2);
    EXPECT_EQ(ostest::ReadText(paths[0]), "new 1\n");
    EXPECT_EQ(ostest::ReadText(paths[1]), "old\n");
    EXPECT_EQ(ostest::ReadText(paths[2]), "new 3\n");
}

// The incoming text is normalised before it is compared with the tab's, so a page that sends back
// other line ends does not make the tab modified.
TEST(FVStoreDocumentTest, UpdateContentComparesAfterNormalising) {
    StoreSandbox box;
    box.Start();
    std::string path = box.File("crlf.txt");
    ostest::WriteText(path, "one\r\ntwo\r\n");
    VStringA id = OpenOk(path);
    // The text is the same once normalised, but the caret is taken over all the same.
    EXPECT_TRUE(FVStore::UpdateContent(id.CStr(), "one\r\ntwo\r\n", 2, 4));
    FVTab tab = Tab(id);
    EXPECT_FALSE(tab.is_dirty);
    EXPECT_EQ(tab.cursor_line, 2);
    EXPECT_EQ(tab.cursor_col, 4);
    EXPECT_TRUE(FVStore::UpdateContent(id.CStr(), "one\rtwo\n", 0, -1));
    tab = Tab(id);
    EXPECT_FALSE(tab.is_dirty);
    EXPECT_EQ(tab.cursor_line, 2);
    EXPECT_TRUE(FVStore::UpdateContent(id.CStr(), "one\nthree\n", 0, 0));
    EXPECT_TRUE(Tab(id).is_dirty);
    EXPECT_EQ(Str(Tab(id).content), "one\nthree\n");

    ASSERT_TRUE(FVStore::ToggleReadOnlyTab(id.CStr()));
    // A refused update returns false and leaves the text alone, for a read-only tab as for an
    // unknown id.
    EXPECT_FALSE(FVStore::UpdateContent(id.CStr(), "changed", 1, 1));
    EXPECT_FALSE(FVStore::UpdateContent("tab_1", "changed", 1, 1));
    EXPECT_EQ(Str(Tab(id).content), "one\nthree\n");
}

// Converting changes how the tab will be written, not its text, so "text" and its newline stay the
// same throughout. Choosing what is already set leaves the tab clean.
TEST(FVStoreDocumentTest, ConvertEncodingAndEolMarkDirtyOnlyOnChange) {
    StoreSandbox box;
    box.Start();
    std::string path = box.File("plain.txt");
    ostest::WriteText(path, "text\n");
    VStringA id = OpenOk(path);
    EXPECT_TRUE(FVStore::ConvertEncoding(id.CStr(), "UTF-8"));
    EXPECT_TRUE(FVStore::ConvertEol(id.CStr(), "LF"));
    EXPECT_FALSE(Tab(id).is_dirty);
    EXPECT_TRUE(FVStore::ConvertEncoding(id.CStr(), "GBK"));
    EXPECT_EQ(Tab(id).encoding, 4);
    EXPECT_TRUE(Tab(id).is_dirty);
    // An unknown name is not refused: the call succeeds and the tab falls back to encoding 0,
    // which is UTF-8.
    EXPECT_TRUE(FVStore::ConvertEncoding(id.CStr(), "no-such-encoding"));
    EXPECT_EQ(Tab(id).encoding, 0);
    EXPECT_TRUE(FVStore::ConvertEol(id.CStr(), "Mac"));
    EXPECT_EQ(Tab(id).eol, 2);
    EXPECT_EQ(Str(Tab(id).content), "text\n");
    EXPECT_FALSE(FVStore::ConvertEncoding("tab_1", "UTF-8"));
    EXPECT_FALSE(FVStore::ConvertEol("", "LF"));
}

// Both calls read the file again and drop unsaved text, but they treat line ends differently:
// reinterpreting keeps what the person chose, reloading takes what the file has.
TEST(FVStoreDocumentTest, ReloadAndReinterpretReadTheFileAgain) {
    StoreSandbox box;
    box.Start();
    std::string path = box.File("latin.txt");
    ostest::WriteText(path, "caf\xE9\r\nna\xEFve\r\n");
    VStringA id = OpenOk(path);
    VStringA error;
    ASSERT_TRUE(FVStore::ReinterpretEncoding(id.CStr(), "ISO-8859-1", &error)) << Str(error);
    FVTab tab = Tab(id);
    // The same file bytes, read as Latin-1: E9 becomes C3 A9 and EF becomes C3 AF, the two-byte
    // UTF-8 forms.
    EXPECT_EQ(Str(tab.content), "caf\xC3\xA9\nna\xC3\xAFve\n");
    EXPECT_EQ(tab.encoding, 7);
    EXPECT_EQ(tab.eol, 1);
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "edited", 0, 0));
    ASSERT_TRUE(FVStore::ConvertEol(id.CStr(), "LF"));
    ASSERT_TRUE(FVStore::ReinterpretEncoding(id.CStr(), "ISO-8859-1", &error));
    EXPECT_EQ(Tab(id).eol, 0); // reinterpreting keeps the chosen line ends
    EXPECT_FALSE(Tab(id).is_dirty);

    ostest::WriteText(path, "fresh\r\n");
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "edited", 0, 0));
    ASSERT_TRUE(FVStore::ReloadTab(id.CStr(), &error)) << Str(error);
    tab = Tab(id);
    EXPECT_EQ(Str(tab.content), "fresh\n");
    // The tab was set to LF above and the new file has CR LF, so 1 shows that reloading looked at
    // the file's line ends again.
    EXPECT_EQ(tab.eol, 1);
    EXPECT_FALSE(tab.is_dirty);

    VStringA untitled = FVStore::NewTab(nullptr, "x", nullptr);
    // Without a file there is nothing to read again, so the call just records the encoding and
    // succeeds, whereas a reload of the same tab fails.
    EXPECT_TRUE(FVStore::ReinterpretEncoding(untitled.CStr(), "Big5", &error));
    EXPECT_EQ(Tab(untitled).encoding, 5);
    EXPECT_FALSE(FVStore::ReloadTab(untitled.CStr(), &error));
    EXPECT_EQ(Str(error), "File does not exist on disk");
    unlink(path.c_str());
    EXPECT_FALSE(FVStore::ReloadTab(id.CStr(), &error));
    EXPECT_EQ(Str(error), "File does not exist on disk");
    // The file is gone, so the tab's text may be the last copy; a failed reload must not empty it.
    EXPECT_EQ(Str(Tab(id).content), "fresh\n");
    // A name that now stands for a folder is said to be one, and the tab's unsaved text stays.
    ASSERT_EQ(0, mkdir(path.c_str(), 0700));
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "mine", 0, 0));
    EXPECT_FALSE(FVStore::ReloadTab(id.CStr(), &error));
    EXPECT_EQ(Str(error), "The file's name now stands for a folder; not reloaded");
    EXPECT_EQ(Str(Tab(id).content), "mine");
    EXPECT_TRUE(Tab(id).is_dirty);
    rmdir(path.c_str());
    EXPECT_FALSE(FVStore::ReloadTab("tab_1", &error));
    EXPECT_EQ(Str(error), "Tab not found");
}

TEST(FVStoreDocumentTest, FlagsAndLanguage) {
    StoreSandbox box;
    box.Start();
    VStringA id = FVStore::GetActiveTabId();
    EXPECT_TRUE(FVStore::TogglePinTab(id.CStr()));
    EXPECT_TRUE(Tab(id).is_pinned);
    EXPECT_TRUE(FVStore::TogglePinTab(id.CStr()));
    EXPECT_FALSE(Tab(id).is_pinned);
    EXPECT_TRUE(FVStore::SetTabLanguage(id.CStr(), "rust"));
    EXPECT_EQ(Str(Tab(id).lang_id), "rust");
    // An empty or null language is refused, instead of resetting the tab to plain text.
    EXPECT_FALSE(FVStore::SetTabLanguage(id.CStr(), ""));
    EXPECT_FALSE(FVStore::SetTabLanguage(id.CStr(), nullptr));
    EXPECT_FALSE(FVStore::TogglePinTab("tab_1"));
    EXPECT_FALSE(FVStore::ToggleReadOnlyTab(nullptr));
    EXPECT_FALSE(FVStore::ActivateTab("tab_1"));
    // The new tab becomes the active one, so activating the first again is a real switch.
    VStringA second = FVStore::NewTab(nullptr, nullptr, nullptr);
    EXPECT_TRUE(FVStore::ActivateTab(id.CStr()));
    EXPECT_EQ(ActiveId(), Str(id));
    EXPECT_NE(Str(second), Str(id));
}

// MakeTabs opens |count| new untitled tabs after the first and returns all ids in slot order.
std::vector<std::string> MakeTabs(int count) {
    // The active tab counts as the first slot, which holds as long as this is called while just
    // one tab is open, as the tests here do.
    std::vector<std::string> ids = {ActiveId()};
    for (int i = 0; i < count; ++i)
        ids.push_back(Str(FVStore::NewTab(nullptr, nullptr, nullptr)));
    return ids;
}

// TabIds returns the ids of the open tabs in slot order.
std::vector<std::string> TabIds() {
    std::vector<std::string> ids;
    FVStoreState &state = FVStore::State();
    // Held while the array is walked, so the count and the slots belong together.
    VMutexLocker hold(&state.lock);
    for (int i = 0; i < state.tab_count; ++i)
        ids.push_back(Str(state.tabs[i].id));
    return ids;
}

// With tabs 1001, 1002 and 1003, closing the active 1002 lets 1003 move into its slot and become
// active; closing 1003, the last one, falls back to 1001. Closing a tab that is not active leaves
// the active one as it is.
TEST(FVStoreCloseTest, ClosingTheActiveTabActivatesItsRightNeighbourOrTheNewLast) {
    StoreSandbox box;
    box.Start();
    std::vector<std::string> ids = MakeTabs(2); // tab_1001..tab_1003
    ASSERT_TRUE(FVStore::ActivateTab(ids[1].c_str()));
    ASSERT_TRUE(FVStore::CloseTab(ids[1].c_str()));
    EXPECT_EQ(ActiveId(), ids[2]);
    ASSERT_TRUE(FVStore::CloseTab(ids[2].c_str()));
    EXPECT_EQ(ActiveId(), ids[0]);
    std::vector<std::string> more = MakeTabs(1);
    ASSERT_TRUE(FVStore::ActivateTab(ids[0].c_str()));
    ASSERT_TRUE(FVStore::CloseTab(more[1].c_str())); // another tab: the active one stays
    EXPECT_EQ(ActiveId(), ids[0]);
    EXPECT_FALSE(FVStore::CloseTab("tab_1"));

    // Read before the close, since this is the number the replacement tab will take as its title.
    // The store does not stay without tabs: closing the last one makes tab_1005, after 1004 went
    // to the tab made just above.
    uint32_t untitled = FVStore::State().untitled_seq;
    ASSERT_TRUE(FVStore::CloseTab(ids[0].c_str()));
    ASSERT_EQ(FVStore::TabCount(), 1);
    FVTab left = Tab(FVStore::GetActiveTabId());
    EXPECT_EQ(Str(left.id), "tab_1005");
    EXPECT_EQ(Str(left.title), std::to_string(untitled));
    EXPECT_EQ(Str(left.lang_id), "plaintext");
}

// Of five tabs the first and last are pinned and the middle one is kept, so the second and fourth
// go and the order of the rest stays. The kept tab also becomes active, although the last one made
// was active before.
TEST(FVStoreCloseTest, CloseOthersKeepsPinnedTabsInOrderAndCloseAllLeavesTabOne) {
    StoreSandbox box;
    box.Start();
    std::vector<std::string> ids = MakeTabs(4); // five tabs
    ASSERT_TRUE(FVStore::TogglePinTab(ids[0].c_str()));
    ASSERT_TRUE(FVStore::TogglePinTab(ids[4].c_str()));
    ASSERT_TRUE(FVStore::CloseOtherTabs(ids[2].c_str()));
    EXPECT_EQ(TabIds(), (std::vector<std::string>{ids[0], ids[2], ids[4]}));
    EXPECT_EQ(ActiveId(), ids[2]);
    EXPECT_FALSE(FVStore::CloseOtherTabs("tab_1"));

    // Pinned tabs are closed here too. Ids go on counting (five were used, so the new tab is
    // tab_1006), while the untitled numbers start again at 1.
    ASSERT_TRUE(FVStore::CloseAllTabs());
    ASSERT_EQ(FVStore::TabCount(), 1);
    FVTab left = Tab(FVStore::GetActiveTabId());
    EXPECT_EQ(Str(left.id), "tab_1006");
    EXPECT_EQ(Str(left.title), "1");
    EXPECT_EQ(Str(Tab(FVStore::NewTab(nullptr, nullptr, nullptr)).title), "2");
}

} // namespace

namespace {

// ReadBytes returns the bytes this process has read through read calls so far (/proc/self/io "rchar").
long long ReadBytes() {
    // The kernel counts the bytes that read calls returned, whether they came from disk or from
    // the cache, so the figure does not depend on what is cached. Mapped memory is not counted.
    std::string io = ostest::ReadText("/proc/self/io");
    size_t at = io.find("rchar:");
    // Six characters are skipped for "rchar:", and atoll passes over the space before the number.
    // -1 says that the line was not found.
    return at == std::string::npos ? -1 : std::atoll(io.c_str() + at + 6);
}

// LogLines makes |bytes| of numbered ASCII log lines.
std::string LogLines(size_t bytes) {
    std::string text;
    text.reserve(bytes + 64);
    for (int i = 0; text.size() < bytes; ++i)
        text += "line " + std::to_string(i) + " [INFO] request served in 12ms\n";
    // Lines are added until the size is reached and the text is then cut to it exactly, so the
    // last line may end in the middle.
    text.resize(bytes);
    return text;
}

// Such a tab holds just the beginning of its file. Writing it back would replace 5 MiB with that
// piece, so each way to save is refused, and the file's full size is reported beside the chunk.
TEST(FVStoreBigFileTabTest, LargeFileOpensAsReadOnlyChunkAndIsNeverWritten) {
    StoreSandbox box;
    box.Start();
    std::string path = box.File("server.log");
    const size_t size = 5u << 20;
    ostest::WriteText(path, LogLines(size));
    VStringA id = OpenOk(path);
    FVTab tab = Tab(id);
    EXPECT_TRUE(tab.is_big_file);
    EXPECT_TRUE(tab.is_read_only);
    EXPECT_EQ(tab.big_file_size, (int64_t)size);
    EXPECT_EQ(tab.big_chunk_offset, 0);
    // The lower bound shows that a useful part was loaded, the upper one that the first chunk
    // keeps to its limit.
    EXPECT_GT(tab.content.GetLength(), 200000);
    EXPECT_LE(tab.content.GetLength(), kFVBigFileFirstChunk);
    EXPECT_EQ(Str(tab.content).substr(0, 7), "line 0 ");
    EXPECT_EQ(Str(tab.lang_id), "log");

    Json payload(FVStore::GetTabContent(id.CStr()));
    EXPECT_TRUE(payload.Bool("large_file"));
    EXPECT_EQ(payload.Num("big_file_size"), (double)size);
    EXPECT_EQ(VJsonGetNumber(VJsonObjectGet(payload.Get("stats"), "bytes")), (double)size);
    EXPECT_EQ(payload.Str("highlighted_html"), "");
    EXPECT_EQ(VJsonArraySize(payload.Get("symbols")), 0u);

    // Toggling the flag succeeds, but it must not open the way to a save: Save and Save As still
    // answer that the tab is read-only, and the copy's file is not made.
    ASSERT_TRUE(FVStore::ToggleReadOnlyTab(id.CStr()));
    VStringA error;
    EXPECT_FALSE(FVStore::SaveTab(id.CStr(), &error));
    EXPECT_EQ(Str(error), "Tab is read-only");
    EXPECT_FALSE(FVStore::SaveTabAs(id.CStr(), box.File("copy.log").c_str(), &error));
    EXPECT_EQ(Str(error), "Tab is read-only");
    EXPECT_EQ(Str(Tab(id).file_path), path);
    EXPECT_FALSE(VPathExists(box.File("copy.log").c_str()));
}

// Opening is measured by the process's own count of bytes read, taken before and after, not by
// time, so a slow machine does not change the result.
TEST(FVStoreBigFileTabTest, HundredMebibyteFileOpensWithoutBeingReadWhole) {
    StoreSandbox box;
    box.Start();
    std::string path = box.File("huge.log");
    // One MiB of real log lines lets the beginning look like text; the file is then stretched to
    // 100 MiB without writing the rest.
    ostest::WriteText(path, LogLines(1u << 20));
    ASSERT_EQ(truncate(path.c_str(), 100ll << 20), 0); // the rest is a hole of zero bytes
    long long before = ReadBytes();
    VStringA id = OpenOk(path);
    long long read = ReadBytes() - before;
    FVTab tab = Tab(id);
    EXPECT_TRUE(tab.is_big_file);
    EXPECT_EQ(tab.big_file_size, 100ll << 20);
    EXPECT_GE(read, 0);
    // The limit is 4 MiB of 100, room enough for looking at the file's kind and loading a first
    // chunk, but far below reading it through.
    EXPECT_LT(read, 4ll << 20) << "bytes read while opening";
}

// A tab showing a chunk from the middle must stay there when it is read again: the offset and
// length are compared before and after, and the text must be the chunk's new content.
TEST(FVStoreBigFileTabTest, ReloadAndReinterpretRereadTheShownChunk) {
    StoreSandbox box;
    box.Start();
    std::string path = box.File("mixed.log");
    std::string text = LogLines(6u << 20);
    ostest::WriteText(path, text);
    VStringA id = OpenOk(path);
    VStringA error;
    ASSERT_TRUE(FVStore::BigFileLoadChunk(id.CStr(), 3 << 20, 65536, &error)) << Str(error);
    FVTab shown = Tab(id);
    // The chunk begins somewhat after the offset asked for, so what follows works from
    // big_chunk_offset and not from 3 << 20.
    ASSERT_GT(shown.big_chunk_offset, 3 << 20);

    // The file changes inside the shown chunk: Latin-1 bytes of the same length replace a word.
    size_t at = text.find("request", (size_t)shown.big_chunk_offset);
    // Seven bytes replace seven, so the file's size and the position of each line stay the same,
    // and the chunk's offset and length can be expected to match exactly.
    text.replace(at, 7, "caf\xE9 ok");
    ostest::WriteText(path, text);

    ASSERT_TRUE(FVStore::ReloadTab(id.CStr(), &error)) << Str(error);
    FVTab reloaded = Tab(id);
    EXPECT_TRUE(reloaded.is_big_file);
    EXPECT_EQ(reloaded.big_chunk_offset, shown.big_chunk_offset);
    EXPECT_EQ(reloaded.big_chunk_len, shown.big_chunk_len);
    // Twice the chunk's size leaves room for bytes that grow when turned into UTF-8, and is still
    // far below the 6 MiB of the file.
    EXPECT_LE(reloaded.content.GetLength(), 2 * 65536); // the chunk, not the file
    EXPECT_FALSE(reloaded.content.Equals(shown.content));
    EXPECT_NE(Str(reloaded.content).find(" ok served in 12ms"), std::string::npos);
    EXPECT_EQ(reloaded.big_file_size, (int64_t)text.size());

    // The file has LF line ends. Choosing CR LF first shows that reinterpreting keeps the person's
    // choice for a chunk too.
    ASSERT_TRUE(FVStore::ConvertEol(id.CStr(), "CRLF"));
    ASSERT_TRUE(FVStore::ReinterpretEncoding(id.CStr(), "ISO-8859-1", &error)) << Str(error);
    FVTab latin = Tab(id);
    EXPECT_TRUE(latin.is_big_file);
    EXPECT_EQ(latin.encoding, 7);
    EXPECT_EQ(latin.eol, 1);
    EXPECT_EQ(latin.big_chunk_offset, shown.big_chunk_offset);
    EXPECT_LE(latin.content.GetLength(), 2 * 65536);
    EXPECT_NE(Str(latin.content).find("caf\xC3\xA9 ok"), std::string::npos);
    EXPECT_FALSE(latin.is_dirty);
}

} // namespace

// A FIFO blocks open(2) until a writer comes, a device may stream forever and a kernel file under /proc says
// it is empty yet streams text: every reader of the store must refuse them all at once. The alarm turns a
// regression into a failed run instead of a hang.
TEST(FVStoreDocumentTest, NonRegularFilesAreRefusedWithoutWaiting) {
    StoreSandbox box;
    box.Start();
    std::string fifo = box.File("pipe");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    alarm(20);
    // Each path goes through the four readers separately, since a check in one of them would not
    // protect the others. The encryption test has no error text; it just says no.
    for (const std::string &path :
         {fifo, std::string("/dev/zero"), std::string("/proc/self/status"), std::string("/proc/version")}) {
        VStringA error;
        EXPECT_TRUE(FVStore::OpenFile(path.c_str(), &error).IsEmpty()) << path;
        EXPECT_EQ("Failed to open file for reading", Str(error)) << path;
        VBuffer bytes;
        EXPECT_FALSE(FVStore::ReadDocumentBytes(VStringA(path.c_str()), &bytes, &error)) << path;
        EXPECT_EQ("Failed to open file for reading", Str(error)) << path;
        EXPECT_FALSE(FVIsEncryptedFile(path.c_str())) << path;
        // The tab is made by hand with a path alone, because opening refuses these files and would
        // leave no tab to read a chunk for.
        FVTab tab;
        tab.file_path = path.c_str();
        EXPECT_FALSE(FVStore::ReadBigChunk(tab, 0, 65536, &error)) << path;
        EXPECT_EQ("Failed to open big file", Str(error)) << path;
    }
    // A tab whose file was replaced by a FIFO keeps its text on reload, which says what the name is now.
    std::string doc = box.File("doc.txt");
    ostest::WriteText(doc, "text\n");
    VStringA id = OpenOk(doc);
    unlink(doc.c_str());
    ASSERT_EQ(0, mkfifo(doc.c_str(), 0600));
    VStringA error;
    EXPECT_FALSE(FVStore::ReloadTab(id.CStr(), &error));
    EXPECT_EQ(
        "The file's name now stands for a FIFO, socket or device; not reloaded; use Save As to save a copy",
        Str(error));
    EXPECT_EQ("text\n", Str(Tab(id).content));
    // Cancels the pending alarm, which would otherwise end the whole test process during some
    // later test.
    alarm(0);
}

// Saving renames a new file over the target: over a FIFO (or a link to one) that would take the node away.
// Save and Save As refuse such a target, leave the node and keep the tab's unsaved text; a link to a regular
// file is still written through.
TEST(FVStoreDocumentTest, SavingOverANodeThatIsNoRegularFileIsRefused) {
    StoreSandbox box;
    box.Start();
    const std::string fifo = box.File("pipe");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string fifoLink = box.File("pipe-link");
    ASSERT_EQ(0, symlink(fifo.c_str(), fifoLink.c_str()));
    const std::string doc = box.File("doc.txt");
    ostest::WriteText(doc, "text\n");
    VStringA id = OpenOk(doc);
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "unsaved\n", 1, 1));
    alarm(20);
    // Both targets run with the same unsaved text: a refused Save As must leave path, text and
    // modified mark ready for the next try.
    for (const std::string &target : {fifo, fifoLink}) {
        VStringA error;
        EXPECT_FALSE(FVStore::SaveTabAs(id.CStr(), target.c_str(), &error)) << target;
        // The refusal says what the name is, as the reload's does, not a write error.
        EXPECT_EQ("Not written: the name stands for a FIFO, socket or device, not a file", Str(error))
            << target;
        struct stat st = {};
        // stat follows links, so the check reaches the FIFO through the link as well. Further down
        // lstat is used, where the name itself matters.
        ASSERT_EQ(0, stat(target.c_str(), &st)) << target;
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << target << " is still the FIFO";
        EXPECT_EQ(doc, Str(Tab(id).file_path)) << target;
        EXPECT_TRUE(Tab(id).is_dirty) << target;
    }
    // The tab's own file replaced by a FIFO since it was opened.
    unlink(doc.c_str());
    ASSERT_EQ(0, mkfifo(doc.c_str(), 0600));
    VStringA error;
    EXPECT_FALSE(FVStore::SaveTab(id.CStr(), &error));
    EXPECT_EQ("The file's name now stands for a FIFO, socket or device; not saved", Str(error));
    // Told to write over it, the store still never replaces the node.
    EXPECT_FALSE(FVStore::SaveTab(id.CStr(), true, &error, nullptr, nullptr));
    EXPECT_EQ(
        "The file's name now stands for a FIFO, socket or device; it is not written through; use Save As "
        "to save a copy",
        Str(error));
    struct stat st = {};
    ASSERT_EQ(0, lstat(doc.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    alarm(0);

    const std::string real = box.File("real.txt");
    ostest::WriteText(real, "old\n");
    const std::string realLink = box.File("real-link");
    ASSERT_EQ(0, symlink(real.c_str(), realLink.c_str()));
    // The text refused above is still in the tab and can be saved elsewhere. The link stays a link
    // and its target gets the text; a rename over the link's own name would have replaced it with
    // a file.
    EXPECT_TRUE(FVStore::SaveTabAs(id.CStr(), realLink.c_str(), &error)) << Str(error);
    EXPECT_EQ("unsaved\n", ostest::ReadText(real));
    ASSERT_EQ(0, lstat(realLink.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Edits sent as changes land where the page made them (UTF-16 units over UTF-8 text), and nothing changes
// when the store holds another text than the one edited or the edits do not fit it.
TEST(FVStoreEditsTest, EditsApplyOnlyToTheTextTheyWereMadeOn) {
    StoreSandbox box;
    box.Start();
    struct Case {
        const char *name;
        const char *base;
        int64_t baseUnits; // -1: the base's own length
        bool wrongSum;
        std::vector<FVStore::FVTextEdit> edits;
        FVStore::FVEditsResult result;
        const char *text; // afterwards
    };
    // Offsets count UTF-16 units in the text before any edit of the same request; "from" is
    // included and "to" is not. Equal offsets insert, and an empty text deletes.
    auto edit = [](int64_t from, int64_t to, const char *text) {
        FVStore::FVTextEdit e;
        e.from = from;
        e.to = to;
        e.text = text;
        return e;
    };
    // In the second row X replaces a, "cd" is deleted and ! goes to offset 6, the old end: Xbef!.
    // In the row with a two-unit character, a is unit 0, the emoji units 1 and 2, and b unit 3, so
    // an edit at 2 would split it and is refused. Refused means that the edits do not fit the
    // text; stale means that length or checksum show another text.
    const Case cases[] = {
        {"insert",
         "hello world",
         11,
         false,
         {edit(5, 5, " big")},
         FVStore::kFVEditsApplied,
         "hello big world"},
        {"replace, delete and append",
         "abcdef",
         6,
         false,
         {edit(0, 1, "X"), edit(2, 4, ""), edit(6, 6, "!")},
         FVStore::kFVEditsApplied,
         "Xbef!"},
        {"after three-byte characters",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9Ex",
         4,
         false,
         {edit(1, 2, "\xC3\xA4")},
         FVStore::kFVEditsApplied,
         "\xE6\x97\xA5\xC3\xA4\xE8\xAA\x9Ex"},
        {"after a character of two units",
         "a\xF0\x9F\x98\x80"
         "b",
         4,
         false,
         {edit(3, 4, "c")},
         FVStore::kFVEditsApplied,
         "a\xF0\x9F\x98\x80"
         "c"},
        {"line ends of an insert are normalised",
         "ab",
         2,
         false,
         {edit(1, 1, "\r\n")},
         FVStore::kFVEditsApplied,
         "a\nb"},
        {"no edits", "same", 4, false, {}, FVStore::kFVEditsApplied, "same"},
        {"inside a character of two units",
         "a\xF0\x9F\x98\x80"
         "b",
         4,
         false,
         {edit(2, 2, "x")},
         FVStore::kFVEditsRefused,
         "a\xF0\x9F\x98\x80"
         "b"},
        {"out of order",
         "abcdef",
         6,
         false,
         {edit(3, 4, "x"), edit(1, 2, "y")},
         FVStore::kFVEditsRefused,
         "abcdef"},
        {"overlapping",
         "abcdef",
         6,
         false,
         {edit(1, 3, "x"), edit(2, 4, "y")},
         FVStore::kFVEditsRefused,
         "abcdef"},
        {"beyond the text", "abc", 3, false, {edit(2, 5, "x")}, FVStore::kFVEditsRefused, "abc"},
        {"another length", "abcdef", 7, false, {edit(0, 0, "x")}, FVStore::kFVEditsStale, "abcdef"},
        {"another checksum", "abcdef", 6, true, {edit(0, 0, "x")}, FVStore::kFVEditsStale, "abcdef"},
    };
    for (const Case &c : cases) {
        VStringA id = FVStore::NewTab("edits.txt", c.base, "plaintext");
        ASSERT_FALSE(id.IsEmpty()) << c.name;
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), c.base, 0, 0));
        // Flipping the lowest bit gives a checksum that is certain to differ, while the length
        // stays right, so that row tests the checksum alone.
        uint32_t baseSum = FVStore::ContentSum(VStringA(c.base)) ^ (c.wrongSum ? 1u : 0u);
        uint32_t sum = 0;
        EXPECT_EQ(FVStore::ApplyEdits(id.CStr(), c.baseUnits, baseSum, c.edits.data(),
                                      (int32_t)c.edits.size(), 3, 2, &sum),
                  c.result)
            << c.name;
        FVTab tab = Tab(id);
        EXPECT_EQ(Str(tab.content), c.text) << c.name;
        if (c.result == FVStore::kFVEditsApplied) {
            // The sum handed back is that of the new text, so a caller can base its next edits on
            // it without sending the whole text.
            EXPECT_EQ(sum, FVStore::ContentSum(tab.content)) << c.name;
            EXPECT_EQ(tab.cursor_line, 3) << c.name;
        }
        FVStore::CloseTab(id.CStr());
    }

    // A read-only tab takes no edits; an encrypted one takes its text only whole.
    VStringA id = FVStore::NewTab("ro.txt", "abc", "plaintext");
    // Length and checksum are right for the text, so the refusals below come from the read-only
    // flag and the unknown id, not from a stale base.
    uint32_t sum = FVStore::ContentSum(VStringA("abc"));
    FVStore::FVTextEdit one = edit(0, 0, "x");
    ASSERT_TRUE(FVStore::ToggleReadOnlyTab(id.CStr()));
    EXPECT_EQ(FVStore::ApplyEdits(id.CStr(), 3, sum, &one, 1, 0, 0, nullptr), FVStore::kFVEditsRefused);
    EXPECT_EQ(FVStore::ApplyEdits("tab_none", 3, sum, &one, 1, 0, 0, nullptr), FVStore::kFVEditsRefused);
    EXPECT_EQ(Str(Tab(id).content), "abc");
    // A request without edits only moves the caret, which a read-only tab keeps as well.
    EXPECT_EQ(FVStore::ApplyEdits(id.CStr(), 3, sum, nullptr, 0, 1, 3, nullptr), FVStore::kFVEditsApplied);
    EXPECT_EQ(Tab(id).cursor_col, 3);
    EXPECT_EQ(Str(Tab(id).content), "abc");
}

// The hot backup written after edits holds the edited text: what kill -9 leaves is the text sent last.
TEST(FVStoreEditsTest, HotBackupHoldsTheEditedText) {
    StoreSandbox box;
    box.Start();
    VStringA id = FVStore::NewTab("draft.txt", "first line\n", "plaintext");
    uint32_t sum = 0;
    // The same text again changes nothing, but the call returns the checksum that the first edit
    // has to name as its base.
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "first line\n", 0, 0, &sum));
    FVStore::FVTextEdit edit;
    // "first line" with its newline is 11 units long, so an insert at 11 appends to the text.
    edit.from = 11;
    edit.to = 11;
    edit.text = "second line\n";
    // The variable serves both ways: its value goes in as the base's checksum and the new text's
    // checksum comes back in it.
    ASSERT_EQ(FVStore::ApplyEdits(id.CStr(), 11, sum, &edit, 1, 0, 0, &sum), FVStore::kFVEditsApplied);
    FVTab tab = Tab(id);
    EXPECT_TRUE(tab.is_dirty);
    ASSERT_FALSE(tab.backup_path.IsEmpty());
    // Read straight after the edit, without waiting or shutting down, so the backup must be
    // complete by the time ApplyEdits returns.
    EXPECT_EQ(ostest::ReadText(Str(tab.backup_path)), "first line\nsecond line\n");
}
