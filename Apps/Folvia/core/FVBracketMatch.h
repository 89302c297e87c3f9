// Bracket matching: the partner of the bracket under (or just before) the cursor.
//
// Brackets inside strings (double or single quotes, backslash escapes honoured, ending at the line end when
// unclosed) and inside // and /* */ comments are ignored; every language is scanned with the same rules.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"

// FVBracketMatch is the answer of FVMatchBracket. When nothing is found: found 0, the offsets -1, line and
// column 1, the characters 0. When found: |openOffset| and |closeOffset| are the two brackets (opening
// first), |matchOffset| the partner of the requested bracket, |line| and |column| (from 1, CR bytes not
// counted) the partner's position, and |openChar| and |closeChar| the pair.
struct FVBracketMatch {
    uint8_t found = 0;
    int32_t openOffset = -1;
    int32_t closeOffset = -1;
    int32_t matchOffset = -1;
    int32_t line = 1;
    int32_t column = 1;
    char openChar = 0;
    char closeChar = 0;
};

// FVMatchBracket looks at the byte at |offset| of |text| and, when that is no bracket, at the byte before it;
// an opening bracket is matched forward and a closing one backward, counting nesting. |langId| is accepted
// and not used. An empty text, an offset outside the text, no bracket there, no partner, or a failed
// allocation give the not-found answer.
FVBracketMatch FVMatchBracket(const VStringA &text, int offset, const char *langId);
