// The editor's tool methods (find, replace, find in files, text tools, columns, bookmarks, redaction, macros,
// the workspace and the system services), one table per group. Each row is a request sent through the web
// shell's dispatcher; python3's json module decodes every answer and checks it (FVBridgeAnswerChecker.h).
// Rows run in order on one store. Where a Debian tool or python3 module can say what the answer must be
// (grep, python3 re, sha256sum, base64, sort), the expectation comes from it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FVBridgeAnswerTable.h"
#include "tests/Apps/Folvia/core/FVWorkspaceListedSupport.h"

using bridgetest::Harness;
using bridgetest::Quote;
using bridgetest::Row;
using bridgetest::RunTable;
using storetest::Str;

namespace {

// Builds the oversized inputs and the long expectations below. A |times| of zero or less gives an
// empty string. Repeat("ab ", 600) is 1800 bytes in which copy n, counted from 0, starts at offset
// 3n; the find rows rely on that arithmetic.
std::string Repeat(const std::string &piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Shell runs |command| with sh and returns its standard output.
std::string Shell(const std::string &command, const std::string &input = "") {
    // RunCommand writes the command's exit status here. For a pipeline, sh reports the status of
    // its last command, so in "grep ... | sort" it is sort's status that gets checked.
    int status = 0;
    // Grouped, so that the redirections cover a whole pipeline.
    std::string out = peer::RunCommand("(" + command + ")", input, &status);
    // A non-zero status fails the test but the output is still returned: gtest's fatal ASSERT_
    // macros need a function that returns void. Tools that use a non-zero status for a normal
    // outcome, as diff does when its inputs differ, therefore cannot be run through here.
    EXPECT_EQ(0, status) << command;
    return out;
}

// mkdtemp writes the chosen name over the six X characters, so the pattern has to be a writable
// array and not a pointer to a literal. Each call makes a new directory; the tests that use one
// remove it with "rm -rf" at their end.
std::string TempDir() {
    char pattern[] = "/tmp/fvbridge2-XXXXXX";
    return mkdtemp(pattern) ? std::string(pattern) : std::string("/tmp");
}

// Ids joins the identities of |paths| (wslisted::StatxId) with "/", as an act of the tree hands them back.
std::string Ids(const std::vector<std::string> &paths) {
    // The order of |paths| matters: callers pass the root first, then each folder on the way, then
    // the item itself. Ids({root, root + "/src"}) gives two identities with one "/" between them,
    // and an empty list gives an empty string. The paths must exist when this runs, because the
    // identities are read from disk at that moment.
    std::string out;
    for (const std::string &path : paths)
        out += (out.empty() ? "" : "/") + wslisted::StatxId(path);
    return out;
}

} // namespace

// The rows fall into two parts. The searches carry their own text in the request and need no tab;
// the bookmark rows from "a tab of 400 lines" on work on the tab that row opens, and each of them
// starts from the bookmarks the row before left behind.
TEST(FVBridgeFindPeerTest, FindMethods) {
    Harness h;
    // 600 matches are more than the 512 an answer lists, so the total and the listed count must
    // differ. The last listed match has index 511 and starts at 511 * 3 = 1533.
    const std::string text600 = Repeat("ab ", 600);
    const std::string lines200 = Repeat("hit\nmiss\n", 200);
    // A row holds a title, the method, the request's arguments as JSON text and the check on the
    // answer. Offsets count from 0, lines and columns from 1: in "ab ab ab" a fromOffset of 3.9 is
    // cut to 3 and finds 3 to 5 at column 4. Searching backward from 5 gives the same match, since
    // it ends at 5. In "f(a[1]) x" offset 7 lies just after the ")" at 6, which pairs with the "("
    // at 1.
    const std::vector<Row> rows = {
        {"600 matches: total 600, 512 listed", "folvia.findAll", "{\"text\":" + Quote(text600) + ",\"query\":\"ab\"}",
         R"({"keys":["ok","result"],"eq":{"ok":true,"result.total":600,"result.count":512,
             "result.matches.511.start":1533,"result.matches.0.line":1},
             "len":{"result.matches":512}})"},
        {"arguments not an object", "folvia.findAll", "[1]",
         R"({"eq":{"ok":true,"result":{"total":0,"count":0,"matches":[]}}})"},
        {"a regular expression that does not compile", "folvia.findAll",
         R"({"text":"abc","query":"(a","mode":"RE"})",
         R"({"keys":["ok","error","result"],"eq":{"ok":false,"result.total":0}})"},
        {"mode names fold case", "folvia.findAll", R"({"text":"a1b22","query":"[0-9]+","mode":"Regex"})",
         R"({"eq":{"result.total":2,"result.matches.1.match":"22","result.matches.1.start":3}})"},
        {"plain mode for an unknown name", "folvia.findAll", R"({"text":"a1b22","query":"[0-9]+","mode":"plain"})",
         R"({"eq":{"result.total":0}})"},
        {"extended escapes", "folvia.findAll", R"({"text":"a\tb","query":"\\t","mode":"ext"})",
         R"({"eq":{"result.total":1,"result.matches.0.start":1}})"},
        {"caseSensitive 1 is true", "folvia.findAll", R"({"text":"Ab ab","query":"ab","caseSensitive":1})",
         R"({"eq":{"result.total":1}})"},
        {"caseSensitive as a string is the default", "folvia.findAll",
         R"({"text":"Ab ab","query":"ab","caseSensitive":"yes"})", R"({"eq":{"result.total":2}})"},
        {"find next from 3.9", "folvia.findNext", R"({"text":"ab ab ab","query":"ab","fromOffset":3.9})",
         R"({"keys":["ok","found","start","end","line","column","match","preview"],
             "eq":{"ok":true,"found":true,"start":3,"end":5,"line":1,"column":4,"match":"ab"}})"},
        {"find next without wrapping finds nothing", "folvia.findNext",
         R"({"text":"ab ab","query":"ab","fromOffset":4,"wrapAround":0})",
         R"({"keys":["ok","found"],"eq":{"ok":true,"found":false}})"},
        {"find next backward", "folvia.findNext", R"({"text":"ab ab ab","query":"ab","fromOffset":5,"backward":true})",
         R"({"eq":{"found":true,"start":3}})"},
        {"find next with a broken pattern", "folvia.findNext", R"({"text":"x","query":"[","mode":"regex"})",
         R"({"keys":["ok","found","error"],"eq":{"ok":false,"found":false}})"},
        {"bracket after a closing one", "folvia.matchBracket", R"~({"text":"f(a[1]) x","offset":7})~",
         R"({"keys":["ok","matchOffset"],"eq":{"ok":true,"matchOffset":1}})"},
        {"bracket outside the text", "folvia.matchBracket", R"~({"text":"()","offset":9})~",
         R"({"eq":{"ok":false,"matchOffset":-1}})"},
        {"a tab of 400 lines", "folvia.newTab", "{\"title\":\"m.txt\",\"content\":" + Quote(lines200) + "}",
         R"({"eq":{"ok":true}})"},
        {"200 matching lines mark 128", "folvia.markMatchingLines", R"({"query":"hit","wholeWord":true})",
         R"({"keys":["ok","markedLines","session"],"eq":{"ok":true,"markedLines":128,
             "session.active_tab.bookmarks.0":1,"session.active_tab.bookmarks.127":255},
             "len":{"session.active_tab.bookmarks":128}})"},
        {"an empty query changes nothing", "folvia.markMatchingLines", R"({"query":""})",
         R"({"eq":{"ok":true,"markedLines":0},"len":{"session.active_tab.bookmarks":128}})"},
        {"no match clears the bookmarks", "folvia.markMatchingLines", R"({"query":"zzz"})",
         R"({"eq":{"markedLines":0},"len":{"session.active_tab.bookmarks":0}})"},
        {"an unknown tab", "folvia.markMatchingLines", R"({"tabId":"tab_9","query":"hit"})",
         R"({"eq":{"ok":true,"markedLines":0}})"},
    };
    // The order of the marking rows is part of the check. The empty query must leave the 128
    // bookmarks of the row before, while a query without a match must clear them. Exchanging these
    // two rows would make the empty-query row find no bookmarks.
    RunTable(h, rows);
}

// Match offsets against grep -o -b -F (plain) and python3 re on bytes (regular expression).
TEST(FVBridgeFindPeerTest, OffsetsAgreeWithGrepAndPythonRe) {
    // The answers are turned into the very text the reference tool prints and compared whole, so
    // an extra match, a lost one or one out of order shows up as well as a wrong offset.
    Harness h;
    // The two-byte letters on the first line push every later match away from its character
    // position: that line is 11 characters but 13 bytes. The "cat" of the second line is therefore
    // at byte 17, where counting characters would give 15. "Cat" and "CAT" must stay out of the
    // case-sensitive results.
    const std::string text = "naïve café\nthe cat sat on the mat\ncatalog: cat, Cat, CAT\n";
    const std::string dir = TempDir();
    peer::WriteWhole(dir + "/t.txt", text);
    bridgetest::Answer plain = h.Call("folvia.findAll", "{\"text\":" + Quote(text) + ",\"query\":\"cat\",\"caseSensitive\":true}");
    std::string ours;
    // The loop runs over the count of listed matches. The cast makes each offset print as a plain
    // integer, in the "17:cat" form that grep uses.
    for (int i = 0; i < plain.Num("r.result.count"); ++i)
        ours += std::to_string((long long)plain.Num("r.result.matches." + std::to_string(i) + ".start")) + ":cat\n";
    // With -o, grep's -b gives the byte offset of the match itself and not of its line; -F takes
    // the pattern literally. The expected offsets are 17, 36 (inside "catalog") and 45.
    EXPECT_EQ(Shell("grep -o -b -F cat " + dir + "/t.txt"), ours);

    bridgetest::Answer regex = h.Call(
        "folvia.findAll", "{\"text\":" + Quote(text) + R"(,"query":"c[a-z]+","mode":"regex","caseSensitive":true})");
    std::string mine;
    for (int i = 0; i < regex.Num("r.result.count"); ++i) {
        const std::string at = "r.result.matches." + std::to_string(i);
        mine += std::to_string((long long)regex.Num(at + ".start")) + " " +
                std::to_string((long long)regex.Num(at + ".end")) + "\n";
    }
    // The file is opened in binary and the pattern is a bytes literal, so start() and end() count
    // bytes and [a-z] covers ASCII letters alone. In "café" the match thus stops before the
    // two-byte letter, at 7 to 10. Python's end is exclusive, as is the end in the answer.
    const std::string script =
        "import re,sys\nt=open(sys.argv[1],'rb').read()\n"
        "for m in re.finditer(rb'c[a-z]+',t): print(m.start(),m.end())\n";
    peer::WriteWhole(dir + "/re.py", script);
    EXPECT_EQ(Shell("python3 " + dir + "/re.py " + dir + "/t.txt"), mine);
    Shell("rm -rf " + dir);
}

