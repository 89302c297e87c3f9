// Outline and fold scans: per-line symbol rules for each language family, heading sections for Markdown, and
// bracket blocks (with strings and line comments skipped) for everything else.
#include "Apps/Folvia/core/FVOutline.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "Apps/Folvia/core/FVJsonWriter.h"
#include "Apps/Folvia/core/FVLanguage.h"
#include "velora/VClasses/Base/VJsonWriter.h"

namespace {

// Deepest Markdown heading level, and how many nested headings the fold scan tracks.
constexpr int kMaxHeadingLevel = 6;
constexpr int kMaxOpenHeadings = 8;
// How many nested bracket blocks the fold scan tracks; deeper openers are ignored.
constexpr int kMaxOpenBlocks = 64;
// JSON keys deeper than this indentation (a TAB counting 2) are not outline entries.
constexpr int kJsonKeyMaxIndent = 4;
// C-like function definitions must not be indented more than this (a TAB counting 4).
constexpr int kFunctionMaxIndent = 4;
// A SQL line must be at least this long to be listed as a table.
constexpr int kSqlCreateMinLength = 8;

bool IsTrimByte(unsigned char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

bool IsIdentByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// Trim returns the view without leading and trailing whitespace (bytes 9-13 and space).
std::string_view Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsTrimByte((unsigned char)s[b]))
        ++b;
    while (e > b && IsTrimByte((unsigned char)s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

VStringA ToString(std::string_view s) {
    return VStringA(s.data(), (int)s.size());
}

// Indentation measures the leading spaces and TABs of |line|, a TAB counting |tabWidth|.
int Indentation(std::string_view line, int tabWidth) {
    int width = 0;
    for (char c : line) {
        if (c == ' ')
            width += 1;
        else if (c == '\t')
            width += tabWidth;
        else
            break;
    }
    return width;
}

// IdentRun returns the leading run of identifier bytes of |s|.
std::string_view IdentRun(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && IsIdentByte((unsigned char)s[n]))
        ++n;
    return s.substr(0, n);
}

// NameBefore returns the run of identifier bytes (and |extra| bytes) that ends at |end| of |s|, after
// stepping back over spaces; |start| receives where the run begins.
std::string_view NameBefore(std::string_view s, size_t end, const char *extra, size_t *start) {
    while (end > 0 && s[end - 1] == ' ')
        --end;
    size_t b = end;
    while (b > 0 && (IsIdentByte((unsigned char)s[b - 1]) || strchr(extra, s[b - 1])))
        --b;
    if (start)
        *start = b;
    return s.substr(b, end - b);
}

struct SymbolSink {
    FVSymbol *symbols;
    int max;
    int count;

    void Add(std::string_view name, const char *kind, int line, const VStringA &signature) {
        FVSymbol &symbol = symbols[count++];
        symbol.name = ToString(name);
        symbol.kind = VStringA(kind);
        symbol.line = line;
        symbol.signature = signature;
    }
};

void MarkdownSymbol(SymbolSink &sink, std::string_view t, int line) {
    size_t hashes = 0;
    while (hashes < t.size() && t[hashes] == '#')
        ++hashes;
    if (hashes < 1 || hashes > kMaxHeadingLevel || hashes >= t.size() || t[hashes] != ' ')
        return;
    std::string_view name = Trim(t.substr(hashes + 1));
    if (name.empty())
        return;
    char signature[8];
    snprintf(signature, sizeof signature, "H%d", (int)hashes);
    sink.Add(name, "heading", line, VStringA(signature));
}

void SectionSymbol(SymbolSink &sink, std::string_view t, int line) {
    if (t[0] != '[')
        return;
    size_t close = t.find(']');
    if (close == std::string_view::npos || close < 2)
        return;
    sink.Add(t.substr(1, close - 1), "section", line, ToString(t));
}

void PythonSymbol(SymbolSink &sink, std::string_view t, int line) {
    const char *kind = "function";
    size_t skip;
    if (t.starts_with("class "))
        skip = 6, kind = "class";
    else if (t.starts_with("def "))
        skip = 4;
    else if (t.starts_with("async def "))
        skip = 10;
    else
        return;
    std::string_view rest = t.substr(skip);
    while (!rest.empty() && rest[0] == ' ')
        rest.remove_prefix(1);
    std::string_view name = IdentRun(rest);
    if (!name.empty())
        sink.Add(name, kind, line, ToString(t));
}

void JsonSymbol(SymbolSink &sink, std::string_view raw, std::string_view t, int line) {
    if (Indentation(raw, 2) > kJsonKeyMaxIndent || t[0] != '"')
        return;
    size_t close = t.find('"', 1);
    if (close == std::string_view::npos || close < 2 || close == t.size() - 1)
        return;
    if (t.find(':', close + 1) == std::string_view::npos)
        return;
    sink.Add(t.substr(1, close - 1), "key", line, ToString(t));
}

void SqlSymbol(SymbolSink &sink, std::string_view t, int line) {
    if (t.size() < kSqlCreateMinLength || !(t.starts_with("CREATE ") || t.starts_with("create ")))
        return;
    sink.Add(t, "table", line, ToString(t));
}

bool StartsWithAny(std::string_view t, std::initializer_list<std::string_view> prefixes) {
    for (std::string_view prefix : prefixes) {
        if (t.starts_with(prefix))
            return true;
    }
    return false;
}

void CLikeSymbol(SymbolSink &sink, std::string_view raw, std::string_view t, int line) {
    if (StartsWithAny(t, {"class ", "struct ", "interface ", "enum "})) {
        bool hasSemicolon = t.find(';') != std::string_view::npos;
        bool hasBrace = t.find('{') != std::string_view::npos;
        if (hasSemicolon && !hasBrace)
            return;
        std::string_view rest = Trim(t.substr(t.find(' ') + 1));
        if (rest.starts_with("VAPI "))
            rest = Trim(rest.substr(5));
        std::string_view name = IdentRun(rest);
        if (!name.empty())
            sink.Add(name, t.starts_with("struct ") ? "struct" : "class", line, ToString(t));
        return;
    }
    if (StartsWithAny(t, {"function ", "fn ", "pub fn ", "func "})) {
        size_t open = t.find('(');
        if (open == std::string_view::npos)
            return;
        std::string_view name = NameBefore(t, open, ":", nullptr);
        if (!name.empty())
            sink.Add(name, "function", line, ToString(t));
        return;
    }
    if (StartsWithAny(t, {"#", "*", "/", "}", "if", "for", "while", "switch", "return", "else"}))
        return;
    if (Indentation(raw, 4) > kFunctionMaxIndent || t.back() == ';')
        return;
    size_t open = t.find('(');
    size_t close = t.find(')');
    if (open == std::string_view::npos || open < 2 || close == std::string_view::npos || close < open)
        return;
    size_t start = 0;
    std::string_view name = NameBefore(t, open, ":~", &start);
    if (name.empty())
        return;
    if (start <= 1 && name.find("::") == std::string_view::npos)
        return;
    sink.Add(name, "function", line, ToString(t));
}

void ScanSymbolLine(SymbolSink &sink, int row, std::string_view raw, int line) {
    std::string_view t = Trim(raw);
    if (t.empty())
        return;
    switch (row) {
    case kFVLangMarkdown:
        MarkdownSymbol(sink, t, line);
        return;
    case kFVLangIni:
    case kFVLangToml:
        SectionSymbol(sink, t, line);
        return;
    case kFVLangPython:
        PythonSymbol(sink, t, line);
        return;
    case kFVLangJson:
        JsonSymbol(sink, raw, t, line);
        return;
    case kFVLangSql:
        SqlSymbol(sink, t, line);
        return;
    default:
        break;
    }
    if (FVIsCLikeRow(row))
        CLikeSymbol(sink, raw, t, line);
}

// Fold scans.

struct FoldSink {
    FVFoldRange *folds;
    int max;
    int count;

    bool Full() const { return count >= max; }
    void Add(int startLine, int endLine, int level, const VStringA &summary) {
        if (Full())
            return;
        FVFoldRange &fold = folds[count++];
        fold.startLine = startLine;
        fold.endLine = endLine;
        fold.level = level;
        fold.summary = summary;
    }
};

void MarkdownFolds(FoldSink &sink, std::string_view text) {
    struct Heading {
        int line;
        int level;
        VStringA summary;
    };
    Heading open[kMaxOpenHeadings];
    int depth = 0;
    int line = 0;
    size_t start = 0;
    while (start <= text.size() && !sink.Full()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view raw = text.substr(start, end - start);
        ++line;
        int hashes = 0;
        while (hashes < (int)raw.size() && raw[hashes] == '#')
            ++hashes;
        if (hashes >= 1 && hashes <= kMaxHeadingLevel) {
            while (depth > 0 && open[depth - 1].level >= hashes) {
                const Heading &h = open[--depth];
                if (line - 1 > h.line)
                    sink.Add(h.line, line - 1, h.level - 1, h.summary);
            }
            if (depth < kMaxOpenHeadings)
                open[depth++] = Heading{line, hashes, ToString(Trim(raw))};
        }
        if (lf == std::string_view::npos)
            break;
        start = lf + 1;
    }
    const int lastLine = line;
    while (depth > 0) {
        const Heading &h = open[--depth];
        if (h.line < lastLine)
            sink.Add(h.line, lastLine, h.level - 1, h.summary);
    }
}

bool SquareOpensBlock(int row) {
    return row == kFVLangJson || row == kFVLangJavascript || row == kFVLangTypescript ||
           row == kFVLangPython || row == kFVLangYaml || row == kFVLangToml;
}

// LineSummary returns the trimmed text from |lineStart| up to the next LF or CR.
VStringA LineSummary(std::string_view text, size_t lineStart) {
    size_t end = lineStart;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r')
        ++end;
    return ToString(Trim(text.substr(lineStart, end - lineStart)));
}

void BracketFolds(FoldSink &sink, std::string_view text, int row) {
    struct Block {
        int line;
        char bracket;
        VStringA summary;
    };
    Block open[kMaxOpenBlocks];
    int depth = 0;
    const bool square = SquareOpensBlock(row);
    int line = 1;
    size_t lineStart = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n && !sink.Full(); ++i) {
        char c = text[i];
        if (c == '\n') {
            ++line;
            lineStart = i + 1;
            continue;
        }
        if (c == '"' || c == '\'') {
            size_t j = i + 1;
            while (j < n && text[j] != c && text[j] != '\n') {
                if (text[j] == '\\' && j + 1 < n && text[j + 1] != '\n')
                    ++j;
                ++j;
            }
            // Stop on the closing quote, or just before the LF that ends an unclosed string so it is counted.
            i = (j < n && text[j] == c) ? j : j - 1;
            continue;
        }
        if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            size_t lf = text.find('\n', i);
            i = (lf == std::string_view::npos ? n : lf) - 1;
            continue;
        }
        if (c == '{' || (square && c == '[')) {
            if (depth < kMaxOpenBlocks) {
                open[depth] = Block{line, c, LineSummary(text, lineStart)};
                ++depth;
            }
            continue;
        }
        if (c == '}' || (square && c == ']')) {
            char opener = c == '}' ? '{' : '[';
            if (depth == 0 || open[depth - 1].bracket != opener)
                continue;
            const Block &b = open[--depth];
            if (b.line < line)
                sink.Add(b.line, line, depth, b.summary);
        }
    }
}

} // namespace

