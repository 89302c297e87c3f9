// The language table, detection by file name and content, and the table's JSON form.
#include "Apps/Folvia/core/FVLanguage.h"

#include <cstring>

#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VPath.h"

namespace {

// The table order matters: detection by extension takes the first row whose list holds the extension.
const FVLanguage kLanguages[kFVLanguageCount] = {
    {"plaintext", "Plain Text (纯文本)", "", "", "", ".txt;.text"},
    {"cpp", "C++", "//", "/*", "*/", ".cpp;.cc;.cxx;.hpp;.hh;.hxx;.h;.ipp;.inl"},
    {"c", "C", "//", "/*", "*/", ".c"},
    {"python", "Python", "#", "", "", ".py;.pyw;.pyi"},
    {"javascript", "JavaScript", "//", "/*", "*/", ".js;.mjs;.cjs;.jsx"},
    {"typescript", "TypeScript", "//", "/*", "*/", ".ts;.tsx"},
    {"rust", "Rust", "//", "/*", "*/", ".rs"},
    {"go", "Go", "//", "/*", "*/", ".go"},
    {"java", "Java", "//", "/*", "*/", ".java"},
    {"csharp", "C#", "//", "/*", "*/", ".cs"},
    {"html", "HTML", "", "<!--", "-->", ".html;.htm;.xhtml;.vue"},
    {"css", "CSS / SCSS", "//", "/*", "*/", ".css;.scss;.less"},
    {"json", "JSON", "", "", "", ".json;.jsonc;.jsonl"},
    {"xml", "XML / SVG", "", "<!--", "-->", ".xml;.svg;.plist;.rc;.iss;.csproj;.vcxproj"},
    {"yaml", "YAML", "#", "", "", ".yml;.yaml"},
    {"toml", "TOML", "#", "", "", ".toml"},
    {"ini", "INI / Config", ";", "", "", ".ini;.cfg;.conf;.properties;.editorconfig"},
    {"sql", "SQL", "--", "/*", "*/", ".sql"},
    {"shell", "Shell / Bash", "#", "", "", ".sh;.bash;.zsh;.env"},
    {"powershell", "PowerShell / Batch", "#", "", "", ".ps1;.psm1;.bat;.cmd"},
    {"cmake", "CMake", "#", "", "", ".cmake;cmakelists.txt"},
    {"markdown", "Markdown", "", "<!--", "-->", ".md;.markdown;.mdx"},
    {"lua", "Lua", "--", "--[[", "]]", ".lua"},
    {"dockerfile", "Dockerfile", "#", "", "", "dockerfile;.dockerfile"},
    {"log", "Log File (日志)", "#", "", "", ".log;.out;.err;.trace"},
};

// File names that decide the language by themselves, compared whole and ASCII case-insensitively.
struct SpecialName {
    const char *name;
    // An index into kLanguages. DetectByName hands it on unchanged and RowId uses it as a
    // subscript, so it must be a real row and not kFVLangUnknown.
    int row;
};
const SpecialName kSpecialNames[] = {
    {"CMakeLists.txt", kFVLangCmake}, {"Dockerfile", kFVLangDockerfile}, {"Containerfile", kFVLangDockerfile},
    {"Makefile", kFVLangShell},       {"GNUmakefile", kFVLangShell},
};

// How much of a shebang line is examined, and how far past an opening bracket JSON detection looks.
constexpr int kShebangMaxBytes = 120;
// Counted from the byte after the bracket: with the bracket at p[0], the bytes examined are p[1]
// to p[63].
constexpr int kJsonLookAheadBytes = 63;

// Does no range check, so |row| must be 0..kFVLanguageCount-1. FVDetectLanguage ensures this by
// testing the name's row for -1 first, and DetectByContent falls back to the plaintext row.
VStringA RowId(int row) {
    return VStringA(kLanguages[row].id);
}

// FindExtensionRow returns the first row whose list holds the |length| bytes at |ext| (ASCII case folded), or
// -1.
int FindExtensionRow(const char *ext, int length) {
    for (int row = 0; row < kFVLanguageCount; ++row) {
        const char *entry = kLanguages[row].extensions;
        while (*entry) {
            const char *end = strchr(entry, ';');
            // The last entry of a list has no ';' after it, so its length runs to the end of the
            // string.
            int entryLength = end ? (int)(end - entry) : (int)strlen(entry);
            // Lengths are compared first so that an entry matches only as a whole. For ".c", the
            // entry ".cc" of the cpp row has length 3 against 2 and is passed over, and the search
            // goes on to the c row.
            if (entryLength == length && VAsciiEqualNoCase(entry, ext, length))
                return row;
            if (!end)
                break;
            entry = end + 1;
        }
    }
    return -1;
}

// DetectByName returns the row the base name |base| decides, or -1.
int DetectByName(const char *base) {
    // Whole names go before the extension: "CMakeLists.txt" ends in ".txt" and would otherwise be
    // taken as plain text.
    for (const SpecialName &special : kSpecialNames) {
        if (VAsciiEqualsNoCase(base, special.name))
            return special.row;
    }
    // The last dot counts, so "a.test.py" is looked up as ".py". A name that is all extension
    // works too: ".env" is looked up whole and found in the shell row.
    const char *dot = strrchr(base, '.');
    // With no dot, or with nothing after the last one, the name decides nothing and the content is
    // examined instead.
    if (!dot || !dot[1])
        return -1;
    return FindExtensionRow(dot, (int)strlen(dot));
}

// Compares case-sensitively. A text shorter than the prefix differs at its terminator, where
// strncmp stops, so short documents need no length check.
bool StartsWith(const char *text, const char *prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// ShebangRow returns the row a shebang line decides, or -1; |line| points behind "#!".
int ShebangRow(const char *line) {
    char lowered[kShebangMaxBytes + 1];
    int n = 0;
    // Stops at the line's end, the document's end or the size limit, whichever comes first. The
    // buffer has one byte more than the limit for the terminator.
    while (n < kShebangMaxBytes && line[n] && line[n] != '\n') {
        lowered[n] = (char)VAsciiLower((unsigned char)line[n]);
        ++n;
    }
    lowered[n] = 0;
    // The tests are plain substring searches, so their order matters. "sh" is the loosest and
    // comes after python and node: "/usr/share/bin/python3" contains "sh" in "share" but is
    // decided as Python here.
    if (strstr(lowered, "python"))
        return kFVLangPython;
    if (strstr(lowered, "node") || strstr(lowered, "deno"))
        return kFVLangJavascript;
    if (strstr(lowered, "bash") || strstr(lowered, "sh") || strstr(lowered, "zsh"))
        return kFVLangShell;
    if (strstr(lowered, " lua"))
        return kFVLangLua;
    return -1;
}

// DetectByContent returns the row the first bytes of a document decide ("plaintext" when none does).
int DetectByContent(const char *content) {
    if (!content)
        return kFVLangPlaintext;
    const char *p = content;
    // Only spaces and tabs are skipped. A document that begins with a line break matches none of
    // the openings below and ends as plain text.
    while (*p == ' ' || *p == '\t')
        ++p;
    if (p[0] == '#' && p[1] == '!') {
        int row = ShebangRow(p + 2);
        // A shebang line settles the matter: when its interpreter is not recognized the result is
        // plain text, and the later tests are not tried. The -1 is replaced here because the
        // caller uses the result as a table index.
        return row >= 0 ? row : kFVLangPlaintext;
    }
    if (StartsWith(p, "<?xml") || StartsWith(p, "<svg"))
        return kFVLangXml;
    if (StartsWith(p, "<!DOCTYPE html") || StartsWith(p, "<html"))
        return kFVLangHtml;
    if (*p != '[' && *p != '{')
        return kFVLangPlaintext;
    // The first byte after the bracket that is not white space decides. For { "a": 1} the space at
    // p[1] is skipped and the quote at p[2] gives JSON; for [1, 2] the digit at p[1] gives plain
    // text, as does the closing bracket of an empty {}.
    for (int i = 1; i <= kJsonLookAheadBytes && p[i]; ++i) {
        char c = p[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        return c == '"' ? kFVLangJson : kFVLangPlaintext;
    }
    return kFVLangPlaintext;
}

} // namespace

const FVLanguage *FVLanguageAt(int row) {
    if (row < 0 || row >= kFVLanguageCount)
        return nullptr;
    // Points into the constant table, so the caller must not free it and it stays valid for the
    // whole run.
    return &kLanguages[row];
}

int FVLanguageFind(const char *id) {
    if (!id || !*id)
        return kFVLangUnknown;
    for (int row = 0; row < kFVLanguageCount; ++row) {
        if (VAsciiEqualsNoCase(id, kLanguages[row].id))
            return row;
    }
    return kFVLangUnknown;
}

VStringA FVDetectLanguage(const char *path, const char *content) {
    if (path && *path) {
        const char *base = path;
        for (const char *p = path; *p; ++p) {
            // Moves past each separator in turn, so |base| ends behind the last one. A path that
            // ends in a separator leaves it empty, and the content decides.
            if (VPathIsSeparator(*p))
                base = p + 1;
        }
        if (*base) {
            int row = DetectByName(base);
            if (row >= 0)
                return RowId(row);
        }
    }
    return RowId(DetectByContent(content));
}

const char *FVLanguageDisplayName(const char *id) {
    int row = FVLanguageFind(id);
    // An unknown id is -1 here and must be replaced before it indexes the table.
    return kLanguages[row < 0 ? kFVLangPlaintext : row].name;
}

// Membership is listed by hand and not derived from the comment delimiters: SQL belongs although
// its line comment is "--", and JSON although it has none. A new row is outside the family until
// it gets a case here.
bool FVIsCLikeRow(int row) {
    switch (row) {
    case kFVLangCpp:
    case kFVLangC:
    case kFVLangJavascript:
    case kFVLangTypescript:
    case kFVLangRust:
    case kFVLangGo:
    case kFVLangJava:
    case kFVLangCsharp:
    case kFVLangCss:
    case kFVLangSql:
    case kFVLangJson:
        return true;
    default:
        return false;
    }
}

// Also a fixed list: INI is in it with ";" as its table prefix, while the log row has "#" and is
// not.
bool FVIsHashCommentRow(int row) {
    switch (row) {
    case kFVLangPython:
    case kFVLangYaml:
    case kFVLangToml:
    case kFVLangShell:
    case kFVLangPowershell:
    case kFVLangCmake:
    case kFVLangDockerfile:
    case kFVLangIni:
        return true;
    default:
        return false;
    }
}

bool FVIsCLikeLanguage(const char *id) {
    return FVIsCLikeRow(FVLanguageFind(id));
}

bool FVIsHashCommentLanguage(const char *id) {
    return FVIsHashCommentRow(FVLanguageFind(id));
}

VStringA FVLanguagesJson() {
    // Keys and values are paired by position, so this order must match that of |values| below.
    static const char *const kKeys[] = {"id", "name", "lineComment", "blockStart", "blockEnd", "extensions"};
    VJsonWriter json;
    VJsonWriter::BeginArray(&json);
    for (int row = 0; row < kFVLanguageCount; ++row) {
        const FVLanguage &lang = kLanguages[row];
        const char *values[] = {lang.id,         lang.name,     lang.lineComment,
                                lang.blockStart, lang.blockEnd, lang.extensions};
        // Checks only that the two lists are equally long. Two swapped entries would still compile
        // and put a value under the wrong key.
        static_assert(sizeof values / sizeof values[0] == sizeof kKeys / sizeof kKeys[0], "a value per key");
        VJsonWriter::BeginObject(&json);
        for (size_t k = 0; k < sizeof kKeys / sizeof kKeys[0]; ++k)
            VJsonWriter::FieldString(&json, kKeys[k], values[k]);
        VJsonWriter::EndObject(&json);
    }
    VJsonWriter::EndArray(&json);
    // When the writer has flagged a failure the result is an empty string, so the caller never
    // receives a partial array.
    return json.failed ? VStringA() : json.text;
}