// The request carries the text to work on, and the result goes into the tab. Rows follow one tab
// through several stores, so "session.active_tab.content" in a row tells what the latest
// successful store left there.
TEST(FVBridgeReplacePeerTest, DocumentReplaceMethods) {
    Harness h;
    const std::vector<Row> rows = {
        {"a tab", "folvia.newTab", R"({"title":"r.txt","content":"one two one"})", R"({"eq":{"ok":true}})"},
        {"empty query", "folvia.replaceAll", R"({"text":"one two one","query":""})",
         R"({"keys":["ok","replacedCount","content","session"],"eq":{"ok":true,"replacedCount":0,
             "content":"one two one","session.active_tab.content":"one two one"}})"},
        {"broken pattern", "folvia.replaceAll", R"({"text":"one","query":"(","mode":"regex"})",
         R"({"keys":["ok","error","replacedCount","content","session"],"eq":{"ok":false,"replacedCount":0,
             "content":"one","session.active_tab.content":"one two one"}})"},
        {"regex groups, CRLF stored as LF", "folvia.replaceAll",
         R"({"text":"one two\r\none","query":"(o)ne","replacement":"$1N","mode":"regex"})",
         R"({"eq":{"ok":true,"replacedCount":2,"content":"oN two\r\noN","session.active_tab.content":"oN two\noN",
             "session.active_tab.cursor_line":1}})"},
        {"single without a match", "folvia.replaceSingle", R"({"text":"abc","query":"z","replacement":"y"})",
         R"({"keys":["ok","replaced","content","nextStart","nextEnd","nextLine","session"],
             "eq":{"replaced":false,"content":"abc","nextStart":0,"nextEnd":0,"nextLine":1}})"},
        {"single moves the cursor to the match", "folvia.replaceSingle",
         R"({"text":"a\nxx b\nb","query":"b","replacement":"CC","fromOffset":1})",
         R"({"eq":{"ok":true,"replaced":true,"content":"a\nxx CC\nb","nextStart":8,"nextEnd":9,"nextLine":3,
             "session.active_tab.cursor_line":2,"session.active_tab.cursor_col":4}})"},
        {"the last match without wrapping", "folvia.replaceSingle",
         R"({"text":"b b","query":"b","replacement":"c","fromOffset":2,"wrapAround":false})",
         R"({"eq":{"replaced":true,"content":"b c","nextStart":-1,"nextEnd":-1,"nextLine":0}})"},
        {"a repaired request stores nothing", "folvia.replaceAll", R"({"text":"a\ud800","query":"a"})",
         R"({"keys":["ok","error"],"eq":{"ok":false,"error":"Malformed request"}})"},
        {"an unknown tab is a failure", "folvia.replaceAll",
         R"({"tabId":"tab_77","text":"aa","query":"a","replacement":"b"})",
         R"({"keys":["ok","error","replacedCount","content","session"],
             "eq":{"ok":false,"error":"Tab not found","replacedCount":2,"content":"bb"}})"},
        {"lock the tab", "folvia.toggleReadOnlyTab", "{}", R"({"eq":{"ok":true}})"},
        {"a read-only tab is a failure", "folvia.replaceSingle", R"({"text":"aa","query":"a","replacement":"b"})",
         R"({"eq":{"ok":false,"error":"Tab is read-only","replaced":true,"content":"ba",
             "session.active_tab.content":"b c"}})"},
    };
    // The last row also checks the rows before it. The tab must still hold "b c" from the last
    // good replacement, so neither the malformed request nor the unknown tab stored anything. Both
    // tab failures still answer the computed text ("bb", "ba"): the replacement is worked out
    // whether or not it can be stored.
    RunTable(h, rows);
}

// Searches and replaces in a real folder tree. Replacing goes through a folder chooser until the
// folder is remembered, so the test runs in that order: unconfirmed and cancelled, a path that
// only looks remembered, then the remembered folder itself. The files on disk are read after each
// stage.
TEST(FVBridgeReplacePeerTest, FilesFindReplaceAndConfirmation) {
    Harness h;
    // Takes the place of the folder chooser. An answer must be queued before the Pump call that
    // uses it, and the empty string stands for a cancelled chooser.
    bridgetest::ScriptedDialogs dialogs;
    const std::string base = TempDir();
    const std::string root = base + "/root", other = base + "/other";
    // The tree holds one example of each thing the walk must treat specially: an excluded folder,
    // a file with a NUL byte, CRLF line ends, a link to a folder outside the root and a FIFO.
    // Opening a FIFO that has no writer would block, so the search has to pass it over to return
    // at all. Backslashes are doubled so that the shell's printf, and not the C++ compiler, reads
    // the escapes.
    Shell("mkdir -p " + root + "/sub " + root + "/node_modules " + other + "/deep && printf 'foo one\\nbar\\n' > " +
          root + "/a.txt && printf 'x foo\\r\\nfoo\\r\\n' > " + root + "/sub/b.c && printf 'foo\\n' > " + root +
          "/node_modules/n.txt && printf 'foo\\0bin' > " + root + "/bin.dat && printf 'foo\\n' > " + other +
          "/o.txt && ln -s " + other + "/deep " + root + "/link && mkfifo " + root + "/pipe.txt");
    // The options match what the editor leaves out: -I drops files with binary content,
    // --devices=skip drops the FIFO, and -r does not follow links it meets on its walk. Sorting
    // removes the dependence on directory order. Three lines remain: one from a.txt and two from
    // sub/b.c.
    const std::string grep = Shell("grep -rn -F --exclude-dir=node_modules -I --devices=skip foo " + root +
                                   " | sort");
    bridgetest::Answer found = h.Call("folvia.findInFiles", "{\"rootDir\":" + Quote(root) + ",\"query\":\"foo\"}");
    // Fatal, because the loop below reads its length and its matches from this answer.
    ASSERT_TRUE(found.Bool("r.ok")) << found.text;
    std::string ours;
    for (int i = 0; i < found.Num("r.total"); ++i) {
        const std::string at = "r.matches." + std::to_string(i);
        // Builds grep's own "path:line:text" form. The result is then sorted by the same sort
        // command as grep's output, so the order in which the editor walks the folders does not
        // matter.
        ours += found.Str(at + ".path") + ":" + std::to_string((int)found.Num(at + ".line")) + ":" +
                found.Str(at + ".preview") + "\n";
    }
    // grep keeps the CR of a CRLF line; the preview drops it.
    std::string grepNoCr;
    for (char c : grep)
        if (c != '\r')
            grepNoCr += c;
    EXPECT_EQ(grepNoCr, Shell("sort", ours)) << "the FIFO is passed over and the call returns";

    // The third row gets no answer because its folder chooser is still open, and the fourth meets
    // that open chooser and fails with EBUSY. These two must stay next to each other and in this
    // order. An empty query has nothing to replace, so it is answered without a chooser even while
    // one is open.
    const std::vector<Row> rows = {
        {"no folder", "folvia.findInFiles", R"({"rootDir":"/nonexistent/fv","query":"x"})",
         R"({"eq":{"ok":false,"error":"Directory does not exist","matches":[]}})"},
        {"empty query answers at once", "folvia.replaceInFiles", "{\"rootDir\":" + Quote(root) + "}",
         R"({"keys":["ok","replaced_total","modified_files","files"],"eq":{"replaced_total":0}})"},
        {"an unconfirmed folder waits", "folvia.replaceInFiles",
         "{\"rootDir\":" + Quote(root) + ",\"query\":\"foo\",\"replacement\":\"baz\"}", R"({"count":0})"},
        {"a second one is busy", "folvia.replaceInFiles",
         "{\"rootDir\":" + Quote(root) + ",\"query\":\"foo\",\"replacement\":\"baz\"}",
         R"({"t":"err","c":"EBUSY","e":"对话框正忙"})"},
        {"an empty query is answered even now", "folvia.replaceInFiles", R"({"query":""})", R"({"eq":{"ok":true}})"},
    };
    // The chooser opened by the third row is still waiting when the table ends; the Pump call
    // below delivers its outcome.
    RunTable(h, rows);
    dialogs.answers().push_back("");
    std::vector<std::string> cancelled = h.Pump();
    // Exactly one answer is due, since the busy request was already answered in its row. The check
    // is fatal because the next line reads element 0.
    ASSERT_EQ(1u, cancelled.size());
    EXPECT_NE(std::string::npos, bridgetest::Message(cancelled[0]).find("\"cancelled\":true"));
    EXPECT_EQ("foo one\nbar\n", peer::ReadWhole(root + "/a.txt"));

    // "<root>/link/.." is <other> on disk, as the system takes it (<root> only as text): with <root> remembered,
    // it is still a folder not confirmed, so the chooser is asked for and, cancelled, nothing is written.
    FVBridge::RememberDir(root.c_str());
    // The link leads to other/deep, so ".." from there is |other|, whose o.txt also contains
    // "foo". Shortening the path as text would give |root| and let the call run unasked. No script
    // at this point means the request is waiting for the chooser and has not been carried out.
    EXPECT_TRUE(h.Scripts("folvia.replaceInFiles", "{\"rootDir\":" + Quote(root + "//link/..") +
                                                       ",\"query\":\"foo\",\"replacement\":\"baz\"}")
                    .empty());
    dialogs.answers().push_back("");
    cancelled = h.Pump();
    ASSERT_EQ(1u, cancelled.size());
    EXPECT_NE(std::string::npos, bridgetest::Message(cancelled[0]).find("\"cancelled\":true"));
    EXPECT_EQ("foo one\nbar\n", peer::ReadWhole(root + "/a.txt"));
    // This is the file a replacement through the link would have changed, so it is checked along
    // with the one in the root.
    EXPECT_EQ("foo\n", peer::ReadWhole(other + "/o.txt"));
    // A remembered folder runs at once, on the folder that was checked, by any spelling that leads to it.
    bridgetest::Answer replaced = h.Call(
        "folvia.replaceInFiles", "{\"rootDir\":" + Quote(root + "//sub/..") + ",\"query\":\"foo\",\"replacement\":\"baz\"}");
    EXPECT_TRUE(replaced.Bool("r.ok")) << replaced.text;
    // The two files are a.txt and sub/b.c. The excluded folder, the binary file and what lies
    // behind the link add nothing to the count.
    EXPECT_EQ(2, replaced.Num("r.modified_files")) << replaced.text;
    EXPECT_EQ("foo\n", peer::ReadWhole(other + "/o.txt"));
    EXPECT_EQ("baz one\nbar\n", peer::ReadWhole(root + "/a.txt"));
    EXPECT_EQ("x baz\r\nbaz\r\n", peer::ReadWhole(root + "/sub/b.c")) << "line ends kept";
    EXPECT_EQ("foo\n", peer::ReadWhole(root + "/node_modules/n.txt"));
    // The same replacement by GNU sed on a copy of the original gives the same bytes.
    EXPECT_EQ(peer::ReadWhole(root + "/sub/b.c"), Shell("printf 'x foo\\r\\nfoo\\r\\n' | sed 's/foo/baz/g'"));
    Shell("rm -rf " + base);
}

