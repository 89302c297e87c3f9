// The bridge methods, one table per group: each row is a request sent through the web shell's dispatcher and
// what its answer must hold. The answers are decoded and checked by python3's json module (see
// FVBridgeAnswerChecker.h), so key order, escaping and the protocol envelope are judged by an independent
// reader. Rows run in order on one store, so a row may rely on what the rows above it did.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FVBridgeAnswerTable.h"
#include "velora/VClasses/Base/VOsLayer.h"

using bridgetest::Harness;
using bridgetest::Quote;
using bridgetest::Row;
using bridgetest::RunTable;
using storetest::Str;

namespace {

// The "keys" value for a plain "folvia.state" answer, spliced as raw JSON into the row's check.
// The record test uses it to show that pageSilentAtEndMs has gone again, so the list has to name
// the whole answer: a key added to the state belongs here and in the longer list below.
const char kStateKeys[] = R"(["app","displayName","version","lang","initialViewMode","dataDir",
    "sampleWorkspaceDir","config","session","languages","encodings","workspace","recentFiles","macros"])";
// The same keys plus pageSilentAtEndMs, which the state carries just once after a run that ended
// without the page. The two lists differ in that last key alone and have to change together.
const char kStateKeysAfterAnEnd[] = R"(["app","displayName","version","lang","initialViewMode","dataDir",
    "sampleWorkspaceDir","config","session","languages","encodings","workspace","recentFiles","macros",
    "pageSilentAtEndMs"])";

} // namespace

// How arguments are read, whichever method takes them: a field that is missing or of the wrong
// kind falls back to a default, text that cannot be decoded refuses the whole request, and a
// method that needs a dialog is refused while another dialog is open. Ordinary editor methods
// serve as the probes.
TEST(FVBridgeConventionsPeerTest, ArgumentsAnswersAndRefusals) {
    // The store starts with one pristine tab, tab_1001. The first "folvia.newTab" row fills that
    // tab instead of adding one, which is why the ids in the table run tab_1001, tab_1002 although
    // two tabs were asked for.
    Harness h;
    // Checked before the table, and fatal, since rows against a wrong set of methods would only
    // bury the cause. 8 + 77 = 85; registering or dropping a name means changing both the number
    // and its message.
    ASSERT_EQ(85, VWebShellWin::MethodCount(&h.shell)) << "eight built-ins and the editor's 77 names";
    // Numbers lose their fraction toward zero: cursorLine 2.9 becomes 2, cursorCol -0.5 becomes 0,
    // and the store ignores a cursor value below 1, so the column stays 1. The edits rows share a
    // base of 3 units while the tab holds "x", a single unit. Well-formed edits are therefore
    // stale, but badly shaped ones answer "Malformed request", so the shape is judged before the
    // base. "same_as" refers to an earlier row by its title, so renaming that row breaks the
    // reference.
    const std::vector<Row> rows = {
        {"unknown method", "folvia.nope", "{}", R"({"t":"err","c":"ENOMETHOD","e":"no such method"})"},
        {"a find without arguments finds nothing", "folvia.findAll", "{}",
         R"({"keys":["ok","result"],"eq":{"ok":true,"result":{"total":0,"count":0,"matches":[]}}})"},
        {"first tab", "folvia.newTab", R"({"title":"a.txt","content":"one\ntwo"})",
         R"({"keys":["ok","tabId","session"],"eq":{"ok":true,"tabId":"tab_1001"}})"},
        {"second tab", "folvia.newTab", R"({"title":"b.txt","content":"x"})",
         R"({"eq":{"tabId":"tab_1002","session.active_tab_id":"tab_1002"}})"},
        {"tabId of the wrong kind means the active tab", "folvia.getTabContent", R"({"tabId":5})",
         R"({"keys":["ok","tab"],"eq":{"ok":true,"tab.id":"tab_1002"}})"},
        {"arguments as an array: every field missing", "folvia.getTabContent", "[1,2]",
         R"({"eq":{"ok":true,"tab.id":"tab_1002"}})"},
        {"arguments as a number", "folvia.getTabContent", "7", R"({"eq":{"ok":true,"tab.id":"tab_1002"}})"},
        {"no arguments at all", "folvia.getTabContent", "", R"({"eq":{"ok":true,"tab.id":"tab_1002"}})"},
        {"both names of getTabContent", "fv.getTabContent", "{}", R"({"same_as":"no arguments at all"})"},
        {"cursor 2.9 is 2", "folvia.updateContent", R"({"content":"x","cursorLine":2.9,"cursorCol":-0.5})",
         R"({"keys":["ok","sum","tab","tabs"],"eq":{"ok":true,"tab.cursor_line":2,"tab.cursor_col":1}})"},
        {"edits on a text the store does not hold are stale", "folvia.applyEdits",
         R"({"baseUnits":3,"baseSum":1,"edits":[[0,0,"x"]]})",
         R"({"keys":["ok","stale","tabs"],"eq":{"ok":false,"stale":true}})"},
        {"an edit that is no [from, to, text] is refused", "folvia.applyEdits",
         R"({"baseUnits":3,"baseSum":1,"edits":[[0,"1","x"]]})",
         R"({"eq":{"ok":false,"error":"Malformed request"}})"},
        {"edits that are no list are refused", "folvia.applyEdits",
         R"({"baseUnits":3,"baseSum":1,"edits":"x"})", R"({"eq":{"ok":false,"error":"Malformed request"}})"},
        {"cursor beyond 32 bits is the lowest value, which the store ignores", "folvia.updateContent",
         R"({"content":"x","cursorLine":1e300,"cursorCol":-3e9})", R"({"eq":{"tab.cursor_line":2}})"},
        {"boolean 0", "folvia.setTopMost", R"({"topMost":0})",
         R"({"keys":["ok","topMost"],"eq":{"ok":true,"topMost":false}})"},
        {"boolean 3", "folvia.setTopMost", R"({"topMost":3})", R"({"eq":{"topMost":true}})"},
        {"boolean as a string takes the default", "folvia.setTopMost", R"({"topMost":"yes"})",
         R"({"eq":{"topMost":false}})"},
        {"update without content changes nothing", "folvia.updateContent", R"({"tabId":"tab_1001"})",
         R"({"keys":["ok","error"],"eq":{"ok":false,"error":"Missing content"}})"},
        {"update with content of another kind changes nothing", "folvia.updateContent",
         R"({"tabId":"tab_1001","content":12})", R"({"eq":{"ok":false,"error":"Missing content"}})"},
        {"a lone surrogate makes the request malformed", "folvia.updateContent",
         R"({"tabId":"tab_1001","content":"broken \ud800 text"})",
         R"({"keys":["ok","error"],"eq":{"ok":false,"error":"Malformed request"}})"},
        {"malformed save", "folvia.saveTab", R"({"tabId":"tab_1001","content":"\udc00"})",
         R"({"eq":{"ok":false,"error":"Malformed request"}})"},
        {"malformed save as", "folvia.saveTabAs", R"({"tabId":"tab_1001","content":"\ud83d"})",
         R"({"eq":{"ok":false,"error":"Malformed request"}})"},
        {"malformed encrypted save", "folvia.saveTabEncrypted", R"({"password":"\ud800","content":"y"})",
         R"({"eq":{"ok":false,"error":"Malformed request"}})"},
        {"the refused requests left the first tab alone", "folvia.getTabContent", R"({"tabId":"tab_1001"})",
         R"({"eq":{"tab.content":"one\ntwo","tab.is_dirty":true}})"},
        {"a pair of surrogate escapes is fine", "folvia.updateContent",
         R"({"tabId":"tab_1001","content":"smile \ud83d\ude00"})",
         R"({"eq":{"ok":true,"tab.content":"smile 😀"}})"},
        {"first dialog request waits", "folvia.pickAndOpenFile", "{}", R"({"count":0})"},
        {"second dialog request is busy", "folvia.pickWorkspaceDir", "{}",
         R"({"t":"err","c":"EBUSY","e":"对话框正忙"})"},
        {"a save that needs a dialog is busy too", "folvia.saveTabAs", R"({"tabId":"tab_1002"})",
         R"({"t":"err","c":"EBUSY","e":"对话框正忙"})"},
        {"an empty password is answered even while busy", "folvia.saveTabEncrypted", R"({"password":""})",
         R"({"keys":["ok","error"],"eq":{"ok":false,"error":"密码不能为空"}})"},
    };
    // The dialog rows have to stay last. "folvia.pickAndOpenFile" gets no answer (count 0) and its
    // dialog is never finished, so from then on whatever needs a dialog is EBUSY. The empty
    // password still gets its own error, because it is checked before a dialog is wanted.
    RunTable(h, rows);
}

