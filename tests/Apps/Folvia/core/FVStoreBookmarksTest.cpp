// Bookmarks and macro playback on store tabs: toggle order and the 128 limit, marking matching lines, the
// bookmark line operations (and that no unknown or read-only request cuts a document), the built-in macros,
// the tab/space width rules, and a user macro of several steps checked against the text services run one by
// one.
#include "Apps/Folvia/core/FVStoreBookmarks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Apps/Folvia/core/FVCaseOp.h"
#include "Apps/Folvia/core/FVCodecs.h"
#include "Apps/Folvia/core/FVLineTools.h"
#include "Apps/Folvia/core/FVSearch.h"
#include "Apps/Folvia/core/FVStoreMacros.h"
#include "Apps/Folvia/core/FVStoreSession.h"
#include "FVStoreOpsFixture.h"

namespace {

using storetest::Str;

// These tests drive bookmarks and macros through the calls of FVStore and then read the outcome
// from the tab itself: its content, its bookmark list and its is_dirty flag. Each test opens at
// least one tab, sets bookmarks or picks a macro, and runs the operation under test. User macros
// are written straight into the FVStoreState that RunMacro reads, so a macro has to be installed
// before it is run by its id. Tests hold on to tab ids and look the tab up again through the
// fixture, which also lets the last test find its tabs after a restart.
class FVStoreBookmarksTest : public FVStoreOpsFixture {
protected:
    // Copies only the first bookmark_count entries of the tab's array. The result is a snapshot,
    // so a test can keep it and compare it with the list after a later toggle.
    std::vector<int32_t> Bookmarks(const VStringA &id) {
        FVTab &tab = Tab(id);
        return std::vector<int32_t>(tab.bookmarks, tab.bookmarks + tab.bookmark_count);
    }
    // Document opens a new tab holding |text| and makes it clean, as a freshly opened file would be.
    VStringA Document(const std::string &text) {
        VStringA id = FVStore::NewTab("doc.txt", text.c_str(), "plaintext");
        EXPECT_FALSE(id.IsEmpty());
        // With the flag cleared here, a later check of is_dirty tells only about the operation
        // under test, not about opening the tab.
        Tab(id).is_dirty = 0;
        return id;
    }
    // AddMacro installs a user macro with |steps| ({op, arg1, arg2} each) and returns its id.
    VStringA AddMacro(const char *id, const std::vector<std::vector<const char *>> &steps) {
        FVStoreState &state = FVStore::State();
        EXPECT_LT(state.macro_count, kFVMaxMacros);
        // The count before the increment is the first free slot, so it has to be below
        // kFVMaxMacros. The slot is reset before any step is added because the loop appends at
        // step_count.
        FVMacro &macro = state.macros[state.macro_count++];
        macro.Reset();
        macro.id = id;
        macro.name = id;
        for (const auto &step : steps) {
            FVMacroStep &s = macro.steps[macro.step_count++];
            s.op = step[0];
            // Arguments left out become empty strings: {"trim_trailing"} gets two of them, and
            // {"insert_line_numbers", ") "} gets only an empty arg2.
            s.arg1 = step.size() > 1 ? step[1] : "";
            s.arg2 = step.size() > 2 ? step[2] : "";
        }
        return VStringA(id);
    }
};

TEST_F(FVStoreBookmarksTest, ToggleKeepsAscendingOrderAndRefusesBadRequests) {
    VStringA id = Document("a\nb\nc\n");
    // The lines are toggled out of order, so the ascending list below can't simply be the order of
    // the calls.
    for (int32_t line : {10, 3, 7})
        EXPECT_TRUE(FVStore::ToggleBookmark(id.CStr(), line));
    EXPECT_EQ((std::vector<int32_t>{3, 7, 10}), Bookmarks(id));
    // A second toggle of a marked line takes it out and also returns true; the return value says
    // that the request was accepted, not that a mark was set.
    EXPECT_TRUE(FVStore::ToggleBookmark(id.CStr(), 7));
    EXPECT_EQ((std::vector<int32_t>{3, 10}), Bookmarks(id));
    // A line past the end of the text is accepted like any other.
    EXPECT_TRUE(FVStore::ToggleBookmark(id.CStr(), 99));
    EXPECT_EQ((std::vector<int32_t>{3, 10, 99}), Bookmarks(id));

    // Line numbers start at 1. Zero, a negative line, an unknown id and a null id are all refused,
    // and the list read afterwards must be the same as before.
    EXPECT_FALSE(FVStore::ToggleBookmark(id.CStr(), 0));
    EXPECT_FALSE(FVStore::ToggleBookmark(id.CStr(), -4));
    EXPECT_FALSE(FVStore::ToggleBookmark("tab_nope", 5));
    EXPECT_FALSE(FVStore::ToggleBookmark(nullptr, 5));
    EXPECT_EQ((std::vector<int32_t>{3, 10, 99}), Bookmarks(id));
    EXPECT_FALSE(Tab(id).is_dirty) << "bookmarks do not change the text";

    EXPECT_TRUE(FVStore::ClearBookmarks(id.CStr()));
    EXPECT_TRUE(Bookmarks(id).empty());
    EXPECT_FALSE(FVStore::ClearBookmarks("tab_nope"));
}

TEST_F(FVStoreBookmarksTest, The129thBookmarkIsRefusedWhileRemovingStillWorks) {
    VStringA id = Document("x\n");
    for (int32_t line = 128; line >= 1; --line)
        ASSERT_TRUE(FVStore::ToggleBookmark(id.CStr(), line * 2));
    std::vector<int32_t> full = Bookmarks(id);
    ASSERT_EQ(128u, full.size());
    EXPECT_TRUE(std::is_sorted(full.begin(), full.end()));
    EXPECT_FALSE(FVStore::ToggleBookmark(id.CStr(), 3));
    EXPECT_EQ(full, Bookmarks(id));
    EXPECT_TRUE(FVStore::ToggleBookmark(id.CStr(), 4));
    EXPECT_EQ(127, Tab(id).bookmark_count);
    EXPECT_TRUE(FVStore::ToggleBookmark(id.CStr(), 3));
    EXPECT_EQ(2, Tab(id).bookmarks[0]);
    EXPECT_EQ(3, Tab(id).bookmarks[1]);
    EXPECT_EQ(6, Tab(id).bookmarks[2]);
}

TEST_F(FVStoreBookmarksTest, ToggleFindsALineInAListSetInAnotherOrder) {
    VStringA id = Document("x\n");
    FVTab &tab = Tab(id);
    // The array is written directly because toggling keeps the list ascending and could not
    // produce 9 before 2. A lookup that stopped at the first larger entry would stop at 9, miss
    // the 2 and insert it again.
    tab.bookmarks[0] = 9;
    tab.bookmarks[1] = 2;
    tab.bookmark_count = 2;
    EXPECT_TRUE(FVStore::ToggleBookmark(id.CStr(), 2));
    EXPECT_EQ((std::vector<int32_t>{9}), Bookmarks(id)) << "an unsorted list must not get the line twice";
}

TEST_F(FVStoreBookmarksTest, MarkingMatchingLinesKeepsTheFirst128) {
    std::string text;
    std::vector<int32_t> expected;
    for (int32_t line = 1; line <= 450; ++line) {
        bool hit = line % 2 == 0 && expected.size() < 200;
        if (hit)
            expected.push_back(line);
        text += hit ? "row Needle " + std::to_string(line) + "\n" : "row hay\n";
    }
    expected.resize(128);
    VStringA id = Document(text);
    EXPECT_EQ(128, FVStore::MarkMatchingLines(id.CStr(), "Needle", "normal", true, false));
    EXPECT_EQ(expected, Bookmarks(id));
    // Case folding and the regular-expression mode go through the search service's own options.
    EXPECT_EQ(0, FVStore::MarkMatchingLines(id.CStr(), "needle", "normal", true, false));
    EXPECT_TRUE(Bookmarks(id).empty()) << "a query found nowhere clears the bookmarks";
    // The $ ties the match to the end of the line, so "Needle 2" is marked but "Needle 20" is not.
    // The mode name is accepted in upper case too.
    EXPECT_EQ(3, FVStore::MarkMatchingLines(id.CStr(), "Needle (2|4|6)$", "REGEX", true, false));
    EXPECT_EQ((std::vector<int32_t>{2, 4, 6}), Bookmarks(id));

    // An empty or null query also returns 0, but unlike a query that finds nothing it must keep
    // the existing bookmarks. The return value alone can't tell the two apart.
    EXPECT_EQ(0, FVStore::MarkMatchingLines(id.CStr(), "", "normal", false, false));
    EXPECT_EQ(0, FVStore::MarkMatchingLines(id.CStr(), nullptr, "normal", false, false));
    EXPECT_EQ(0, FVStore::MarkMatchingLines("tab_nope", "row", "normal", false, false));
    EXPECT_EQ((std::vector<int32_t>{2, 4, 6}), Bookmarks(id)) << "refused requests change nothing";
}

TEST_F(FVStoreBookmarksTest, BookmarkLineOperationsByName) {
    const std::string text = "5ms\n20ms\n100ms";
    struct Case {
        const char *op;
        const char *result;
        const char *content; // nullptr: the document is left as it was
    } cases[] = {
        {"extract_bookmarked", "5ms\n100ms", nullptr},
        {"EXTRACT_Bookmarked", "5ms\n100ms", nullptr},
        {"remove_bookmarked", "20ms", "20ms"},
        {"Remove_Bookmarked", "20ms", "20ms"},
        {"remove_unbookmarked", "5ms\n100ms", "5ms\n100ms"},
        {"clear_bookmarked_content", "\n20ms\n", "\n20ms\n"},
        // Unknown and empty names must not cut or wipe the document.
        {"remove_everything", "", nullptr},
        {"extract", "", nullptr},
        {"", "", nullptr},
        {nullptr, "5ms\n100ms", nullptr}, // no name extracts, as the text service reads it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op ? c.op : "(null)");
        VStringA id = Document(text);
        ASSERT_TRUE(FVStore::ToggleBookmark(id.CStr(), 1));
        ASSERT_TRUE(FVStore::ToggleBookmark(id.CStr(), 3));
        // The output starts with old text so that a refused operation is seen to empty it and not
        // merely to leave it alone.
        VStringA extracted = "stale";
        EXPECT_EQ(c.result, Str(FVStore::BookmarkLineOp(id.CStr(), c.op, &extracted)));
        FVTab &tab = Tab(id);
        if (c.content) {
            EXPECT_EQ("5ms\n100ms", Str(extracted));
            EXPECT_EQ(c.content, Str(tab.content));
            EXPECT_TRUE(tab.is_dirty);
            EXPECT_EQ(0, tab.bookmark_count);
        } else {
            // Both extracting and an unknown name leave the document alone. An empty result marks
            // the refused cases, for which the extracted text must be empty as well.
            EXPECT_EQ(*c.result ? "5ms\n100ms" : "", Str(extracted));
            EXPECT_EQ(text, Str(tab.content));
            EXPECT_FALSE(tab.is_dirty);
            EXPECT_EQ((std::vector<int32_t>{1, 3}), Bookmarks(id));
        }
        FVStore::CloseTab(id.CStr());
    }
}

TEST_F(FVStoreBookmarksTest, ReadOnlyTabsOnlyAllowExtracting) {
    VStringA id = Document("one\ntwo\nthree");
    ASSERT_TRUE(FVStore::ToggleBookmark(id.CStr(), 2));
    ASSERT_TRUE(FVStore::ToggleReadOnlyTab(id.CStr()));
    // One name is in upper case, so the read-only refusal has to recognise the operation
    // regardless of case.
    for (const char *op : {"remove_bookmarked", "REMOVE_UNBOOKMARKED", "clear_bookmarked_content"}) {
        VStringA extracted = "stale";
        EXPECT_EQ("", Str(FVStore::BookmarkLineOp(id.CStr(), op, &extracted))) << op;
        EXPECT_EQ("", Str(extracted)) << op;
    }
    VStringA extracted;
    EXPECT_EQ("two", Str(FVStore::BookmarkLineOp(id.CStr(), "extract_bookmarked", &extracted)));
    EXPECT_EQ("two", Str(extracted));
    EXPECT_EQ("one\ntwo\nthree", Str(Tab(id).content));
    EXPECT_FALSE(Tab(id).is_dirty);
    EXPECT_EQ((std::vector<int32_t>{2}), Bookmarks(id));

    EXPECT_EQ("", Str(FVStore::BookmarkLineOp("tab_nope", "extract_bookmarked", &extracted)));
    EXPECT_EQ("", Str(extracted));
}

TEST_F(FVStoreBookmarksTest, TabWithoutBookmarks) {
    VStringA id = Document("a\nb\n");
    VStringA extracted = "stale";
    EXPECT_EQ("", Str(FVStore::BookmarkLineOp(id.CStr(), "extract_bookmarked", &extracted)));
    EXPECT_EQ("", Str(extracted));
    EXPECT_FALSE(Tab(id).is_dirty);
    // With no line bookmarked, every line counts as unbookmarked and the document ends up empty. A
    // null output pointer is accepted here.
    EXPECT_EQ("", Str(FVStore::BookmarkLineOp(id.CStr(), "remove_unbookmarked", nullptr)));
    EXPECT_EQ("", Str(Tab(id).content));
    // The tab is untitled: left empty, it holds nothing a close could lose.
    EXPECT_FALSE(Tab(id).is_dirty);
}

TEST_F(FVStoreBookmarksTest, BuiltInMacros) {
    VStringA id = Document("a\nb\nc");
    // A repeat count of 0 still runs the macro once.
    EXPECT_TRUE(FVStore::RunMacro(id.CStr(), "macro_builtin_number_lines", 0));
    EXPECT_EQ("01. a\n02. b\n03. c", Str(Tab(id).content));
    EXPECT_TRUE(Tab(id).is_dirty);

    // 500 rounds are cut to 100, and every round numbers the lines anew: line 2 ends up behind 100 "02. ".
    id = Document("a\nb\nc");
    EXPECT_TRUE(FVStore::RunMacro(id.CStr(), "macro_builtin_number_lines", 500));
    std::string want;
    for (const char *line : {"01. a\n", "02. b\n", "03. c"}) {
        // The first four characters of each entry are its number, such as "02. ". They are
        // repeated 100 times, and then the text behind them, "b\n", is added once.
        for (int i = 0; i < kFVMacroMaxRepeat; ++i)
            want.append(line, 4);
        want += line + 4;
    }
    EXPECT_EQ(want, Str(Tab(id).content));

    // The two alpha lines end in different whitespace and become duplicates only after trimming,
    // so the macro has to trim before it removes duplicates. The blank line goes too.
    id = Document("beta  \n\nalpha\t\nalpha  ");
    EXPECT_TRUE(FVStore::RunMacro(id.CStr(), "macro_builtin_sort_uniq", 1));
    EXPECT_EQ("alpha\nbeta", Str(Tab(id).content));

    // The tab after x fills up to the next stop of four and becomes three spaces, while the tab at
    // the start of the second line becomes four.
    id = Document("x\t= 1  \n\ty\n");
    EXPECT_TRUE(FVStore::RunMacro(id.CStr(), "macro_builtin_clean", 1));
    EXPECT_EQ("x   = 1\n    y\n", Str(Tab(id).content));
}

TEST_F(FVStoreBookmarksTest, MacroThatChangesNothingLeavesTheTabClean) {
    VStringA id = Document("alpha\nbeta");
    // The macro runs and returns true, but the text is already sorted and unique. The tab may
    // become dirty only when the content really differs.
    EXPECT_TRUE(FVStore::RunMacro(id.CStr(), "macro_builtin_sort_uniq", 3));
    EXPECT_EQ("alpha\nbeta", Str(Tab(id).content));
    EXPECT_FALSE(Tab(id).is_dirty);
}

TEST_F(FVStoreBookmarksTest, MacroRefusals) {
    // The lines are out of order on purpose: if a refused sort ran anyway, the content check at
    // the end would show it.
    VStringA id = Document("b\na");
    EXPECT_FALSE(FVStore::RunMacro("tab_nope", "macro_builtin_sort_uniq", 1));
    EXPECT_FALSE(FVStore::RunMacro(id.CStr(), "", 1));
    EXPECT_FALSE(FVStore::RunMacro(id.CStr(), nullptr, 1));
    EXPECT_FALSE(FVStore::RunMacro(id.CStr(), "macro_user_404", 1));
    ASSERT_TRUE(FVStore::ToggleReadOnlyTab(id.CStr()));
    EXPECT_FALSE(FVStore::RunMacro(id.CStr(), "macro_builtin_sort_uniq", 1));
    EXPECT_EQ("b\na", Str(Tab(id).content));
    EXPECT_FALSE(Tab(id).is_dirty);
}

TEST_F(FVStoreBookmarksTest, TabWidthOfTheTabSpaceSteps) {
    // A setting of 8 keeps the sources of the width apart: an empty argument gives 8, zero or a
    // negative one gives 4, and 40 is cut to 16. For spaces_to_tabs, nine spaces at width 8 become
    // one tab and one space, as do five spaces at width 4.
    FVStore::State().config.tab_size = 8;
    struct Case {
        const char *op;
        const char *arg1;
        const char *input;
        const char *output;
    } cases[] = {
        {"tabs_to_spaces", "0", "\tx", "    x"},
        {"tabs_to_spaces", "-3", "\tx", "    x"},
        {"tabs_to_spaces", "", "\tx", "        x"}, // the tab_size setting
        {"tabs_to_spaces", "2", "a\tx", "a x"},
        {"tabs_to_spaces", "40", "\tx", "                x"}, // the text tool's upper limit
        {"spaces_to_tabs", "", "         x", "\t x"},
        {"spaces_to_tabs", "0", "     x", "\t x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.arg1);
        // The macros stay installed while the loop runs, so the id is built from both the argument
        // and the operation to give each case its own.
        std::string macroId = std::string("macro_user_w") + c.arg1 + c.op;
        AddMacro(macroId.c_str(), {{c.op, c.arg1}});
        VStringA id = Document(c.input);
        EXPECT_TRUE(FVStore::RunMacro(id.CStr(), macroId.c_str(), 1));
        EXPECT_EQ(c.output, Str(Tab(id).content));
        FVStore::CloseTab(id.CStr());
    }
}

TEST_F(FVStoreBookmarksTest, MacroReplaysLikeTheStepsOneByOne) {
    const std::string input = "{\"name\": \"Zed\",\t\"tags\": [\"b\", \"a\"]}\n"
                              "id=7 Owner: zoe  \n"
                              "id=3 owner: Ann\n"
                              "\n"
                              "id=3 owner: Ann\n";
    // The order of the steps matters. The two "id=3" lines are reduced to one before numbering
    // would make them differ, and "OWNER" is found in both owner lines only because upper_case ran
    // earlier. The unknown last step must be skipped without failing the macro.
    VStringA macroId = AddMacro("macro_user_chain", {{"replace_regex", "id=(\\d+)", "#$1"},
                                                     {"replace_extended", "\\t", " "},
                                                     {"trim_trailing"},
                                                     {"remove_blank_lines"},
                                                     {"unique_all"},
                                                     {"sort_desc"},
                                                     {"upper_case"},
                                                     {"insert_line_numbers", ") "},
                                                     {"replace_normal", "OWNER", "by"},
                                                     {"no_such_step", "x"}});
    VStringA id = Document(input);
    ASSERT_TRUE(FVStore::RunMacro(id.CStr(), macroId.CStr(), 2));

    // The same steps, twice, straight through the text services.
    FVSearchOptions options;
    options.caseSensitive = 1;
    VStringA text(input.c_str());
    for (int round = 0; round < 2; ++round) {
        options.mode = kFVSearchRegex;
        text = FVReplaceAll(text, "id=(\\d+)", "#$1", &options, nullptr, nullptr);
        options.mode = kFVSearchExtended;
        text = FVReplaceAll(text, "\\t", " ", &options, nullptr, nullptr);
        text = FVLineOp(text, "trim_trailing", "");
        text = FVLineOp(text, "remove_blank_lines", "");
        text = FVLineOp(text, "unique_all", "");
        text = FVLineOp(text, "sort_desc", "");
        text = FVCaseOp(text, "upper_case");
        text = FVInsertLineNumbers(text, 1, 1, 2, ") ", nullptr, false);
        options.mode = kFVSearchNormal;
        text = FVReplaceAll(text, "OWNER", "by", &options, nullptr, nullptr);
    }
    EXPECT_EQ(Str(text), Str(Tab(id).content));
    // Guards the comparison above: if neither side had changed anything, the two texts would be
    // equal as well.
    EXPECT_NE(input, Str(text));
    EXPECT_TRUE(Tab(id).is_dirty);
}

TEST_F(FVStoreBookmarksTest, JsonStepsAndAFailingStepGoOn) {
    // The pattern "(" is an invalid regular expression, so that step fails. The lower_case step
    // behind it must still run, which shows in the key "a" below.
    VStringA macroId = AddMacro(
        "macro_user_json", {{"json_minify"}, {"json_format"}, {"replace_regex", "(", "x"}, {"lower_case"}});
    VStringA id = Document("{ \"A\" : [1, 2],\n  \"B\": {} }");
    ASSERT_TRUE(FVStore::RunMacro(id.CStr(), macroId.CStr(), 1));
    VStringA expected = FVCaseOp(
        FVJsonFormat(FVJsonMinify("{ \"A\" : [1, 2],\n  \"B\": {} }", nullptr), 2, nullptr), "lower_case");
    EXPECT_EQ(Str(expected), Str(Tab(id).content));
    EXPECT_NE(std::string::npos, Str(Tab(id).content).find("\n  \"a\": ["));

    // Text that is no JSON passes the JSON steps unchanged.
    id = Document("not json");
    ASSERT_TRUE(FVStore::RunMacro(id.CStr(), macroId.CStr(), 1));
    EXPECT_EQ("not json", Str(Tab(id).content));
}


TEST_F(FVStoreBookmarksTest, BookmarksAndAMacroResultSurviveARestart) {
    VStringA marked = Document("a\nb\nc\nd\n");
    for (int32_t line : {4, 2})
        ASSERT_TRUE(FVStore::ToggleBookmark(marked.CStr(), line));
    // This tab is not opened through Document, so its dirty flag is not cleared by hand.
    VStringA draft = FVStore::NewTab("unsaved_draft.txt", "beta  \n\nalpha\t\nalpha  ", "plaintext");
    ASSERT_TRUE(FVStore::RunMacro(draft.CStr(), "macro_builtin_sort_uniq", 1));
    // The session has to be saved before the shutdown and restart, since the checks below look for
    // both tabs again under their old ids.
    ASSERT_TRUE(FVStore::SaveSession());
    FVStore::Shutdown();
    sandbox.Restart();

    EXPECT_EQ((std::vector<int32_t>{2, 4}), Bookmarks(marked));
    EXPECT_EQ("alpha\nbeta", Str(Tab(draft).content)) << "the untitled tab comes back from its hot backup";
    EXPECT_TRUE(Tab(draft).is_dirty);
    // GetTabContent returns the text in escaped form, so the search is for a backslash followed by
    // n, not for a real line break.
    EXPECT_NE(std::string::npos, Str(FVStore::GetTabContent(draft.CStr())).find("alpha\\nbeta"));
}

} // namespace