// The tab starts as "keep me", and getTabContent rows stand between the groups. They show that a
// failing row or one with "updateTab":false left the tab alone, which the answers of those rows
// cannot show by themselves.
TEST(FVBridgeTextToolsPeerTest, TextToolMethods) {
    Harness h;
    // Some results worked through: numbering from 10 by 5 in 3 digits gives 010 and 015. A tab
    // size of 0 becomes 4, and 40 is held to 16. With size 4, six leading spaces become one tab
    // and two spaces, while the two spaces between the words stay. "/w==" decodes to the single
    // byte FF, which is not valid UTF-8, so it is refused and the tab keeps its text.
    const std::vector<Row> rows = {
        {"a tab", "folvia.newTab", R"({"title":"t.txt","content":"keep me"})", R"({"eq":{"ok":true}})"},
        {"lineOp without text leaves the tab", "folvia.lineOp", R"({"op":"sort_asc"})",
         R"({"keys":["ok","error"],"eq":{"ok":false,"error":"Missing text"}})"},
        {"caseOp without text", "folvia.caseOp", "", R"({"eq":{"ok":false,"error":"Missing text"}})"},
        {"tabSpaceOp without text", "folvia.tabSpaceOp", "{}", R"({"eq":{"error":"Missing text"}})"},
        {"toggleComment without text", "folvia.toggleComment", "{}", R"({"eq":{"error":"Missing text"}})"},
        {"codecOp applied without text", "folvia.codecOp", R"({"applyToTab":true})",
         R"({"eq":{"error":"Missing text"}})"},
        {"a repaired request", "folvia.lineOp", R"({"text":"b\ud800\na"})",
         R"({"eq":{"ok":false,"error":"Malformed request"}})"},
        {"the tab kept its text", "folvia.getTabContent", "{}", R"({"eq":{"tab.content":"keep me"}})"},
        {"caseOp without updating", "folvia.caseOp", R"({"text":"hello World","mode":"TITLE_CASE","updateTab":false})",
         R"({"keys":["ok","content"],"eq":{"content":"Hello World"}})"},
        {"lineOp without updating answers the sorted lines only", "folvia.lineOp",
         R"({"text":"c\nb\na\n","op":"sort_asc","updateTab":false})",
         R"({"keys":["ok","content"],"eq":{"ok":true,"content":"a\nb\nc\n"}})"},
        {"tabSpaceOp without updating", "folvia.tabSpaceOp", R"({"text":"\tx\n","tabSize":4,"updateTab":false})",
         R"({"keys":["ok","content"],"eq":{"content":"    x\n"}})"},
        {"neither stored into the tab", "folvia.getTabContent", "{}", R"({"eq":{"tab.content":"keep me"}})"},
        {"caseOp updating", "folvia.caseOp", R"({"text":"snake me Now","mode":"snake"})",
         R"({"keys":["ok","content","session"],"eq":{"content":"snake_me_now","session.active_tab.content":"snake_me_now"}})"},
        {"join without delimiter joins with a space", "folvia.lineOp", R"({"text":"a\nb\nc","op":"join_lines"})",
         R"({"keys":["ok","content","session"],"eq":{"content":"a b c"}})"},
        {"join with an empty delimiter", "folvia.lineOp", R"({"text":"a\nb","op":"join_lines","delimiter":""})",
         R"({"eq":{"content":"a b"}})"},
        {"insert line numbers 10 by 5 in 3 digits", "folvia.lineOp",
         R"({"text":"x\ny","op":"insert_line_numbers","startNum":10,"stepNum":5,"padWidth":3,"prefixSep":": "})",
         R"({"eq":{"content":"010: x\n015: y"}})"},
        {"an unknown op stores the text", "folvia.lineOp", R"({"text":"q\np","op":"shuffle"})",
         R"({"eq":{"ok":true,"content":"q\np","session.active_tab.content":"q\np"}})"},
        {"tab size 0 is 4", "folvia.tabSpaceOp", R"({"text":"\tx","tabSize":0})", R"({"eq":{"content":"    x"}})"},
        {"tab size 40 is 16", "folvia.tabSpaceOp", R"({"text":"\tx","tabSize":40})",
         R"({"eq":{"content":"                x"}})"},
        {"spaces to tabs", "folvia.tabSpaceOp", R"({"text":"      x  y","mode":"spaces_to_tabs","tabSize":4})",
         R"({"eq":{"content":"\t  x  y"}})"},
        {"toggle line 3 alone", "folvia.toggleComment", R"({"text":"a\nb\n  c\nd","startLine":3})",
         R"({"eq":{"content":"a\nb\n  // c\nd","session.active_tab.cursor_line":3}})"},
        {"spaced hex", "folvia.codecOp", R"({"text":"AB\n","op":"hex_encode_spaced"})",
         R"({"keys":["ok","result"],"eq":{"result":"41 42 0A"}})"},
        {"url encode of a space", "folvia.codecOp", R"({"text":"a b+é","op":"url_encode"})",
         R"({"eq":{"result":"a%20b%2B%C3%A9"}})"},
        {"json syntax error", "folvia.codecOp", R"({"text":"{\"a\":","op":"json_format","applyToTab":true})",
         R"({"keys":["ok","error","result"],"eq":{"ok":false,"result":"{\"a\":"},"contains":{"error":"JSON syntax error"}})"},
        {"decoded bytes that are no UTF-8 are not stored", "folvia.codecOp",
         R"({"text":"/w==","op":"base64_decode","applyToTab":true})",
         R"({"keys":["ok","error","result"],"eq":{"ok":false,"error":"Decoded bytes are not valid UTF-8 text"}})"},
        {"the tab is unchanged", "folvia.getTabContent", "{}", R"({"eq":{"tab.content":"a\nb\n  // c\nd"}})"},
        {"a decode applied to the tab", "folvia.codecOp", R"({"text":"aGk=","op":"base64_decode","applyToTab":true})",
         R"({"keys":["ok","result","session"],"eq":{"result":"hi","session.active_tab.content":"hi"}})"},
        {"hashes of abc (FIPS 180-2)", "folvia.computeHashes", R"({"text":"abc"})",
         R"({"eq":{"byteLength":3,"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}})"},
        {"diff of a b c against a x c", "folvia.diffTexts", R"({"leftText":"a\nb\nc","rightText":"a\nx\nc"})",
         R"({"eq":{"ok":true,"leftTitle":"Document A","rightTitle":"Document B","addedCount":1,"removedCount":1}})"},
        {"lock the tab", "folvia.toggleReadOnlyTab", "{}", R"({"eq":{"ok":true}})"},
        {"a read-only tab reports it", "folvia.lineOp", R"({"text":"b\na","op":"sort_asc"})",
         R"({"keys":["ok","error","content","session"],"eq":{"ok":false,"error":"Tab is read-only","content":"a\nb",
             "session.active_tab.content":"hi"}})"},
        {"an unknown tab reports it", "folvia.caseOp", R"({"tabId":"tab_404","text":"x"})",
         R"({"eq":{"ok":false,"error":"Tab not found","content":"X"}})"},
    };
    // The tools differ in their defaults: lineOp, caseOp, tabSpaceOp and toggleComment store into
    // the tab unless "updateTab" is false, while codecOp stores when "applyToTab" is true. On a
    // locked or unknown tab the answer still carries the computed text beside the error, such as
    // "a\nb" for the sort, while the tab keeps "hi".
    RunTable(h, rows);
}

