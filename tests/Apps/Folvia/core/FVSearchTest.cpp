// Find and replace in one document: mode names and escapes, find all / next / previous with whole word and
// wrap-around, replace one and all, templates, bookmark line operations, engine failures, and agreement with
// python3 (bytes.count/replace for literal text, the regex module for regular expressions) on random texts.
#include "Apps/Folvia/core/FVSearch.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "PythonPeer.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"

using namespace std::string_literals;

namespace {

using strtest::Str;

using strtest::V;

// The mode is passed as a plain number all through these tests: 0 searches for literal text, 1 for
// text with escapes, 2 for a regular expression. A call that gives no more than the mode is
// case-sensitive, takes parts of words and wraps around.
FVSearchOptions Opts(FVSearchMode mode, bool cs = true, bool ww = false, bool wrap = true) {
    FVSearchOptions o;
    o.mode = mode;
    o.caseSensitive = cs;
    o.wholeWord = ww;
    o.wrapAround = wrap;
    return o;
}

// Spans are byte offsets, with the end one past the last byte. The total that comes back can
// exceed the 64 slots, so the loop is bounded by both. The error argument is null, so a failed
// search would show here only as missing spans.
std::vector<std::pair<int, int>> All(const std::string &text, const std::string &query,
                                     const FVSearchOptions &o) {
    FVSearchMatch m[64];
    int total = FVFindAll(V(text), V(query), &o, m, 64, nullptr);
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < total && i < 64; ++i)
        out.push_back({m[i].start, m[i].end});
    return out;
}

TEST(FVSearchTest, ModeNamesAndExtendedEscapes) {
    // Names are matched whole and without regard to case: "RE" gives 2, while "regexx" is no known
    // name and falls back to 0, as the empty name and null do.
    const std::pair<const char *, int> names[] = {{"RegExp", 2},   {"RE", 2},    {"regex", 2}, {"Ext", 1},
                                                  {"extended", 1}, {"plain", 0}, {"", 0},      {"regexx", 0}};
    for (auto [name, mode] : names)
        EXPECT_EQ(mode, FVParseSearchMode(name)) << name;
    EXPECT_EQ(0, FVParseSearchMode(nullptr));

    const std::pair<std::string, std::string> escapes[] = {
        {"a\\tb", "a\tb"}, {"\\x41", "A"},           {"a\\x00b", "ab"},  {"\\0", " "},
        {"\\q", "\\q"},    {"\\n\\r\\\\", "\n\r\\"}, {"\\u65E5", "日"},  {"\\uD800x", "x"},
        {"\\x4", "\\x4"},  {"\\xZZ", "\\xZZ"},       {"end\\", "end\\"}, {"\\u12", "\\u12"},
    };
    for (const auto &[in, out] : escapes)
        EXPECT_EQ(out, Str(FVUnescapeExtended(V(in)))) << in;
    // Extended mode searches for the unescaped bytes.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 4}}), All("xa\tb", "a\\tb", Opts(1)));
    // The escape turns into a capital A before the search, so under case-sensitive matching the
    // small a at 0 is passed over.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{2, 3}}), All("a A", "\\x41", Opts(1)));
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 2}}), All("a b", "\\0", Opts(1)));
    // Since \q is kept as two bytes, the match covers the backslash as well and runs from 1 to 3.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 3}}), All("x\\q", "\\q", Opts(1)));
}