// State, interface language and settings share one store, so later rows read back what earlier
// ones set. Watch the difference between an empty value and a missing one: for "app.setLang" empty
// means automatic and missing means Chinese; for "folvia.setLanguage" empty fails and missing
// means plain text.
TEST(FVBridgeStatePeerTest, StateLanguageSettingsAndWindow) {
    Harness h;
    // Has to come before the first state row. That answer reports "diff" and uses the request up,
    // so the second state row expects an empty initialViewMode.
    FVBridge::RequestDiffView();
    // The folder depends on where the sandbox lies, so it is asked of the store and spliced in
    // through Quote, which keeps the expectation valid JSON whatever characters the path holds.
    const std::string sample = Str(FVStore::GetSampleWorkspaceDir());
    // A bad number does not keep the old setting, it brings back the default: font size 18, then
    // 40, gives 14. The row that sets 18 again is there so that "big" giving 14 can be told from
    // no change at all; tab size 0 likewise turns 8 into 4. An empty theme does keep the old one.
    // showMinimap "no" turns false into true, as a string takes that field's default. The
    // dictionary is keyed by the Chinese text, so for Chinese it is empty.
    const std::vector<Row> rows = {
        {"first state after a diff request", "folvia.state", "{}",
         std::string(R"({"keys":)") + kStateKeys +
             R"(,"eq":{"app":"Penmora","displayName":"墨舟","version":"1.0.12","lang":"auto",
               "initialViewMode":"diff","sampleWorkspaceDir":)" +
             Quote(sample) + R"(,"session.active_tab_id":"tab_1001"},"len":{"languages":25,"encodings":8},
               "has":["config.theme","workspace.entries","recentFiles","macros.0.id"]})"},
        {"second state", "folvia.state", "{}", R"({"eq":{"initialViewMode":""}})"},
        {"i18n in automatic mode", "app.i18n", "{}",
         R"({"keys":["lang","eff","dict"],"eq":{"lang":"auto"}})"},
        {"English", "app.setLang", R"({"lang":"en"})",
         R"({"keys":["lang","eff","dict"],"eq":{"lang":"en","eff":"en","dict.文件":"File","dict.墨舟":"Penmora"},
             "len":{"dict":47}})"},
        {"empty language is automatic", "app.setLang", R"({"lang":""})", R"({"eq":{"lang":"auto"}})"},
        {"no arguments set Chinese", "app.setLang", "", R"({"eq":{"lang":"zh","eff":"zh","dict":{}}})"},
        {"the setting is stored", "folvia.state", "{}", R"({"eq":{"lang":"zh","config.lang":"zh"}})"},
        {"empty config changes nothing", "folvia.saveConfig", "{}",
         R"({"keys":["ok","config"],"eq":{"ok":true,"config.theme":"dark","config.font_size":14,
             "config.tab_size":4,"config.show_minimap":false}})"},
        {"present keys only", "folvia.saveConfig",
         R"({"theme":"light","fontSize":18.7,"tabSize":8,"wordWrap":1,"showMinimap":"no","defaultEol":"CRLF"})",
         R"({"eq":{"config.theme":"light","config.font_size":18,"config.tab_size":8,"config.word_wrap":true,
             "config.show_minimap":true,"config.default_eol":"CRLF","config.insert_spaces":true}})"},
        {"font size out of range", "folvia.saveConfig", R"({"fontSize":40})",
         R"({"eq":{"config.font_size":14}})"},
        {"font size in range", "folvia.saveConfig", R"({"fontSize":18})",
         R"({"eq":{"config.font_size":18}})"},
        {"font size as a string", "folvia.saveConfig", R"({"fontSize":"big"})",
         R"({"eq":{"config.font_size":14}})"},
        {"tab size 0", "folvia.saveConfig", R"({"tabSize":0})", R"({"eq":{"config.tab_size":4}})"},
        {"empty theme keeps the old one", "folvia.saveConfig", R"({"theme":""})",
         R"({"eq":{"config.theme":"light"}})"},
        {"language of a tab", "folvia.setLanguage", R"({"langId":"python"})",
         R"({"keys":["ok","session"],"eq":{"ok":true,"session.active_tab.lang_id":"python"}})"},
        {"empty language id fails", "folvia.setLanguage", R"({"langId":""})", R"({"eq":{"ok":false}})"},
        {"no language id is plain text", "folvia.setLanguage", "{}",
         R"({"eq":{"ok":true,"session.active_tab.lang_id":"plaintext"}})"},
        {"language of a missing tab", "folvia.setLanguage", R"({"tabId":"tab_99","langId":"c"})",
         R"({"keys":["ok","session"],"eq":{"ok":false}})"},
        {"always on top", "folvia.setTopMost", R"({"topMost":true})", R"({"eq":{"ok":true,"topMost":true}})"},
    };
    // The lengths in the table (25 languages, 8 encodings, 47 dictionary entries) are exact, so
    // adding a language, an encoding or an English translation means raising the number in its
    // row.
    RunTable(h, rows);
}

