// The one-pass highlighter: token rules per language, keyword tables with a constant hash, HTML escaping, and
// the log-line colouring.
#include "Apps/Folvia/core/FVHighlight.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "velora/VClasses/Base/VAscii.h"
#include "Apps/Folvia/core/FVLanguage.h"

namespace {

// Longest leading date-and-time run of a log line.
constexpr int kLogTimestampMaxBytes = 29;
// A log line must be at least this long before its start may be read as a date.
constexpr int kLogTimestampMinLine = 10;
// Largest output reserved up front; the string grows by itself beyond it.
constexpr int64_t kMaxReserve = 0x7FFFFFFE;

// AppendSpan writes these names into the class attribute unescaped, so they may hold no quote or
// markup character. One class serves several tokens: kClassKeyword also colours Markdown headings,
// section headers and markup tags, kClassNumber the timestamp of a log line, and kClassComment the
// words DEBUG and TRACE.
constexpr std::string_view kClassKeyword = "fv-kw";
constexpr std::string_view kClassType = "fv-type";
constexpr std::string_view kClassFunction = "fv-fn";
constexpr std::string_view kClassString = "fv-str";
constexpr std::string_view kClassAttribute = "fv-attr";
constexpr std::string_view kClassNumber = "fv-num";
constexpr std::string_view kClassComment = "fv-cmt";
constexpr std::string_view kClassPreprocessor = "fv-pre";
constexpr std::string_view kClassError = "fv-err";
constexpr std::string_view kClassWarning = "fv-warn";
constexpr std::string_view kClassInfo = "fv-info";

// Keyword tables. Each is looked up through a constant open-addressing hash built at compile time.

constexpr std::string_view kCLikeKeywords[] = {
    "if",        "else",     "for",       "while",    "do",        "switch",     "case",     "default",
    "break",     "continue", "return",    "goto",     "try",       "catch",      "throw",    "new",
    "delete",    "class",    "struct",    "union",    "enum",      "namespace",  "template", "typename",
    "public",    "private",  "protected", "virtual",  "override",  "final",      "static",   "const",
    "constexpr", "volatile", "inline",    "explicit", "friend",    "operator",   "sizeof",   "typedef",
    "using",     "import",   "export",    "package",  "interface", "implements", "extends",  "super",
    "this",      "self",     "fn",        "func",     "function",  "let",        "var",      "val",
    "mut",       "impl",     "trait",     "pub",      "mod",       "use",        "crate",    "match",
    "async",     "await",    "yield",     "defer",    "go",        "chan",       "select",   "fallthrough",
};

// Holds literals such as true and null beside the type names. HighlightCode asks the keyword table
// first, so a word found in both tables is coloured as a keyword.
constexpr std::string_view kTypeWords[] = {
    "void",     "bool",   "char",      "short",   "int",      "long",    "float",   "double",   "signed",
    "unsigned", "size_t", "int8_t",    "int16_t", "int32_t",  "int64_t", "uint8_t", "uint16_t", "uint32_t",
    "uint64_t", "string", "String",    "Object",  "Array",    "Promise", "Map",     "Set",      "Vec",
    "Option",   "Result", "i8",        "i16",     "i32",      "i64",     "u8",      "u16",      "u32",
    "u64",      "usize",  "isize",     "f32",     "f64",      "str",     "VVoid",   "VBool",    "VChar",
    "VWChar",   "VByte",  "VInt16",    "VUInt16", "VInt32",   "VUInt32", "VInt64",  "VUInt64",  "VFloat",
    "VDouble",  "VSizeT", "VCStr",     "VString", "VStringA", "VBuffer", "true",    "false",    "null",
    "nullptr",  "NULL",   "undefined", "None",    "True",     "False",   "nil",
};

constexpr std::string_view kPythonKeywords[] = {
    "def",      "class",  "if",     "elif",  "else",  "for",   "while", "break", "continue",
    "return",   "yield",  "import", "from",  "as",    "pass",  "raise", "try",   "except",
    "finally",  "with",   "lambda", "and",   "or",    "not",   "in",    "is",    "global",
    "nonlocal", "assert", "del",    "async", "await", "match", "case",
};

// Upper case here, but the set built from it ignores case, so "select" matches too. NULL has to be
// in this table because SQL rows get no type table.
constexpr std::string_view kSqlKeywords[] = {
    "SELECT",     "FROM",    "WHERE", "INSERT", "INTO",     "VALUES",   "UPDATE",  "SET",   "DELETE",
    "CREATE",     "TABLE",   "DROP",  "ALTER",  "INDEX",    "VIEW",     "JOIN",    "INNER", "LEFT",
    "RIGHT",      "FULL",    "ON",    "GROUP",  "BY",       "ORDER",    "ASC",     "DESC",  "HAVING",
    "LIMIT",      "OFFSET",  "UNION", "ALL",    "AS",       "DISTINCT", "AND",     "OR",    "NOT",
    "NULL",       "IS",      "IN",    "EXISTS", "BETWEEN",  "LIKE",     "PRIMARY", "KEY",   "FOREIGN",
    "REFERENCES", "DEFAULT", "BEGIN", "COMMIT", "ROLLBACK",
};

constexpr std::string_view kShellKeywords[] = {
    "if",    "then",  "else",   "elif",     "fi",     "for",  "in",     "do",    "done",     "while",
    "until", "case",  "esac",   "function", "return", "exit", "export", "local", "readonly", "set",
    "unset", "shift", "source", "echo",     "printf", "cd",   "pwd",    "test",  "sudo",
};

// The scan looks here before it tests for a following '(', so "set(" becomes a keyword, while a
// command missing from the table is coloured as a function call.
constexpr std::string_view kCmakeCommands[] = {
    "cmake_minimum_required",
    "project",
    "add_executable",
    "add_library",
    "target_link_libraries",
    "target_include_directories",
    "target_compile_options",
    "target_compile_definitions",
    "set",
    "option",
    "if",
    "elseif",
    "else",
    "endif",
    "foreach",
    "endforeach",
    "while",
    "endwhile",
    "function",
    "endfunction",
    "macro",
    "endmacro",
    "include",
    "find_package",
    "add_subdirectory",
    "add_custom_command",
    "add_test",
    "set_tests_properties",
    "install",
    "message",
    "file",
    "string",
    "list",
};

// Slots of every keyword hash; a power of two well above twice the largest table.
constexpr int kKeywordSlots = 256;

constexpr unsigned char LowerByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c;
}

