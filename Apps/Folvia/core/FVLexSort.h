// Byte-wise ordering of many lines, for the sort line tools. Lines compare as C strings (the comparable part of
// a line ends at its first NUL or its end; a line that is a prefix of another comes first), ASCII letters
// folded to lower case unless the comparison is case sensitive.
//
// The order is computed by most-significant-digit radix steps of eight bytes: each step sorts small records
// holding the next eight bytes of each line, so the text itself is touched once per step and line rather than
// once per comparison, and only lines that still tie go on to the next step. Long shared prefixes end in a
// comparison sort after a few steps, so no input makes the work grow with the line length times the count.
#pragma once

#include <stdint.h>

// FVLexSortLine is where one line's comparable bytes lie in the text: |keyLength| bytes from |start|.
struct FVLexSortLine {
    int32_t start;
    int32_t keyLength;
};

// FVLexSortOrder fills order[0, count) with the line numbers 0..count-1 in ascending order of their bytes
// (descending when |descending|); lines whose bytes compare equal stay in ascending line order in both
// directions. |text| holds |textLength| bytes and every line lies inside them. False when scratch memory is
// short (|order| is then not filled).
bool FVLexSortOrder(const unsigned char *text, int64_t textLength, const FVLexSortLine *lines, int32_t count,
                    bool caseSensitive, bool descending, int32_t *order);
