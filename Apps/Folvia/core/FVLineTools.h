// The editor's line tools: every operation that works on a document text line by line (sorting, removing
// duplicates and empty lines, trimming, reversing, joining and splitting, duplicating, numbering, commenting)
// and the tab/space conversions.
//
// Each tool is a pure function from a text to a new text. Line tools cut the text with FVSplitIntoLines and
// rebuild it with FVJoinLineList, so a text keeps or lacks its final line end as before and a CR in front of
// an LF disappears. Positions are bytes; "letters" are ASCII letters only. A tool whose result would exceed
// the string limit, or that runs out of memory, returns the text unchanged. Nothing here keeps state, so any
// thread may call.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"

// Line lists.

// FVLineList is a text cut into lines: |count| lines without their line ends and the flag telling whether the
// text ended with an LF. It owns its lines; FVLineList::Free (also run by the destructor) releases them.
struct FVLineList {
    VStringA *lines = nullptr;
    int32_t count = 0;
    uint8_t trailingNewline = 0;

    FVLineList() = default;
    FVLineList(const FVLineList &) = delete;
    FVLineList &operator=(const FVLineList &) = delete;
    ~FVLineList() { Free(); }

    // FVLineList::Free releases the lines and leaves an empty list without the flag.
    void Free();
};

// FVSplitIntoLines cuts |text| at every LF into |list| (emptied first). A CR directly before an LF and a CR
// as the text's last byte are dropped from their line. A text ending with LF sets the flag and adds no empty
// last line ("p\n\n" gives "p" and "" with the flag); an empty text gives no lines and no flag. Returns
// false, with |list| empty, when memory runs out or |list| is null.
bool FVSplitIntoLines(const VStringA &text, FVLineList *list);

// FVJoinLineList rebuilds a text from the first |count| lines of |lines|: joined by single LF bytes, with one
// LF appended when |trailingNewline| is set and at least one line is written. Returns false, leaving |out|
// untouched, when the result would exceed the string limit or memory runs out.
bool FVJoinLineList(const VStringA *lines, int32_t count, bool trailingNewline, VStringA *out);

// FVCompareLines compares two lines as strcmp does (unsigned bytes, up to the first NUL; a prefix sorts
// first) and returns a negative number, 0 or a positive number; without |caseSensitive| A-Z count as a-z on
// both sides.
int FVCompareLines(const VStringA &a, const VStringA &b, bool caseSensitive);

// Choosing a tool by name.

// FVLineOp runs the line tool named |op| (exact, case-sensitive names such as "sort_asc", "unique_ci",
// "trim_left", "join", "line_numbers" or "toggle_comment") on |text|, passing |argument| (null allowed) where
// the tool takes one: the join separator (" " when null or empty), the split delimiter (","), the line
// number separator (". ") or the comment prefix ("//"). A null, empty or unknown op returns the text
// unchanged.
VStringA FVLineOp(const VStringA &text, const char *op, const char *argument);

// The line tools.

// FVSortOrder values for FVSortLines.
enum FVSortOrder : int32_t {
    kFVSortLexAsc = 0,
    kFVSortLexDesc = 1,
    kFVSortNumAsc = 2,
    kFVSortNumDesc = 3,
    kFVSortLenAsc = 4,
    kFVSortLenDesc = 5,
};

// FVSortLines returns the lines of |text| sorted by |order| (an FVSortOrder; anything else is lexical
// ascending), comparing lines with FVCompareLines under |caseSensitive| where lines tie. Numeric orders read
// each line's number at its first digit (or a sign directly followed by a digit) as strtod does; lines with a
// number come first. The result is that of the editor's exchange sort (position 1 is exchanged with every
// later line that must precede it, then position 2, and so on), which fixes where lines that compare equal
// but differ in their bytes end up; that result is computed in O(n log n) without running the exchange sort.
// Fewer than two lines, or memory short: unchanged.
VStringA FVSortLines(const VStringA &text, int32_t order, bool caseSensitive);

