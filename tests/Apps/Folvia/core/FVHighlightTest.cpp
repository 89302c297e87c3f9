// Highlighting: the span rules per language, the byte limit, and a corpus of real source files in every
// language whose highlighted HTML, stripped of its tags and entities, must give back exactly the highlighted
// prefix.
#include "Apps/Folvia/core/FVHighlight.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Apps/Folvia/core/FVLanguage.h"
#include "PythonPeer.h"
#include "velora/VClasses/Base/VUtf8.h"

namespace {

// Runs the highlighter on a C string and copies the result by its stored length, so the tests
// compare whole outputs as std::string. A |maxBytes| of 0 sets no limit, and |lang| is handed on
// as it is, null included, which the plain text test relies on.
std::string Html(const char *text, const char *lang, int maxBytes = 0) {
    VStringA out = FVHighlightToHtml(VStringA(text), lang, maxBytes);
    return std::string(out.CStr(), out.GetLength());
}

// Builds the exact markup expected for one token. |escaped| goes in verbatim, so callers write
// entities themselves: a quoted a is given as &quot;a&quot;.
std::string Span(const char *cls, const char *escaped) {
    return std::string("<span class=\"") + cls + "\">" + escaped + "</span>";
}

// StripHtml removes the span tags and turns the four entities back into their bytes.
std::string StripHtml(const std::string &html) {
    std::string out;
    // The loop header has no increment because each branch advances by what it consumed: a whole
    // tag, a whole entity or one byte.
    for (size_t i = 0; i < html.size();) {
        if (html[i] == '<') {
            size_t close = html.find('>', i);
            // The message returned here stands in for the text, so the caller's comparison fails.
            // A '<' the highlighter left unescaped is therefore noticed: it either ends here or
            // swallows source text up to the next '>'.
            if (close == std::string::npos)
                return "<unterminated tag>";
            i = close + 1;
            continue;
        }
        if (html[i] == '&') {
            // Decoding is a single pass. Source text "&lt;" is escaped as "&amp;lt;"; the first
            // entity gives '&', i moves past it, and "lt;" is copied as plain bytes, which gives
            // the source back.
            static const std::pair<const char *, char> kEntities[] = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
            bool matched = false;
            for (const auto &[name, byte] : kEntities) {
                if (html.compare(i, strlen(name), name) == 0) {
                    out += byte;
                    i += strlen(name);
                    matched = true;
                    break;
                }
            }
            // An '&' must begin one of the four entities above. Another form, such as a numeric
            // entity, counts as a failure even though a browser would show it.
            if (!matched)
                return "<bare ampersand>";
            continue;
        }
        out += html[i++];
    }
    return out;
}

// One input with the pieces its HTML must and must not contain. Pieces are looked up
// independently, so neither their order nor the text between them is checked.
struct SpanCase {
    const char *lang;
    const char *text;
    std::vector<std::string> expected; // pieces that must appear in the HTML
    std::vector<std::string> absent;   // pieces that must not
};

TEST(FVHighlightTest, SpanRulesPerLanguage) {
    const SpanCase cases[] = {
        {"cpp",
         "int main() { return 0; }",
         {Span("fv-type", "int"), Span("fv-fn", "main"), Span("fv-kw", "return"), Span("fv-num", "0")},
         {}},
        {"c", "#include <x>\nint y;", {Span("fv-pre", "#include &lt;x&gt;"), Span("fv-type", "int")}, {}},
        {"c", "  #define X 1", {Span("fv-pre", "#define X 1")}, {}},
        {"cpp", "a /* open\ncomment", {Span("fv-cmt", "/* open\ncomment")}, {}},
        {"cpp", "/*/ x */ y", {Span("fv-cmt", "/*/ x */")}, {}},
        {"cpp", "x // tail\ny", {Span("fv-cmt", "// tail")}, {}},
        {"python", "x = 'abc\ny", {Span("fv-str", "'abc")}, {}},
        {"python",
         "s = \"\"\"a\nb\"\"\" + 1",
         {Span("fv-str", "&quot;&quot;&quot;a\nb&quot;&quot;&quot;")},
         {}},
        {"python",
         "def f(): return None",
         {Span("fv-kw", "def"), Span("fv-fn", "f"), Span("fv-type", "None")},
         {}},
        {"python", "@decorator\nx", {Span("fv-pre", "@decorator")}, {}},
        {"javascript", "s = \"a\nb\"", {Span("fv-str", "&quot;a")}, {}},
        {"javascript", "s = `t`", {Span("fv-str", "`t`")}, {}},
        {"json",
         "{\"key\" : 1, \"v\": \"str\", \"t\": true, \"f\": false, \"n\": null}",
         {Span("fv-attr", "&quot;key&quot;"), Span("fv-num", "1"), Span("fv-str", "&quot;str&quot;"),
          Span("fv-type", "true"), Span("fv-type", "false"), Span("fv-type", "null")},
         {}},
        {"sql", "select * from t", {Span("fv-kw", "select"), Span("fv-kw", "from")}, {}},
        {"sql", "-- note\nSELECT 1", {Span("fv-cmt", "-- note"), Span("fv-kw", "SELECT")}, {}},
        {"shell", "If then", {Span("fv-kw", "then")}, {Span("fv-kw", "If")}},
        {"shell", "echo $HOME # c", {Span("fv-kw", "echo"), Span("fv-cmt", "# c")}, {}},
        {"cmake", "ADD_LIBRARY(x)", {Span("fv-kw", "ADD_LIBRARY")}, {}},
        {"cpp",
         "1e-5 0x1F 10UL .5",
         {Span("fv-num", "1e"), Span("fv-num", "5"), Span("fv-num", "0x1F"), Span("fv-num", "10UL"),
          Span("fv-num", ".5")},
         {}},
        {"markdown",
         "# Title\ntext <!-- c -->",
         {Span("fv-kw", "# Title"), Span("fv-cmt", "&lt;!-- c --&gt;")},
         {}},
        {"html",
         "<p class=\"a\">x</p>",
         {Span("fv-kw", "&lt;p class=&quot;a&quot;&gt;"), Span("fv-kw", "&lt;/p&gt;")},
         {}},
        {"xml", "<a\nb>", {Span("fv-kw", "&lt;a")}, {}},
        {"ini", "[sec]\nk=v ; c", {Span("fv-kw", "[sec]"), Span("fv-cmt", "; c")}, {}},
        {"toml", "[open\nx", {Span("fv-kw", "[open")}, {}},
        {"lua", "local x -- c", {Span("fv-cmt", "-- c")}, {}},
        {"rust",
         "fn go() -> Vec<u8>",
         {Span("fv-kw", "fn"), Span("fv-kw", "go"), Span("fv-type", "Vec"), Span("fv-type", "u8")},
         {}},
        {"unknown-lang", "if (x)", {Span("fv-kw", "if")}, {}},
        {"cpp", "foo  (1)", {Span("fv-fn", "foo")}, {}},
    };
    for (const SpanCase &c : cases) {
        std::string html = Html(c.text, c.lang);
        // A piece carries both its opening and closing tag, so a match also proves where the token
        // ends: "'abc" is found only if the span closes before the newline.
        for (const std::string &piece : c.expected)
            EXPECT_NE(std::string::npos, html.find(piece))
                << c.lang << ": " << c.text << "\n  got: " << html << "\n  missing: " << piece;
        for (const std::string &piece : c.absent)
            EXPECT_EQ(std::string::npos, html.find(piece)) << c.lang << ": " << c.text << "\n  got: " << html;
    }
}

TEST(FVHighlightTest, PlainTextAndEscaping) {
    // The apostrophe stays as it is; only &, <, > and the double quote become entities.
    EXPECT_EQ("it's a &amp; b &lt;c&gt; &quot;d&quot;", Html("it's a & b <c> \"d\"", "plaintext"));
    // A null or empty language name acts like plaintext: the text is escaped and gets no spans.
    EXPECT_EQ("x &amp; y", Html("x & y", nullptr));
    EXPECT_EQ("x &amp; y", Html("x & y", ""));
    EXPECT_EQ("", Html("", "cpp"));
    VStringA out;
    // The last argument is a byte count; 4 covers a, the double quote, the apostrophe and the
    // ampersand.
    FVAppendHtmlEscaped(out, "a\"'&", 4);
    EXPECT_STREQ("a&quot;'&amp;", out.CStr());
}

TEST(FVHighlightTest, LogLines) {
    // The comparison is against the whole output, so text without a span is checked too: "Error"
    // stays plain because level words match in upper case only, and the "\r\n" comes through
    // unchanged.
    std::string html = Html("2024-01-02 10:00:00 ERROR disk \"x y\"\nError INFO\r\nWARNING", "log");
    EXPECT_EQ(Span("fv-num", "2024-01-02 10:00:00 ") + Span("fv-err", "ERROR") + " disk " +
                  Span("fv-str", "&quot;x y&quot;") + "\nError " + Span("fv-info", "INFO") + "\r\n" +
                  Span("fv-warn", "WARNING"),
              html);
    // A date needs the whole 10-byte line and four digits then - or /.
    EXPECT_EQ("2024-01-0", Html("2024-01-0", "log"));
    // The timestamp span takes in the space after the date, so DEBUG follows with nothing between
    // the two spans.
    EXPECT_EQ(Span("fv-num", "2024/01/02 ") + Span("fv-cmt", "DEBUG"), Html("2024/01/02 DEBUG", "log"));
    // A date is recognised only at the start of a line.
    EXPECT_EQ("x 2024-01-02", Html("x 2024-01-02", "log"));
    // The backslash keeps the inner quote from closing the string, so the span runs to the third
    // quote.
    EXPECT_EQ(Span("fv-str", "'it\\'s'") + " " + Span("fv-err", "FAIL"), Html("'it\\'s' FAIL", "log"));
}

TEST(FVHighlightTest, ByteLimitCutsExactlyEvenInsideAToken) {
    const char *text = "/* long comment */ int x;";
    // Five bytes end inside the comment token, and its span must still be closed. The limit counts
    // source bytes, not the HTML produced.
    EXPECT_EQ(Span("fv-cmt", "/* lo"), Html(text, "cpp", 5));
    EXPECT_EQ(StripHtml(Html(text, "cpp", 0)), text);
    // A limit beyond the 25 bytes of text gives the whole text, as 0 does.
    EXPECT_EQ(StripHtml(Html(text, "cpp", 1000)), text);
}

TEST(FVHighlightTest, CutInsideMultiByteSequenceBecomesReplacement) {
    // "a中" is 61 E4 B8 AD; cuts after one and two bytes of the ideograph.
    EXPECT_EQ("a\xEF\xBF\xBD", Html("a\xE4\xB8\xAD", "plaintext", 2));
    // Two leftover bytes of one character give a single U+FFFD, not one for each byte.
    EXPECT_EQ("a\xEF\xBF\xBD", Html("a\xE4\xB8\xAD", "plaintext", 3));
    // Four bytes end exactly after the ideograph, so it stays whole and only "b" is dropped. The
    // literal is split because "\xADb" would be read as one hex escape.
    EXPECT_EQ("a\xE4\xB8\xAD", Html("a\xE4\xB8\xAD"
                                    "b",
                                    "plaintext", 4));
    // Here the cut falls inside a string token, after the quote and two of the emoji's four bytes.
    std::string cut = Html("\"\xF0\x9F\x98\x80\"", "cpp", 3);
    EXPECT_TRUE(VUtf8IsValid(cut.c_str(), (uint32_t)cut.size()));
}

std::string ReadFixture(const std::string &name) {
    std::string path = VELORA_TEST_DATA_DIR;
    path.append("/highlight/").append(name);
    return peer::ReadWhole(path);
}

// |file| is both the fixture's name and the name given to language detection; |lang| is both the
// answer expected from detection and the language highlighted with.
struct CorpusFile {
    const char *file;
    const char *lang;
};

const CorpusFile kCorpus[] = {
    {"sample.txt", "plaintext"}, {"sample.cpp", "cpp"},        {"sample.c", "c"},
    {"sample.py", "python"},     {"sample.js", "javascript"},  {"sample.ts", "typescript"},
    {"sample.rs", "rust"},       {"sample.go", "go"},          {"sample.java", "java"},
    {"sample.cs", "csharp"},     {"sample.html", "html"},      {"sample.css", "css"},
    {"sample.json", "json"},     {"sample.xml", "xml"},        {"sample.yaml", "yaml"},
    {"sample.toml", "toml"},     {"sample.ini", "ini"},        {"sample.sql", "sql"},
    {"sample.sh", "shell"},      {"sample.ps1", "powershell"}, {"sample.cmake", "cmake"},
    {"sample.md", "markdown"},   {"sample.lua", "lua"},        {"Dockerfile", "dockerfile"},
    {"sample.log", "log"},
};

// ExpectedPrefix is the first |limit| bytes of |text|, with a UTF-8 sequence cut off at the end written as
// U+FFFD.
std::string ExpectedPrefix(const std::string &text, size_t limit) {
    if (limit == 0 || limit >= text.size())
        return text;
    // text[limit] is the first byte dropped. If it is a continuation byte, the cut is inside a
    // character, and |start| walks back to its lead byte. For "a中" with limit 3 it goes from 3 to
    // 1, giving "a" and U+FFFD.
    size_t start = limit;
    while (start > 0 && ((unsigned char)text[start] & 0xC0) == 0x80)
        --start;
    // No step back means the dropped part begins with a new character, so nothing was split.
    if (start == limit)
        return text.substr(0, limit);
    return text.substr(0, start) + "\xEF\xBF\xBD";
}

TEST(FVHighlightTest, CorpusRoundTripsThroughTagsAndEntitiesAtEveryCut) {
    for (const CorpusFile &f : kCorpus) {
        std::string text = ReadFixture(f.file);
        // An empty fixture would satisfy the round trip without testing anything, so it stops the
        // test.
        ASSERT_FALSE(text.empty()) << f.file;
        EXPECT_STREQ(f.lang, FVDetectLanguage(f.file, text.c_str()).CStr()) << f.file;
        VStringA source(text.data(), (int)text.size());
        // Each fixture is highlighted once per byte of its length, plus once for limit 0 (the
        // whole text), so the time grows with the square of its size; keep fixtures small.
        for (size_t limit = 0; limit <= text.size(); ++limit) {
            VStringA html = FVHighlightToHtml(source, f.lang, (int)limit);
            std::string h(html.CStr(), html.GetLength());
            // ASSERT stops at the first bad cut; otherwise one fault could be reported for
            // thousands of limits.
            ASSERT_EQ(ExpectedPrefix(text, limit), StripHtml(h)) << f.file << " limit " << limit;
            ASSERT_TRUE(VUtf8IsValid(h.c_str(), (uint32_t)h.size())) << f.file << " limit " << limit;
        }
    }
}

TEST(FVHighlightTest, CorpusUsesTheLanguagesOwnClasses) {
    // The round trip above would also pass if no spans were produced at all; these pieces show
    // that each listed language is really coloured. They quote the fixtures exactly, down to the
    // indentation inside the HTML comment, so editing a fixture can break them.
    const std::pair<const char *, std::string> expectations[] = {
        {"sample.cpp", Span("fv-kw", "template")},
        {"sample.py", Span("fv-kw", "async")},
        {"sample.json", Span("fv-attr", "&quot;name&quot;")},
        {"sample.sql", Span("fv-kw", "CREATE")},
        {"sample.sh", Span("fv-kw", "echo")},
        {"sample.cmake", Span("fv-kw", "add_library")},
        {"sample.md", Span("fv-kw", "## Usage")},
        {"sample.ini", Span("fv-kw", "[general]")},
        {"sample.toml", Span("fv-kw", "[package]")},
        {"Dockerfile", Span("fv-cmt", "# Build stage")},
        {"sample.ts", Span("fv-pre", "@Component")},
        {"sample.log", Span("fv-warn", "WARN")},
        {"sample.html", Span("fv-cmt", "&lt;!-- a comment\n       over two lines --&gt;")},
    };
    for (const auto &[file, piece] : expectations) {
        std::string text = ReadFixture(file);
        // The language comes from detection rather than from a table, so a file detected wrongly
        // can also show up here as a missing piece.
        VStringA html =
            FVHighlightToHtml(VStringA(text.c_str()), FVDetectLanguage(file, text.c_str()).CStr(), 0);
        EXPECT_NE(nullptr, strstr(html.CStr(), piece.c_str())) << file << " lacks " << piece;
    }
}

} // namespace
