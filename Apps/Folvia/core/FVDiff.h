// The line diff of two texts for the diff view: a longest-common-subsequence walk over the first lines of
// each side, answered as JSON rows. Pure; any thread may call.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"

// kFVDiffMaxLines is the number of lines of each side that take part; it keeps the work table at most
// 601 x 601 cells.
constexpr int32_t kFVDiffMaxLines = 600;

// FVDiffTexts returns the JSON line diff of |left| against |right| (lines cut by FVSplitIntoLines, each side
// cut to its first kFVDiffMaxLines lines): {"ok":true, "leftTitle", "rightTitle" ("Left" and "Right" when
// null), "rows":[{"op" ("equal", "insert" or "delete"), "leftLine", "rightLine", "left_line", "right_line"
// (from 1, 0 for the missing side), "text"}], "added", "deleted", "unchanged", "addedCount", "removedCount",
// "unchangedCount", "similarityPct"}. When a side was cut, "truncated":true, "leftTotalLines" and
// "rightTotalLines" (the full line counts) follow, so a caller never mistakes a cut comparison for a whole
// one. "{\"ok\":false}" when the work table or the answer cannot be built.
VStringA FVDiffTexts(const VStringA &left, const VStringA &right, const char *leftTitle,
                     const char *rightTitle);
