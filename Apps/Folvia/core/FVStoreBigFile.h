// Big-file tabs: a file larger than 4194304 bytes (and not an encrypted document) is never loaded whole; its
// tab holds one decoded chunk at a time, and searching or extracting matching lines reads the file on disk
// block by block, so memory stays bounded whatever the file size. The file-level work (chunks, the line scan,
// FVLineContains) is in FVBigFileReader.h; these are the store operations on top of it.
#pragma once

#include <cstdint>

#include "Apps/Folvia/core/FVBigFileReader.h"
#include "Apps/Folvia/core/FVStoreState.h"
#include "velora/VClasses/Base/VStringA.h"

// Bounds of the big-file answers.
constexpr int32_t kFVBigSearchDefaultMatches = 200; // matches when the caller asks for 0 or less
constexpr int32_t kFVBigSearchMaxMatches = 1000;    // matches at most
constexpr int32_t kFVBigSearchPreviewBytes = 180;   // bytes of a matching line shown as its preview
constexpr int32_t kFVBigExtractDefaultLines = 5000; // extracted lines when the caller asks for 0 or less

// FVBigLineAnchor is a line whose number in the file is known: the file offset where it starts and its number
// from 1 (0: none known).
struct FVBigLineAnchor {
    int64_t offset = -1;
    int64_t line = 0;
};

// FVBigExtractCount is what an extraction of matching lines put into its new tab: |lines| matching lines,
// of the |matching| lines of the file that match (more than |lines| when the maximum cut the list).
struct FVBigExtractCount {
    int32_t lines = 0;
    int64_t matching = 0;
};

namespace FVStore {

// FVStore::ReadBigChunk loads into |tab| the chunk of its file near |offset| of about |length| bytes
// (FVBigFileReadChunk: kept within 32768..1048576; a start at or beyond the end reads the last chunk; past
// offset 0 the text starts after the first line end; a partial character at the end is left for the next
// chunk; a file whose start decides its encoding, such as UTF-16, keeps that encoding in every chunk). Sets
// the tab's big-file fields, encoding, EOL, content, big-file and read-only flags, and clears dirty. Returns
// false with the tab unchanged and |error| (may be null) set: "Big file path is empty", "Failed to open big
// file", "Failed to query big file size". Lock held when |tab| is a slot of the store.
bool ReadBigChunk(FVTab &tab, int64_t offset, int32_t length, VStringA *error);
// FVStore::ReadBigChunk (this form) decodes the chunk with |encoding| (an FVEncoding; -1 as above), for a
// reinterpretation of the file.
bool ReadBigChunk(FVTab &tab, int64_t offset, int32_t length, int32_t encoding, VStringA *error);
// FVStore::TakeBigChunk makes |tab| show |chunk|: its big-file fields, encoding, line ends and content, the
// big-file and read-only flags set and dirty cleared.
void TakeBigChunk(FVTab &tab, const FVBigChunk &chunk);
// FVStore::BigFileLoadChunk runs FVStore::ReadBigChunk for the big-file tab |id|;
// "当前标签页不是超大流式文件" (false) for a missing tab or one that is not a big file. The session is not
// written. The chunk's first line gets the file's own number (big_chunk_first_line) when it can be counted
// from the file's start, the previous chunk or |anchor| (such as a search hit's line) within
// kFVBigLineCountSpan bytes; else it stays 0 (not known).
bool BigFileLoadChunk(const char *id, int64_t offset, int32_t length, VStringA *error);
bool BigFileLoadChunk(const char *id, int64_t offset, int32_t length, const FVBigLineAnchor &anchor,
                      VStringA *error);
// FVStore::BigFileSearch searches the file of the tab |id| on disk for |query| (ASCII case folded unless
// |caseSensitive|; at most |maxMatches|, 200 when 0 or less, at most 1000; one match per line, the first
// occurrence; FVBigFileScan, so a UTF-16 file is searched in UTF-16 and its columns count units; a preview is
// at most 180 bytes, never ending in a cut character, and decoded to UTF-8 when the line is not UTF-8) and
// returns {"ok":true,"fileSize","matches":[{"offset","line","column","preview"}],"total","truncated"}, or
// {"ok":false,"error",...} for a missing tab or path, an empty query or a file that cannot be opened. The
// lock is released while the file is read.
VStringA BigFileSearch(const char *id, const char *query, bool caseSensitive, int32_t maxMatches);
// FVStore::BigFileExtractLines copies the lines of the tab's file that contain |query| (at most |maxLines|,
// 5000 when 0 or less; line ends dropped, joined by LF, decoded to UTF-8 when they are not UTF-8) into a new
// tab titled "filtered_" + the title with language "log" and returns its id. Empty (nothing changed) for a
// missing tab or path, an empty query, a file that cannot be opened, or when 48 tabs are open. The lock is
// released while the file is read.
VStringA BigFileExtractLines(const char *id, const char *query, bool caseSensitive, int32_t maxLines);
// FVStore::BigFileExtractLines (this form) also fills |counted| (may be null; zero when no tab was made) with
// the lines the new tab holds and the matching lines of the whole file: the scan reads on past the maximum
// to count them, so a list the maximum cut says by how much.
VStringA BigFileExtractLines(const char *id, const char *query, bool caseSensitive, int32_t maxLines,
                             FVBigExtractCount *counted);

} // namespace FVStore