// Reads just the first, middle and last byte, so |length| must be at least 1. Case is folded for
// every table, which lets both kinds of set share the hash; a case-sensitive set tells words apart
// in the later comparison. "if" gives 2*131 + 105*31 + 102*7 + 102*3 = 4537, and 4537 & 255 is
// slot 185.
constexpr unsigned KeywordHash(const char *p, size_t length) {
    unsigned h = (unsigned)length * 131u;
    h += LowerByte((unsigned char)p[0]) * 31u;
    h += LowerByte((unsigned char)p[length - 1]) * 7u;
    h += LowerByte((unsigned char)p[length / 2]) * 3u;
    return h & (kKeywordSlots - 1);
}

// KeywordSet is one table with its hash; every slot holds a word index + 1, or 0 when empty.
struct KeywordSet {
    // Not owned: it points at the static word table, which must outlive the set.
    const std::string_view *words;
    bool ignoreCase;
    // A byte is wide enough because MakeKeywordSet accepts at most 127 words, so index + 1 stays
    // below 256.
    std::array<uint8_t, kKeywordSlots> slots;

    // Linear probing from the hash slot with the same step as MakeKeywordSet. The first empty slot
    // proves the word absent, and there always is one because less than half of the slots are
    // filled. |length| must be at least 1, as KeywordHash requires.
    bool Contains(const char *p, int length) const {
        for (unsigned h = KeywordHash(p, (size_t)length);; h = (h + 1) & (kKeywordSlots - 1)) {
            int entry = slots[h];
            if (!entry)
                return false;
            const std::string_view &word = words[entry - 1];
            // Equal lengths are settled first, so the comparison below reads neither the table
            // word nor the input past its end.
            if ((int)word.size() != length)
                continue;
            if (ignoreCase ? VAsciiEqualNoCase(word.data(), p, length) : memcmp(word.data(), p, length) == 0)
                return true;
        }
    }
};

template <size_t N> constexpr KeywordSet MakeKeywordSet(const std::string_view (&words)[N], bool ignoreCase) {
    // Besides keeping probe runs short, this bound guarantees the empty slot that ends the loops
    // here and in Contains, and it keeps i + 1 within a byte.
    static_assert(N * 2 < kKeywordSlots, "keyword hash too full");
    KeywordSet set{words, ignoreCase, {}};
    for (size_t i = 0; i < N; ++i) {
        unsigned h = KeywordHash(words[i].data(), words[i].size());
        // On a collision the word takes the next free slot, wrapping from 255 to 0. Nothing is
        // ever removed, so a chain has no gap that could stop a lookup early.
        while (set.slots[h])
            h = (h + 1) & (kKeywordSlots - 1);
        set.slots[h] = (uint8_t)(i + 1);
    }
    return set;
}