// One session of three tabs taken from creation to close. Requests without a tabId act on the
// active tab, so the activate rows decide which tab the rows after them change.
TEST(FVBridgeTabsPeerTest, TabMethods) {
    Harness h;
    const std::string file = h.sandbox.File("doc.txt");
    // Nine bytes: seven letters and a space's worth of "on disk" plus CR and LF. The modified
    // check expects size 9, which holds only because no row saves this tab; its conversions to GBK
    // and CR stay in memory until the confirmed reload drops them.
    ostest::WriteText(file, "on disk\r\n");
    // A path that exists but is no regular file: the modified check answers exists false with
    // mtime and size 0, just as it does for an empty path.
    const std::string folder = h.sandbox.dir.path;
    // The pristine tab becomes tab_1001, the empty new tab tab_1002 and the file tab_1003, at
    // indexes 0, 1 and 2 of session.tabs; pinning does not move a tab. Converting tab_1003 makes
    // it dirty, which is what the reload question needs. Closing the others then removes only
    // tab_1001, since tab_1002 is pinned: two tabs are left, and closing the active tab_1003
    // leaves tab_1002 at index 0.
    const std::vector<Row> rows = {
        {"activate without an id fails and changes nothing", "folvia.activateTab", "{}",
         R"({"keys":["ok","session"],"eq":{"ok":false,"session.active_tab_id":"tab_1001"}})"},
        {"new tab reuses the pristine one", "folvia.newTab", R"({"content":"hello"})",
         R"({"eq":{"ok":true,"tabId":"tab_1001","session.active_tab.content":"hello"}})"},
        {"new tab without title and content opens another", "folvia.newTab", "{}",
         R"({"eq":{"ok":true,"tabId":"tab_1002"}})"},
        {"open a file", "folvia.openFile", "{\"path\":" + Quote(file) + "}",
         R"({"eq":{"ok":true,"tabId":"tab_1003","session.active_tab.content":"on disk\n","session.active_tab.eol":"CRLF"}})"},
        {"activate by id", "folvia.activateTab", R"({"tabId":"tab_1001"})",
         R"({"eq":{"ok":true,"session.active_tab_id":"tab_1001"}})"},
        {"activate a missing id", "folvia.activateTab", R"({"tabId":"tab_77"})",
         R"({"eq":{"ok":false,"session.active_tab_id":"tab_1001"}})"},
        {"content of a missing id is the active tab's", "folvia.getTabContent", R"({"tabId":"tab_77"})",
         R"({"eq":{"ok":true,"tab.id":"tab_1001"}})"},
        {"cursor 0 keeps the stored line", "folvia.updateContent",
         R"({"content":"hello there","cursorLine":3,"cursorCol":4})",
         R"({"eq":{"ok":true,"tab.cursor_line":3,"tab.cursor_col":4,"tab.is_dirty":true}})"},
        {"cursor 0", "folvia.updateContent", R"({"content":"hello there","cursorLine":0,"cursorCol":0})",
         R"({"eq":{"tab.cursor_line":3,"tab.cursor_col":4}})"},
        {"read-only", "folvia.toggleReadOnlyTab", "{}",
         R"({"keys":["ok","session"],"eq":{"ok":true,"session.active_tab.is_read_only":true}})"},
        {"update of a read-only tab", "folvia.updateContent", R"({"content":"changed"})",
         R"({"eq":{"ok":false,"tab.content":"hello there"}})"},
        {"writable again", "folvia.toggleReadOnlyTab", "{}",
         R"({"eq":{"session.active_tab.is_read_only":false}})"},
        {"pin", "folvia.togglePinTab", R"({"tabId":"tab_1002"})",
         R"({"eq":{"ok":true,"session.tabs.1.is_pinned":true}})"},
        {"pin a missing tab", "folvia.togglePinTab", R"({"tabId":"nope"})", R"({"eq":{"ok":false}})"},
        {"unknown encoding is UTF-8", "folvia.convertEncoding", R"({"encoding":"KLINGON"})",
         R"({"keys":["ok","session"],"eq":{"ok":true,"session.active_tab.encoding":"UTF-8"}})"},
        {"encoding", "folvia.convertEncoding", R"({"tabId":"tab_1003","encoding":"GBK"})",
         R"({"eq":{"ok":true,"session.tabs.2.encoding":"GBK","session.tabs.2.is_dirty":true}})"},
        {"line ends", "folvia.convertEol", R"({"tabId":"tab_1003","eol":"CR"})",
         R"({"eq":{"ok":true,"session.tabs.2.eol":"CR"}})"},
        {"line ends of a missing tab", "folvia.convertEol", R"({"tabId":"x","eol":"CR"})",
         R"({"keys":["ok","error","session"],"eq":{"ok":false,"error":"Tab not found"}})"},
        {"reload of unsaved text asks first", "folvia.reloadTab", R"({"tabId":"tab_1003"})",
         R"({"keys":["ok","ask","copyPath","session"],"eq":{"ok":false,"ask":true,"session.tabs.2.is_dirty":true}})"},
        {"reload re-reads the file once confirmed", "folvia.reloadTab",
         R"({"tabId":"tab_1003","confirmed":true})",
         R"({"keys":["ok","session"],"eq":{"ok":true,"session.tabs.2.is_dirty":false}})"},
        {"close check with every text backed up", "folvia.checkClose", "{}",
         R"({"keys":["ok","unbacked","session"],"eq":{"ok":true,"session.backup_error":""}})"},
        {"a close question that ended", "folvia.closeCancelled", "{}", R"({"keys":["ok"],"eq":{"ok":true}})"},
        {"reload of an untitled tab", "folvia.reloadTab", R"({"tabId":"tab_1002"})",
         R"({"keys":["ok","error","session"],"eq":{"ok":false,"error":"File does not exist on disk"}})"},
        {"reload of a missing tab", "folvia.reloadTab", R"({"tabId":"tab_9"})",
         R"({"eq":{"ok":false,"error":"Tab not found"}})"},
        {"reinterpret", "folvia.reinterpretEncoding", R"({"tabId":"tab_1003","encoding":"ISO-8859-1"})",
         R"({"keys":["ok","session"],"eq":{"ok":true,"session.tabs.2.encoding":"ISO-8859-1"}})"},
        {"reinterpret a missing tab", "folvia.reinterpretEncoding", R"({"tabId":"tab_9"})",
         R"({"eq":{"ok":false,"error":"Tab not found"}})"},
        {"modified check on a file", "folvia.checkFileModified", "{\"path\":" + Quote(file) + "}",
         R"({"keys":["ok","exists","mtime","size","state","backupError"],"eq":{"ok":true,"exists":true,"size":9,"backupError":""}})"},
        {"modified check on a folder", "folvia.checkFileModified", "{\"path\":" + Quote(folder) + "}",
         R"({"eq":{"ok":true,"exists":false,"mtime":0,"size":0}})"},
        {"modified check on nothing", "folvia.checkFileModified", "{}",
         R"({"eq":{"ok":true,"exists":false,"mtime":0,"size":0}})"},
        {"close others keeps pinned tabs", "folvia.closeOtherTabs", R"({"tabId":"tab_1003"})",
         R"({"keys":["ok","session"],"eq":{"ok":true,"session.active_tab_id":"tab_1003"},"len":{"session.tabs":2}})"},
        {"close without an id closes the active tab", "folvia.closeTab", "{}",
         R"({"eq":{"ok":true,"session.tabs.0.id":"tab_1002"},"len":{"session.tabs":1}})"},
        {"close a missing tab", "folvia.closeTab", R"({"tabId":"tab_1003"})", R"({"eq":{"ok":false}})"},
        {"close all leaves one untitled tab", "folvia.closeAllTabs", R"({"tabId":"ignored"})",
         R"({"keys":["ok","session"],"eq":{"ok":true,"session.tabs.0.title":"1"},"len":{"session.tabs":1}})"},
    };
    RunTable(h, rows);
}