// Hashes, codecs and line sorting against sha256sum, base64 and LC_ALL=C sort.
TEST(FVBridgeTextToolsPeerTest, AgreesWithDebianTools) {
    Harness h;
    // The lines are chosen to separate byte order from other orders: in the C locale "10" comes
    // before "9", capitals before small letters, and the lines starting with a two-byte letter
    // last. "alpha" stands twice because sorting must keep duplicates. There is no final line end,
    // which matters for the digests.
    const std::string text = "Zeta\nalpha\n\xC3\xA9t\xC3\xA9\nBeta\n10\n9\nalpha";
    bridgetest::Answer hashes = h.Call("folvia.computeHashes", "{\"text\":" + Quote(text) + "}");
    // sha256sum prints the digest followed by a file name; cut keeps the 64 hexadecimal digits and
    // ends the line, hence the line end added on the other side. The text goes in without a final
    // line end, since the editor hashes exactly the bytes it is given.
    EXPECT_EQ(Shell("sha256sum | cut -c1-64", text), hashes.Str("r.sha256") + "\n");
    EXPECT_EQ(Shell("md5sum | cut -c1-32", text), hashes.Str("r.md5") + "\n");
    // No "op" is sent, so this also checks that base64 encoding is the default.
    bridgetest::Answer encoded = h.Call("folvia.codecOp", "{\"text\":" + Quote(text) + "}");
    // -w0 turns off both the line wrapping and the final line end of base64, so the two strings
    // compare as they are.
    EXPECT_EQ(Shell("base64 -w0", text), encoded.Str("r.result"));
    bridgetest::Answer decoded =
        h.Call("folvia.codecOp", "{\"text\":" + Quote(encoded.Str("r.result")) + ",\"op\":\"base64_decode\"}");
    EXPECT_EQ(text, decoded.Str("r.result"));
    // Gives the two lineOp calls below a tab to store into, as they do not switch updating off.
    h.Call("folvia.newTab", R"({"title":"s.txt","content":"x"})");
    bridgetest::Answer sorted = h.Call("folvia.lineOp", "{\"text\":" + Quote(text) + "}");
    // The request names no op, and the result must be the ascending sort. sort works on complete
    // lines, so a line end is added to its input and, for the comparison, to the editor's result,
    // which ends without one.
    EXPECT_EQ(Shell("LC_ALL=C sort", text + "\n"), sorted.Str("r.content") + "\n");
    bridgetest::Answer reversed = h.Call("folvia.lineOp", "{\"text\":" + Quote(text) + ",\"op\":\"reverse\"}");
    EXPECT_EQ(Shell("tac", text + "\n"), reversed.Str("r.content") + "\n");
}

namespace {

// MixedLines returns |count| lines (no final line end) of quotes, backslashes, tabs, control bytes and two-
// and four-byte characters, each with a number, in no order.
std::string MixedLines(int count) {
    // The 11 entries and the "% 11" below belong together. Between them the pieces cover what a
    // JSON string must escape (quotes, backslashes, tabs, control bytes) and what it may pass on
    // as it is.
    const char *const pieces[] = {"quote \" here", "back\\slash", "tab\tstop", "caf\xC3\xA9", "\xF0\x9F\x98\x80 smile",
                                  "ctrl \x01\x1F", "slash/", "Zeta", "alpha", "10", "9"};
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::string(i ? "\n" : "") + pieces[(i * 7) % 11] + " " + std::to_string((i * 7919) % count);
    return text;
}

} // namespace

// A document's text of many KiB reaches the handler without a copy (the request's string block is shared); the
// sort still agrees with LC_ALL=C sort in its answer and its tab, and a text stored unchanged (an op the tool
// does not know) keeps its bytes after the request's strings are wiped.
TEST(FVBridgeTextToolsPeerTest, LongTextsAgreeWithSortAndSurviveTheRequestWipe) {
    Harness h;
    // About 28 KiB: past the size from which the reader keeps a string in a block of its own (16 KiB), and
    // short of the size from which the delivery script writes a repeated string once.
    const std::string text = MixedLines(2400);
    // Guards the premise of the test: if MixedLines were changed to give shorter lines, the text
    // could fall back under 16 KiB and the path meant here would no longer be taken, while every
    // comparison still passed.
    ASSERT_GT(text.size(), 24u * 1024);
    h.Call("folvia.newTab", R"({"title":"long.txt","content":"x"})");
    bridgetest::Answer sorted = h.Call("folvia.lineOp", "{\"text\":" + Quote(text) + ",\"op\":\"sort_asc\"}");
    const std::string expected = Shell("LC_ALL=C sort", text + "\n");
    // The answer holds the text twice, on its own and inside the session's active tab. Both are
    // compared, because they are written to the answer separately.
    EXPECT_EQ(expected, sorted.Str("r.content") + "\n");
    EXPECT_EQ(expected, sorted.Str("r.session.active_tab.content") + "\n");
    // An unknown op returns the text unchanged, so the tab stores the very bytes the request
    // brought. Sorting would not do for this check, because it builds a new text.
    bridgetest::Answer kept = h.Call("folvia.lineOp", "{\"text\":" + Quote(text) + ",\"op\":\"no_such_op\"}");
    EXPECT_EQ(text, kept.Str("r.content"));
    // This is a separate request, made after the one that brought the text has ended. A tab that
    // still pointed into that request's memory would show wiped or foreign bytes here.
    EXPECT_EQ(text, h.Call("folvia.getTabContent").Str("r.tab.content")) << "the tab keeps the text it was given";
}

// A sorted text above 64 KiB stands twice in the answer ("content" and the session's active tab), which the
// delivery script writes once as the argument of a function, with its few non-ASCII characters escaped: what
// the page receives in both places, and the tab afterwards, is what LC_ALL=C sort gives.
TEST(FVBridgeTextToolsPeerTest, TextAboveSharedStringSizeSortsAsSortDoes) {
    Harness h;
    const std::string text = MixedLines(6000);
    ASSERT_GT(text.size(), 64u * 1024);
    h.Call("folvia.newTab", R"({"title":"long.txt","content":"x"})");
    // Scripts is used in place of Call so that the delivered script itself can be examined before
    // its answer is decoded.
    const std::vector<std::string> scripts =
        h.Scripts("folvia.lineOp", "{\"text\":" + Quote(text) + ",\"op\":\"sort_asc\"}");
    ASSERT_EQ(1u, scripts.size());
    // A find result of 0 means that the script begins with this text. The prefix is the form that
    // takes the shared string as a function argument, so the check fails if the writer falls back
    // to writing the text twice.
    EXPECT_EQ(0u, scripts[0].find("window.__veloraRecv(function(s){")) << "the text is written once";
    // Message gets the answer out of the script, so the checks below see the text after the shared
    // string has been put back in both places.
    bridgetest::Answer sorted(bridgetest::Message(scripts[0]));
    const std::string expected = Shell("LC_ALL=C sort", text + "\n");
    EXPECT_EQ(expected, sorted.Str("r.content") + "\n");
    EXPECT_EQ(expected, sorted.Str("r.session.active_tab.content") + "\n");
    EXPECT_TRUE(sorted.Bool("r.ok"));
    // 6000 lines are joined by 5999 line ends, so the last line must be counted although nothing
    // ends it.
    EXPECT_EQ(6000, sorted.Num("r.session.active_tab.stats.lines"));
    EXPECT_EQ(expected, h.Call("folvia.getTabContent").Str("r.tab.content") + "\n");
}

// Lines and columns count from 1 and both ends of a range are included. Each request brings its
// own text, so the rows do not build on one another until the tab is locked near the end.
TEST(FVBridgeColumnsPeerTest, ColumnMethods) {
    Harness h;
    // Zero padding counts digits and not the sign: -5 padded to 3 is -005. Inserting at column 10
    // of "abc" first fills columns 4 to 9 with six spaces. Columns are characters and not bytes,
    // so deleting column 2 of "éàü" removes all of "à". When extracting, a line too short for the
    // range gives an empty line, which keeps the extracted lines in step with the source.
    const std::vector<Row> rows = {
        {"a tab", "folvia.newTab", R"({"title":"c.txt","content":"x"})", R"({"eq":{"ok":true}})"},
        {"numbers [010] [015] [020]", "folvia.columnInsertNumbers",
         R"({"text":"itemA\nitemB\nitemC","startLine":1,"endLine":3,"column":1,"initVal":10,"stepVal":5,
             "repeatCount":1,"format":"dec","padZeros":3,"prefix":"[","suffix":"] "})",
         R"({"keys":["ok","content","session"],"eq":{"content":"[010] itemA\n[015] itemB\n[020] itemC",
             "session.active_tab.content":"[010] itemA\n[015] itemB\n[020] itemC"}})"},
        {"repeat 2", "folvia.columnInsertNumbers", R"({"text":"a\nb\nc\nd","repeatCount":2,"suffix":" "})",
         R"({"eq":{"content":"1 a\n1 b\n2 c\n2 d"}})"},
        {"HEX 255", "folvia.columnInsertNumbers", R"({"text":"a","initVal":255,"format":"HEX"})",
         R"({"eq":{"content":"FFa"}})"},
        {"bin 5", "folvia.columnInsertNumbers", R"({"text":"a","initVal":5,"format":"bin"})",
         R"({"eq":{"content":"101a"}})"},
        {"-5 padded to 3", "folvia.columnInsertNumbers", R"({"text":"a","initVal":-5,"padZeros":3})",
         R"({"eq":{"content":"-005a"}})"},
        {"insert at column 10 of a short line", "folvia.columnInsertText",
         R"({"text":"abc\n","column":10,"insertText":"|","startLine":1,"endLine":1})",
         R"({"eq":{"content":"abc      |\n","session.active_tab.cursor_col":10}})"},
        {"delete 3..2 changes nothing, cursor to the corner", "folvia.columnDeleteRange",
         R"({"text":"abcd\nefgh","startLine":2,"startCol":3,"endCol":2})",
         R"({"eq":{"content":"abcd\nefgh","session.active_tab.cursor_line":2,"session.active_tab.cursor_col":3}})"},
        {"delete by characters", "folvia.columnDeleteRange", R"({"text":"éàü\nab","startCol":2,"endCol":2})",
         R"({"eq":{"content":"éü\na"}})"},
        {"extract with short lines", "folvia.columnExtractRange", R"({"text":"abcd\na\nwxyz","startCol":2,"endCol":3})",
         R"({"keys":["ok","extracted"],"eq":{"extracted":"bc\n\nxy"}})"},
        {"delete without text", "folvia.columnDeleteRange", R"({"startCol":1})",
         R"({"eq":{"ok":false,"error":"Missing text"}})"},
        {"insert on a read-only tab", "folvia.toggleReadOnlyTab", "{}", R"({"eq":{"ok":true}})"},
        {"reports it", "folvia.columnInsertText", R"({"text":"a","insertText":"b"})",
         R"({"eq":{"ok":false,"error":"Tab is read-only","content":"ba"}})"},
    };
    // The last two rows are a pair: the first locks the tab and the second expects the refusal,
    // with the computed "ba" still in the answer. Rows added after them would run against a locked
    // tab.
    RunTable(h, rows);
}