// The sets are compile-time constants, so they need no start-up order and no locking when several
// threads highlight at once.
constexpr KeywordSet kCLikeSet = MakeKeywordSet(kCLikeKeywords, false);
constexpr KeywordSet kTypeSet = MakeKeywordSet(kTypeWords, false);
constexpr KeywordSet kPythonSet = MakeKeywordSet(kPythonKeywords, false);
constexpr KeywordSet kSqlSet = MakeKeywordSet(kSqlKeywords, true);
constexpr KeywordSet kShellSet = MakeKeywordSet(kShellKeywords, false);
constexpr KeywordSet kCmakeSet = MakeKeywordSet(kCmakeCommands, true);

// Character classes (ASCII only; bytes of 0x80 and above are "other").
enum : uint8_t { kIdentStart = 1, kIdentChar = 2, kNumberChar = 4, kDigit = 8 };

// Builds the table behind Is. The number class is wide on purpose of one run: hex digits, '.', '_'
// and the letters L, U and X in both cases let 0xFFu, 1_000 and 1.5f each pass as one token. A
// sign is not in it, so 1e-5 gives two number spans with a plain '-' between them.
constexpr std::array<uint8_t, 256> MakeCharClasses() {
    std::array<uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        uint8_t bits = 0;
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        bool digit = c >= '0' && c <= '9';
        if (letter || c == '_' || c == '$')
            bits |= kIdentStart | kIdentChar;
        if (digit)
            bits |= kIdentChar | kDigit | kNumberChar;
        if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == '.' || c == '_' || c == 'L' ||
            c == 'U' || c == 'X' || c == 'l' || c == 'u' || c == 'x')
            bits |= kNumberChar;
        classes[c] = bits;
    }
    return classes;
}

constexpr std::array<uint8_t, 256> kCharClasses = MakeCharClasses();

// The unsigned parameter keeps the index within 0 to 255 even for bytes of 0x80 and above. With
// several bits in |bit|, one match is enough.
inline bool Is(unsigned char c, uint8_t bit) {
    return (kCharClasses[c] & bit) != 0;
}

// The literal lengths 13, 2 and 7 are byte counts and must change with their strings. |cls| goes
// out as it is; the token's text is escaped, with apostrophes left alone, which is enough for
// element text.
void AppendSpan(VStringA &out, std::string_view cls, const char *p, int length) {
    out.Append("<span class=\"", 13);
    out.Append(cls.data(), (int)cls.size());
    out.Append("\">", 2);
    FVAppendHtmlEscaped(out, p, length);
    out.Append("</span>", 7);
}

// LineEnd returns the offset of the next LF at or after |i|, or |n|.
int LineEnd(const char *p, int i, int n) {
    // |i| must not exceed |n|, or the length would wrap to a huge size_t. At |i| equal to |n|
    // nothing is searched and |n| is returned.
    const void *lf = memchr(p + i, '\n', (size_t)(n - i));
    return lf ? (int)((const char *)lf - p) : n;
}

// FindAfter returns the offset just behind the first |needle| found at or after |from|, or |n| when none.
int FindAfter(const char *p, int from, int n, std::string_view needle) {
    // Without this the subtraction below would go negative and become a huge length.
    if (from > n)
        return n;
    std::string_view hay(p + from, (size_t)(n - from));
    // The search runs across line ends, which is how a block comment or triple-quoted string
    // becomes one token over many lines.
    size_t at = hay.find(needle);
    return at == std::string_view::npos ? n : from + (int)at + (int)needle.size();
}

// NextNonBlank returns the first byte at or after |i| that is neither space nor TAB, or 0 at |n|.
unsigned char NextNonBlank(const char *p, int i, int n) {
    // Line ends are not skipped, so a '(' or ':' on the next line does not count for the token
    // before it.
    while (i < n && (p[i] == ' ' || p[i] == '\t'))
        ++i;
    return i < n ? (unsigned char)p[i] : 0;
}