int FVExtractSymbols(const VStringA &text, const char *langId, FVSymbol *symbols, int maxSymbols) {
    if (text.GetLength() <= 0 || !symbols || maxSymbols < 1)
        return 0;
    int row = (langId && *langId) ? FVLanguageFind(langId) : kFVLangPlaintext;
    SymbolSink sink{symbols, maxSymbols, 0};
    std::string_view all(text.CStr(), (size_t)text.GetLength());
    int line = 0;
    size_t start = 0;
    while (sink.count < sink.max) {
        size_t lf = all.find('\n', start);
        size_t end = lf == std::string_view::npos ? all.size() : lf;
        std::string_view raw = all.substr(start, end - start);
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        ScanSymbolLine(sink, row, raw, ++line);
        if (lf == std::string_view::npos)
            break;
        start = lf + 1;
    }
    return sink.count;
}

void FVAppendSymbolsJson(VJsonWriter *out, const FVSymbol *symbols, int count) {
    VJsonWriter::BeginArray(out);
    for (int i = 0; symbols && i < count; ++i) {
        const FVSymbol &s = symbols[i];
        VJsonWriter::BeginObject(out);
        VJsonWriter::FieldString(out, "name", s.name.CStr());
        VJsonWriter::FieldString(out, "kind", s.kind.CStr());
        VJsonWriter::FieldInt(out, "line", s.line);
        VJsonWriter::FieldString(out, "signature", s.signature.CStr());
        VJsonWriter::EndObject(out);
    }
    VJsonWriter::EndArray(out);
}

