// Line-end conventions: names, detection and conversion.
//
// Documents are held in memory with LF line ends; every text that enters a tab passes through FVNormalizeEol,
// and writers convert back to the document's own convention with FVApplyEol. All functions are pure.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"

// FVEol is a line-end convention: 0 LF, 1 CRLF, 2 CR. Functions that take one treat any other value as LF.
using FVEol = int32_t;
constexpr FVEol kFVEolLf = 0;
constexpr FVEol kFVEolCrlf = 1;
constexpr FVEol kFVEolCr = 2;

// FVEolStats is the optional result of FVDetectEol: how many CRLF pairs, LFs and lone CRs the text holds,
// whether more than one kind occurs, and the convention chosen.
struct FVEolStats {
    int32_t crlfCount = 0;
    int32_t lfCount = 0;
    int32_t crCount = 0;
    uint8_t mixed = 0;
    FVEol chosen = kFVEolLf;
};

// FVEolName returns "LF", "CRLF" or "CR" ("LF" for any other value).
const char *FVEolName(FVEol eol);

// FVEolFromName returns 1 for "CRLF", "Windows" and "DOS", 2 for "CR" and "Mac" (whole name, ASCII case
// folded), and 0 for anything else, null and empty included.
FVEol FVEolFromName(const char *name);

// FVDetectEol counts the line ends of the |length| bytes at |text| (-1: up to the terminating NUL) and
// returns CRLF when there is at least one CRLF pair and no fewer of them than of each other kind, CR when
// lone CRs outnumber both other kinds, else LF. |stats| (may be null) receives the counts. A null text gives
// LF and zeroed statistics.
FVEol FVDetectEol(const char *text, int32_t length, FVEolStats *stats);

// FVApplyEol returns a copy of the |length| bytes at |text| (-1: up to the terminating NUL) with every CRLF,
// lone CR and LF turned into the line end of |eol|. A null text, or an allocation failure, gives the empty
// string.
VStringA FVApplyEol(const char *text, FVEol eol, int32_t length);

// FVNormalizeEol returns a copy of the |length| bytes at |text| (-1: up to the terminating NUL) with every
// CRLF and lone CR turned into LF. A null text, or an allocation failure, gives the empty string.
VStringA FVNormalizeEol(const char *text, int32_t length);