// QuotedEnd returns the offset behind a string that opens at |i| with the quote p[i]: through the next equal
// quote (a backslash hides the byte behind it), stopping before an LF or at |n|.
int QuotedEnd(const char *p, int i, int n) {
    const char quote = p[i];
    int j = i + 1;
    while (j < n) {
        char c = p[j];
        // The LF is left to the caller, which needs to see it to mark a new line. An unclosed
        // quote therefore colours no more than the rest of its own line.
        if (c == '\n')
            return j;
        if (c == '\\') {
            if (j + 1 < n && p[j + 1] == '\n')
                return j + 1;
            // Skips the backslash and the byte it hides. For the six bytes "a\"b" j goes 1, 2, 4,
            // 5 and the result is 6. A backslash as the last byte moves j to n + 1, which is why
            // the function ends by returning |n| and not j.
            j += 2;
            continue;
        }
        ++j;
        if (c == quote)
            return j;
    }
    return n;
}

// Which keyword tables a language uses for identifiers.
struct IdentTables {
    // Never null, as HighlightCode uses it unchecked; |types| may be null and is tested there.
    const KeywordSet *keywords;
    const KeywordSet *types;
};

// Rows without a case of their own share the C-like and type tables. JSON is among them, which is
// how its true, false and null get the type colour.
IdentTables TablesFor(int row) {
    switch (row) {
    case kFVLangPython:
        return {&kPythonSet, &kTypeSet};
    case kFVLangSql:
        return {&kSqlSet, nullptr};
    case kFVLangShell:
    case kFVLangPowershell:
    case kFVLangDockerfile:
        return {&kShellSet, nullptr};
    case kFVLangCmake:
        return {&kCmakeSet, nullptr};
    default:
        return {&kCLikeSet, &kTypeSet};
    }
}