// FVUniqueLines returns |text| without duplicate lines, keeping each first occurrence in its place; with
// |consecutiveOnly| only a line equal to the last kept line is dropped. Lines are compared with
// FVCompareLines under |caseSensitive|. |removed| (may be null) is set to 0 first and receives the number of
// dropped lines. Fewer than two lines: the text unchanged.
VStringA FVUniqueLines(const VStringA &text, bool consecutiveOnly, bool caseSensitive, int32_t *removed);

// FVRemoveEmptyLines returns |text| without zero-length lines, and with |alsoBlank| also without lines that
// hold only bytes 9-13 and spaces. |removed| (may be null) receives the number of dropped lines.
VStringA FVRemoveEmptyLines(const VStringA &text, bool alsoBlank, int32_t *removed);

// FVTrimLines returns |text| with spaces and TABs removed from the start (|leading|) and/or the end
// (|trailing|) of every line.
VStringA FVTrimLines(const VStringA &text, bool leading, bool trailing);

// FVReverseLines returns the lines of |text| in reverse order (fewer than two: unchanged).
VStringA FVReverseLines(const VStringA &text);

// FVJoinLines returns all lines of |text| joined into one with |separator| (" " when null) between them,
// followed by an LF when the text ended with one. Fewer than two lines: unchanged.
VStringA FVJoinLines(const VStringA &text, const char *separator);

// FVSplitByDelimiter returns |text| with every occurrence of |delimiter| (exact bytes, left to right, not
// overlapping) replaced by an LF. A null or empty delimiter or an empty text returns the text unchanged.
VStringA FVSplitByDelimiter(const VStringA &text, const char *delimiter);

// FVDuplicateLines returns |text| with every line followed by a copy of itself.
VStringA FVDuplicateLines(const VStringA &text);

// FVInsertLineNumbers returns |text| with every line prefixed by its number, counting from |start| by |step|
// (in 64-bit arithmetic) and written by FVFormatNumber in decimal zero-padded to |width|. Without a |suffix|
// (null or empty) a line becomes number + |separator| (": " when null) + line; with one it becomes
// |separator| + number + |suffix| + line. With |skipEmpty| zero-length lines get no number and do not
// advance it.
VStringA FVInsertLineNumbers(const VStringA &text, int32_t start, int32_t step, int32_t width,
                             const char *separator, const char *suffix, bool skipEmpty);

// FVFormatNumber returns |value| as text: |format| "hex" (lower-case), "HEX" (upper-case), "oct", "bin", or
// decimal for "dec", null or any other name. The digits of the absolute value are zero-padded to |width|
// (clamped to 0..64); a negative value gets its minus sign in front of the padding. Every 64-bit value,
// the most negative included, is written exactly.
VStringA FVFormatNumber(int64_t value, const char *format, int32_t width);

// FVToggleComment comments or uncomments lines |startLine|..|endLine| (from 1; a start below 2 means the
// first line, an end outside 1..count the last) with |prefix| ("//" when null or empty). When a non-blank
// line of the range does not begin with the prefix after trimming, each non-blank line gets the prefix and a
// space after its indentation; otherwise the prefix (and one space behind it) is removed there. A range
// without a non-blank line, or an empty text, returns the text unchanged.
VStringA FVToggleComment(const VStringA &text, int32_t startLine, int32_t endLine, const char *prefix);

// Tabs and spaces.

// FVTabsToSpaces returns |text| with every TAB replaced by the spaces up to the next multiple of |width| (0
// or less means 4, above 16 means 16). Columns count characters (UTF-8 continuation bytes do not count) and
// restart after each LF or CR.
VStringA FVTabsToSpaces(const VStringA &text, int32_t width);

// FVSpacesToTabs returns |text| where every line that starts with n >= |width| spaces has them replaced by
// n / width TABs and n % width spaces (same width limits as FVTabsToSpaces). Other bytes stay.
VStringA FVSpacesToTabs(const VStringA &text, int32_t width);
