// Outline, folds, bracket matching and the JSON list builder.
#include "Apps/Folvia/core/FVOutline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Apps/Folvia/core/FVBracketMatch.h"
#include "Apps/Folvia/core/FVJsonWriter.h"
#include "PythonPeer.h"

namespace {

// One row of the symbol table: an empty expected list means the text must yield no symbol, and a
// null lang is a valid input, not a missing one.
struct SymbolCase {
    const char *lang;
    const char *text;
    // Expected symbols as "kind name@line|signature", in order.
    std::vector<std::string> expected;
};

// Flattens each symbol to one string, so that a single vector comparison checks kind, name, line,
// signature and order together. At most 16 symbols are fetched; a row expecting more would come
// back cut short.
std::vector<std::string> Symbols(const char *text, const char *lang) {
    FVSymbol symbols[16];
    int n = FVExtractSymbols(VStringA(text), lang, symbols, 16);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(std::string(symbols[i].kind.CStr()) + " " + symbols[i].name.CStr() + "@" +
                      std::to_string(symbols[i].line) + "|" + symbols[i].signature.CStr());
    return out;
}

TEST(FVOutlineTest, SymbolsPerLanguage) {
    const SymbolCase cases[] = {
        {"c", "int main(void) {\n", {"function main@1|int main(void) {"}},
        {"c", "main(void) {\n", {}},
        {"cpp", "Foo::Foo() {\n", {"function Foo::Foo@1|Foo::Foo() {"}},
        {"cpp", "Foo::~Foo()\n", {"function Foo::~Foo@1|Foo::~Foo()"}},
        {"cpp", "if (x) {\nreturn f(x);\nformat(x) {\nelsewhere(y) {\n", {}},
        {"cpp", "int f(int);\n", {}},
        {"cpp",
         "      int deep(int a) {\n    int ok(int a) {\n\tint tab(int a) {\n",
         {"function ok@2|int ok(int a) {", "function tab@3|int tab(int a) {"}},
        {"cpp", "class VAPI Widget : public Base {\n", {"class Widget@1|class VAPI Widget : public Base {"}},
        {"cpp", "struct Point;\nstruct Point {\n", {"struct Point@2|struct Point {"}},
        {"cpp", "  enum Color { Red };\r\n", {"class Color@1|enum Color { Red };"}},
        {"go", "func main() {\n", {"function main@1|func main() {"}},
        {"rust",
         "pub fn norm(&self) -> f64 {\nfn main() {\n",
         {"function norm@1|pub fn norm(&self) -> f64 {", "function main@2|fn main() {"}},
        {"javascript", "function debounce (fn) {\n", {"function debounce@1|function debounce (fn) {"}},
        {"python",
         "class Item:\n  def add(self, x):\nasync def fetch(url):\ndefine = 1\n",
         {"class Item@1|class Item:", "function add@2|def add(self, x):",
          "function fetch@3|async def fetch(url):"}},
        {"markdown",
         "## Usage\n#NoSpace\n####### seven\n#   \n# Title  \n",
         {"heading Usage@1|H2", "heading Title@5|H1"}},
        {"ini", "[server]\n[]\n[a]x\n", {"section server@1|[server]", "section a@3|[a]x"}},
        {"toml", "[[bin]]\n", {"section [bin@1|[[bin]]"}},
        {"json",
         "{\n    \"four\": 1,\n      \"six\": 2,\n\t\t\"tabs\": 3,\n\t\t\t\"deep\": 4,\n\"\": 5,\n\"k\"\n}",
         {"key four@2|\"four\": 1,", "key tabs@4|\"tabs\": 3,"}},
        {"sql",
         "CREATE TABLE notes (\ncreate x\nCREATE \n",
         {"table CREATE TABLE notes (@1|CREATE TABLE notes (", "table create x@2|create x"}},
        {"plaintext", "int main(void) {\n", {}},
        {"yaml", "class Foo:\n", {}},
        {nullptr, "int main(void) {\n", {}},
    };
    // The message replaces a null lang by "(null)", because a null char pointer must not be
    // streamed.
    for (const SymbolCase &c : cases)
        EXPECT_EQ(c.expected, Symbols(c.text, c.lang)) << (c.lang ? c.lang : "(null)") << ": " << c.text;
}

TEST(FVOutlineTest, SymbolLimitsAndEmptyInputs) {
    FVSymbol symbols[2];
    // Three headings meet room for two: the result is the number stored, not the number present in
    // the text, so callers can use it as a loop bound.
    EXPECT_EQ(2, FVExtractSymbols(VStringA("# a\n# b\n# c\n"), "markdown", symbols, 2));
    EXPECT_STREQ("b", symbols[1].name.CStr());
    EXPECT_EQ(0, FVExtractSymbols(VStringA(""), "markdown", symbols, 2));
    // A null output array gives 0 even though the capacity passed with it is 2.
    EXPECT_EQ(0, FVExtractSymbols(VStringA("# a"), "markdown", nullptr, 2));
    EXPECT_EQ(0, FVExtractSymbols(VStringA("# a"), "markdown", symbols, 0));
}

// Keeps the order in which the folds are returned. A block is listed when it ends, so an inner
// fold comes before the one around it.
std::vector<std::string> Folds(const char *text, const char *lang) {
    FVFoldRange folds[16];
    int n = FVComputeFolds(VStringA(text), lang, folds, 16);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(std::string(folds[i].summary.CStr()) + " " + std::to_string(folds[i].startLine) + "-" +
                      std::to_string(folds[i].endLine) + " L" + std::to_string(folds[i].level));
    return out;
}

struct FoldCase {
    const char *lang;
    const char *text;
    std::vector<std::string> expected; // "summary start-end Llevel" in output order
};

TEST(FVOutlineTest, FoldsPerLanguage) {
    const FoldCase cases[] = {
        {"markdown", "# A\nx\n## B\ny\nz\n# C\nw", {"## B 3-5 L1", "# A 1-5 L0", "# C 6-7 L0"}},
        {"markdown", "# A\n# B", {}},
        {"javascript", "f({\n  a: [1,\n    2]\n})", {"a: [1, 2-3 L1", "f({ 1-4 L0"}},
        {"cpp", "f({\n  a: [1,\n    2]\n})", {"f({ 1-4 L0"}},
        {"python", "# don't\nd = {\n  'a': 1,\n}\n", {"d = { 2-4 L0"}},
        {"cpp", "a {\n \"}\" // }\n}\n", {"a { 1-3 L0"}},
        {"cpp", "a {\n /* } */\n}\n", {"a { 1-2 L0"}},
        {"cpp", "a {\r\n}\r\n", {"a { 1-2 L0"}},
        {"json", "[\n {\n }\n]", {"{ 2-3 L1", "[ 1-4 L0"}},
        {"cpp", "} {\n ]\n}", {"} { 1-3 L0"}},
        {"cpp", "{ }", {}},
    };
    for (const FoldCase &c : cases)
        EXPECT_EQ(c.expected, Folds(c.text, c.lang)) << c.lang << ": " << c.text;
}

TEST(FVOutlineTest, FoldNestingBeyondTheStackIsIgnored) {
    std::string text;
    for (int i = 0; i < 70; ++i)
        text += "{\n";
    for (int i = 0; i < 70; ++i)
        text += "}\n";
    // Room for 128 folds exceeds the 70 blocks in the text, so a result of 64 can come only from
    // the nesting limit and not from a full array.
    FVFoldRange folds[128];
    int n = FVComputeFolds(VStringA(text.c_str()), "cpp", folds, 128);
    // Only the first 64 openers are tracked; each closer closes the innermost tracked block, so the first
    // closer (line 71) closes the block of line 64 and the last six closers find nothing open.
    EXPECT_EQ(64, n);
    EXPECT_EQ(63, folds[0].level);
    EXPECT_EQ(64, folds[0].startLine);
    EXPECT_EQ(71, folds[0].endLine);
    // Here the array is the tighter limit, and the count stops at its size.
    FVFoldRange few[3];
    EXPECT_EQ(3, FVComputeFolds(VStringA(text.c_str()), "cpp", few, 3));
}

// Offsets count from 0, line and column from 1; the last two locate the matching bracket. A miss
// gives -1 offsets and position 1,1, which is also the position of a real match at offset 0, so
// only found tells them apart.
struct BracketCase {
    const char *text;
    int offset;
    int found, open, close, match, line, column;
};

TEST(FVOutlineTest, BracketMatching) {
    const BracketCase cases[] = {
        {"a(b[c]d)e", 1, 1, 1, 7, 7, 1, 8},
        {"a(b[c]d)e", 8, 1, 1, 7, 1, 1, 2},
        {"a(b[c]d)e", 3, 1, 3, 5, 5, 1, 6},
        {"a(b[c]d)e", 0, 0, -1, -1, -1, 1, 1},
        {"a(b[c]d)e", 9, 0, -1, -1, -1, 1, 1},
        {"a(b[c]d)e", -1, 0, -1, -1, -1, 1, 1},
        {"f(\")\", /* ) */ ')' // )\n, x\r\n)", 1, 1, 1, 29, 29, 3, 1},
        {"{\n\t{ }\r\n}", 8, 1, 0, 8, 0, 1, 1},
        {"(((", 0, 0, -1, -1, -1, 1, 1},
        // A backslash at the end of a line does not carry an unclosed string onto the next one.
        {"(\"a\\\n)", 0, 1, 0, 5, 5, 2, 1},
        {"", 0, 0, -1, -1, -1, 1, 1},
    };
    for (const BracketCase &c : cases) {
        FVBracketMatch m = FVMatchBracket(VStringA(c.text), c.offset, "cpp");
        EXPECT_EQ(c.found, m.found) << c.text << " @" << c.offset;
        EXPECT_EQ(c.open, m.openOffset) << c.text << " @" << c.offset;
        EXPECT_EQ(c.close, m.closeOffset) << c.text << " @" << c.offset;
        EXPECT_EQ(c.match, m.matchOffset) << c.text << " @" << c.offset;
        EXPECT_EQ(c.line, m.line) << c.text << " @" << c.offset;
        EXPECT_EQ(c.column, m.column) << c.text << " @" << c.offset;
    }
    // A null language is accepted, and the bracket characters themselves are reported along with
    // the offsets.
    FVBracketMatch m = FVMatchBracket(VStringA("x[]"), 1, nullptr);
    EXPECT_EQ('[', m.openChar);
    EXPECT_EQ(']', m.closeChar);
}

TEST(FVOutlineTest, JsonWriterPlacesCommas) {
    FVJsonWriter w;
    // The array brackets are appended by hand, so the expected text shows that no comma follows
    // "[" and that one precedes each later value.
    w.text += "[";
    // The smallest 64-bit value is written as a subtraction because 9223372036854775808 does not
    // fit a signed long long literal.
    FVJsonWriter::AppendInt(&w, -9223372036854775807LL - 1);
    FVJsonWriter::AppendString(&w, "a\"b\n");
    FVJsonWriter::AppendString(&w, nullptr);
    FVJsonWriter::AppendBool(&w, true);
    FVJsonWriter::AppendBool(&w, false);
    w.text += "]";
    EXPECT_STREQ("[-9223372036854775808,\"a\\\"b\\n\",\"\",true,false]", w.text.CStr());
    // A null writer must be tolerated; returning without a crash is all this line checks.
    FVJsonWriter::AppendInt(nullptr, 1);
}

TEST(FVOutlinePeerTest, JsonAnswersParse) {
    FVSymbol symbols[8];
    // The second line puts a quote and a backslash into a signature, so the JSON is valid only if
    // both are escaped. The third line yields no symbol.
    int ns = FVExtractSymbols(VStringA("class A {\n\"q\\\"\" f(x) {\n# t\x01\n"), "cpp", symbols, 8);
    ASSERT_EQ(2, ns);
    FVFoldRange folds[8];
    // The tab ends up in the fold's summary, and Python's parser rejects a raw control character
    // inside a string.
    int nf = FVComputeFolds(VStringA("a \"\t\" {\n}\n"), "cpp", folds, 8);
    ASSERT_EQ(1, nf);
    VStringA s = FVSymbolsJson(symbols, ns);
    VStringA f = FVFoldsJson(folds, nf);
    // A null array gives an empty list even when the count says 3.
    EXPECT_STREQ("[]", FVSymbolsJson(nullptr, 3).CStr());
    EXPECT_STREQ("[]", FVFoldsJson(nullptr, 3).CStr());
    // The newline separates the two answers. The program unpacks exactly two parts, so a raw
    // newline inside either JSON text would also fail the test.
    std::string input = std::string(s.CStr()) + "\n" + f.CStr();
    // Symbol keys are compared as lists, which pins their order; folds are compared as
    // dictionaries, where order does not matter but both spellings of the line keys must be
    // present. "ok" is printed only after every assert has held.
    const char *program = R"(
import json, sys
s, f = sys.stdin.buffer.read().decode('utf-8').split('\n')
s = json.loads(s); f = json.loads(f)
assert [list(x.keys()) for x in s] == [['name', 'kind', 'line', 'signature']] * 2, s
assert s[0] == {'name': 'A', 'kind': 'class', 'line': 1, 'signature': 'class A {'}, s[0]
assert s[1]['name'] == 'f' and s[1]['signature'] == '"q\\"" f(x) {', s[1]
assert f == [{'startLine': 1, 'endLine': 2, 'start_line': 1, 'end_line': 2, 'level': 0, 'summary': 'a "\t" {'}], f
print('ok', end='')
)";
    EXPECT_EQ("ok", peer::RunPython(program, input));
}

} // namespace