// A refusal names its reason: a binary file's tab takes no change of how it is written, and a save refused
// because the tab's encoding cannot write its text names the encodings that can.
TEST(FVBridgeTabsPeerTest, RefusalsNameTheirReasonAndTheWayOut) {
    Harness h;
    const std::string binary = h.sandbox.File("blob.bin");
    // The length is given because the text holds a NUL: 4 + 3 + 4 = 11 bytes. Without it the
    // string would end after "head", and the file would have nothing binary in it.
    ostest::WriteText(binary, std::string("head\0\x01\x02tail", 11));
    const std::string latin = h.sandbox.File("latin.txt");
    // The byte E9 followed by a line feed is not valid UTF-8, so the file opens as ISO-8859-1,
    // where that byte is é. The refused save further down depends on this encoding.
    ostest::WriteText(latin, "caf\xE9\n");
    // The one text shared by the three refusals of the binary tab. It is spliced between JSON
    // quotes without Quote, so it must not contain a quote or a backslash.
    const char kBinaryRefusal[] = "Binary file: opened read-only, it is not saved as text";
    // The binary tab is active for the first rows and the Latin-1 tab after it is opened.
    // ISO-8859-1 holds é but not 中文, so that save is refused and the answer lists the encodings
    // that hold both. The "encodings" key is there for this refusal only: a missing tab's refusal
    // and a successful save must not have it.
    const std::vector<Row> rows = {
        {"open a binary file", "folvia.openFile", "{\"path\":" + Quote(binary) + "}",
         R"({"eq":{"ok":true,"session.active_tab.is_read_only":true}})"},
        {"its read-only mark stays", "folvia.toggleReadOnlyTab", "{}",
         std::string(R"({"keys":["ok","error","session"],"eq":{"ok":false,"error":")") + kBinaryRefusal +
             R"(","session.active_tab.is_read_only":true}})"},
        {"its encoding stays", "folvia.convertEncoding", R"({"encoding":"UTF-16LE"})",
         std::string(R"({"eq":{"ok":false,"error":")") + kBinaryRefusal +
             R"(","session.active_tab.encoding":"ISO-8859-1"}})"},
        {"its line ends stay", "folvia.convertEol", R"({"eol":"CRLF"})",
         std::string(R"({"eq":{"ok":false,"error":")") + kBinaryRefusal + R"("}})"},
        {"read-only of a missing tab", "folvia.toggleReadOnlyTab", R"({"tabId":"tab_9"})",
         R"({"eq":{"ok":false,"error":"Tab not found"}})"},
        {"open a Latin-1 file", "folvia.openFile", "{\"path\":" + Quote(latin) + "}",
         R"({"eq":{"ok":true,"session.active_tab.encoding":"ISO-8859-1"}})"},
        {"a save that would lose characters names the encodings that hold them", "folvia.saveTab",
         R"({"content":"café 中文\n"})",
         R"({"keys":["ok","error","encodings","session","recentFiles","workspace"],
             "eq":{"ok":false,"encodings":["UTF-8","UTF-8-BOM","UTF-16LE","UTF-16BE","GBK"]}})"},
        {"a save refused for another reason names none", "folvia.saveTab", R"({"tabId":"tab_9"})",
         R"({"keys":["ok","error","session","recentFiles","workspace"],"eq":{"ok":false}})"},
        {"once converted, the save goes through", "folvia.convertEncoding", R"({"encoding":"UTF-8"})",
         R"({"eq":{"ok":true}})"},
        {"and names no encodings", "folvia.saveTab", "{}",
         R"({"keys":["ok","saveRoad","session","recentFiles","workspace"],"eq":{"ok":true}})"},
    };
    RunTable(h, rows);
    // The last save sent no content, so these bytes (é, 中 and 文 in UTF-8) show that the refused
    // save had still put its text into the tab, and that the conversion kept it. The file itself
    // changed only with the save that succeeded.
    EXPECT_EQ("caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87\n", peer::ReadWhole(latin));
}

