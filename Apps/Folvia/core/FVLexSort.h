// Byte-wise ordering of many lines, for the sort line tools. Lines compare as C strings (the comparable part of
// a line ends at its first NUL or its end; a line that is a prefix of another comes first), ASCII letters
// folded to lower case unless the comparison is case sensitive.
//
// The order is computed by most-significant-digit radix steps of eight bytes: each step loads the next eight
// bytes of every line that still ties as one number into a small record (in one sweep over all tied runs that
// asks for the scattered lines ahead of use), orders the records of each run by byte radix passes (small runs
// by insertion or comparison sorts on the numbers), and only lines that still tie go on to the next step. A
// run whose lines tie over a whole step twice skips at once past the bytes they all share, so long shared
// prefixes and long repeated lines cost about one pass over their bytes, and no input makes the work grow
// with the line length times the count. Large inputs are cut into independent parts by the first steps and
// the parts are sorted on a few threads, the caller's among them; the order is the same as on one thread.
#pragma once

#include <stdint.h>

// FVLexSortLine is where one line's comparable bytes lie in the text: |keyLength| bytes from |start|, none of
// them NUL (the line is cut at its first NUL).
struct FVLexSortLine {
    int32_t start;
    int32_t keyLength;
};

// FVLexSortOrder fills order[0, count) with the line numbers 0..count-1 in ascending order of their bytes
// (descending when |descending|); lines whose bytes compare equal stay in ascending line order in both
// directions. |text| holds |textLength| bytes and every line lies inside them. The worker threads of a large
// input have ended when it returns. False when scratch memory is short (|order| is then not filled).
bool FVLexSortOrder(const unsigned char *text, int64_t textLength, const FVLexSortLine *lines, int32_t count,
                    bool caseSensitive, bool descending, int32_t *order);