// HighlightCode runs the token scan over the |n| bytes at |p| for language row |row|.
void HighlightCode(VStringA &out, const char *p, int n, int row) {
    const bool markdown = row == kFVLangMarkdown;
    const bool iniOrToml = row == kFVLangIni || row == kFVLangToml;
    const bool cOrCpp = row == kFVLangCpp || row == kFVLangC;
    const bool markup = row == kFVLangXml || row == kFVLangHtml;
    const bool cLike = FVIsCLikeRow(row);
    const bool dashComment = row == kFVLangSql || row == kFVLangLua;
    const bool hashComment = FVIsHashCommentRow(row);
    const bool python = row == kFVLangPython;
    const bool json = row == kFVLangJson;
    const IdentTables tables = TablesFor(row);

    bool atLineStart = true;
    int i = 0;
    while (i < n) {
        const unsigned char c = (unsigned char)p[i];
        if (c == '\n') {
            out += '\n';
            atLineStart = true;
            ++i;
            continue;
        }
        // Blanks need no escaping and leave atLineStart as it is, so an indented "#include" still
        // counts as opening its line.
        if (c == ' ' || c == '\t' || c == '\r') {
            int j = i + 1;
            while (j < n && (p[j] == ' ' || p[j] == '\t' || p[j] == '\r'))
                ++j;
            out.Append(p + i, j - i);
            i = j;
            continue;
        }
        // Cleared before the rules run, so just the first token of a line sees it set. After a
        // block comment over several lines it stays false until the next LF.
        const bool lineStart = atLineStart;
        atLineStart = false;
        const unsigned char next = i + 1 < n ? (unsigned char)p[i + 1] : 0;
        int end = -1;
        std::string_view cls;

        // Covers one physical line: after a trailing backslash the next line is scanned as
        // ordinary code.
        if (lineStart && c == '#' && (markdown || cOrCpp)) {
            end = LineEnd(p, i, n);
            cls = markdown ? kClassKeyword : kClassPreprocessor;
        } else if (lineStart && c == '[' && iniOrToml) {
            // The search for ']' is held to this line. "[core] ; x" gives end 6, leaving the rest
            // for the comment rule; without a ']' the whole line is coloured.
            int lineEnd = LineEnd(p, i, n);
            const void *close = memchr(p + i, ']', (size_t)(lineEnd - i));
            end = close ? (int)((const char *)close - p) + 1 : lineEnd;
            cls = kClassKeyword;
        } else if ((markup || markdown) && c == '<' && i + 4 <= n && memcmp(p + i, "<!--", 4) == 0) {
            // Tested before the tag rule, which would otherwise end the comment at its first '>'
            // or LF. The search starts behind the four bytes of the opener.
            end = FindAfter(p, i + 4, n, "-->");
            cls = kClassComment;
        } else if (markup && c == '<') {
            // A tag still open at the line end is coloured up to there; its further lines go
            // through the other rules, where quoted attribute values become strings.
            int j = i + 1;
            while (j < n && p[j] != '>' && p[j] != '\n')
                ++j;
            end = (j < n && p[j] == '>') ? j + 1 : j;
            cls = kClassKeyword;
        } else if (cLike && c == '/' && next == '/') {
            end = LineEnd(p, i, n);
            cls = kClassComment;
        } else if (cLike && c == '/' && next == '*') {
            end = FindAfter(p, i + 2, n, "*/");
            cls = kClassComment;
        } else if ((dashComment && c == '-' && next == '-') || (hashComment && c == '#') ||
                   (iniOrToml && c == ';')) {
            end = LineEnd(p, i, n);
            cls = kClassComment;
        } else if (c == '"' || c == '\'' || c == '`') {
            // Must come before QuotedEnd, which would take the first two of three quotes for an
            // empty string.
            if (python && i + 2 < n && p[i + 1] == (char)c && p[i + 2] == (char)c) {
                // Not null-terminated, so the view below is given its length.
                const char triple[3] = {(char)c, (char)c, (char)c};
                end = FindAfter(p, i + 3, n, std::string_view(triple, 3));
            } else {
                end = QuotedEnd(p, i, n);
            }
            // A JSON string followed by ':' is a member name: in "a" : "b" the first gets the
            // attribute class and the second the string class.
            cls = (json && NextNonBlank(p, end, n) == ':') ? kClassAttribute : kClassString;
        } else if (Is(c, kDigit) || (c == '.' && Is(next, kDigit))) {
            // Also accepts a leading point, as in .5. Digits inside a name such as x2 never get
            // here, because the identifier rule takes the whole word.
            end = i + 1;
            while (end < n && Is((unsigned char)p[end], kNumberChar))
                ++end;
            cls = kClassNumber;
        } else if (c == '@' && Is(next, kIdentStart)) {
            end = i + 1;
            while (end < n && Is((unsigned char)p[end], kIdentChar))
                ++end;
            cls = kClassPreprocessor;
        } else if (Is(c, kIdentStart)) {
            end = i + 1;
            while (end < n && Is((unsigned char)p[end], kIdentChar))
                ++end;
            const int length = end - i;
            // Keywords and types are tried before the '(' test, so "if (" and "sizeof(" are not
            // coloured as function calls.
            if (tables.keywords->Contains(p + i, length))
                cls = kClassKeyword;
            else if (tables.types && tables.types->Contains(p + i, length))
                cls = kClassType;
            else if (NextNonBlank(p, end, n) == '(')
                cls = kClassFunction;
            else {
                // Copied without escaping, since identifier bytes are letters, digits, '_' and
                // '$', none of them special in HTML.
                out.Append(p + i, length);
                i = end;
                continue;
            }
        } else {
            // Runs of bytes no rule claims are copied escaped in one piece.
            int j = i + 1;
            while (j < n) {
                unsigned char d = (unsigned char)p[j];
                // No rule starts with a byte of 0x80 or above, so such bytes join the run and a
                // UTF-8 sequence stays whole; an ASCII byte ends the run to be tested by the
                // rules.
                if (d >= 0x80) {
                    ++j;
                    continue;
                }
                break;
            }
            FVAppendHtmlEscaped(out, p + i, j - i);
            i = j;
            continue;
        }
        AppendSpan(out, cls, p + i, end - i);
        i = end;
    }
}

bool IsLogWordStart(unsigned char c) {
    return Is(c, kIdentStart);
}

// LogWordClass returns the class of a severity word, or an empty view for any other word.
std::string_view LogWordClass(const char *p, int length) {
    // Exact and case-sensitive on the whole word: neither "Error" nor "ERRORS" has a class.
    std::string_view word(p, (size_t)length);
    if (word == "ERROR" || word == "FATAL" || word == "FAIL")
        return kClassError;
    if (word == "WARN" || word == "WARNING")
        return kClassWarning;
    if (word == "INFO" || word == "PASS")
        return kClassInfo;
    if (word == "DEBUG" || word == "TRACE")
        return kClassComment;
    return {};
}

bool IsLogTimestampByte(unsigned char c) {
    return Is(c, kDigit) || c == ' ' || c == '-' || c == '.' || c == '/' || c == ':' || c == 'T' || c == 'Z';
}