// A close question about text without a backup holds the close until the page says the question ended without
// closing; the store's word on whether a close now would lose text follows the backups as they fail and come
// back.
TEST(FVBridgeTabsPeerTest, CloseQuestionHoldsTheCloseUntilThePageEndsIt) {
    // Two answers are followed side by side: CloseHeld, which the page's question switches on and
    // off, and TextWithoutBackup, which depends only on the store's backups. The middle of the
    // test is where they differ.
    Harness h;
    // The folder where the store keeps one backup per tab, named by the tab's id, such as
    // tab_1001.bak.
    const std::string backups = h.sandbox.DataDir() + "/backup";
    // Text has to exist before the first check; with an empty session, nothing to ask about would
    // prove little. The pristine tab is reused, so the text lies in tab_1001.
    ASSERT_TRUE(h.Call("folvia.newTab", R"({"content":"typed"})").Bool("r.ok"));
    RunTable(h, {{"every text backed up: nothing to ask", "folvia.checkClose", "{}",
                  R"({"eq":{"ok":true},"len":{"unbacked":0}})"}});
    // An empty "unbacked" list leaves the close free, although the page has just asked.
    EXPECT_FALSE(FVBridge::CloseHeld());
    EXPECT_FALSE(FVBridge::TextWithoutBackup());

    // The backups can no longer be written: a file stands where their folder was.
    ASSERT_EQ(0, ostest::Shell("rm -rf '" + backups + "' && touch '" + backups + "'"));
    // The edit is accepted even though its backup cannot be written, so the answer is still ok.
    // The failure shows only in the close check that follows.
    ASSERT_TRUE(h.Call("folvia.updateContent", R"({"content":"typed on"})").Bool("r.ok"));
    RunTable(h, {{"the text without a backup is asked about", "folvia.checkClose", "{}",
                  R"({"eq":{"ok":true,"unbacked":["tab_1001"]}})"}});
    // Naming at least one tab in "unbacked" is what holds the close: the same request with an
    // empty list did not.
    EXPECT_TRUE(FVBridge::CloseHeld());
    EXPECT_TRUE(FVBridge::TextWithoutBackup());

    // Ending the question lifts the hold and nothing else. It writes no backup, so the text is
    // exactly as exposed as before.
    RunTable(
        h, {{"the question ended without a close", "folvia.closeCancelled", "{}", R"({"eq":{"ok":true}})"}});
    EXPECT_FALSE(FVBridge::CloseHeld());
    EXPECT_TRUE(FVBridge::TextWithoutBackup()) << "the text still has no backup";

    // Room is made: the store's look writes the backup, and nothing would be lost.
    ASSERT_EQ(0, ostest::Shell("rm -f '" + backups + "' && mkdir '" + backups + "'"));
    // This call does work as well as answer: it has the missing backup written. It therefore has
    // to come before the file is read, and no further edit or request is needed to bring the
    // backup back.
    EXPECT_FALSE(FVBridge::TextWithoutBackup());
    // The backup holds the latest text, "typed on", and not the "typed" that was backed up before
    // the folder was lost.
    EXPECT_EQ("typed on", peer::ReadWhole(backups + "/tab_1001.bak"));
}

