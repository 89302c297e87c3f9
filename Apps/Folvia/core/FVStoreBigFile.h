// Big-file tabs: a file larger than 4194304 bytes (and not an encrypted document) is never loaded whole; its
// tab holds one decoded chunk at a time, and searching or extracting matching lines reads the file on disk
// block by block, so memory stays bounded whatever the file size.
#pragma once

#include <cstdint>

#include "Apps/Folvia/core/FVStoreState.h"
#include "velora/VClasses/Base/VStringA.h"

namespace FVStore {

// FVStore::ReadBigChunk loads into |tab| the chunk of its file at |offset| of |length| bytes (kept within
// 32768..1048576; a start at or beyond the end reads the last chunk), starting after the first line end when
// the offset is not 0 and dropping a partial UTF-8 sequence at its end; decodes it with detection and sets
// the tab's big-file fields, encoding, EOL, content and read-only flag, clearing dirty. Returns false with
// the tab unchanged and |error| (may be null) set: "Big file path is empty", "Failed to open big file",
// "Failed to query big file size". Lock held.
bool ReadBigChunk(FVTab &tab, int64_t offset, int32_t length, VStringA *error);
// FVStore::BigFileLoadChunk runs FVStore::ReadBigChunk for the big-file tab |id|;
// "当前标签页不是超大流式文件" (false) for a missing tab or one that is not a big file. The session is not
// written.
bool BigFileLoadChunk(const char *id, int64_t offset, int32_t length, VStringA *error);
// FVStore::BigFileSearch searches the file of the tab |id| on disk for |query| (ASCII case folded unless
// |caseSensitive|; at most |maxMatches|, 200 when 0 or less, at most 1000) and returns the JSON answer
// {"ok","fileSize","matches","total","truncated"} or one of the fixed failure objects. The lock is released
// while the file is read.
VStringA BigFileSearch(const char *id, const char *query, bool caseSensitive, int32_t maxMatches);
// FVStore::BigFileExtractLines copies the lines of the tab's file that contain |query| (at most |maxLines|,
// 5000 when 0 or less) into a new tab titled "filtered_" + the title with language "log" and returns its id;
// empty when nothing could be done or 48 tabs are open. The lock is released while the file is read.
VStringA BigFileExtractLines(const char *id, const char *query, bool caseSensitive, int32_t maxLines);

} // namespace FVStore

// FVLineContains tells whether |needle| (|needleLength| bytes) occurs in the |length| bytes at |bytes|,
// comparing with A-Z folded to a-z unless |caseSensitive|; false for an empty needle or one longer than the
// bytes. The first position is written to |position| (may be null) when found.
bool FVLineContains(const char *bytes, int32_t length, const char *needle, int32_t needleLength,
                    bool caseSensitive, int32_t *position);
