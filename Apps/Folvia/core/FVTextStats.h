// Text statistics of a document: bytes, characters, words, lines, non-empty lines and CJK characters. The
// store reports them in every tab payload. Pure; any thread may call.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"

// FVTextStats holds the counts of one text. chars counts UTF-8 sequences (an invalid byte counts as one);
// lines is 1 + the number of LFs; nonEmptyLines counts lines with a character other than LF, TAB, CR and
// space; words counts runs of such characters, each CJK character being a word of its own; cjkChars counts
// code points in U+4E00..U+9FFF, U+3400..U+4DBF and U+3040..U+30FF.
struct FVTextStats {
    int32_t bytes;
    int32_t chars;
    int32_t words;
    int32_t lines;
    int32_t nonEmptyLines;
    int32_t cjkChars;
};

// FVAccumulateTextStats zeroes |stats| and fills it with the counts of |text|. A null |stats| is ignored.
void FVAccumulateTextStats(const VStringA &text, FVTextStats *stats);

// FVComputeTextStats returns the counts of |text|.
FVTextStats FVComputeTextStats(const VStringA &text);