// A close asks the page by number; from that ask until the page says it handed everything over for it, and
// whenever its last word was that it holds edits the store has not taken, ending the program could lose typed
// text. Only words that name the last ask answer it (restart the page's silence): a page loaded anew never
// heard it. A word naming an ask never made settles nothing.
TEST(FVBridgeTabsPeerTest, ThePageMayHoldEditsFromACloseAskUntilItSaysItHandedThemOver) {
    Harness h;
    // The refused ask is not counted: the first ask that goes out later carries number 1. Nor does
    // it leave the page under suspicion, as the next check shows.
    EXPECT_FALSE(FVBridge::AskPageToClose(&h.shell, true)) << "no page has asked for its state yet";
    EXPECT_FALSE(FVBridge::PageMayHoldEdits());
    // Zero stands for a page that has not spoken yet, so it must not be taken for a time on the
    // clock.
    EXPECT_EQ(0u, FVBridge::PageLastWordMs());
    // Asking for the state is how the page makes itself known; without this call the asks in the
    // table would be refused like the one above.
    h.Call("folvia.state");

    // One step of the talk between shell and page: either the shell asks to close or the page
    // sends a word, followed by what the bridge must then believe.
    struct Step {
        const char *what;
        const char *method; // empty: a close ask
        const char *args;
        // What PageMayHoldEdits must say after the step, whether the step changed it or left it
        // alone.
        bool mayHold;
        bool answers; // the page's silence starts anew
    };
    // "heard" is the last ask the page knows of, 0 for none; "handedOver" is the ask it has given
    // everything up for. After ask 1, holds false with heard 1 is not enough, because keys still
    // get in; only handedOver 1 clears the doubt. handedOver 2 at that point names an ask not yet
    // made and changes nothing. After ask 2, handedOver 1 is out of date and changes nothing
    // either. In the last step "no" is not a boolean and is read as holding edits, the answer that
    // cannot lose text.
    const Step steps[] = {
        {"the first edit after everything was taken", "folvia.unsentEdits", R"({"holds":true,"heard":0})",
         true, true},
        {"the flush answered", "folvia.unsentEdits", R"({"holds":false,"heard":0})", false, true},
        {"asked to close", "", "", true, true},
        {"the page's answer at once: it still lets keys in", "folvia.unsentEdits",
         R"({"holds":false,"heard":1})", true, true},
        {"a page loaded anew never heard the ask", "folvia.unsentEdits", R"({"holds":true,"heard":0})", true,
         false},
        {"a word naming an ask never made", "folvia.checkClose", R"({"handedOver":2,"holds":false})", true,
         false},
        {"everything handed over for the ask", "folvia.checkClose", R"({"handedOver":1,"holds":false})",
         false, true},
        {"a key typed after that", "folvia.unsentEdits", R"({"holds":true,"heard":1})", true, true},
        {"and sent", "folvia.unsentEdits", R"({"holds":false,"heard":1})", false, true},
        {"asked again", "", "", true, true},
        {"a word for the earlier ask settles nothing", "folvia.closeCancelled", R"({"handedOver":1})", true,
         false},
        {"the question ended with everything handed over", "folvia.closeCancelled",
         R"({"handedOver":2,"holds":false})", false, true},
        {"a word that cannot be read counts as holding edits", "folvia.unsentEdits",
         R"({"holds":"no","heard":2})", true, true},
    };
    // The number the next close event must carry is one above this. It counts only asks made by
    // the steps, which matches the bridge because the refused ask at the start used no number.
    int ask = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        // A clock tick between the steps tells a silence started anew from one that goes on.
        const uint64_t before = VOsMonotonicMs();
        // The clock counts whole milliseconds, so a word sent within the same one would look no
        // newer than the last. Once the loop ends the clock is past "before": a word from this
        // step is strictly later, an older one is not.
        while (VOsMonotonicMs() == before)
            usleep(200);
        // Read before the step acts, so that a step which must not restart the silence can be held
        // to exactly this value.
        const uint64_t lastWord = FVBridge::PageLastWordMs();
        if (!*step.method) {
            // Throws away scripts left by earlier calls, so the single one counted below can only
            // be the close event.
            h.view->TakeScripts();
            ASSERT_TRUE(FVBridge::AskPageToClose(&h.shell, true));
            std::vector<std::string> event = h.view->TakeScripts();
            // Fatal, because the first element is read right after it.
            ASSERT_EQ(1u, event.size());
            EXPECT_EQ("{\"t\":\"evt\",\"n\":\"folvia.closeRequested\",\"d\":{\"ask\":" +
                          std::to_string(++ask) + "}}",
                      bridgetest::Message(event[0]));
        } else {
            // The request is answered ok even when its word settles nothing: a stale or unknown
            // ask number is passed over and is not an error for the page.
            EXPECT_TRUE(h.Call(step.method, step.args).Bool("r.ok"));
        }
        EXPECT_EQ(step.mayHold, FVBridge::PageMayHoldEdits());
        // An ask restarts the silence too, so a page is not blamed for having been quiet before it
        // was asked.
        if (step.answers)
            EXPECT_GT(FVBridge::PageLastWordMs(), before);
        else
            EXPECT_EQ(lastWord, FVBridge::PageLastWordMs());
    }
}

