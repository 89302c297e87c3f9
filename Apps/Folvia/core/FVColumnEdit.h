// Column (block) editing for the page's column mode: inserting a text or a counting sequence of numbers at
// one column on a range of lines, and deleting or extracting a rectangular block.
//
// Lines and columns count from 1. A column is a character position: each UTF-8 sequence counts as one
// character (an invalid byte as one too). The line range is shared by all four: startLine below 1 means line
// 1; endLine is used when it lies in 1..count, otherwise the range runs to the last line. Texts are split and
// rebuilt as the line tools do (FVSplitIntoLines), so the final line end is kept as it was and a CR before an
// LF disappears. A result that would pass the string limit leaves the text unchanged. Pure; any thread may
// call.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"

// FVColumnInsertText returns |text| with |insertText| put at |column| (below 1: 1) in each line of the range;
// a line shorter than column - 1 characters is first padded with spaces. A null or empty insert text returns
// the text unchanged; an empty document returns the insert text.
VStringA FVColumnInsertText(const VStringA &text, int32_t startLine, int32_t endLine, int32_t column,
                            const char *insertText);

// FVColumnInsertNumbers returns |text| with |prefix| + number + |suffix| (null: empty) put at |column| in
// each line of the range, padding short lines as FVColumnInsertText does. The number is FVFormatNumber(value,
// |format|, |padZeros|); the value starts at |initVal|, serves |repeatCount| consecutive lines (0 or less
// means 1) and then grows by |stepVal|, in 64-bit arithmetic. An empty document is returned unchanged.
VStringA FVColumnInsertNumbers(const VStringA &text, int32_t startLine, int32_t endLine, int32_t column,
                               int32_t initVal, int32_t stepVal, int32_t repeatCount, const char *format,
                               int32_t padZeros, const char *prefix, const char *suffix);

// FVColumnDeleteRange returns |text| without characters |startCol|..|endCol| (both included; a start below 1
// means 1) of each line of the range; a line that ends before startCol stays, one that ends inside the block
// loses everything from startCol on. endCol below startCol returns the text unchanged.
VStringA FVColumnDeleteRange(const VStringA &text, int32_t startLine, int32_t endLine, int32_t startCol,
                             int32_t endCol);

// FVColumnExtractRange returns characters |startCol|..|endCol| of each line of the range (fewer, or none,
// where a line is shorter), joined by LF without a final one. endCol below startCol, or an empty document,
// gives "".
VStringA FVColumnExtractRange(const VStringA &text, int32_t startLine, int32_t endLine, int32_t startCol,
                              int32_t endCol);