TEST(FVBridgeBookmarksPeerTest, BookmarkMethods) {
    Harness h;
    const std::vector<Row> rows = {
        {"a tab", "folvia.newTab", R"({"title":"b.txt","content":"5ms\n20ms\n100ms"})", R"({"eq":{"ok":true}})"},
        {"toggle 5", "folvia.toggleBookmark", R"({"line":5})",
         R"({"keys":["ok","session"],"eq":{"ok":true,"session.active_tab.bookmarks":[5]}})"},
        {"toggle 5 again", "folvia.toggleBookmark", R"({"line":5})",
         R"({"eq":{"ok":true,"session.active_tab.bookmarks":[]}})"},
        {"line 0", "folvia.toggleBookmark", R"({"line":0})", R"({"eq":{"ok":false}})"},
        {"toggle 3", "folvia.toggleBookmark", R"({"line":3})", R"({"eq":{"ok":true}})"},
        {"toggle 1", "folvia.toggleBookmark", R"({"line":1.7})",
         R"({"eq":{"session.active_tab.bookmarks":[1,3]}})"},
        {"an unknown op", "folvia.bookmarkLineOp", R"({"op":"remove_all"})",
         R"({"keys":["ok","error"],"eq":{"ok":false,"error":"Unknown op"}})"},
        {"extract by default", "folvia.bookmarkLineOp", "{}",
         R"({"keys":["ok","extracted","result","session"],"eq":{"extracted":"5ms\n100ms","result":"5ms\n100ms",
             "session.active_tab.content":"5ms\n20ms\n100ms","session.active_tab.bookmarks":[1,3]}})"},
        {"remove bookmarked", "folvia.bookmarkLineOp", R"({"op":"REMOVE_bookmarked"})",
         R"({"eq":{"extracted":"5ms\n100ms","result":"20ms","session.active_tab.content":"20ms",
             "session.active_tab.bookmarks":[],"session.active_tab.is_dirty":true}})"},
        {"clear on an unknown tab", "folvia.clearBookmarks", R"({"tabId":"tab_5"})", R"({"eq":{"ok":false}})"},
        {"clear", "folvia.clearBookmarks", "{}", R"({"eq":{"ok":true}})"},
    };
    // The table has to end with no bookmarks set. The loop below toggles, so a line still marked
    // would lose its bookmark and the total would stay short of 128.
    RunTable(h, rows);
    // 128 bookmarks at most: the 129th is refused, removing one still works.
    for (int line = 1; line <= 128; ++line)
        ASSERT_TRUE(h.Call("folvia.toggleBookmark", "{\"line\":" + std::to_string(line) + "}").Bool("r.ok"));
    EXPECT_FALSE(h.Call("folvia.toggleBookmark", R"({"line":500})").Bool("r.ok"));
    EXPECT_TRUE(h.Call("folvia.toggleBookmark", R"({"line":64})").Bool("r.ok"));
}

// Redaction puts numbered tokens in place of the values found and lists which token stands for
// which value; restoring uses that list to undo it. The first part checks that the two are inverse
// to each other, the second the limit on the list, and the table the defaults and failures.
TEST(FVBridgeRedactPeerTest, RedactionMethods) {
    Harness h;
    // RFC 7519 section 3.1's example token.
    const std::string jwt =
        "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9.eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxl"
        "LmNvbS9pc19yb290Ijp0cnVlfQ.dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    // One address appears twice, which separates counting occurrences from counting values: three
    // e-mail matches, but two different addresses and two tokens.
    const std::string text = "mail a@example.com then b@example.org and a@example.com\ntoken " + jwt + "\n";
    bridgetest::Answer redacted = h.Call("folvia.redactText", "{\"text\":" + Quote(text) + "}");
    EXPECT_EQ("mail [EMAIL_1] then [EMAIL_2] and [EMAIL_1]\ntoken [JWT_1]\n", redacted.Str("r.redacted")) << redacted.text;
    EXPECT_EQ(3, redacted.Num("r.counts.email"));
    // Index 2, because the two addresses take the first two mappings and the token in the second
    // line of the text comes after them.
    EXPECT_EQ(jwt, redacted.Str("r.mappings.2.value"));
    // The field is left out when every value found has a mapping; the capped case below shows it
    // present.
    EXPECT_FALSE(redacted.Has("r.unmapped"));
    // The mappings back as the page keeps them give the original bytes.
    const VJsonValue *mappings = redacted.At("r.mappings");
    // Restoring takes the mappings as a string that contains JSON. The array is therefore first
    // written out as JSON text and then quoted as a string inside the request.
    VJsonWriter mappingsText;
    VJsonWriter::AppendValue(&mappingsText, mappings);
    bridgetest::Answer restored =
        h.Call("folvia.restoreRedacted", "{\"text\":" + Quote(redacted.Str("r.redacted")) +
                                             ",\"mappingsJson\":" + Quote(Str(mappingsText.text)) + ",\"applyToTab\":false}");
    EXPECT_EQ(text, restored.Str("r.restored"));

    // 600 different addresses, so each needs a mapping of its own. Past 512 there is none to give,
    // which leaves 600 - 512 = 88 values counted as unmapped.
    std::string many;
    for (int i = 0; i < 600; ++i)
        many += "u" + std::to_string(i) + "@example.com ";
    bridgetest::Answer capped = h.Call("folvia.redactText", "{\"text\":" + Quote(many) + "}");
    EXPECT_EQ(88, capped.Num("r.unmapped")) << "600 values, 512 mappings";

    // The two methods differ in what they do by default: redactText touches the tab when
    // "applyToTab" is true, and then nests its output under "result", while restoreRedacted stores
    // unless "applyToTab" is false. Mappings are applied one after another to the growing result:
    // "[A]" becomes "[B]!", and the second mapping turns that into "b!".
    const std::vector<Row> rows = {
        {"a tab", "folvia.newTab", R"({"title":"r.txt","content":"keep"})", R"({"eq":{"ok":true}})"},
        {"restore without text leaves the tab", "folvia.restoreRedacted", R"({"mappingsJson":"[]"})",
         R"({"eq":{"ok":false,"error":"Missing text"}})"},
        {"redact without text and without applying", "folvia.redactText", "{}",
         R"({"keys":["ok","redacted","total","counts","mappings"],"eq":{"redacted":""}})"},
        {"phone off", "folvia.redactText", R"({"text":"13812345678 x@y.com","phone":false})",
         R"({"eq":{"redacted":"13812345678 [EMAIL_1]"}})"},
        {"applied to the tab", "folvia.redactText", R"({"text":"ip 10.1.2.3","applyToTab":true})",
         R"({"keys":["ok","result","session"],"eq":{"result.redacted":"ip [IP_1]","session.active_tab.content":"ip [IP_1]"}})"},
        {"mappings as an object restore nothing", "folvia.restoreRedacted",
         R"({"text":"ip [IP_1]","mappingsJson":"{\"token\":\"[IP_1]\"}"})",
         R"({"keys":["ok","restored","session"],"eq":{"restored":"ip [IP_1]"}})"},
        {"a later mapping works on the earlier result", "folvia.restoreRedacted",
         R"({"text":"[A]","mappingsJson":"[{\"token\":\"[A]\",\"value\":\"[B]!\"},{\"token\":\"[B]\",\"value\":\"b\"}]"})",
         R"({"eq":{"restored":"b!","session.active_tab.content":"b!"}})"},
        {"lock", "folvia.toggleReadOnlyTab", "{}", R"({"eq":{"ok":true}})"},
        {"restore into a read-only tab", "folvia.restoreRedacted", R"({"text":"z"})",
         R"({"keys":["ok","error","restored","session"],"eq":{"ok":false,"error":"Tab is read-only"}})"},
    };
    // The locking row stands next to last because every later store into this tab is refused.
    RunTable(h, rows);
}