// A run that ended without a silent page's edits is told to the next start once: the record is private to the
// user, "folvia.state" names the page's silence at that end, and the record then goes; one that cannot be
// read still tells of the end.
TEST(FVBridgeTabsPeerTest, AnEndWithoutThePageIsToldToTheNextStartOnce) {
    // One harness plays both runs: the record is written and then read back by later state
    // requests, with no restart between them.
    Harness h;
    const std::string record = h.sandbox.DataDir() + "/" + kFVEndWithoutPageFileName;
    // The key is left out entirely when there is nothing to tell. This matters because 0 is a real
    // value for it, as the damaged record shows.
    EXPECT_FALSE(h.Call("folvia.state").Has("r.pageSilentAtEndMs")) << "no end to tell of";
    // The silence in milliseconds; the same 31250 has to come back in the state answer.
    ASSERT_TRUE(FVBridge::NoteEndWithoutPage(31250));
    struct stat facts = {};
    ASSERT_EQ(0, stat(record.c_str(), &facts));
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for group or others.
    EXPECT_EQ(0600u, facts.st_mode & 0777u);
    // Both rows check the full key list. The first state answer uses the record up, and the second
    // must be back to the plain list without pageSilentAtEndMs.
    RunTable(h,
             {{"the next start hears of it", "folvia.state", "{}",
               std::string(R"({"keys":)") + kStateKeysAfterAnEnd + R"(,"eq":{"pageSilentAtEndMs":31250}})"},
              {"once", "folvia.state", "{}", std::string(R"({"keys":)") + kStateKeys + "}"}});
    EXPECT_NE(0, access(record.c_str(), F_OK)) << "the record is gone";

    // JSON cut off before its value. The length of the silence is lost, but the end itself is
    // still reported, with 0 in its place.
    peer::WriteWhole(record, "{\"page_silent_ms\":");
    RunTable(h, {{"a damaged record still tells of the end", "folvia.state", "{}",
                  R"({"eq":{"pageSilentAtEndMs":0}})"}});
    // A record that cannot be read has to go as well, or each later start would tell of the same
    // end again.
    EXPECT_NE(0, access(record.c_str(), F_OK)) << "the damaged record is gone";
}

TEST(FVBridgeTabsPeerTest, FortyEightTabsAreTheLimit) {
    Harness h;
    // 47 and not 48, because the store already has its first tab. An empty new tab is added beside
    // the pristine one and does not reuse it, so 1 + 47 = 48.
    for (int i = 0; i < 47; ++i)
        ASSERT_TRUE(h.Call("folvia.newTab").Bool("r.ok"));
    ASSERT_EQ(48, FVStore::TabCount());
    // At the limit both ways of adding a tab refuse with ok false and an empty tabId, and the
    // session stays at 48 tabs: none is closed to make room.
    RunTable(h, {{"the 49th tab", "folvia.newTab", R"({"title":"more"})",
                  R"({"eq":{"ok":false,"tabId":""},"len":{"session.tabs":48}})"},
                 {"a dropped file neither", "folvia.openDroppedFile", R"({"content":"x"})",
                  R"({"keys":["ok","tabId","session"],"eq":{"ok":false,"tabId":""}})"}});
}

