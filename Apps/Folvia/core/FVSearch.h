// Find and replace in one document: the three search modes (literal text, literal text after backslash
// escapes, regular expression), finding the next or previous match with wrap-around, finding all matches,
// listing matching lines, replacing one match or all of them (with group templates in regular-expression
// mode), and the line operations on bookmarked lines.
//
// Free functions on UTF-8 text with LF line ends; positions are byte offsets, lines and columns count from 1
// (a column is a byte offset within its line plus 1). No state is kept between calls and no lock is taken.
// A regular expression that does not compile, or a match that the engine aborts (step limit, no memory),
// leaves its message in the optional error text; an aborted replace never returns a partly replaced text.
// Each operation over a whole text (find all, find next or previous, mark, replace all) runs all its matches
// under the step budget of one match, so a pattern that backtracks over long lines ends with the step-limit
// error instead of running for hours.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VRegEx.h"
#include "velora/VClasses/Base/VStringA.h"

// FVSearchMode is how a query is read: 0 literal, 1 literal after backslash escapes, 2 regular expression.
using FVSearchMode = int32_t;
constexpr FVSearchMode kFVSearchNormal = 0;
constexpr FVSearchMode kFVSearchExtended = 1;
constexpr FVSearchMode kFVSearchRegex = 2;

// kFVPreviewMaxBytes is the longest preview of a match's line.
constexpr int32_t kFVPreviewMaxBytes = 160;

// FVSearchOptions are the options of a search; the functions never change them. Without caseSensitive,
// ASCII letters fold together; wholeWord keeps matches that touch no word character (ASCII letters, digits,
// "_" and every byte of 0x80 or above); wrapAround lets find next and replace single continue from the other
// end; dotMatchesNewline lets "." match line ends in regular-expression mode.
struct FVSearchOptions {
    FVSearchMode mode = kFVSearchNormal;
    uint8_t caseSensitive = 0;
    uint8_t wholeWord = 0;
    uint8_t wrapAround = 1;
    uint8_t dotMatchesNewline = 0;
};

// FVSearchMatch is one match: byte range, line and column of its start, the matched bytes and a preview (the
// line holding the start, without its LF and one CR before it, cut to its first 160 bytes).
struct FVSearchMatch {
    int32_t start = -1;
    int32_t end = -1;
    int32_t line = 0;
    int32_t column = 0;
    VStringA match;
    VStringA preview;
};

// FVParseSearchMode returns 1 for "extended" or "ext", 2 for "regex", "regexp" or "re" (whole name, ASCII
// case folded), else 0 (null included).
FVSearchMode FVParseSearchMode(const char *name);

// FVUnescapeExtended returns |query| with \n \r \t \\ turned into LF, CR, TAB and a backslash, \0 into a
// space, \xHH into that byte (0 dropped) and \uXXXX into its UTF-8 form (a surrogate dropped); any other
// backslash is kept as it stands.
VStringA FVUnescapeExtended(const VStringA &query);

// FVPlainFind returns the offset of the first occurrence of |pattern| at or after |position| (ASCII case
// folded unless |caseSensitive|), or -1; -1 at once for an empty pattern, a negative position or fewer bytes
// left than the pattern's length.
int32_t FVPlainFind(const VStringA &text, const VStringA &pattern, int32_t position, bool caseSensitive);

// FVIsWholeWordAt returns true when neither the byte before |start| nor the byte at |end| (where they exist)
// is a word character.
bool FVIsWholeWordAt(const VStringA &text, int32_t start, int32_t end);

// FVFillMatch fills |match| (nothing when null) with start, end, the matched bytes, line, column and preview.
void FVFillMatch(const VStringA &text, int32_t start, int32_t end, FVSearchMatch *match);

// FVFindAll returns how many matches the whole text holds and fills the first |maxMatches| of them into
// |matches| (may be null: count only). 0 for an empty query or a pattern that does not compile (error set).
// When the engine aborts a match, the matches found before stay and |error| receives the message.
int32_t FVFindAll(const VStringA &text, const VStringA &query, const FVSearchOptions *options,
                  FVSearchMatch *matches, int32_t maxMatches, VStringA *error);

// FVFindAllIn is FVFindAll over the |length| bytes at |text|, which a NUL byte must follow (as in a VStringA):
// it searches bytes in place, e.g. a file read whole whose bytes are already the text.
int32_t FVFindAllIn(const char *text, int32_t length, const VStringA &query, const FVSearchOptions *options,
                    FVSearchMatch *matches, int32_t maxMatches, VStringA *error);

// FVFindNext finds the next match forward from |fromOffset| (or the previous one before it when
// |backward|), wrapping around when the options allow, and fills |match|. Returns false when nothing was
// found, for an empty query, and on an error (error set).
bool FVFindNext(const VStringA &text, const VStringA &query, const FVSearchOptions *options,
                int32_t fromOffset, bool backward, FVSearchMatch *match, VStringA *error);

// FVFindMatchingLines returns the number of distinct lines holding a match and writes the first |maxLines|
// of their numbers (ascending, from 1) into |lines| (may be null). Errors as FVFindAll.
int32_t FVFindMatchingLines(const VStringA &text, const VStringA &query, const FVSearchOptions *options,
                            int32_t *lines, int32_t maxLines, VStringA *error);

// FVReplaceAll returns the text with every match replaced (escapes applied to the replacement in extended
// mode, templates expanded in regular-expression mode) and the number of replacements in |count| (may be
// null). An empty query, no match, a pattern that does not compile or an aborted match gives the text
// unchanged and count 0 (the last two with the error set).
VStringA FVReplaceAll(const VStringA &text, const VStringA &query, const VStringA &replacement,
                      const FVSearchOptions *options, int32_t *count, VStringA *error);

// FVReplaceSingle replaces the next match forward from |fromOffset| (as FVFindNext finds it) and returns
// true. |newText| (may be null) gets the new text (the text unchanged when nothing was replaced), |replaced|
// (may be null) the match in the old text, |next| (may be null) the following match in the new text or
// start -1, end -1, line 0, column 0.
bool FVReplaceSingle(const VStringA &text, const VStringA &query, const VStringA &replacement,
                     const FVSearchOptions *options, int32_t fromOffset, VStringA *newText,
                     FVSearchMatch *replaced, FVSearchMatch *next, VStringA *error);

// FVExpandReplacement returns the replacement for one |match| of |regex| in |text|: $$, $&, $`, $', $n, $nn,
// ${name}, $<name>, \n, \r, \t, \\ and \1..\9 are expanded, everything else copied.
VStringA FVExpandReplacement(const VRegEx &regex, const VStringA &text, const VRegExMatch &match,
                             const VStringA &templ);

// FVMatchesJson returns {"total":T,"count":C,"matches":[{"start","end","line","column","match","preview"}]}.
VStringA FVMatchesJson(const FVSearchMatch *matches, int32_t count, int32_t total);

// FVBookmarkLineOp applies a line operation to the bookmarked |lines| (numbers from 1, any order) of
// |text|: "extract_bookmarked" and "remove_unbookmarked" keep only them, "remove_bookmarked" drops them,
// "clear_bookmarked_content" empties them (names ASCII case folded, null means "extract_bookmarked").
// |extracted| (may be null) gets the bookmarked lines joined by LF. An unknown name returns the text
// unchanged (and still fills |extracted|).
VStringA FVBookmarkLineOp(const VStringA &text, const int32_t *lines, int32_t lineCount, const char *op,
                          VStringA *extracted);