VStringA FVSymbolsJson(const FVSymbol *symbols, int count) {
    VJsonWriter out;
    FVAppendSymbolsJson(&out, symbols, count);
    return out.failed ? VStringA() : out.text;
}

int FVComputeFolds(const VStringA &text, const char *langId, FVFoldRange *folds, int maxFolds) {
    if (text.GetLength() <= 0 || !folds || maxFolds < 1)
        return 0;
    int row = (langId && *langId) ? FVLanguageFind(langId) : kFVLangPlaintext;
    FoldSink sink{folds, maxFolds, 0};
    std::string_view all(text.CStr(), (size_t)text.GetLength());
    if (row == kFVLangMarkdown)
        MarkdownFolds(sink, all);
    else
        BracketFolds(sink, all, row);
    return sink.count;
}

void FVAppendFoldsJson(VJsonWriter *out, const FVFoldRange *folds, int count) {
    VJsonWriter::BeginArray(out);
    for (int i = 0; folds && i < count; ++i) {
        const FVFoldRange &f = folds[i];
        VJsonWriter::BeginObject(out);
        VJsonWriter::FieldInt(out, "startLine", f.startLine);
        VJsonWriter::FieldInt(out, "endLine", f.endLine);
        VJsonWriter::FieldInt(out, "start_line", f.startLine);
        VJsonWriter::FieldInt(out, "end_line", f.endLine);
        VJsonWriter::FieldInt(out, "level", f.level);
        VJsonWriter::FieldString(out, "summary", f.summary.CStr());
        VJsonWriter::EndObject(out);
    }
    VJsonWriter::EndArray(out);
}

VStringA FVFoldsJson(const FVFoldRange *folds, int count) {
    VJsonWriter out;
    FVAppendFoldsJson(&out, folds, count);
    return out.failed ? VStringA() : out.text;
}