// Opening and saving through the bridge, including paths that are no regular files and saves that
// must wait for a dialog.
TEST(FVBridgeFilesPeerTest, OpenAndSaveMethods) {
    Harness h;
    const std::string folder = h.sandbox.File("project");
    mkdir(folder.c_str(), 0700);
    const std::string fifo = h.sandbox.File("pipe");
    // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
    // does here. The answer must therefore come without such an open.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string doc = h.sandbox.File("saved.txt");
    ostest::WriteText(doc, "v1\n");
    alarm(30); // a FIFO that blocked the UI thread would hang the run; fail it instead
    // The folder becomes the workspace and adds no tab, so the dropped files get tab_1001 and
    // tab_1002. Neither has a file path, and save all passes over them: it counts no failure and
    // opens no dialog, and later reports savedCount 1 for saved.txt alone. Some rows only prepare
    // the next one, such as the edit before save all and the read-only switch before the refused
    // save. The two untitled saves come last because the first leaves its dialog open.
    const std::vector<Row> rows = {
        {"open a folder", "folvia.openFile", "{\"path\":" + Quote(folder) + "}",
         R"({"keys":["ok","isDir","workspace","session"],"eq":{"ok":true,"isDir":true,"workspace.root_name":"project"},
             "len":{"session.tabs":1}})"},
        {"open an empty path", "folvia.openFile", "{}",
         R"({"keys":["ok","tabId","error","session","recentFiles"],"eq":{"ok":false,"tabId":"","error":"Empty file path"}})"},
        {"open a missing file", "folvia.openFile", "{\"path\":" + Quote(folder + "/none.txt") + "}",
         R"({"eq":{"ok":false,"error":"File does not exist"}})"},
        {"open a FIFO answers at once", "folvia.openFile", "{\"path\":" + Quote(fifo) + "}",
         R"({"eq":{"ok":false,"error":"Failed to open file for reading"},"len":{"session.tabs":1}})"},
        {"open a device answers at once", "folvia.openFile", R"({"path":"/dev/zero"})",
         R"({"eq":{"ok":false,"error":"Failed to open file for reading"}})"},
        {"dropped file: base64 wins over content", "folvia.openDroppedFile",
         R"({"name":"u16.txt","base64":"//5oAGkADQAKAGdrDQAKAA==","content":"ignored"})",
         R"({"keys":["ok","tabId","session"],"eq":{"ok":true,"tabId":"tab_1001","session.active_tab.content":"hi\n歧\n",
             "session.active_tab.title":"u16.txt"}})"},
        {"dropped file without a name", "folvia.openDroppedFile",
         R"({"content":"#include <x>\nint main(){}"})",
         R"({"eq":{"ok":true,"tabId":"tab_1002","session.active_tab.title":"note.txt","session.active_tab.file_path":""}})"},
        {"save all with nothing to save", "folvia.saveAllTabs", "{}",
         R"({"keys":["ok","savedCount","failedCount","failed","notices","session"],"eq":{"ok":true,"savedCount":0,"failedCount":0},
             "len":{"failed":0}})"},
        {"open a file", "folvia.openFile", "{\"path\":" + Quote(doc) + "}",
         R"({"keys":["ok","tabId","session","recentFiles"],"eq":{"ok":true,"tabId":"tab_1003","recentFiles.0.path":)" +
             Quote(doc) + "}}"},
        {"save with content", "folvia.saveTab", R"({"content":"v2\n","cursorLine":2})",
         R"({"keys":["ok","saveRoad","session","recentFiles","workspace"],"eq":{"ok":true,"saveRoad":"atomic","session.active_tab.is_dirty":false,
             "session.active_tab.cursor_line":2}})"},
        {"save all saves a dirty file tab", "folvia.updateContent", R"({"content":"v3\n"})",
         R"({"eq":{"ok":true}})"},
        {"save all", "folvia.saveAllTabs", "{}", R"({"eq":{"savedCount":1}})"},
        {"save a read-only tab", "folvia.toggleReadOnlyTab", "{}", R"({"eq":{"ok":true}})"},
        {"save refused", "folvia.saveTab", "{}",
         R"({"keys":["ok","error","session","recentFiles","workspace"],"eq":{"ok":false,"error":"Tab is read-only"}})"},
        {"save a missing tab", "folvia.saveTab", R"({"tabId":"tab_9"})",
         R"({"eq":{"ok":false,"error":"Tab not found"}})"},
        {"lock a plain tab", "folvia.lockEncryptedTab", "{}",
         R"({"keys":["ok","session"],"eq":{"ok":false}})"},
        {"unlock a plain tab", "folvia.unlockEncryptedTab", R"({"password":"pw"})",
         R"({"keys":["ok","error","session"],"eq":{"ok":false,"error":"当前文档不是加密保险箱文件"}})"},
        {"unlock a missing tab", "folvia.unlockEncryptedTab", R"({"tabId":"tab_9","password":"pw"})",
         R"({"eq":{"ok":false,"error":"标签页不存在"}})"},
        {"save of an untitled tab waits for the dialog", "folvia.saveTab", R"({"tabId":"tab_1001"})",
         R"({"count":0})"},
        {"another untitled save is busy", "folvia.saveTab", R"({"tabId":"tab_1002"})",
         R"({"t":"err","c":"EBUSY","e":"对话框正忙"})"},
    };
    RunTable(h, rows);
    // Cancels the timer; left running, it would end the whole test program in the middle of some
    // later test.
    alarm(0);
    // The file went from v1 to v2 with the single save and to v3 with save all. The refused
    // read-only save after that left it alone.
    EXPECT_EQ("v3\n", peer::ReadWhole(doc));
}

// The update check reads a local override file in the data folder, so nothing leaves the machine; both names
// answer the same object.
TEST(FVBridgeStatePeerTest, UpdateCheckAnswersFromTheOverrideUnderBothNames) {
    Harness h;
    // Has to be in place before the first check. Version 1.3.0 is above the running 1.0.12, which
    // is what makes hasUpdate true; once the program's own version reaches 1.3.0, this one must be
    // raised.
    ostest::WriteText(Str(FVStore::GetDataDir()) + "/update_override.json",
                      R"({"version":"1.3.0","build":10300,"download_url":"https://zelvan.com/d/penmora.zip",
                          "notes":"faster"})");
    // The second row compares its whole answer with that of the row titled "check", so the long
    // key list is written only once.
    RunTable(h, {{"check", "folvia.checkUpdate", "{}",
                  R"({"keys":["ok","checkedOk","hasUpdate","app","version","currentVersion","currentVer",
                      "latestVersion","latestVer","build","latestBuild","downloadUrl","url","siteUrl",
                      "officialUrl","officialUrlZh","officialUrlEn","checkUrl","notes"],
                      "eq":{"ok":true,"checkedOk":true,"hasUpdate":true,"currentVersion":"1.0.12",
                            "latestVersion":"1.3.0","notes":"faster"}})"},
                 {"other name", "fv.checkUpdate", "{}", R"({"same_as":"check"})"}});
}