// IncompleteTail returns how many bytes at the end of the |n| bytes at |p| are the start of a UTF-8 sequence
// cut off at |n| (0 when the text ends on a sequence boundary).
int IncompleteTail(const char *p, int n) {
    int back = 0;
    // Steps back over continuation bytes (10xxxxxx), at most three, since a UTF-8 sequence has no
    // more of them.
    while (back < 3 && back < n && ((unsigned char)p[n - 1 - back] & 0xC0) == 0x80)
        ++back;
    if (back >= n)
        return 0;
    unsigned char lead = (unsigned char)p[n - 1 - back];
    // The lead byte tells the full length. For a text ending in E2 82, back is 1 and need is 3, so
    // 2 bytes are cut off; with AC behind them back is 2, need is not above 3, and the result is
    // 0.
    int need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return need > back + 1 ? back + 1 : 0;
}

} // namespace

void FVHighlightLog(VStringA &output, const char *line, int length) {
    if (!line || length <= 0)
        return;
    int i = 0;
    // The length test must come first, as it makes the reads of line[0] to line[4] valid. Those
    // five bytes are all timestamp bytes, so the span below is never empty.
    if (length >= kLogTimestampMinLine && Is((unsigned char)line[0], kDigit) &&
        Is((unsigned char)line[1], kDigit) && Is((unsigned char)line[2], kDigit) &&
        Is((unsigned char)line[3], kDigit) && (line[4] == '-' || line[4] == '/')) {
        int end = 0;
        while (end < length && end < kLogTimestampMaxBytes && IsLogTimestampByte((unsigned char)line[end]))
            ++end;
        AppendSpan(output, kClassNumber, line, end);
        i = end;
    }
    while (i < length) {
        unsigned char c = (unsigned char)line[i];
        if (c == '"' || c == '\'') {
            int j = i + 1;
            while (j < length && line[j] != (char)c)
                j += line[j] == '\\' ? 2 : 1;
            // A backslash near the end can carry j past |length|, and an unclosed quote runs up to
            // it; both end at |length|.
            int end = j < length ? j + 1 : length;
            AppendSpan(output, kClassString, line + i, end - i);
            i = end;
            continue;
        }
        if (IsLogWordStart(c)) {
            int end = i + 1;
            // The run takes in digits and '_', so ERROR_CODE is looked up as one word and stays
            // uncoloured.
            while (end < length && Is((unsigned char)line[end], kIdentChar))
                ++end;
            std::string_view cls = LogWordClass(line + i, end - i);
            if (cls.empty())
                output.Append(line + i, end - i);
            else
                AppendSpan(output, cls, line + i, end - i);
            i = end;
            continue;
        }
        // Bytes of a UTF-8 sequence pass here one at a time but land side by side in the output,
        // so the sequence stays intact.
        FVAppendHtmlEscaped(output, line + i, 1);
        ++i;
    }
}

VStringA FVHighlightToHtml(const VStringA &text, const char *langId, int maxBytes) {
    int n = text.GetLength();
    if (n <= 0)
        return VStringA("");
    bool cut = maxBytes > 0 && maxBytes < n;
    if (cut)
        n = maxBytes;
    const char *p = text.CStr();
    // Needed just for a cut text. With |maxBytes| 5 and four ASCII letters before a two-byte
    // character, the tail is 1, n drops to 4, and U+FFFD follows the four letters.
    const int tail = cut ? IncompleteTail(p, n) : 0;
    n -= tail;

    int row = (langId && *langId) ? FVLanguageFind(langId) : kFVLangPlaintext;
    VStringA out;
    // Most text passes unchanged; spans and entities add about half again for code.
    const int64_t estimate = (int64_t)n + n / 2 + 16;
    // Worked out in 64 bits because n + n/2 can exceed an int for very long texts. For n = 1000 it
    // reserves 1516 bytes.
    out.Reserve(estimate > kMaxReserve ? kMaxReserve : (int)estimate);
    if (row == kFVLangPlaintext) {
        FVAppendHtmlEscaped(out, p, n);
    } else if (row == kFVLangLog) {
        int start = 0;
        while (start < n) {
            int end = LineEnd(p, start, n);
            // The line is passed without its LF, which is written here instead. An empty line adds
            // just its LF, and a text ending in LF gets no extra line, because start then equals
            // n.
            FVHighlightLog(out, p + start, end - start);
            if (end < n)
                out += '\n';
            start = end + 1;
        }
    } else {
        HighlightCode(out, p, n, row);
    }
    // Added after whichever branch ran, so it stands outside every span; a tail of one to three
    // bytes becomes a single character.
    if (tail)
        out.Append("\xEF\xBF\xBD", 3);
    // Gives the caller an empty string in place of a null one, as for an empty text.
    if (out.IsNull())
        return VStringA("");
    return out;
}
