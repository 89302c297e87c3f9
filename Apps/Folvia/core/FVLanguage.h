// The editor's language table and language detection.
//
// Every document carries a language id (a lower-case word such as "cpp" or "markdown") that chooses its
// highlighting, outline, folding and comment prefix. This file holds the fixed table of the 25 languages the
// editor knows, detection of a document's language from its file name and, failing that, from its first
// bytes, display names, the two language families that the highlighter and the outline use, and the JSON list
// of the table that the page receives. Everything here is constant data and pure functions; any thread may
// call them.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

// FVLanguage is one row of the language table. Every field is constant text; an absent comment delimiter is
// "". |extensions| is a ";"-separated list of lower-case entries with their leading dot (two rows also list a
// bare file name, which detection reaches through the special-name rule instead).
struct FVLanguage {
    const char *id;
    const char *name;
    const char *lineComment;
    const char *blockStart;
    const char *blockEnd;
    const char *extensions;
};

// FVLanguageRow numbers the rows of the table in table order; the highlighter and the outline switch on them.
enum FVLanguageRow {
    kFVLangUnknown = -1,
    kFVLangPlaintext = 0,
    kFVLangCpp,
    kFVLangC,
    kFVLangPython,
    kFVLangJavascript,
    kFVLangTypescript,
    kFVLangRust,
    kFVLangGo,
    kFVLangJava,
    kFVLangCsharp,
    kFVLangHtml,
    kFVLangCss,
    kFVLangJson,
    kFVLangXml,
    kFVLangYaml,
    kFVLangToml,
    kFVLangIni,
    kFVLangSql,
    kFVLangShell,
    kFVLangPowershell,
    kFVLangCmake,
    kFVLangMarkdown,
    kFVLangLua,
    kFVLangDockerfile,
    kFVLangLog,
    kFVLanguageCount
};

// FVLanguageAt returns row |row| of the table, or null when |row| is not 0..kFVLanguageCount-1.
const FVLanguage *FVLanguageAt(int row);

// FVLanguageFind returns the row whose id equals |id| with ASCII case folded, or kFVLangUnknown for a null,
// empty or unknown id.
int FVLanguageFind(const char *id);

// FVDetectLanguage returns the language id of a document from |path| (a path or bare file name, either
// separator; may be null) and, when the name decides nothing, from |content| (its first bytes,
// NUL-terminated; may be null). Special file names win over extensions; the first table row listing the
// extension wins; then shebang lines, XML/HTML openings and JSON-looking brackets. Never fails: "plaintext"
// when nothing decides.
VStringA FVDetectLanguage(const char *path, const char *content);

// FVLanguageDisplayName returns the display name of |id| (ASCII case folded), or "Plain Text (纯文本)" for a
// null, empty or unknown id. The result is constant text.
const char *FVLanguageDisplayName(const char *id);

// FVIsCLikeLanguage returns true when |id| (ASCII case folded) is one of cpp, c, javascript, typescript,
// rust, go, java, csharp, css, sql and json; false for null.
bool FVIsCLikeLanguage(const char *id);

// FVIsHashCommentLanguage returns true when |id| (ASCII case folded) is one of python, yaml, toml, shell,
// powershell, cmake, dockerfile and ini; false for null.
bool FVIsHashCommentLanguage(const char *id);

// FVIsCLikeRow and FVIsHashCommentRow are the family tests on a row number (kFVLangUnknown is in neither).
bool FVIsCLikeRow(int row);
bool FVIsHashCommentRow(int row);

// FVLanguagesJson returns the whole table as a JSON array of 25 objects in table order, each with the string
// members "id", "name", "lineComment", "blockStart", "blockEnd" and "extensions", without spaces.
VStringA FVLanguagesJson();