TEST(FVBridgeMacrosPeerTest, MacroMethods) {
    Harness h;
    // The array opens with a number, which is not a step object, followed by twenty valid steps.
    // That puts it over the limit of sixteen steps and also checks that one bad element does not
    // make the whole save fail.
    std::string twenty = "[1,";
    for (int i = 0; i < 20; ++i)
        twenty += std::string(i ? "," : "") + "{\"op\":\"trim\"}";
    twenty += "]";
    // Three built-in macros take indexes 0 to 2, so the first saved one is at index 3 with the id
    // macro_user_101. Deleting it moves macro_user_102 down to index 3 with its id unchanged. The
    // repeat count is held between 1 and 100: 500 plays leave 100 prefixes, since each play
    // numbers the already numbered line again, and 0 still plays once.
    const std::vector<Row> rows = {
        {"save with no keys", "folvia.saveMacro", "{}",
         R"({"keys":["ok","macros"],"eq":{"ok":true,"macros.3.name":"Custom Macro","macros.3.id":"macro_user_101",
             "macros.3.shortcut":"","macros.3.steps":[]}})"},
        {"twenty steps keep sixteen", "folvia.saveMacro", "{\"name\":\"t\",\"stepsJson\":" + Quote(twenty) + "}",
         R"({"eq":{"ok":true},"len":{"macros.4.steps":16}})"},
        {"steps that are no array", "folvia.saveMacro", R"({"stepsJson":"{}"})", R"({"eq":{"ok":false},"len":{"macros":5}})"},
        {"a built-in stays", "folvia.deleteMacro", R"({"macroId":"macro_builtin_clean"})",
         R"({"eq":{"ok":false,"macros.0.id":"macro_builtin_clean"}})"},
        {"delete a user macro", "folvia.deleteMacro", R"({"macroId":"macro_user_101"})",
         R"({"eq":{"ok":true,"macros.3.id":"macro_user_102"}})"},
        {"a tab", "folvia.newTab", R"({"title":"m.txt","content":"x"})", R"({"eq":{"ok":true}})"},
        {"sort and deduplicate", "folvia.runMacro",
         R"({"macroId":"macro_builtin_sort_uniq","content":"beta  \n\nalpha\t\nalpha  "})",
         R"({"keys":["ok","session"],"eq":{"ok":true,"session.active_tab.content":"alpha\nbeta"}})"},
        {"number lines 500 times plays 100", "folvia.runMacro",
         R"({"macroId":"macro_builtin_number_lines","content":"a","repeatCount":500})",
         "{\"eq\":{\"session.active_tab.content\":" + Quote(Repeat("01. ", 100) + "a") + "}}"},
        {"repeat 0 plays once", "folvia.runMacro",
         R"({"macroId":"macro_builtin_number_lines","content":"a","repeatCount":0})",
         R"({"eq":{"session.active_tab.content":"01. a"}})"},
        {"content of another kind is not stored", "folvia.runMacro", R"({"macroId":"nope","content":5})",
         R"({"eq":{"ok":false,"session.active_tab.content":"01. a"}})"},
        {"lock", "folvia.toggleReadOnlyTab", "{}", R"({"eq":{"ok":true}})"},
        {"a read-only tab", "folvia.runMacro", R"({"macroId":"macro_builtin_clean","content":"changed"})",
         R"({"eq":{"ok":false,"session.active_tab.content":"01. a"}})"},
    };
    RunTable(h, rows);
    // The answers inside the loop are not looked at, because some of these saves may already be
    // refused. One user macro is left from the table beside the three built-in ones, so refusing
    // the save after the loop shows that the list holds at most 44 macros.
    for (int i = 0; i < 40; ++i)
        h.Call("folvia.saveMacro", "{}");
    bridgetest::Answer full = h.Call("folvia.saveMacro", "{}");
    EXPECT_FALSE(full.Bool("r.ok"));
}