TEST(FVSearchTest, FindAllTable) {
    using M = std::vector<std::pair<int, int>>;
    struct Case {
        const char *name;
        std::string text, query;
        FVSearchOptions options;
        M expected;
    };
    // Offsets count bytes, not characters. 日本語 takes 9 bytes and the space one, so the separate 日本
    // is at 10 to 16; the first 日本 is refused because 語 counts as a word character. ß takes two
    // bytes, so each Straße is 7 long, and STRASSE does not match because ß is not folded to SS.
    // For x* on "éa" the empty matches fall at 0, 2 and 3, skipping 1, which lies inside é. An
    // empty query finds nothing, even as a regular expression.
    const Case cases[] = {
        {"regex $ at line ends", "ab\ncd", "$", Opts(2), M{{2, 2}, {5, 5}}},
        {"whole word", "cat concat cat_x", "cat", Opts(0, true, true), M{{0, 3}}},
        {"non-ASCII is word", "日本語 日本", "日本", Opts(0, true, true), M{{10, 16}}},
        {"ASCII fold only", "Straße STRASSE straße", "straße", Opts(0, false), M{{0, 7}, {16, 23}}},
        {"no overlap", "aaaa", "aa", Opts(0), M{{0, 2}, {2, 4}}},
        {"whole word retries one byte on", "xab ab", "ab", Opts(0, true, true), M{{4, 6}}},
        {"regex whole word wraps pattern", "cat concat", "c.t", Opts(2, true, true), M{{0, 3}}},
        {"regex ignore case", "aBc", "b", Opts(2, false), M{{1, 2}}},
        {"empty regex steps a character", "é", "", Opts(2), M{}},
        {"empty matches step by a character", "éa", "x*", Opts(2), M{{0, 0}, {2, 2}, {3, 3}}},
        {"dot does not cross lines", "a\nb", "a.b", Opts(2), M{}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, All(c.text, c.query, c.options)) << c.name;
    // Same text and pattern as the last row of the table, which finds nothing; the flag alone
    // makes the dot take the newline.
    FVSearchOptions dotAll = Opts(2);
    dotAll.dotMatchesNewline = 1;
    EXPECT_EQ((M{{0, 3}}), All("a\nb", "a.b", dotAll));

    // Lines, columns and previews; counting goes on beyond the array.
    std::string longLine(200, 'x');
    std::string text = "one\r\ntwo x\n" + longLine + "\nx";
    FVSearchMatch m[2];
    FVSearchOptions o = Opts(0);
    // One x in the second line, 200 in the long line and one at the end make 202, although the
    // array holds only two. A caller must therefore not use the returned total as the number of
    // filled entries.
    EXPECT_EQ(202, FVFindAll(V(text), V("x"), &o, m, 2, nullptr));
    EXPECT_EQ(2, m[0].line);
    // Lines and columns count from 1: in "two x" the x is the fifth byte.
    EXPECT_EQ(5, m[0].column);
    EXPECT_EQ("two x", Str(m[0].preview));
    EXPECT_EQ(3, m[1].line);
    // A preview is cut at 160 bytes, here out of a line of 200.
    EXPECT_EQ(longLine.substr(0, 160), Str(m[1].preview));
    FVSearchMatch crlf;
    // The preview stops before the carriage return as well as the newline. The filled match is
    // used again below for the JSON check.
    FVFillMatch(V("ab\r\ncd"), 1, 2, &crlf);
    EXPECT_EQ("ab", Str(crlf.preview));
    EXPECT_EQ("b", Str(crlf.match));

    VStringA error;
    FVSearchOptions re = Opts(2);
    EXPECT_EQ(0, FVFindAll(V("abc"), V("(a"), &re, m, 2, &error));
    EXPECT_EQ("missing )", Str(error));
    // The error string still holds "missing )" from the call before, so finding it empty shows
    // that a search without failure clears it.
    EXPECT_EQ(0, FVFindAll(V("abc"), V(""), &re, m, 2, &error));
    EXPECT_EQ("", Str(error));
    // The total is handed in apart from the array, so the JSON can say that 5 were found while it
    // lists 1.
    EXPECT_EQ("{\"total\":5,\"count\":1,\"matches\":[{\"start\":1,\"end\":2,\"line\":1,\"column\":2,"
              "\"match\":\"b\","
              "\"preview\":\"ab\"}]}",
              Str(FVMatchesJson(&crlf, 1, 5)));
}

TEST(FVSearchTest, FindNextPreviousAndWrap) {
    FVSearchMatch m;
    FVSearchOptions plain = Opts(0), noWrap = Opts(0, true, false, false), re = Opts(2);
    VStringA text = V("foo bar foo");
    // Going forward, a match that starts exactly at the offset counts, so 8 finds the one at 8.
    ASSERT_TRUE(FVFindNext(text, V("foo"), &plain, 8, false, &m, nullptr));
    EXPECT_EQ(8, m.start);
    ASSERT_TRUE(FVFindNext(text, V("foo"), &plain, 9, false, &m, nullptr));
    EXPECT_EQ(0, m.start) << "wraps to the start";
    EXPECT_FALSE(FVFindNext(text, V("foo"), &noWrap, 9, false, &m, nullptr));
    // Going backward, the match that starts at the offset does not count, so from 8 the answer is
    // the one at 0.
    ASSERT_TRUE(FVFindNext(text, V("foo"), &plain, 8, true, &m, nullptr));
    EXPECT_EQ(0, m.start);
    ASSERT_TRUE(FVFindNext(text, V("foo"), &plain, 0, true, &m, nullptr));
    EXPECT_EQ(8, m.start) << "backward wraps to the last match";
    // Occurrences are accepted from the start of the text: 0 to 2 is taken first, and 1 to 3
    // overlaps it. Looking straight back from 3 would give 1 instead.
    ASSERT_TRUE(FVFindNext(V("aaa"), V("aa"), &plain, 3, true, &m, nullptr));
    EXPECT_EQ(0, m.start) << "accepted occurrences do not overlap";
    // The run of o covers 1 to 3, but the search begins at 2, in the middle of it, and so matches
    // just the second o.
    ASSERT_TRUE(FVFindNext(text, V("o+"), &re, 2, false, &m, nullptr));
    EXPECT_EQ(2, m.start);
    EXPECT_EQ(3, m.end);
    ASSERT_TRUE(FVFindNext(text, V("f\\w+"), &re, 11, true, &m, nullptr));
    EXPECT_EQ(8, m.start);
    ASSERT_TRUE(FVFindNext(text, V("b.r"), &re, 9, false, &m, nullptr));
    EXPECT_EQ(4, m.start);
    // An offset inside a UTF-8 sequence moves to a character boundary.
    ASSERT_TRUE(FVFindNext(V("日x日"), V("日"), &plain, 1, false, &m, nullptr));
    // The first 日 covers bytes 0 to 2. Going forward, offset 1 must move on to 3; moving back to 0
    // would find the first 日 again.
    EXPECT_EQ(4, m.start);
    ASSERT_TRUE(FVFindNext(V("日x日"), V("日"), &plain, 5, true, &m, nullptr));
    EXPECT_EQ(0, m.start) << "offset 5 moves back to 4; the match before it starts at 0";
    EXPECT_FALSE(FVFindNext(text, V(""), &plain, 0, false, &m, nullptr));
}

TEST(FVSearchTest, ReplaceSingleAndAll) {
    FVSearchOptions plain = Opts(0), noWrap = Opts(0, true, false, false), re = Opts(2), ext = Opts(1);
    VStringA out;
    FVSearchMatch replaced, next;
    // The a's stand at 0, 3 and 6. The search starts at 6, so the third is replaced, and nothing
    // is left after it for the next match but to wrap.
    ASSERT_TRUE(FVReplaceSingle(V("a1 a2 a3"), V("a"), V("bb"), &plain, 6, &out, &replaced, &next, nullptr));
    EXPECT_EQ("a1 a2 bb3", Str(out));
    EXPECT_EQ(6, replaced.start);
    EXPECT_EQ(0, next.start) << "the next match wraps to the start";
    ASSERT_TRUE(FVReplaceSingle(V("a1 a2 a3"), V("a"), V("bb"), &noWrap, 6, &out, &replaced, &next, nullptr));
    // With no next match the call still succeeds, because the replacement was made; a start of -1
    // and a line of 0 mark the absence.
    EXPECT_EQ(-1, next.start);
    EXPECT_EQ(0, next.line);
    ASSERT_TRUE(FVReplaceSingle(V("ab ab"), V("(a)(b)"), V("$2$1"), &re, 0, &out, &replaced, &next, nullptr));
    EXPECT_EQ("ba ab", Str(out));
    EXPECT_EQ(3, next.start);
    // Without a match the result is false, yet the output still receives the unchanged text. Both
    // match pointers may be null.
    EXPECT_FALSE(FVReplaceSingle(V("xyz"), V("q"), V("r"), &plain, 0, &out, nullptr, nullptr, nullptr));
    EXPECT_EQ("xyz", Str(out));

    int32_t count = -1;
    // The pattern matches the empty place before the newline and the one at the end of the text,
    // so the replacement is inserted twice and no byte is lost.
    EXPECT_EQ("ab!\ncd!", Str(FVReplaceAll(V("ab\ncd"), V("$"), V("!"), &re, &count, nullptr)));
    EXPECT_EQ(2, count);
    // Extended mode unescapes the replacement too, so \t becomes a tab. The plain mode below
    // inserts the backslash and the t as they are.
    EXPECT_EQ("a\tb\tc", Str(FVReplaceAll(V("a,b,c"), V(","), V("\\t"), &ext, &count, nullptr)));
    EXPECT_EQ(2, count);
    EXPECT_EQ("a\\tb", Str(FVReplaceAll(V("a,b"), V(","), V("\\t"), &plain, &count, nullptr)));
    EXPECT_EQ("abc", Str(FVReplaceAll(V("abc"), V(""), V("x"), &plain, &count, nullptr)));
    // The count was 2 from the call before, so 0 shows that it is written even when an empty query
    // replaces nothing.
    EXPECT_EQ(0, count);
    VStringA error;
    EXPECT_EQ("abc", Str(FVReplaceAll(V("abc"), V("[b"), V("x"), &re, &count, &error)));
    EXPECT_FALSE(Str(error).empty());
}

// Replacing every byte of a text by nothing leaves an empty text: the result has no block to copy into, and
// the count still says how many were replaced (in every mode, literal and pattern alike).
TEST(FVSearchTest, ReplaceAllWhoseResultIsEmpty) {
    struct Case {
        const char *text, *query, *replacement;
        int mode;
        const char *expected;
        int32_t count;
    };
    // The count is of matches, not of bytes removed: a on "aaa" gives 3, while a+ takes the whole
    // text as 1.
    const Case cases[] = {
        {"aaa", "a", "", 0, "", 3},  {"a", "a", "", 0, "", 1},    {"abab", "ab", "", 0, "", 2},
        {"aaa", "a", "", 1, "", 3},  {"aaa", "a+", "", 2, "", 1}, {"aaa", "a", "b", 0, "bbb", 3},
        {"aab", "a", "", 0, "b", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.query + " / mode " + std::to_string(c.mode));
        const FVSearchOptions options = Opts(static_cast<FVSearchMode>(c.mode));
        // Starting at -1 makes a count that was left unwritten differ from every expected value.
        int32_t count = -1;
        VStringA error;
        EXPECT_EQ(c.expected,
                  Str(FVReplaceAll(V(c.text), V(c.query), V(c.replacement), &options, &count, &error)));
        EXPECT_EQ(c.count, count);
        EXPECT_TRUE(error.IsEmpty());
    }
}

TEST(FVSearchTest, ReplacementTemplates) {
    struct Case {
        const char *pattern, *subject, *templ, *expected;
    };
    // A number takes a second digit only if such a group exists: with two groups, $12 is group 1
    // followed by a literal 2, giving "a2". A reference to a missing group ($9, ${nope}) or to one
    // that took no part in the match gives nothing, while malformed forms such as ${x, ${}, $< and
    // a lone $ stay as typed. Backslash forms work too, but \0 and \q are kept unchanged.
    const Case cases[] = {
        {"(a)(b)", "ab", "$1-$0", "a-ab"},
        {"(a)(b)", "ab", "$$1", "$1"},
        {"(a)(b)", "ab", "${x", "${x"},
        {"(a)(b)", "ab", "$9", ""},
        {"(a)(b)", "ab", "$&!", "ab!"},
        {"b", "abc", "[$`|$']", "a[a|c]c"},
        {"(a)(b)", "ab", "$12", "a2"},
        {"(?<w>a)(b)", "ab", "${w}${2}$<w>", "aba"},
        {"(a)(b)", "ab", "${nope}|${}|$<", "|${}|$<"},
        {"(a)(b)", "ab", "\\2\\1\\n\\t\\\\\\0\\q", "ba\n\t\\\\0\\q"},
        {"(a)|(b)", "b", "[$1]", "[]"},
        {"(a)", "a", "$", "$"},
        {"(a)", "a", "$x", "$x"},
        {"(a)", "a", "end\\", "end\\"},
    };
    for (const Case &c : cases) {
        VRegEx regex;
        // An assertion that ends the test is used because the match and the expansion below both
        // need the compiled pattern.
        ASSERT_TRUE(regex.Compile(c.pattern, VRegExMultiline)) << c.pattern;
        VRegExMatch match;
        ASSERT_TRUE(regex.Match(c.subject, 0, &match));
        VStringA subject = c.subject;
        std::string got = Str(FVExpandReplacement(regex, subject, match, V(c.templ)));
        std::string whole = std::string(c.subject).substr(0, match.starts[0]) + got +
                            std::string(c.subject).substr(match.ends[0]);
        // The row with pattern b is compared as the whole replaced text: "a" before the match,
        // "[a|c]" from the template and "c" after it give "a[a|c]c". The other rows compare the
        // expansion alone.
        EXPECT_EQ(c.expected, std::string(c.pattern) == "b" ? whole : got) << c.templ;
    }
}

TEST(FVSearchTest, BookmarkLineOperations) {
    const int32_t line2[] = {2};
    const int32_t lines[] = {3, 1, 99, 0, -4};
    struct Case {
        const char *text;
        const int32_t *lines;
        int count;
        const char *op;
        const char *result, *extracted;
    };
    // Clearing leaves an empty line behind, while removing takes the line break as well. The
    // operation name ignores case, null acts like an extract, and an unknown name returns the text
    // unchanged; the marked lines are handed out in each case. Results are joined with a bare
    // newline, so CRLF text loses its carriage returns.
    const Case cases[] = {
        {"x\ny\nz", line2, 1, "clear_bookmarked_content", "x\n\nz", "y"},
        {"x\ny\nz", line2, 1, "remove_bookmarked", "x\nz", "y"},
        {"x\ny\nz", line2, 1, "REMOVE_UNBOOKMARKED", "y", "y"},
        {"x\ny\nz", line2, 1, nullptr, "y", "y"},
        {"a\r\nb\r\nc\n", lines, 5, "extract_bookmarked", "a\nc", "a\nc"},
        {"a\r\nb\r\nc\n", lines, 5, "remove_bookmarked", "b\n", "a\nc"},
        {"x\ny\nz", line2, 1, "delete_everything", "x\ny\nz", "y"},
        {"", line2, 1, "remove_bookmarked", "", ""},
    };
    for (const Case &c : cases) {
        VStringA extracted;
        EXPECT_EQ(c.result, Str(FVBookmarkLineOp(V(c.text), c.lines, c.count, c.op, &extracted)))
            << (c.op ? c.op : "null") << " on " << c.text;
        EXPECT_EQ(c.extracted, Str(extracted));
    }
    FVSearchOptions o = Opts(0);
    int32_t found[4];
    // The first line holds two matches but is listed once, so the lines are 1, 3 and 5.
    EXPECT_EQ(3, FVFindMatchingLines(V("ax a\nb\nxa\n\na"), V("a"), &o, found, 4, nullptr));
    EXPECT_EQ(1, found[0]);
    EXPECT_EQ(3, found[1]);
    EXPECT_EQ(5, found[2]);
    // As with find all, the full number comes back though there is room for one line.
    EXPECT_EQ(3, FVFindMatchingLines(V("ax a\nb\nxa\n\na"), V("a"), &o, found, 1, nullptr));
}

// A match the engine aborts (backtracking step limit) must not produce a partly replaced text.
TEST(FVSearchTest, EngineFailureKeepsTextAndReportsError) {
    // The three x's match by the second alternative at 0, 2 and 4. The long run of a's has no b
    // after it, so the nested repetition tries splits of the run until the step limit ends it.
    std::string text = "x x x " + std::string(3000, 'a');
    FVSearchOptions re = Opts(2);
    VStringA error;
    int32_t count = -1;
    EXPECT_EQ(text, Str(FVReplaceAll(V(text), V("(a*)*\\1b|x"), V("Y"), &re, &count, &error)));
    EXPECT_EQ(0, count);
    EXPECT_EQ("match aborted: backtracking step limit exceeded", Str(error));
    FVSearchMatch m[8];
    EXPECT_EQ(3, FVFindAll(V(text), V("(a*)*\\1b|x"), &re, m, 8, &error)) << "what was found stays listed";
    // A total above zero does not mean the search was complete; the caller has to look at the
    // error as well.
    EXPECT_EQ("match aborted: backtracking step limit exceeded", Str(error));
    int32_t lines[2];
    FVFindMatchingLines(V(text), V("(a*)*\\1b|x"), &re, lines, 2, &error);
    EXPECT_FALSE(Str(error).empty());
}

// Every whole-text operation runs under one step budget: a pattern that re-reads the rest of a long line at
// each start either stays linear (the memo keeps what failed) or ends with the step-limit error, never runs
// for hours. The four operations that step from match to match: find all, replace all, find previous, mark.
TEST(FVSearchTest, WholeTextOperationsEndWithinOneStepBudget) {
    const std::string kLimit = "match aborted: backtracking step limit exceeded";
    std::string words;
    while (words.size() < (1 << 20))
        words += "lorem ipsum dolor sit amet ";
    const std::string as(1 << 20, 'a');
    // Without a memo the budget of 64 KiB is spent long before the quadratic search would end.
    const std::string fewAs(1 << 16, 'a');
    // The phrase has 27 bytes, of which 22 are letters and 5 are spaces. The loop above appends
    // whole phrases, so the division leaves no remainder.
    const int wordChars = (int)(words.size() / 27 * 22);
    struct Case {
        std::string pattern;
        const std::string *text;
        int matches; // -1: ends with the step-limit error
    } const cases[] = {
        {"a(?:.*x)?", &as, 1 << 20},
        {"\\w(?:.*TODO)?", &words, wordChars},
        {"a(?=a|$)(?:.*x)?", &fewAs, -1},
        {"(?:a|a){1,14}(?=b)|a", &fewAs, -1},
    };
    const FVSearchOptions re = Opts(kFVSearchRegex);
    for (const Case &c : cases) {
        const VStringA text = V(*c.text);
        VStringA errors[4];
        // A null array with room for 0 is allowed and just counts.
        const int32_t total = FVFindAll(text, V(c.pattern), &re, nullptr, 0, &errors[0]);
        int32_t replaced = -1;
        const VStringA after = FVReplaceAll(text, V(c.pattern), V(""), &re, &replaced, &errors[1]);
        FVSearchMatch previous;
        const bool foundPrevious =
            FVFindNext(text, V(c.pattern), &re, text.GetLength(), true, &previous, &errors[2]);
        int32_t line = 0;
        const int32_t marked = FVFindMatchingLines(text, V(c.pattern), &re, &line, 1, &errors[3]);
        const std::string expectedError = c.matches >= 0 ? "" : kLimit;
        for (const VStringA &error : errors)
            EXPECT_EQ(expectedError, Str(error)) << c.pattern;
        if (c.matches >= 0) {
            EXPECT_EQ(c.matches, total) << c.pattern;
            EXPECT_EQ(c.matches, replaced) << c.pattern;
            // Every match is one byte long and is replaced by nothing, so the text shrinks by
            // exactly the number of matches.
            EXPECT_EQ(text.GetLength() - c.matches, after.GetLength()) << c.pattern;
            EXPECT_TRUE(foundPrevious) << c.pattern;
            EXPECT_EQ(1, marked) << c.pattern;
            continue;
        }
        // A search that stopped early keeps what it had counted, so the total is only bounded
        // here, while the replace count must be 0.
        EXPECT_LT(total, text.GetLength()) << c.pattern;
        EXPECT_EQ(0, replaced) << c.pattern;
        // The texts are compared inside a truth check so that a failure does not print 64 KiB of
        // them.
        EXPECT_TRUE(Str(after) == *c.text) << c.pattern << ": an aborted replace hands back the text unchanged";
        // Matches passed before the abort are not offered, since a later one might have been the
        // nearest to the offset.
        EXPECT_FALSE(foundPrevious) << c.pattern;
    }
}

// Random texts over a small alphabet so that matches are frequent; python3 gives the expected counts and
// replaced texts.
TEST(FVSearchPeerTest, AgreesWithPython) {
    // The seed is fixed, so each run builds the same probes and a failure can be repeated.
    std::mt19937 rng(20261214);
    const char alphabet[] = "abAB \n.-1";
    std::ostringstream script;
    std::string input;
    // For a regular expression the replacement holds a digit, the index of a template, not the
    // text to insert.
    struct Probe {
        std::string text, query, replacement;
        int mode;
    };
    std::vector<Probe> probes;
    const char *patterns[] = {"a+b", "^a", "b$", "[ab]{2}", "(a)(b)?", "\\d", "\\w+", "A|b\\.", "a.b"};
    const char *templates[] = {"[$1]", "<$0>", "$2$1", "x"};
    for (int i = 0; i < 60; ++i) {
        std::string text;
        int n = 200 + (int)(rng() % 400);
        // The size less one leaves out the string's closing NUL, which would otherwise get into a
        // text and break the NUL-separated input for Python.
        for (int k = 0; k < n; ++k)
            text += alphabet[rng() % (sizeof(alphabet) - 1)];
        Probe p;
        p.text = text;
        p.mode = i % 2 == 0 ? 0 : 2;
        if (p.mode == 0) {
            int len = 1 + (int)(rng() % 3);
            // A query cut from the text itself is sure to occur at least once. Texts have 200 to
            // 599 bytes and queries 1 to 3, so the modulus stays above zero.
            size_t at = rng() % (text.size() - len);
            p.query = text.substr(at, len);
            p.replacement = "<" + std::to_string(i) + ">";
        } else {
            p.query = patterns[rng() % 9];
            // The digit 0 to 3 selects from the templates above and from tpl in the Python
            // program; the two lists must keep the same order and meaning.
            p.replacement = std::to_string(rng() % 4);
        }
        probes.push_back(p);
    }
    // The input ends with a NUL, so the split yields one empty item too many, which the loop bound
    // leaves out. The helper g returns nothing for a group that is missing or unmatched: template
    // 2 on (a)(b)? with a lone "a" gives "a". Byte 1 separates the fields of an answer and NUL
    // separates the answers.
    std::string program = R"PY(
import sys, regex
data = sys.stdin.buffer.read().split(b'\0')
def g(rx, m, k):
    return (m.group(k) or b'') if k <= rx.groups else b''
tpl = {b'0': lambda rx, m: b'[' + g(rx, m, 1) + b']', b'1': lambda rx, m: b'<' + g(rx, m, 0) + b'>',
       b'2': lambda rx, m: g(rx, m, 2) + g(rx, m, 1), b'3': lambda rx, m: b'x'}
out = []
for i in range(0, len(data) - 1, 4):
    mode, text, query, repl = data[i:i+4]
    if mode == b'0':
        out.append(b'%d\1' % text.count(query) + text.replace(query, repl))
    else:
        rx = regex.compile(query, regex.MULTILINE | regex.VERSION0)
        found = [m.span() for m in rx.finditer(text)]
        new = rx.sub(lambda m: tpl[repl](rx, m), text)
        out.append(b'%d\1' % len(found) + b','.join(b'%d-%d' % s for s in found) + b'\1' + new)
sys.stdout.buffer.write(b'\0'.join(out))
)PY";
    // Each field ends with a NUL because texts and queries may contain newlines.
    for (const Probe &p : probes)
        input += std::to_string(p.mode) + '\0' + p.text + '\0' + p.query + '\0' + p.replacement + '\0';
    std::string answer = peer::RunPython(program, input);
    std::vector<std::string> parts;
    size_t at = 0;
    // The answers are joined by NUL with none after the last, so the part that runs to the end of
    // the string is also kept before the loop ends.
    for (;;) {
        size_t nul = answer.find('\0', at);
        parts.push_back(answer.substr(at, nul == std::string::npos ? std::string::npos : nul - at));
        if (nul == std::string::npos)
            break;
        at = nul + 1;
    }
    // The loop below indexes the parts by probe, so a different number has to end the test here.
    ASSERT_EQ(probes.size(), parts.size());
    for (size_t i = 0; i < probes.size(); ++i) {
        const Probe &p = probes[i];
        FVSearchOptions o = Opts(p.mode);
        int32_t count = 0;
        if (p.mode == 0) {
            std::string got = Str(FVReplaceAll(V(p.text), V(p.query), V(p.replacement), &o, &count, nullptr));
            EXPECT_EQ(parts[i], std::to_string(count) + '\1' + got) << p.query;
            EXPECT_EQ(count, FVFindAll(V(p.text), V(p.query), &o, nullptr, 0, nullptr));
            continue;
        }
        // The loop over the spans has no bound but the total. A text has at most 599 bytes and
        // none of the patterns matches the empty string, so 1024 entries are enough.
        FVSearchMatch m[1024];
        int total = FVFindAll(V(p.text), V(p.query), &o, m, 1024, nullptr);
        std::string spans;
        for (int k = 0; k < total; ++k)
            spans += (k ? "," : "") + std::to_string(m[k].start) + "-" + std::to_string(m[k].end);
        std::string got = Str(
            FVReplaceAll(V(p.text), V(p.query), V(templates[p.replacement[0] - '0']), &o, &count, nullptr));
        // Comparing count, spans and new text as one string checks the search and the replacement
        // against the same Python answer.
        EXPECT_EQ(parts[i], std::to_string(total) + '\1' + spans + '\1' + got)
            << p.query << " with " << templates[p.replacement[0] - '0'];
        EXPECT_EQ(total, count);
    }
}

} // namespace