// Works on a real folder through one harness, whose host records the links and paths it is asked
// to open. The rows change the disk as they go, so the counts and paths in later rows depend on
// the creations and the rename before them.
TEST(FVBridgeWorkspacePeerTest, WorkspaceAndShellMethods) {
    Harness h;
    const std::string root = TempDir();
    // One folder with one file, so opening the root lists 2 entries, while the file list, which
    // leaves folders out, has 1.
    Shell("mkdir -p " + root + "/src && printf 'x' > " + root + "/src/a.c");
    // Identities in these rows are read while the table is being built, before its first row runs,
    // so each path given to Ids must exist already. After n.txt and dir are created the tree
    // counts 4 entries: src, a.c, n.txt and dir. Without a "parentDir" the new item goes into the
    // root, and creating a folder leaves n.txt as the active tab.
    const std::vector<Row> first = {
        {"sample tree", "folvia.workspaceTree", R"({"path":"@sample"})",
         R"({"keys":["root_path","root_name","count","entries","truncated","not_listed","not_listed_more","passed_over","passed_over_total","root_id"],"has":["entries.0.lang_id","entries.0.id"]})"},
        {"open a folder", "folvia.workspaceTree", "{\"path\":" + Quote(root) + "}",
         "{\"eq\":{\"root_path\":" + Quote(root) + ",\"count\":2}}"},
        {"a missing folder keeps the root", "folvia.workspaceTree", R"({"path":"/nonexistent/zz"})",
         "{\"eq\":{\"root_path\":" + Quote(root) + "}}"},
        {"file list", "folvia.listWorkspaceFiles", R"({"maxFiles":100000})",
         R"({"eq":{"ok":true,"count":1,"files.0.name":"a.c"}})"},
        // Each act hands back what the tree listed: the identities of the root, the folders on the way and the
        // item (taken here with statx, as the tree's answer gives them).
        {"create a file opens it", "folvia.wsCreateItem",
         "{\"parentDir\":" + Quote(root + "/src") + ",\"listed\":" + Quote(Ids({root, root + "/src"})) +
             ",\"name\":\"n.txt\"}",
         "{\"keys\":[\"ok\",\"path\",\"workspace\",\"session\"],\"eq\":{\"ok\":true,\"path\":" + Quote(root + "/src/n.txt") +
             ",\"session.active_tab.title\":\"n.txt\"}}"},
        {"create a folder", "folvia.wsCreateItem", "{\"name\":\"dir\",\"isDir\":true,\"listed\":" + Quote(Ids({root})) + "}",
         R"({"eq":{"ok":true,"session.active_tab.title":"n.txt","workspace.count":4}})"},
        {"a bad name", "folvia.wsCreateItem", R"({"name":"a/b"})",
         R"({"keys":["ok","path","error","workspace","session"],"eq":{"ok":false,"path":"","error":"名称不合法或包含路径分隔符"}})"},
        {"rename", "folvia.wsRenameItem",
         "{\"oldPath\":" + Quote(root + "/src/a.c") + ",\"listed\":" + Quote(Ids({root, root + "/src", root + "/src/a.c"})) +
             ",\"newName\":\"b.c\"}",
         "{\"eq\":{\"ok\":true,\"path\":" + Quote(root + "/src/b.c") + "}}"},
        {"rename outside", "folvia.wsRenameItem", R"({"oldPath":"/etc/hostname","newName":"x"})",
         R"({"eq":{"ok":false,"error":"仅允许重命名当前工作区内的项目"}})"},
        {"delete what the tree did not list", "folvia.wsDeleteItem", "{\"path\":" + Quote(root + "/src/n.txt") + "}",
         "{\"eq\":{\"ok\":false,\"error\":" +
             Quote(root + "/src/n.txt is not an entry the workspace tree listed; nothing was changed") + "}}"},
    };
    RunTable(h, first);
    // A second table is needed because of the first delete row: Ids reads the identity of root/dir
    // while the table is built, and that folder exists only after the first table has run.
    const std::vector<Row> rows = {
        {"delete", "folvia.wsDeleteItem",
         "{\"path\":" + Quote(root + "/dir") + ",\"listed\":" + Quote(Ids({root, root + "/dir"})) + "}",
         R"({"keys":["ok","workspace","session"],"eq":{"ok":true}})"},
        {"delete nothing", "folvia.wsDeleteItem", "{}", R"({"eq":{"ok":false,"error":"路径不能为空"}})"},
        {"clear recent", "folvia.clearRecent", "{}", R"({"keys":["ok","recentFiles"],"eq":{"ok":true,"recentFiles":[]}})"},
        {"a web link", "folvia.openUrl", R"({"url":"https://example.org/"})", R"({"keys":["ok"],"eq":{"ok":true}})"},
        {"another scheme", "folvia.openUrl", R"~({"url":"javascript:alert(1)"})~", R"({"eq":{"ok":true}})"},
        {"reveal with a line feed", "folvia.revealPath", R"({"path":"/tmp\nx"})", R"({"keys":["ok"],"eq":{"ok":true}})"},
        {"reveal the workspace", "folvia.revealPath", "{}", R"({"eq":{"ok":true}})"},
        {"upper-case scheme", "folvia.openUrl", R"({"url":"HTTPS://example.org/"})", R"({"eq":{"ok":true}})"},
        {"file scheme", "folvia.openUrl", R"({"url":"file:///etc/passwd"})", R"({"eq":{"ok":true}})"},
        {"a link with a line feed", "folvia.openUrl", R"({"url":"http://a/\nb"})", R"({"eq":{"ok":true}})"},
        {"plain http", "folvia.openUrl", R"({"url":"http://127.0.0.1:8/x"})", R"({"eq":{"ok":true}})"},
        {"reveal a link", "folvia.revealPath", R"({"path":"file:///tmp"})", R"({"eq":{"ok":true}})"},
        {"reveal a share", "folvia.revealPath", R"({"path":"\\\\server\\x"})", R"({"eq":{"ok":true}})"},
        {"reveal a missing path", "folvia.revealPath", R"({"path":"/nonexistent/fv"})", R"({"eq":{"ok":true}})"},
        {"reveal a file", "folvia.revealPath", "{\"path\":" + Quote(root + "//src/./b.c") + "}", R"({"eq":{"ok":true}})"},
        {"copy", "folvia.copyClipboard", R"({"text":"clip"})", R"({"keys":["ok"],"eq":{"ok":true}})"},
    };
    RunTable(h, rows);
    // openUrl and revealPath answer "ok":true even for a request they do not carry out, so the
    // rows alone cannot tell the difference. The host's record does: of the six links two were
    // opened. The upper-case scheme, the other schemes and the link with a line feed never reached
    // the host.
    EXPECT_EQ((std::vector<std::string>{"https://example.org/", "http://127.0.0.1:8/x"}), h.host.openedUrls);
    // The empty request reveals the workspace folder itself. The path written with "//" and "/./"
    // arrives tidied, and it names the file that the first table renamed to b.c, so it depends on
    // that rename. The other four requests leave no trace.
    EXPECT_EQ((std::vector<std::string>{root, root + "/src/b.c"}), h.host.revealedPaths);

    // The workspace folder renamed away and a link to another folder put at its name: the tree's Delete is
    // refused in words, the folder the link leads to keeps its file, and the tree answered with it says why.
    const std::string other = TempDir();
    // The other folder gets a b.c of its own, so the path in the request still leads to an
    // existing file, now the wrong one. Without that file the delete could fail simply because
    // nothing was there.
    Shell("printf 'keep' > " + other + "/b.c && mv " + root + " " + root + "-away && ln -s " + other + " " + root);
    bridgetest::Answer refused = h.Call("folvia.wsDeleteItem", "{\"path\":" + Quote(root + "/b.c") + "}");
    EXPECT_FALSE(refused.Bool("r.ok"));
    // The request also lacks "listed", which earlier gave the "is not an entry" error. Here the
    // message must begin with the workspace folder, so the exchanged root is reported ahead of the
    // unlisted item.
    EXPECT_EQ(0u, refused.Str("r.error").find("The workspace folder ")) << refused.Str("r.error");
    EXPECT_EQ(refused.Str("r.error"), refused.Str("r.workspace.root_changed"));
    EXPECT_EQ("keep", Shell("cat " + other + "/b.c"));
    // The root is now a link, and rm removes the link without following it, so the moved folder
    // and the link's target have to be named as well.
    Shell("rm -rf " + root + " " + root + "-away " + other);
}

namespace {

// Py runs a python3 expression program with the text on standard input (bytes in sys.stdin.buffer) and
// returns what it prints (without a final line end).
std::string Py(const std::string &program, const std::string &input) {
    // The imports are put in front of |program| on a line of their own, so its statements must
    // start without indentation. The output is returned as it is; the programs print with end=''
    // or write bytes to sys.stdout.buffer, because the results are compared whole.
    int status = 0;
    std::string out = peer::RunPython("import sys, json, html, urllib.parse\n" + program, input, &status);
    EXPECT_EQ(0, status) << program << "\n" << out;
    return out;
}

// Words joins the whitespace-separated words of |text| with single spaces, line by line (upper case), so two
// dumps compare by their columns and not by their padding.
std::string Words(const std::string &text) {
    // Whitespace is held back as a flag and written as one space when the next character of the
    // line arrives. Leading and trailing blanks therefore disappear: "  1a\t b \n" becomes "1A
    // B\n". Upper-casing and joining also affect the text column of a dump, which does no harm as
    // both sides go through the same function.
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == '\n') {
            out += '\n';
            space = false;
        } else if (c == ' ' || c == '\t') {
            // Blanks before the first word of a line are dropped here, as nothing of that line has
            // been written yet.
            space = !out.empty() && out.back() != '\n';
        } else {
            if (space)
                out += ' ';
            space = false;
            // toupper is defined for unsigned char values and EOF; without the cast, a byte of a
            // multi-byte character would be passed as a negative number where char is signed.
            out += (char)toupper((unsigned char)c);
        }
    }
    return out;
}

} // namespace

// Line tools against uniq and expand; the line diff's counts against diff --minimal, whose edit is the
// shortest one, on texts where a greedy or heuristic diff would report more changes.
TEST(FVBridgeTextToolsPeerTest, LineToolsAndDiffAgreeWithUniqExpandAndDiff) {
    Harness h;
    h.Call("folvia.newTab", R"({"title":"u.txt","content":"x"})");
    // uniq drops a line that equals the one directly before it, so the "b" after "B" and the final
    // "a" both stay although they occurred earlier. The pair of empty lines becomes one.
    const std::string repeats = "a\na\nb\nB\nb\nb\n\n\nc\na\na";
    EXPECT_EQ(Shell("uniq", repeats + "\n"),
              h.Call("folvia.lineOp", "{\"text\":" + Quote(repeats) + ",\"op\":\"unique_consecutive\"}").Str("r.content") + "\n");

    const std::string tabbed = "\tx\nab\tcd\tef\n  \t y\nabcd\te\n\t\t";
    // A tab advances to the next multiple of the width, so what it expands to depends on the text
    // before it. In "ab\tcd" it gives two spaces at width 4, six at 8 and one at 3. Width 3 also
    // covers a size that is not a power of two.
    for (int width : {4, 8, 3}) {
        EXPECT_EQ(Shell("expand -t " + std::to_string(width), tabbed),
                  h.Call("folvia.tabSpaceOp", "{\"text\":" + Quote(tabbed) + ",\"tabSize\":" + std::to_string(width) + "}")
                      .Str("r.content"))
            << "tab size " << width;
    }

    const std::string dir = TempDir();
    struct DiffCase {
        std::string left, right;
    };
    std::string shuffledLeft, shuffledRight;
    // 7 and 11 share no factor with 60, so both sides contain the same 60 lines, each once, in
    // different orders. The diff then has to find the longest common run of lines in order, where
    // lining up the first equal lines it meets would cost extra changes.
    for (int i = 0; i < 60; ++i) {
        shuffledLeft += "line " + std::to_string(i * 7 % 60) + "\n";
        shuffledRight += "line " + std::to_string(i * 11 % 60) + "\n";
    }
    // Repeated lines are where a diff can line up the wrong copies. In the case with braces all
    // four can be kept, so one line removed and one added is the least possible. The last case has
    // an empty side and counts 0 removed and 2 added.
    const std::vector<DiffCase> cases = {
        {"a\nb\nc\nd\ne", "a\nc\nd\nx\ne\nf"},
        {"x\na\nb\nx\na\nb\nx", "a\nx\nb\nx\na\nx\nb"},
        {"}\n}\n}\nreturn 0;\n}", "}\nreturn 1;\n}\n}\n}"},
        {shuffledLeft, shuffledRight},
        {"", "only\nnew"},
    };
    for (const DiffCase &c : cases) {
        // diff treats a last line without a line end as different from the same line with one, so
        // a missing line end is added. An empty text stays an empty file: adding a line end would
        // turn it into one blank line and change the counts.
        peer::WriteWhole(dir + "/l", c.left.empty() || c.left.back() == '\n' ? c.left : c.left + "\n");
        peer::WriteWhole(dir + "/r", c.right.empty() || c.right.back() == '\n' ? c.right : c.right + "\n");
        int status = 0;
        // Called directly and not through Shell, because diff exits with 1 when the files differ,
        // as these do, and Shell would take that for a failure.
        const std::string normal = peer::RunCommand("diff --minimal '" + dir + "/l' '" + dir + "/r'", "", &status);
        int removed = 0, added = 0;
        // |at| stands at the start of a line on each pass. After the last line end it equals the
        // size and the loop stops. If the output ended without a line end, find would return npos
        // and adding 1 would wrap round to 0, so the break below leaves the loop first.
        for (size_t at = 0; at < normal.size(); at = normal.find('\n', at) + 1) {
            // In diff's normal format "< " opens a removed line and "> " an added one; the
            // position lines such as "2d1" and the "---" separators match neither.
            removed += normal.compare(at, 2, "< ") == 0;
            added += normal.compare(at, 2, "> ") == 0;
            if (normal.find('\n', at) == std::string::npos)
                break;
        }
        bridgetest::Answer diff =
            h.Call("folvia.diffTexts", "{\"leftText\":" + Quote(c.left) + ",\"rightText\":" + Quote(c.right) + "}");
        EXPECT_EQ(removed, diff.Num("r.removedCount")) << c.left << "\n--\n" << c.right;
        EXPECT_EQ(added, diff.Num("r.addedCount")) << c.left << "\n--\n" << c.right;
    }
    Shell("rm -rf " + dir);
}

// The codecs against xxd, hexdump -C and python3's urllib.parse, html and json.
TEST(FVBridgeTextToolsPeerTest, CodecsAgreeWithXxdHexdumpAndPython) {
    Harness h;
    // Combines the characters each codec treats in its own way: markup and both kinds of quotes
    // for HTML, reserved and unreserved punctuation for URLs, and control bytes and two-, three-
    // and four-byte characters for the dump's text column.
    std::string bytes = "Hi <a href=\"x?q=1&r='2'\">caf\xC3\xA9</a> \xE4\xB8\xAD\xF0\x9F\x98\x80 ~_-. +%/\t\x01\x7F\n";
    // Adds the 40 characters from "0" to "W", which makes the dump run over more rows of 16 bytes.
    for (int i = 0; i < 40; ++i)
        bytes += (char)('0' + i % 75);
    // |op| is pasted into the request unquoted, so it must be a plain name. No "applyToTab" is
    // sent, so these calls need no tab. An error is not checked here; it would show as a result
    // that differs from the reference.
    auto codec = [&](const std::string &op, const std::string &text) {
        return h.Call("folvia.codecOp", "{\"text\":" + Quote(text) + ",\"op\":\"" + op + "\"}").Str("r.result");
    };
    // Hexadecimal: plain pairs as xxd -p writes them; the dump column by column as hexdump -C -v writes it
    // (without its closing offset line), and hexdump's own dump read back gives the bytes.
    EXPECT_EQ(Shell("xxd -p -u | tr -d '\\n'", bytes), codec("hex_encode", bytes));
    // Without -v, hexdump writes a single "*" for a run of equal rows, and the dump could not be
    // compared row by row.
    std::string dump = Shell("hexdump -C -v", bytes);
    // The dump ends with a line that holds just the total length. Searching back from the
    // character before the final line end finds the end of the last data row, and everything up to
    // there is kept.
    std::string dumpLines = dump.substr(0, dump.rfind('\n', dump.size() - 2) + 1);
    EXPECT_EQ(Words(dumpLines), Words(codec("hex_dump", bytes) + "\n"));
    // The full |dump| is passed in, closing offset line included, so the parser must not read that
    // line as data.
    EXPECT_EQ(bytes, codec("hex_dump_parse", dump));
    // The input comes as xxd writes it, with small letters and line ends, so the decoder has to
    // accept both although the encoder writes neither.
    EXPECT_EQ(bytes, codec("hex_decode", Shell("xxd -p", bytes)));

    // safe='' makes python escape "/" too, which it leaves alone by default.
    EXPECT_EQ(Py("print(urllib.parse.quote(sys.stdin.buffer.read(), safe=''), end='')", bytes), codec("url_encode", bytes));
    // Mixes "+" for a space, "%20", small hexadecimal digits and an escaped plus. The decoded text
    // is "a b c=", the three-byte character and "+".
    const std::string form = "a+b%20c%3D%e4%b8%ad%2B";
    // The "+" signs are replaced before the percent escapes are decoded. In the other order the
    // plus that comes from "%2B" would also turn into a space.
    EXPECT_EQ(Py("sys.stdout.buffer.write(urllib.parse.unquote_to_bytes(sys.stdin.read().replace('+', ' ')))", form),
              codec("url_decode", form));
    // python3's html.escape writes ' as &#x27;, the editor as &#39;: both read back to the text.
    const std::string escaped = codec("html_escape", bytes);
    EXPECT_EQ(Py("print(html.escape(sys.stdin.buffer.read().decode()).replace('&#x27;', '&#39;'), end='')", bytes), escaped);
    EXPECT_EQ(Py("print(html.unescape(sys.stdin.read()), end='')", escaped), bytes);
    EXPECT_EQ(bytes, codec("html_unescape", escaped));
    // \uXXXX escapes (surrogate pairs above the BMP) are what a JSON reader decodes back into the text.
    const std::string unicodeText = "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 plain";
    const std::string unicodeEscaped = codec("unicode_escape", unicodeText);
    EXPECT_EQ(Py("sys.stdout.buffer.write(json.loads('\"' + sys.stdin.read() + '\"').encode())", unicodeEscaped), unicodeText);
    EXPECT_EQ(unicodeText, codec("unicode_unescape", unicodeEscaped));

    const std::string json = R"({"name": "caf\u00e9 \u4e2d", "list": [1, 2.5, -3e2, true, null, {"k": "v"}], "s": "a\"b\\c/"})";
    // The separators remove python's default space after commas and colons, and ensure_ascii=False
    // keeps the Chinese character as it is. The sample has no number that python would write
    // differently, so the texts can be compared directly.
    EXPECT_EQ(Py("print(json.dumps(json.loads(sys.stdin.read()), separators=(',', ':'), ensure_ascii=False), end='')",
                 "{\"a\": [1, {\"b\": \"x y\"}],\n \"c\": \"\xE4\xB8\xAD\", \"d\": false}"),
              codec("json_minify", "{\"a\": [1, {\"b\": \"x y\"}],\n \"c\": \"\xE4\xB8\xAD\", \"d\": false}"));
    // Formatting keeps the tokens as written, so python3 reads the same value from both.
    const std::string formatted = codec("json_format", json);
    // Values are compared here and not texts, because python would rewrite tokens: -3e2 is printed
    // back as -300.0. A NUL byte parts the two documents, as it cannot occur in valid JSON. It is
    // made with std::string(1, '\0') because a "\0" literal would count as an empty string.
    EXPECT_EQ("same", Py("a, b = sys.stdin.read().split('\\0')\nprint('same' if json.loads(a) == json.loads(b) else 'differs', end='')",
                         json + std::string(1, '\0') + formatted));
    // The tokens of this sample are ones python writes back unchanged, so the layout itself can be
    // compared, with two spaces for each level.
    EXPECT_EQ(Py("print(json.dumps(json.loads(sys.stdin.read()), indent=2), end='')", R"({"a": [1, {"b": "x"}], "c": true})"),
              codec("json_format", R"({"a":[1,{"b":"x"}],"c":true})"));
}

// A format whose result would pass the cap (64 MiB for these small inputs) is refused with the reason: the
// answer carries the text as it was and the tab keeps its own. 46,339 nested elements are 139 KB of XML that
// would lay out into 2 GB; 40,000 zeros inside a thousand nested arrays are 82 KB of JSON that would lay out
// into 80 MB.
TEST(FVBridgeTextToolsPeerTest, FormatsPastTheCapAreRefused) {
    Harness h;
    // Each level is indented further than the one around it, so the total indentation grows with
    // the square of the depth while the input grows in proportion to it.
    const std::string xml = Repeat("<a>", 46339) + Repeat("</a>", 46339);
    // The size comes from the width here: each of the 40,000 zeros goes on a line of its own
    // behind 1000 levels of two spaces, so 40,000 * 2000 = 80,000,000 bytes, against a cap of
    // 67,108,864.
    const std::string json = std::string(1000, '[') + "0" + Repeat(",0", 39999) + std::string(1000, ']');
    // Both refusals share this check, so the limit and its message are expected to be the same for
    // XML and JSON.
    const std::string refused = R"({"keys":["ok","error","result"],"eq":{"ok":false,"error":"formatted text would be larger than 64 MiB"}})";
    const std::vector<Row> rows = {
        {"a tab", "folvia.newTab", R"({"title":"t.xml","content":"keep me"})", R"({"eq":{"ok":true}})"},
        {"deep XML", "folvia.codecOp", "{\"text\":" + Quote(xml) + ",\"op\":\"xml_format\",\"applyToTab\":true}",
         refused},
        {"deep JSON", "folvia.codecOp", "{\"text\":" + Quote(json) + ",\"op\":\"json_format\",\"applyToTab\":true}",
         refused},
        {"the tab is unchanged", "folvia.getTabContent", "{}", R"({"eq":{"tab.content":"keep me"}})"},
        {"shallow XML is formatted", "folvia.codecOp", R"({"text":"<a><b>x</b></a>","op":"xml_format"})",
         R"({"keys":["ok","result"],"eq":{"ok":true,"result":"<a>\n  <b>x</b>\n</a>"}})"},
    };
    // The small XML at the end shows that the formatter still works after the refusals, so they
    // come from the size and not from the format.
    RunTable(h, rows);
    // The refused answers hand the request's text back unchanged.
    EXPECT_EQ(xml, h.Call("folvia.codecOp", "{\"text\":" + Quote(xml) + ",\"op\":\"xml_format\"}").Str("r.result"));
    EXPECT_EQ(json, h.Call("folvia.codecOp", "{\"text\":" + Quote(json) + ",\"op\":\"json_format\"}").Str("r.result"));
}

// Replace in files keeps each file's encoding and line ends: a GBK file, a UTF-16LE file with a byte-order
// mark and CRLF ends, and a Latin-1 file; file -i names the same encoding afterwards, and iconv of each result
// equals GNU sed's replacement of the UTF-8 original.
TEST(FVBridgeReplacePeerTest, FilesKeepTheirEncodingsAsFileAndIconvSee) {
    Harness h;
    const std::string root = TempDir();
    // "foo" stands three times in this text and twice in the Latin-1 one; the counts at the end of
    // the test are built on that.
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87 foo \xE7\xBC\x96\xE8\xBE\x91\nfoo bar foo\n";
    const std::string latin = "caf\xC3\xA9 foo\nna\xC3\xAFve foo\n";
    peer::WriteWhole(root + "/gbk.txt", Shell("iconv -f UTF-8 -t GBK", utf8));
    // The two octal escapes are the bytes FF FE, the little-endian byte-order mark, which iconv
    // does not write for the target UTF-16LE. sed puts a CR before each line end while the text is
    // still UTF-8, so iconv then widens it like any other character.
    peer::WriteWhole(root + "/wide.txt", Shell("printf '\\377\\376'; sed 's/$/\\r/' | iconv -f UTF-8 -t UTF-16LE", utf8));
    peer::WriteWhole(root + "/latin.txt", Shell("iconv -f UTF-8 -t ISO-8859-1", latin));
    // Taken before the replacement, and from inside the folder so that the lines name the files
    // alone and can be compared with the later run.
    const std::string before = Shell("cd " + root + " && file -i gbk.txt wide.txt latin.txt");
    // A remembered folder is replaced in at once; otherwise the call would wait for the chooser
    // and give no answer to check.
    FVBridge::RememberDir(root.c_str());
    bridgetest::Answer replaced =
        h.Call("folvia.replaceInFiles", "{\"rootDir\":" + Quote(root) + ",\"query\":\"foo\",\"replacement\":\"\xE6\x9B\xBF\"}");
    ASSERT_TRUE(replaced.Bool("r.ok")) << replaced.text;
    EXPECT_EQ(Shell("cd " + root + " && file -i gbk.txt wide.txt latin.txt"), before);
    EXPECT_EQ(Shell("sed 's/foo/\xE6\x9B\xBF/g'", utf8), Shell("iconv -f GBK -t UTF-8 " + root + "/gbk.txt"));
    // tail -c +3 starts at the third byte and so leaves out the byte-order mark, which the
    // reference text does not have. The added CR shows that the CRLF ends came through the
    // replacement.
    EXPECT_EQ(Shell("sed 's/foo/\xE6\x9B\xBF/g; s/$/\\r/'", utf8),
              Shell("tail -c +3 " + root + "/wide.txt | iconv -f UTF-16LE -t UTF-8"));
    // U+66FF has no Latin-1 form: that file is left as it was (not with "?" for the replacement) and listed
    // as skipped.
    EXPECT_EQ(latin, Shell("iconv -f ISO-8859-1 -t UTF-8 " + root + "/latin.txt"));
    // The GBK and the UTF-16LE file are the two that were written, with three replacements in
    // each, which gives the 6 below. The two matches in the Latin-1 file are not counted, as
    // nothing was written there.
    EXPECT_EQ(2, replaced.Num("r.modified_files")) << replaced.text;
    EXPECT_EQ(6, replaced.Num("r.replaced_total")) << replaced.text;
    EXPECT_EQ(root + "/latin.txt", replaced.Str("r.skipped.0.path")) << replaced.text;
    Shell("rm -rf " + root);
}
